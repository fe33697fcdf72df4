// Distinct texts without digits, for log lines that must not be taken for repeats of each other (the
// log's repeat filter reads every run of digits as any number): 0 -> "a", 25 -> "z", 27 -> "bb".
#pragma once

#include <string>

namespace tarvo::test {

inline std::string letterName(int n) {
  std::string text;
  do {
    text.insert(text.begin(), static_cast<char>('a' + n % 26));
    n /= 26;
  } while (n > 0);
  return text;
}

}  // namespace tarvo::test
