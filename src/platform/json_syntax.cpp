/*
 * Walks the text once from left to right and answers whether it has the shape of one JSON value.
 * The helpers share one position that only moves forward, and a stack of open brackets replaces
 * recursion, so deep nesting costs heap memory and not call stack. run() alternates between
 * expecting a value and handling what follows one, and the first refusal ends the check.
 */
#include "platform/json_syntax.h"

#include <cstdint>
#include <vector>

#include "platform/utf8.h"

namespace tarvo {
namespace {

class Checker {
 public:
  explicit Checker(std::string_view text) : s_(text) {}

  // For {"a":[1,2]} the stack grows to '{' then '['; the comma after 1 leads back to the value
  // step, the ']' and '}' after 2 empty the stack, and the end of the text then gives true.
  bool run() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    // Open containers, innermost last: '{' or '['. Bounded by the text's length.
    std::vector<char> open;
    skipSpace();
    for (;;) {
      // A value is expected here.
      if (atEnd()) return false;
      char c = s_[i_];
      if (c == '{' || c == '[') {
        open.push_back(c);
        ++i_;
        skipSpace();
        // An empty container is complete as it stands and falls through to the after-value loop.
        if (!atEnd() && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          open.pop_back();
        } else {
          if (c == '{' && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: a separator, the end of containers, or the end of the text.
      for (;;) {
        skipSpace();
        // With nothing open the one value is finished, so anything but white space after it, as in
        // "1 2", is refused.
        if (open.empty()) return atEnd();
        if (atEnd()) return false;
        char next = s_[i_++];
        // A comma must lead to another member or value: {"a":1,} fails here in key(), [1,] at the
        // next value step.
        if (next == ',') {
          skipSpace();
          if (open.back() == '{' && !key()) return false;
          break;
        }
        if (next != (open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

 private:
  bool atEnd() const { return i_ >= s_.size(); }
  void skipSpace() {
    while (!atEnd() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  // A member name and its colon; leaves the position at the member's value.
  bool key() {
    if (atEnd() || s_[i_] != '"' || !string()) return false;
    skipSpace();
    if (atEnd() || s_[i_] != ':') return false;
    ++i_;
    skipSpace();
    return true;
  }
  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool scalar() {
    switch (s_[i_]) {
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }
  bool digits() {
    std::size_t start = i_;
    while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool number() {
    if (!atEnd() && s_[i_] == '-') ++i_;
    if (atEnd()) return false;
    // A leading 0 stands alone: in 012 the number ends after the 0, and run() then refuses the 1
    // that follows.
    if (s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (!atEnd() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!atEnd() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }
  static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  bool string() {
    ++i_;  // the opening quote
    while (!atEnd()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= s_.size()) return false;
        char e = s_[i_++];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k, ++i_)
            if (atEnd() || !hex(s_[i_])) return false;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        ++i_;
        continue;
      }
      if (!utf8Sequence()) return false;
    }
    return false;
  }
  // One well-formed multi-byte UTF-8 character.
  bool utf8Sequence() {
    const Utf8Step step = utf8Step(s_, i_);
    // Moves on even when the sequence is invalid; string() then gives up, so the position no
    // longer matters.
    i_ += step.length;
    return step.valid;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

bool maybeJsonValue(std::string_view text) { return Checker(text).run(); }

}  // namespace tarvo
