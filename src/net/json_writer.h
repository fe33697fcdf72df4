// Compact JSON written straight into a text buffer that is kept between messages, for the messages the
// outputs send hundreds of thousands of times a second. The writer produces exactly what compactJson()
// (json_text.h) gives for the same document, except that numbers are always in the shortest form that
// reads back as the same double (the DOM writer's is now and then one digit longer):
//
// - strings: UTF-8 as it is, with the escapes \" \\ \b \f \n \r \t and \u00XX (lower-case hex) for the
//   other control characters; every invalid UTF-8 sequence replaced by U+FFFD the way the DOM writer
//   does it (a broken sequence is dropped and its offending byte read again as a new start);
// - doubles: "null" when not finite; otherwise the shortest round-trip digits, in fixed notation with
//   at least one digit after the point ("35.0", "0.0001", "-0.0") when the decimal exponent lies in
//   -5 < e < 15, else in exponent form with a sign and at least two exponent digits ("1e-05",
//   "9.999999747378752e-06", "1e+15");
// - integers in decimal.
//
// Keys and other fixed text are appended as they are: the caller writes them already escaped and in
// byte order. The buffer only grows, so after the first messages writing allocates nothing.
//
// Threads: one writer per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

class JsonWriter {
 public:
  void clear() { out_.clear(); }
  // Fixed text: punctuation, keys with their quotes and colon.
  void raw(std::string_view text) { out_.append(text); }
  void raw(char c) { out_.push_back(c); }
  void string(std::string_view text);
  void number(double value);
  void integer(std::int64_t value);
  void unsignedInteger(std::uint64_t value);
  void boolean(bool value) { raw(value ? std::string_view("true") : std::string_view("false")); }

  const std::string& text() const { return out_; }
  std::string_view view() const { return out_; }
  std::size_t size() const { return out_.size(); }

 private:
  std::string out_;
};

// The same forms, appended to any text.
void appendJsonString(std::string& out, std::string_view text);
void appendJsonNumber(std::string& out, double value);

}  // namespace tarvo
