// Tests of the Windows build run under Wine, which differs from Windows in a few places the tests
// name (see scripts/test-windows.sh). Such a test is skipped there with the reason; on Windows itself
// and on Linux it runs.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace tarvo::test {

inline bool runningUnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

// Seen under Wine only, now and then: a group member in the process that sent the datagram receives
// it twice (receivers in other processes get each datagram once).
inline constexpr const char* kGroupEcho = "a group member in the sending process now and then receives a datagram twice";

}  // namespace tarvo::test

#define TARVO_SKIP_UNDER_WINE(why)                                          \
  do {                                                                      \
    if (::tarvo::test::runningUnderWine()) GTEST_SKIP() << "Wine: " << why; \
  } while (false)
