/*
 * Walks text in the steps that utf8Step() measures. The other functions advance by the step's
 * length and differ in what they do with a broken one: give up, replace it or just count its
 * bytes. A step is at least one byte long, so these loops always move on.
 */
#include "platform/utf8.h"

namespace tarvo {

Utf8Step utf8Step(std::string_view text, std::size_t at) {
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {1, true};
  // How many continuation bytes the lead byte calls for, and the range of the first one (the
  // narrower ranges refuse overlong forms, surrogates and code points past U+10FFFF).
  std::size_t continuations;
  unsigned char low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    continuations = 1;
  } else if (b0 == 0xE0) {
    continuations = 2;
    low = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    continuations = 2;
  } else if (b0 == 0xED) {
    continuations = 2;
    high = 0x9F;
  } else if (b0 == 0xF0) {
    continuations = 3;
    low = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    continuations = 3;
  } else if (b0 == 0xF4) {
    continuations = 3;
    high = 0x8F;
  } else {
    return {1, false};  // a continuation byte, 0xC0, 0xC1 or 0xF5 and above
  }
  std::size_t length = 1;
  for (; length <= continuations; ++length) {
    if (at + length >= text.size()) return {length, false};
    const auto b = static_cast<unsigned char>(text[at + length]);
    // The byte that fails is not counted, so it starts the next step: E2 82 41 gives length 2,
    // broken, and then 41 as a character of its own. E0 80 gives length 1, as 0x80 is below 0xA0.
    if (b < (length == 1 ? low : 0x80) || b > (length == 1 ? high : 0xBF)) return {length, false};
  }
  return {length, true};
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8Step(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8Step(text, i);
    if (step.valid) {
      out.append(text.substr(i, step.length));
    } else {
      out.append(kReplacementCharacter);
    }
    i += step.length;
  }
  return out;
}

std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t next = i + utf8Step(text, i).length;
    // With maxBytes 2, "aé" (3 bytes) gives next = 1, then next = 3, which is too long, so 1 is
    // returned.
    if (next > maxBytes) break;
    i = next;
  }
  return i;
}

}  // namespace tarvo
