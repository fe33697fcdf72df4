// The choice of the local network interface for the TARVO 2 multicast traffic (sender and listener).
//
// `addresses` is "ANY" followed by the host's IPv4 addresses; `selectedAddress` (persisted by the
// settings) and `selectedIndex` (the menu bar's drop-down) are kept in step by two rules that run
// inside the parameters' change notification. The choice is read once, when the network side starts;
// a new choice needs a restart.
//
// Linux: the host-name lookup does not list the interfaces (it often gives 127.0.1.1), so the
// addresses come from the interface list instead: every IPv4 address of an interface that is up,
// loopback included, in the platform's interface order.
//
// Threads: GUI thread (drop-down, settings load); read once at start. No lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/parameter.h"

namespace tarvo {

class NetworkAdapterSelector {
 public:
  // Enumerates the host's addresses (messages on standard output).
  NetworkAdapterSelector();
  // Takes the host's addresses as given instead of asking the platform; std::nullopt stands for a
  // failed lookup, which leaves `addresses` empty.
  explicit NetworkAdapterSelector(std::optional<std::vector<std::string>> hostAddresses);
  ~NetworkAdapterSelector();
  NetworkAdapterSelector(const NetworkAdapterSelector&) = delete;  // the rules are bound to this object
  NetworkAdapterSelector& operator=(const NetworkAdapterSelector&) = delete;

  // Rebuilds `addresses` from the platform. On failure it says so on standard output and leaves the
  // list as it was.
  void enumerateAddresses();
  // Rebuilds `addresses` from a given host address list ("ANY" first), or leaves it unchanged when the
  // list is std::nullopt.
  void setHostAddresses(const std::optional<std::vector<std::string>>& hostAddresses);

  Parameter<std::string> selectedAddress{"##SelectedIP1", "ANY"};  // dotted IPv4 text or "ANY"
  std::vector<std::string> addresses;                              // "ANY", then the host's addresses
  Parameter<std::int32_t> selectedIndex{"##selectedipindex", 0};   // position of selectedAddress

 private:
  void bindRules();
  void onIndexChanged(std::int32_t index);
  void onAddressChanged(const std::string& address);

  bool applyingIndex_ = false;    // the index rule is writing selectedAddress
  bool applyingAddress_ = false;  // the address rule is writing selectedIndex
  ListenerId indexListener_ = 0;
  ListenerId addressListener_ = 0;
};

}  // namespace tarvo
