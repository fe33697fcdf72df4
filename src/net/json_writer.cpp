/*
 * Appends JSON strings and numbers to a caller's text buffer without building a document first.
 * The two free functions do the work, and JsonWriter passes its own buffer to them, so both routes
 * give the same text. Strings are copied in runs, with single bytes escaped or replaced between
 * them. Doubles are converted to their shortest digits in exponent form, then taken apart and laid
 * out again in fixed or exponent notation.
 */
#include "net/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/utf8.h"

namespace tarvo {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decimal exponents written in fixed notation: the decimal point's position n (value = 0.digits x 10^n)
// within kMinPoint < n <= kMaxPoint.
constexpr int kMinPoint = -4;
constexpr int kMaxPoint = 15;

// Writes a sign and at least two digits, so -5 gives "-05" and 15 gives "+15". Three digits are
// enough for a double, whose decimal exponents stay within -324 to 308.
void appendExponent(std::string& out, int e) {
  out.push_back(e < 0 ? '-' : '+');
  unsigned magnitude = static_cast<unsigned>(e < 0 ? -e : e);
  if (magnitude < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + magnitude));
  } else if (magnitude < 100) {
    out.push_back(static_cast<char>('0' + magnitude / 10));
    out.push_back(static_cast<char>('0' + magnitude % 10));
  } else {
    out.push_back(static_cast<char>('0' + magnitude / 100));
    out.push_back(static_cast<char>('0' + magnitude / 10 % 10));
    out.push_back(static_cast<char>('0' + magnitude % 10));
  }
}

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); return;
    case '\\': out.append("\\\\"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    default: break;
  }
  if (c < 0x20) {
    const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escape, sizeof escape);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Plain ASCII runs in one append.
    std::size_t run = i;
    while (run < size && bytes[run] >= 0x20 && bytes[run] < 0x80 && bytes[run] != '"' && bytes[run] != '\\') ++run;
    // Reading resumes at the byte that ended the run, which is a quote, a backslash, a control
    // character or a byte from 0x80 up.
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    const unsigned char b = bytes[i];
    if (b < 0x80) {
      appendEscaped(out, b);
      ++i;
      continue;
    }
    // A well-formed character is copied; a broken sequence becomes one U+FFFD and the byte that broke
    // it is read again as a new start.
    const Utf8Step step = utf8Step(text, i);
    if (step.valid) {
      out.append(text.data() + i, step.length);
    } else {
      out.append(kReplacementCharacter);
    }
    i += step.length;
  }
  out.push_back('"');
}

void appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The sign is written before the zero test, so negative zero comes out as "-0.0", and the layout
  // below sees positive values only.
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0.0) {
    out.append("0.0");
    return;
  }
  // Shortest round-trip digits in exponent form, "d.ddde+XX", then laid out again.
  char scientific[40];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
  if (result.ec != std::errc{}) {
    out.append("null");
    return;
  }
  // The shortest form of a double has at most 17 significant digits, so 24 places are enough.
  char digits[24];
  int k = 0;
  const char* p = scientific;
  for (; p < result.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[k++] = *p;
  int exponent = 0;
  // p stands on the 'e'. std::from_chars accepts a minus sign but no plus sign, so a plus has to
  // be stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
  const int n = exponent + 1;  // position of the decimal point within the digits

  // 35 arrives as "3.5e+01": digits "35", k = 2, n = 2, written "35.0". 1e14 has n = 15 and is
  // still padded with zeros, while 1e15 has n = 16 and becomes "1e+15".
  if (k <= n && n <= kMaxPoint) {  // digits, zeros, ".0"
    out.append(digits, static_cast<std::size_t>(k));
    out.append(static_cast<std::size_t>(n - k), '0');
    out.append(".0");
  } else if (0 < n && n <= kMaxPoint) {  // dig.its
    out.append(digits, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits + n, static_cast<std::size_t>(k - n));
  } else if (kMinPoint < n && n <= 0) {  // 0.[000]digits
    // 0.0001 has n = -3 and gets three zeros after the point; 0.00001 has n = -4, fails the test
    // and becomes "1e-05".
    out.append("0.");
    out.append(static_cast<std::size_t>(-n), '0');
    out.append(digits, static_cast<std::size_t>(k));
  } else {  // d[.igits]e+XX
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(k - 1));
    }
    out.push_back('e');
    appendExponent(out, n - 1);
  }
}

void JsonWriter::string(std::string_view text) { appendJsonString(out_, text); }

void JsonWriter::number(double value) { appendJsonNumber(out_, value); }

void JsonWriter::integer(std::int64_t value) {
  // The longest value has 19 digits and a sign, so the conversion cannot run out of room and its
  // error code needs no check.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.append(text, static_cast<std::size_t>(result.ptr - text));
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_.append(text, static_cast<std::size_t>(result.ptr - text));
}

}  // namespace tarvo
