// Leading numbers of a text: the corners every reader of typed or received numbers relies on.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/number_text.h"

namespace tarvo {
namespace {

using namespace std::string_literals;

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

// The text is a std::string, not a char pointer, so that a case can hold a NUL byte. Both widths
// read the same text.
struct IntegerCase {
  std::string text;
  std::int32_t value32;
  std::int64_t value64;
};

class LeadingInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(LeadingInteger, ReadsDigitsAfterBlanksAndSignAndHoldsAtTheEnds) {
  const IntegerCase& c = GetParam();
  EXPECT_EQ(leadingInteger(c.text), c.value32);
  EXPECT_EQ(leadingInteger64(c.text), c.value64);
}

// A value out of range stops at the nearest end of each width: "2147483648" gives kMax32 in 32
// bits but is exact in 64. A sign must touch its digits, so "- 1" is 0, and "0x10" stops at the x
// and gives 0. The byte A0 is not a blank. Its literal is split because "\xA05" would be read as
// one longer escape, and the s suffix keeps the text after a NUL.
INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingInteger,
    ::testing::Values(IntegerCase{"42", 42, 42}, IntegerCase{" \t\n\v\f\r42x", 42, 42}, IntegerCase{"+7", 7, 7},
                      IntegerCase{"-7", -7, -7}, IntegerCase{"-0", 0, 0}, IntegerCase{"", 0, 0},
                      IntegerCase{"-", 0, 0}, IntegerCase{"+", 0, 0}, IntegerCase{"- 1", 0, 0},
                      IntegerCase{"+-1", 0, 0}, IntegerCase{"x1", 0, 0}, IntegerCase{"0x10", 0, 0},
                      IntegerCase{"12ab34", 12, 12}, IntegerCase{"1.9", 1, 1}, IntegerCase{"1e3", 1, 1},
                      IntegerCase{"0007", 7, 7}, IntegerCase{"\xA0" "5", 0, 0},
                      IntegerCase{"12\0" "34"s, 12, 12}, IntegerCase{"\0" "5"s, 0, 0},
                      IntegerCase{"2147483647", kMax32, 2147483647}, IntegerCase{"2147483648", kMax32, 2147483648},
                      IntegerCase{"-2147483648", kMin32, -2147483648LL},
                      IntegerCase{"-2147483649", kMin32, -2147483649LL},
                      IntegerCase{"9223372036854775807", kMax32, kMax64},
                      IntegerCase{"9223372036854775808", kMax32, kMax64},
                      IntegerCase{"-9223372036854775808", kMin32, kMin64},
                      IntegerCase{"-99999999999999999999999999", kMin32, kMin64},
                      IntegerCase{"99999999999999999999999999x", kMax32, kMax64}));

struct RealCase {
  std::string text;
  double value;      // with non-finite texts as no number
  double nonFinite;  // with them read
};

class LeadingReal : public ::testing::TestWithParam<RealCase> {};

// A plain comparison misses two things: NaN is not equal even to itself, and -0.0 equals 0.0. So
// NaN is tested apart and the sign bit is compared as well.
void expectSameDouble(double actual, double expected, const std::string& text) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << "'" << text << "' read as " << actual;
  } else {
    EXPECT_EQ(actual, expected) << "'" << text << "'";
    EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << "'" << text << "'";
  }
}

TEST_P(LeadingReal, ReadsLikeStrtodWithThePointAlwaysADot) {
  const RealCase& c = GetParam();
  expectSameDouble(leadingReal(c.text), c.value, c.text);
  // The second mode changes only texts that spell out infinity or NaN; a number too large, such as
  // "1e400", is infinite in both.
  expectSameDouble(leadingReal(c.text, NonFiniteText::Read), c.nonFinite, c.text);
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Unlike strtod, hexadecimal is not read: "0x1p3" gives 0. An exponent without digits is left out,
// so "1e" is 1. Range is judged by the whole value, not by the exponent: "0.001e310" is 1e307 and
// "0.01e-320" is 1e-322, though 1e310 and 1e-320 alone lie beyond the largest double and below the
// smallest normal one. "0.0001e-321" is 1e-325, less than half the smallest double, and becomes 0.
// Too small a negative number keeps its sign as -0.0.
INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingReal,
    ::testing::Values(RealCase{" 12.5abc", 12.5, 12.5}, RealCase{"-3e2x", -300, -300}, RealCase{"+.5", 0.5, 0.5},
                      RealCase{".5", 0.5, 0.5}, RealCase{"5.", 5, 5}, RealCase{"1e", 1, 1}, RealCase{"2e+", 2, 2},
                      RealCase{"2E-1", 0.2, 0.2}, RealCase{"1.23457e+06", 1234570, 1234570},
                      RealCase{"abc", 0, 0}, RealCase{"", 0, 0}, RealCase{".", 0, 0}, RealCase{"-", 0, 0},
                      RealCase{"-.", 0, 0}, RealCase{"+-5", 0, 0}, RealCase{"--5", 0, 0}, RealCase{"-0", -0.0, -0.0},
                      RealCase{"0x10", 0, 0}, RealCase{"0x1p3", 0, 0}, RealCase{"1,5", 1, 1},
                      RealCase{"7\0" "1"s, 7, 7}, RealCase{"\0" "7"s, 0, 0},
                      RealCase{"1e400", kInf, kInf}, RealCase{"-1e400", -kInf, -kInf},
                      RealCase{"1e-400", 0, 0}, RealCase{"-1e-400", -0.0, -0.0}, RealCase{"1e-310", 1e-310, 1e-310},
                      RealCase{"0.0000e999", 0, 0}, RealCase{"0.001e310", 1e307, 1e307},
                      RealCase{"0.01e-320", 1e-322, 1e-322}, RealCase{"0.0001e-321", 0, 0},
                      RealCase{std::string(400, '9'), kInf, kInf}, RealCase{"0." + std::string(400, '0') + "1", 0, 0},
                      RealCase{"1e99999999999999999999999", kInf, kInf}, RealCase{"1e-99999999999999999999999", 0, 0},
                      RealCase{"inf", 0, kInf}, RealCase{"-Infinity", 0, -kInf}, RealCase{" nan", 0, kNaN},
                      RealCase{"+-inf", 0, 0}, RealCase{"info", 0, kInf}, RealCase{"in", 0, 0}));

TEST(LeadingRealLocale, IgnoresTheLocalesDecimalComma) {
  const char* const previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string that the query
  // returned.
  const std::string saved = previous != nullptr ? previous : "C";
  // A setlocale that fails leaves the locale as it was, so the skip has nothing to restore.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale here";
  EXPECT_EQ(leadingReal("1.5"), 1.5);
  // Reading stops at the comma even though it is the decimal point of the locale now set.
  EXPECT_EQ(leadingReal("1,5"), 1.0);
  // The locale belongs to the whole process and would otherwise stay German for later tests. The
  // checks above are EXPECTs, so a failure still gets here.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace tarvo
