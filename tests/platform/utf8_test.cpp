// Well-formed UTF-8: what is refused, how a broken text is repaired and where a text may be cut.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "platform/utf8.h"

namespace tarvo {
namespace {

using namespace std::string_literals;

// U+FFFD in UTF-8. It takes three bytes, so a repaired text can be longer than the broken one.
const std::string kFffd = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* title;
  std::string text;
  std::string repaired;  // equal to text when the text is valid
};

class Utf8Text : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Text, IsCheckedAndRepairedOneReplacementPerBrokenSequence) {
  const Utf8Case& c = GetParam();
  // There is no separate flag for validity: a case whose two texts are equal has to be accepted,
  // and repairing it must change nothing.
  EXPECT_EQ(isValidUtf8(c.text), c.text == c.repaired);
  EXPECT_EQ(validUtf8(c.text), c.repaired);
}

// A replacement covers the longest start of a character that could still have become valid. E2 82
// is such a start and gives one U+FFFD; after E0 the byte 80 is not allowed, so E0 80 AF gives
// three. A byte that breaks a sequence is read again on its own: E2 28 A1 keeps its "(". The s
// suffix on the "nul" texts keeps what follows the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Text,
    ::testing::Values(
        Utf8Case{"ascii", "Camera 1", "Camera 1"}, Utf8Case{"empty", "", ""},
        Utf8Case{"nul", "a\0b"s, "a\0b"s},
        Utf8Case{"two three four bytes", "S\xC3\xBC\xE6\x9D\xB1\xF0\x9F\x8E\xA5", "S\xC3\xBC\xE6\x9D\xB1\xF0\x9F\x8E\xA5"},
        Utf8Case{"edges of the ranges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
                 "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        Utf8Case{"overlong two bytes", "\xC0\xAF", kFffd + kFffd}, Utf8Case{"overlong C1", "\xC1\xBF", kFffd + kFffd},
        Utf8Case{"overlong three bytes", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
        Utf8Case{"overlong four bytes", "\xF0\x8F\xBF\xBF", kFffd + kFffd + kFffd + kFffd},
        Utf8Case{"first surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
        Utf8Case{"last surrogate", "\xED\xBF\xBF", kFffd + kFffd + kFffd},
        Utf8Case{"past U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
        Utf8Case{"lead F5", "\xF5\x80\x80\x80", kFffd + kFffd + kFffd + kFffd},
        Utf8Case{"cut short two", "a\xC3", "a" + kFffd}, Utf8Case{"cut short three", "\xE2\x82", kFffd},
        Utf8Case{"cut short four", "ok\xF0\x9F\x8E", "ok" + kFffd},
        Utf8Case{"broken, then read again", "\xE2\x28\xA1", kFffd + "(" + kFffd},
        Utf8Case{"lead before a lead", "\xC3\xC3\xA9", kFffd + "\xC3\xA9"},
        Utf8Case{"stray continuations", "\x80\xBF", kFffd + kFffd}, Utf8Case{"FF", "x\xFFy", "x" + kFffd + "y"}));

// The JSON library repairs texts the same way, by its own reading: a second opinion on random bytes.
TEST(Utf8Text, RepairsAsTheJsonLibraryDoes) {
  // A fixed seed, so that a failing text comes up again in the next run.
  std::mt19937 random(7);
  for (int i = 0; i < 50000; ++i) {
    std::string text;
    for (std::size_t n = random() % 9; n > 0; --n) {
      const std::uint32_t r = random();
      // Three bits choose the kind and seven others the value: seven times in eight a byte from 80
      // to FF, otherwise "a". Most texts are therefore broken somewhere, and "a" needs no escaping
      // in JSON.
      text.push_back(static_cast<char>((r & 0x700) != 0 ? 0x80 + (r & 0x7F) : 'a'));
    }
    const std::string library = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ASSERT_EQ('"' + validUtf8(text) + '"', library);
  }
}

struct CutCase {
  std::string text;
  std::size_t maxBytes;
  std::size_t length;
};

class Utf8Cut : public ::testing::TestWithParam<CutCase> {};

// The result is the longest length within the limit that ends between characters. For
// "Cam\xC3\xA9ra" a limit of 4 would keep C3 without A9, so it gives 3; a limit of 5 takes both
// bytes.
TEST_P(Utf8Cut, NeverSplitsACharacter) {
  const CutCase& c = GetParam();
  EXPECT_EQ(utf8PrefixLength(c.text, c.maxBytes), c.length);
}

// A cut-short sequence also stays in one piece: in "a", E2 82, "bc" a limit of 2 falls inside E2
// 82 and gives 1, while 3 takes it whole.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8Cut,
    ::testing::Values(CutCase{"Camera", 10, 6}, CutCase{"Camera", 6, 6}, CutCase{"Camera", 3, 3},
                      CutCase{"Cam\xC3\xA9ra", 4, 3}, CutCase{"Cam\xC3\xA9ra", 5, 5},
                      CutCase{"\xF0\x9F\x8E\xA5!", 3, 0}, CutCase{"\xF0\x9F\x8E\xA5!", 4, 4}, CutCase{"abc", 0, 0},
                      // Broken sequences are steps of their own: a stray byte may be kept.
                      CutCase{"\x80\x80\x80", 2, 2}, CutCase{"a\xE2\x82" "bc", 3, 3}, CutCase{"a\xE2\x82" "bc", 2, 1}));

}  // namespace
}  // namespace tarvo
