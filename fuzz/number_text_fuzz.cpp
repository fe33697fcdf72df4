// Leading numbers of any text, against the C library's readers in the C locale.
//
// Checks beyond "does not crash": leadingInteger64 agrees with strtoll and leadingInteger with strtoll
// held to the 32-bit range; leadingReal with non-finite texts read agrees with strtod to the bit,
// except for hexadecimal numbers ("0x1p3"), which strtod reads and this program never does; with
// non-finite texts refused it differs from that only where strtod read "inf" or "nan".
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/number_text.h"

namespace {

bool sameDouble(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

// strtod reads "0x..." as a hexadecimal number; this program's readers stop at the "x".
bool hexadecimal(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  if (*text == '+' || *text == '-') ++text;
  return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string terminated(text);  // the C readers stop at the first NUL, as the number does

  const long long expected = std::strtoll(terminated.c_str(), nullptr, 10);
  FUZZ_CHECK(tarvo::leadingInteger64(text) == expected);
  const long long held = expected > std::numeric_limits<std::int32_t>::max()   ? std::numeric_limits<std::int32_t>::max()
                         : expected < std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::min()
                                                                               : expected;
  FUZZ_CHECK(tarvo::leadingInteger(text) == held);

  if (!hexadecimal(terminated.c_str())) {
    const double reference = std::strtod(terminated.c_str(), nullptr);
    FUZZ_CHECK(sameDouble(tarvo::leadingReal(text, tarvo::NonFiniteText::Read), reference));
    const double finiteOnly = tarvo::leadingReal(text);
    FUZZ_CHECK(sameDouble(finiteOnly, reference) || (finiteOnly == 0.0 && !std::signbit(finiteOnly) &&
                                                     (std::isnan(reference) || std::isinf(reference))));
  }
  return 0;
}
