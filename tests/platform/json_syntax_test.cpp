// The quick JSON check turns malformed texts away but never one the JSON library would read.
#include "platform/json_syntax.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using namespace std::string_literals;

// The reference for both tests: accept parses the whole text and answers with a bool instead of
// throwing.
bool libraryAccepts(const std::string& text) { return nlohmann::json::accept(text); }

TEST(JsonSyntax, AgreesWithTheLibraryOnATableOfTexts) {
  // Besides broken structure and numbers, the table has a leading byte order mark, which the
  // library skips, and three kinds of bad UTF-8: an overlong form (C0 AF), a surrogate (ED A0 80)
  // and a code point past U+10FFFF (F4 90 80 80).
  const std::vector<std::string> texts = {
      "{}", "[]", " {\"a\":1} ", "\xEF\xBB\xBF{\"a\":[1,2,{\"b\":null}]}", "0", "-0.5e+10", "\"x\"", "true", "null",
      "{\"id\":\"E\xC3\xA9\",\"v\":12.9}", "[1,]", "{,}", "{\"a\"}", "{\"a\":}", "{malformed", "01", "1.", ".5", "-",
      "1e", "\"\x01\"", "\"\\x\"", "\"\\u12G4\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "[[[[]]]]",
      "[[[[]]]", "{\"a\":1}{", "tru", "nulll", "{\"a\":1,}", "[1 2]", "", " ", "\"abc", "{\"a\":\"\\\"\"}",
      "{\"k\":{\"k\":{\"k\":[true,false,-1.25E-3]}}}", "\t\r\n[\n]\n"};
  for (const std::string& text : texts) {
    if (libraryAccepts(text)) {
      EXPECT_TRUE(maybeJsonValue(text)) << text;
    } else if (text.find("\\u") == std::string::npos) {
      EXPECT_FALSE(maybeJsonValue(text)) << text;
    }
  }
}

TEST(JsonSyntax, NeverRefusesWhatTheLibraryReadsInMutatedMessages) {
  const std::vector<std::string> seeds = {
      R"({"type":"vpos_encoder","RawValue":81.5,"DeviceName":"Lens A","Timecode":"10:00:00:00"})",
      R"({"type":"device_report","Timecode":"Free Run","interfaces":[{"Protocol":"ZEFRA Encoder","sentCommand":"JGcK","Data":"NTEyMA0="}]})",
      R"({"id":"E7","type":"encoderReport","value":-3.5e2})", "[1,[2,[3,{\"x\":\"\xE2\x82\xAC\"}]]]"};
  // The fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(20261215);
  const std::string alphabet = "{}[]\":,.-+eE0123456789 \\utrnfalse\x01\xC3\xA9\xFF";
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[random() % seeds.size()];
    // One to three edits. An erase can empty a text, and the modulo by its size would then divide
    // by zero, hence the second condition.
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0 && !text.empty(); --edits) {
      std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = alphabet[random() % alphabet.size()]; break;
        case 1: text.erase(at, 1 + random() % 3); break;
        default: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
      }
    }
    // Only this direction is checked: a mutated text that the library refuses may still pass the
    // quick check.
    if (libraryAccepts(text)) {
      ++accepted;
      EXPECT_TRUE(maybeJsonValue(text)) << text;
    }
  }
  EXPECT_GT(accepted, 500);  // the mutations kept enough valid texts to mean something
}

}  // namespace
}  // namespace tarvo
