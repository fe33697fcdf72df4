/*
 * Keeps a list of local addresses, headed by "ANY", and two parameters that name the same entry,
 * one by position and one by text. A listener on each parameter writes the other one. Each raises
 * a flag while it writes, and the other returns at once when it sees that flag, so a change does
 * not bounce back and forth. Rebuilding the list touches neither parameter.
 */
#include "net/network_adapter_selector.h"

#include "platform/log.h"
#include "platform/socket.h"

namespace tarvo {

NetworkAdapterSelector::NetworkAdapterSelector() {
  bindRules();
  enumerateAddresses();
}

NetworkAdapterSelector::NetworkAdapterSelector(std::optional<std::vector<std::string>> hostAddresses) {
  bindRules();
  setHostAddresses(hostAddresses);
}

NetworkAdapterSelector::~NetworkAdapterSelector() {
  // Other handles on the two parameters may outlive this object.
  selectedIndex.removeListener(indexListener_);
  selectedAddress.removeListener(addressListener_);
}

void NetworkAdapterSelector::bindRules() {
  indexListener_ = selectedIndex.addListener([this](const std::int32_t& index) { onIndexChanged(index); });
  addressListener_ = selectedAddress.addListener([this](const std::string& address) { onAddressChanged(address); });
}

void NetworkAdapterSelector::enumerateAddresses() {
  std::string hostName;
  if (localHostName(hostName) != 0) {
    printLine("NetworkAdapterSelector:: Error " + std::to_string(lastSocketError()) +
              " when getting local host name.");
    return;
  }
  printLine("NetworkAdapterSelector:: Host name is " + hostName + ".");
  std::vector<InterfaceAddress> interfaces;
  if (hostInterfaceAddresses(interfaces) < 0) {
    printLine("NetworkAdapterSelector:: Bad host lookup.");
    return;
  }
  // The list is replaced only after both lookups have succeeded; the early returns above leave the
  // old one in place.
  std::vector<std::string> found;
  for (const InterfaceAddress& entry : interfaces) found.push_back(formatIpv4(entry.address));
  setHostAddresses(found);
}

void NetworkAdapterSelector::setHostAddresses(const std::optional<std::vector<std::string>>& hostAddresses) {
  if (!hostAddresses) return;
  addresses.clear();
  addresses.push_back("ANY");
  addresses.insert(addresses.end(), hostAddresses->begin(), hostAddresses->end());
}

void NetworkAdapterSelector::onIndexChanged(std::int32_t index) {
  if (applyingAddress_) return;
  // A position outside the list leaves the address as it is. With "ANY" and two host addresses, 0
  // to 2 are accepted.
  if (index < 0 || static_cast<std::size_t>(index) >= addresses.size()) return;
  applyingIndex_ = true;
  selectedAddress.set(addresses[static_cast<std::size_t>(index)]);
  applyingIndex_ = false;
}

void NetworkAdapterSelector::onAddressChanged(const std::string& address) {
  if (applyingIndex_) return;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // The first match wins if an address is listed twice.
    if (addresses[i] == address) {
      applyingAddress_ = true;
      selectedIndex.set(static_cast<std::int32_t>(i));
      applyingAddress_ = false;
      return;
    }
  }
  if (!addresses.empty()) {
    // Through the index rule, which then writes addresses[0] ("ANY") back.
    selectedIndex.set(0);
    return;
  }
  // With no list there is no position to choose, so the text is set directly. The flag keeps the
  // nested notification from entering this rule again.
  applyingIndex_ = true;
  selectedAddress.set("ANY");
  applyingIndex_ = false;
}

}  // namespace tarvo
