#include "platform/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tarvo {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t skipDigits(std::string_view text, std::size_t i) {
  while (i < text.size() && isDigit(text[i])) ++i;
  return i;
}

// Blanks and sign consumed; returns where the number proper begins.
std::size_t skipBlanksAndSign(std::string_view text, bool& negative) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  return i;
}

template <typename T>
T leadingIntegerOf(std::string_view text) {
  bool negative = false;
  const std::size_t start = skipBlanksAndSign(text, negative);
  const std::size_t end = skipDigits(text, start);
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, magnitude);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) magnitude = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (negative) return magnitude > kMax ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<T>(magnitude));
  return magnitude > kMax ? std::numeric_limits<T>::max() : static_cast<T>(magnitude);
}

// from_chars reports a result out of range without a value. The decimal exponent of the first
// significant digit tells which end it fell off: from 1 on the number is too large, below it too small.
double outOfRange(std::string_view mantissa, std::int64_t exponent) {
  const std::size_t point = mantissa.find('.');
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return 0.0;
  const std::size_t pointAt = point == std::string_view::npos ? mantissa.size() : point;
  const std::int64_t decade =
      first < pointAt ? static_cast<std::int64_t>(pointAt - first) - 1 : -static_cast<std::int64_t>(first - pointAt);
  // decade + exponent > 0, written so that an exponent held at the 64-bit ends cannot overflow.
  return exponent > -decade ? HUGE_VAL : 0.0;
}

bool startsNonFinite(std::string_view rest) {
  return !rest.empty() && (rest[0] == 'i' || rest[0] == 'I' || rest[0] == 'n' || rest[0] == 'N');
}

}  // namespace

std::int32_t leadingInteger(std::string_view text) { return leadingIntegerOf<std::int32_t>(text); }
std::int64_t leadingInteger64(std::string_view text) { return leadingIntegerOf<std::int64_t>(text); }

double leadingReal(std::string_view text, NonFiniteText nonFinite) {
  bool negative = false;
  const std::size_t start = skipBlanksAndSign(text, negative);
  std::size_t end = skipDigits(text, start);
  bool anyDigit = end > start;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fractionEnd = skipDigits(text, end + 1);
    anyDigit = anyDigit || fractionEnd > end + 1;
    end = fractionEnd;
  }
  double value = 0.0;
  if (!anyDigit) {
    // from_chars reads "inf", "infinity" and "nan" but would also take a second sign: only letters.
    if (nonFinite != NonFiniteText::Read || !startsNonFinite(text.substr(start))) return 0.0;
    const auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    (void)ptr;
    if (ec != std::errc{}) return 0.0;
    return negative ? -value : value;
  }
  const std::size_t mantissaEnd = end;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t j = end + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const std::size_t exponentEnd = skipDigits(text, j);
    if (exponentEnd > j) end = exponentEnd;  // "5e" or "5e+" is the number 5 followed by text
  }
  const auto [ptr, ec] =
      std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::general);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    const std::int64_t exponent = end > mantissaEnd ? leadingInteger64(text.substr(mantissaEnd + 1, end - mantissaEnd - 1)) : 0;
    value = outOfRange(text.substr(start, mantissaEnd - start), exponent);
  }
  return negative ? -value : value;
}

}  // namespace tarvo
