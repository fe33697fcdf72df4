// The socket layer's own rules, which are the same on every system: address texts, the dotted
// shortcut of the host lookup, and how a batch's failures are marked. Nothing here sends.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/socket_os.h"

namespace tarvo {
namespace {

#ifdef _WIN32
constexpr int kWouldBlock = 10035;  // WSAEWOULDBLOCK
constexpr int kRefused = 10061;     // WSAECONNREFUSED
constexpr int kNoBuffers = 10055;   // WSAENOBUFS
#else
constexpr int kWouldBlock = EAGAIN;
constexpr int kRefused = ECONNREFUSED;
constexpr int kNoBuffers = ENOBUFS;
#endif

TEST(SocketRules, DottedAddressesParseAndFormat) {
  struct Case {
    const char* text;
    bool valid;
    std::uint32_t address;
  };
  const Case cases[] = {
      {"127.0.0.1", true, 0x7F000001u},  {"236.12.12.12", true, 0xEC0C0C0Cu}, {"0.0.0.0", true, 0},
      {"255.255.255.255", true, ~0u},   {"1.2.3", false, 0},                 {"256.1.1.1", false, 0},
      {"", false, 0},                   {"host.example", false, 0},         
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that no case expects: a valid text must overwrite it and a refused one must leave it
    // alone.
    std::uint32_t address = 0x12345678u;
    if (c.valid) {
      ASSERT_EQ(parseIpv4(c.text, address), 0) << lastSocketErrorText();
      EXPECT_EQ(address, c.address);
      EXPECT_EQ(formatIpv4(address), c.text);
    } else {
      EXPECT_EQ(parseIpv4(c.text, address), -1);
      EXPECT_EQ(address, 0x12345678u);  // untouched
      EXPECT_NE(lastSocketError(), 0);
      EXPECT_EQ(lastSocketErrorText(), std::string("'").append(c.text).append("' is not a dotted IPv4 address"));
    }
  }
}

TEST(SocketRules, LookupTakesDottedTextWithoutTheNameService) {
  // Old entries show that the list is replaced and not added to: success leaves one address, and
  // the failure below leaves none.
  std::vector<std::uint32_t> addresses{1, 2, 3};
  // The result is the number of addresses found, or -1 on failure.
  EXPECT_EQ(lookupIpv4Host("10.1.2.3", addresses), 1);
  EXPECT_EQ(addresses, std::vector<std::uint32_t>{0x0A010203u});
  EXPECT_EQ(lookupIpv4Host("", addresses), -1);
  EXPECT_TRUE(addresses.empty());
  EXPECT_NE(lastSocketError(), 0);
  EXPECT_EQ(lastSocketErrorText(), "empty host name");
}

// Would-block counts as congestion too, but a lack of buffers is congestion without being
// would-block. The next test depends on that difference: only would-block gives up the rest of the
// batch.
TEST(SocketRules, CongestionIsAFullBufferOnTheWayOut) {
  EXPECT_TRUE(socketErrorIsWouldBlock(kWouldBlock));
  EXPECT_TRUE(socketErrorIsCongestion(kWouldBlock));
  EXPECT_TRUE(socketErrorIsCongestion(kNoBuffers));
  EXPECT_FALSE(socketErrorIsWouldBlock(kNoBuffers));
  EXPECT_FALSE(socketErrorIsCongestion(kRefused));
}

TEST(SocketRules, AFullSendBufferFailsTheRestOfTheBatchAndOtherErrorsOnlyTheirDatagram) {
  struct Case {
    const char* name;
    int error;
    std::vector<int> errorsAfter;  // each item's error once item 1 failed
    int failures;
    // Where sending goes on: 4 is the end of the batch, 2 is the item right after the failed one.
    std::size_t next;
  };
  const Case cases[] = {
      {"would block", kWouldBlock, {0, kWouldBlock, kWouldBlock, kWouldBlock}, 3, 4},
      {"refused", kRefused, {0, kRefused, 0, 0}, 1, 2},
      {"no buffers", kNoBuffers, {0, kNoBuffers, 0, 0}, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DatagramBatch batch;
    // The payload is stored once and the four targets share it; they differ only in their port,
    // 5000 to 5003.
    const std::size_t bytes = batch.addBytes("abc", 3);
    for (int i = 0; i < 4; ++i) batch.addTarget(bytes, {0x7F000001u, static_cast<std::uint16_t>(5000 + i)});
    // With 2 counted beforehand, "would block" at item 1 marks items 1, 2 and 3 and gives 5, while
    // "refused" marks item 1 alone and gives 3.
    int failures = 2;  // added to, not set
    // Item 1 and not 0 fails, so that an item before the failure is there to keep its error of 0.
    EXPECT_EQ(socket_os::failDatagrams(batch, 1, c.error, failures), c.next);
    EXPECT_EQ(failures, 2 + c.failures);
    std::vector<int> errors;
    for (const auto& item : batch.items()) errors.push_back(item.error);
    EXPECT_EQ(errors, c.errorsAfter);
    EXPECT_EQ(lastSocketError(), c.error);
  }
}

}  // namespace
}  // namespace tarvo
