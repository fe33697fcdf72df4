// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates (U+D800..U+DFFF), nothing past
// U+10FFFF. The one place that decides what is well-formed, for the JSON writer, the JSON syntax check
// and the window's text fields.
//
// A text is read as steps: each step is one well-formed character, or the longest start of one that
// cannot be completed (a stray byte, or a sequence broken by a wrong byte or by the end of the text,
// up to the byte before). Writing one U+FFFD per broken step is the Unicode "maximal subpart" practice,
// which the JSON library's replacing writer follows too.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo {

struct Utf8Step {
  std::size_t length;  // bytes, at least 1
  bool valid;
};

// The step starting at text[at], at < text.size().
Utf8Step utf8Step(std::string_view text, std::size_t at);

bool isValidUtf8(std::string_view text);

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The text with one U+FFFD in place of every broken step.
std::string validUtf8(std::string_view text);

// The longest start of the text, at most maxBytes long, that does not end inside a step: a cut that
// never splits a character.
std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes);

}  // namespace tarvo
