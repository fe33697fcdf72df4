/*
 * Pins down how the selector's address list, selected address and selected index follow one
 * another. Most tests pass the host list in, so the expected positions don't depend on the
 * machine. Setting the address looks up its position in the list, setting the index looks up the
 * address at that position, and both values are read back after each change.
 */
#include "net/network_adapter_selector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using HostList = std::optional<std::vector<std::string>>;
const HostList kTwoInterfaces = std::vector<std::string>{"10.0.0.5", "10.0.0.7"};
// A failed lookup leaves the address list wholly empty, without even the "ANY" entry, so no index
// can pick an address from it.
const HostList kLookupFailed = std::nullopt;

TEST(NetworkAdapterSelector, AddressesAreAnyThenTheHostsInOrder) {
  NetworkAdapterSelector selector(kTwoInterfaces);
  EXPECT_EQ(selector.addresses, (std::vector<std::string>{"ANY", "10.0.0.5", "10.0.0.7"}));
  EXPECT_EQ(selector.selectedAddress.get(), "ANY");
  EXPECT_EQ(selector.selectedIndex.get(), 0);
  EXPECT_EQ(selector.selectedAddress.name(), "##SelectedIP1");
  EXPECT_EQ(selector.selectedIndex.name(), "##selectedipindex");

  NetworkAdapterSelector failed(kLookupFailed);
  EXPECT_TRUE(failed.addresses.empty());
  EXPECT_EQ(failed.selectedAddress.get(), "ANY");
}

struct SelectionCase {
  const char* what;
  HostList hosts;
  std::optional<std::string> setAddress;  // as the settings load does
  std::optional<std::int32_t> setIndex;   // as the drop-down does
  std::string address;
  std::int32_t index;
};

class SelectionRules : public ::testing::TestWithParam<SelectionCase> {};

// With two hosts the list has three entries, indexes 0 to 2. An unknown address falls back to
// "ANY" and 0, but an index outside the list, such as 3 or -1, stays as set and leaves the address
// alone.
TEST_P(SelectionRules, AddressAndIndexStayInStep) {
  const SelectionCase& c = GetParam();
  NetworkAdapterSelector selector(c.hosts);
  if (c.setAddress) selector.selectedAddress.set(*c.setAddress);
  if (c.setIndex) selector.selectedIndex.set(*c.setIndex);
  EXPECT_EQ(selector.selectedAddress.get(), c.address) << c.what;
  EXPECT_EQ(selector.selectedIndex.get(), c.index) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionRules,
    ::testing::Values(
        SelectionCase{"saved address present", kTwoInterfaces, "10.0.0.7", {}, "10.0.0.7", 2},
        SelectionCase{"saved address gone", kTwoInterfaces, "10.9.9.9", {}, "ANY", 0},
        SelectionCase{"saved ANY", kTwoInterfaces, "ANY", {}, "ANY", 0},
        SelectionCase{"lower-case any is an address", kTwoInterfaces, "any", {}, "ANY", 0},
        SelectionCase{"empty list resets", kLookupFailed, "10.0.0.7", {}, "ANY", 0},
        SelectionCase{"drop-down index 1", kTwoInterfaces, {}, 1, "10.0.0.5", 1},
        SelectionCase{"index after a saved address", kTwoInterfaces, "10.0.0.7", 0, "ANY", 0},
        SelectionCase{"index past the end changes nothing", kTwoInterfaces, "10.0.0.7", 3, "10.0.0.7", 3},
        SelectionCase{"negative index changes nothing", kTwoInterfaces, "10.0.0.5", -1, "10.0.0.5", -1},
        SelectionCase{"index with an empty list", kLookupFailed, {}, 1, "ANY", 1}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, and the names must be
      // unique, so two descriptions must not differ in punctuation alone.
      std::string name = info.param.what;
      for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(NetworkAdapterSelector, RulesRunOncePerChange) {
  NetworkAdapterSelector selector(kTwoInterfaces);
  int addressChanges = 0, indexChanges = 0;
  selector.selectedAddress.addListener([&](const std::string&) { ++addressChanges; });
  selector.selectedIndex.addListener([&](const std::int32_t&) { ++indexChanges; });
  // Index and address each update the other; one notification apiece shows that the change doesn't
  // echo back.
  selector.selectedIndex.set(2);
  EXPECT_EQ(selector.selectedAddress.get(), "10.0.0.7");
  EXPECT_EQ(addressChanges, 1);
  EXPECT_EQ(indexChanges, 1);
}

TEST(NetworkAdapterSelector, PlatformEnumerationNamesTheHost) {
  testing::internal::CaptureStdout();
  NetworkAdapterSelector selector;
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("NetworkAdapterSelector:: Host name is ", 0), 0u) << out;
  ASSERT_FALSE(selector.addresses.empty());
  EXPECT_EQ(selector.addresses.front(), "ANY");
}

TEST(NetworkAdapterSelector, HandleOutlivingTheSelectorIsHarmless) {
  Parameter<std::string> saved;
  {
    NetworkAdapterSelector selector(kTwoInterfaces);
    // The handle keeps the parameter alive after the selector is gone; by then the selector's own
    // listeners must have been removed.
    saved = selector.selectedAddress;
  }
  saved.set("10.0.0.5");
  EXPECT_EQ(saved.listenerCount(), 0u);
}

}  // namespace
}  // namespace tarvo
