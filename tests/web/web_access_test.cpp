/*
 * Checks the rules that decide whether a web request may proceed: the token it carries, the host
 * it names and the origin it comes from. Each rule is a function of plain strings, so the tests
 * need no server and share no state. Tokens are also followed from their creation to the text of
 * the file they are read from.
 */
#include "web/web_access.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarvo::web {
namespace {

TEST(WebAccess, TokensCompareWholly) {
  const std::string token(64, 'a');
  EXPECT_TRUE(tokensEqual(token, token));
  EXPECT_FALSE(tokensEqual(token, token.substr(0, 63)));
  EXPECT_FALSE(tokensEqual(token, token + "a"));
  // Differs only in the last character, so a comparison that stops early would be caught.
  EXPECT_FALSE(tokensEqual(token, std::string(63, 'a') + "b"));
  EXPECT_FALSE(tokensEqual(token, ""));
  EXPECT_FALSE(tokensEqual("", ""));  // no token made: nothing opens
}

TEST(WebAccess, TokenFromBearerOrCookie) {
  struct Case {
    const char* authorization;
    const char* cookie;
    const char* token;
  };
  // The scheme's case and extra spaces do not matter, and the header wins over the cookie. A
  // Bearer header with nothing after it falls back to the cookie, whose name must match in full.
  const Case cases[] = {
      {"Bearer abc", "", "abc"},
      {"bearer   abc  ", "", "abc"},
      {"Basic abc", "", ""},
      {"Bearer", "", ""},
      {"Bearer ", "tarvo_token=def", "def"},
      {"", "a=1; tarvo_token=def; b=2", "def"},
      {"", "tarvo_token_x=def", ""},
      {"", "xtarvo_token=def", ""},
      {"Bearer abc", "tarvo_token=def", "abc"},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(requestToken(c.authorization, c.cookie), c.token) << c.authorization << " | " << c.cookie;
}

TEST(WebAccess, HostHeaderMustNameThisMachine) {
  const std::vector<std::string> own{"0.0.0.0", "studio-rack", "studio-rack.local", "192.168.1.20"};
  struct Case {
    const char* host;
    bool allowed;
  };
  // Loopback addresses and localhost pass without being in the list; other names must equal an
  // entry once port, letter case and a final dot are set aside. The short form 127.1 is refused.
  const Case cases[] = {
      {"127.0.0.1:8470", true},   {"127.8.9.10", true},        {"localhost:8470", true},
      {"LOCALHOST", true},        {"[::1]:8470", true},        {"studio-rack:8470", true},
      {"Studio-Rack.local.", true}, {"192.168.1.20:8470", true}, {"evil.example", false},
      {"evil.example:8470", false}, {"127.0.0.1.evil.example", false}, {"localhost.evil.example", false},
      {"", false},                {"127.1", false},            {"192.168.1.21", false},
      {"[::1", false},            {"a b", false},              {"studio-rack@evil.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hostAllowed(c.host, own), c.allowed) << c.host;
}

TEST(WebAccess, ChangingRequestsOnlyFromThePagesOwnOrigin) {
  EXPECT_TRUE(originAllowed("", "127.0.0.1:8470"));  // not a browser, or a same-origin GET
  EXPECT_TRUE(originAllowed("http://127.0.0.1:8470", "127.0.0.1:8470"));
  EXPECT_TRUE(originAllowed("http://Studio-Rack:8470", "studio-rack:8470"));
  EXPECT_FALSE(originAllowed("http://evil.example", "127.0.0.1:8470"));
  // The port and the scheme count too: 8471 differs from 8470, and https from http.
  EXPECT_FALSE(originAllowed("http://127.0.0.1:8471", "127.0.0.1:8470"));
  EXPECT_FALSE(originAllowed("https://127.0.0.1:8470", "127.0.0.1:8470"));
  // Browsers send the word null for an origin they will not name, such as a sandboxed frame.
  EXPECT_FALSE(originAllowed("null", "127.0.0.1:8470"));
}

TEST(WebAccess, NewTokensAreLongRandomHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string token = newToken();
    ASSERT_EQ(token.size(), 64u);  // 256 bits
    // A new token has to be readable again from a file that ends with a newline.
    EXPECT_TRUE(tokenFromFileText(token + "\n").has_value());
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(WebAccess, TokenFileText) {
  // 32 hex digits of 4 bits each make 128 bits, the least accepted; white space around them is
  // dropped.
  EXPECT_EQ(tokenFromFileText("  " + std::string(32, 'f') + "\r\n"), std::string(32, 'f'));
  EXPECT_FALSE(tokenFromFileText(std::string(31, 'f')));  // under 128 bits
  EXPECT_FALSE(tokenFromFileText(std::string(32, 'g')));
  EXPECT_FALSE(tokenFromFileText(""));
  // There is an upper limit as well: 64 digits are accepted above, 300 are not.
  EXPECT_FALSE(tokenFromFileText(std::string(300, 'a')));
}

}  // namespace
}  // namespace tarvo::web
