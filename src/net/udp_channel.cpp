/*
 * Wraps one IPv4 UDP socket in a channel whose state sits in Impl: the handle, the send target and
 * whether the last receive brought data. create() comes first, since binding, joining and
 * receiving refuse a channel without a handle; bind(), joinGroup() or connectGroup() then places
 * the socket. The target set by connectGroup() or setRemote() serves send() and the peer items of
 * sendBatch(), while receive() replaces it with the sender, so a send() after it answers that
 * sender. close() empties the state again, after which create() can open a new socket.
 */
#include "net/udp_channel.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/log.h"
#include "platform/socket.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "UdpChannel";

std::string endpointText(const Ipv4Endpoint& endpoint) {
  return formatIpv4(endpoint.address) + ":" + std::to_string(endpoint.port);
}

// "<what> failed: <platform text> (error <code>)", from the error the last platform call kept.
std::string platformFailure(const std::string& what) {
  // Has to run before another platform call can replace the kept error; create() for this reason
  // lets the failed option be logged before it calls close().
  return what + " failed: " + lastSocketErrorText() + " (error " + std::to_string(lastSocketError()) + ")";
}

}  // namespace

bool isAnyInterface(std::string_view interfaceText) { return interfaceText.empty() || interfaceText == "ANY"; }

struct UdpChannel::Impl {
  SocketHandle socket = kInvalidSocket;
  std::optional<Ipv4Endpoint> remote;  // send target; receive() overwrites it with the sender
  // Set only by a receive of at least one byte; lastSender() answers only while it is true.
  bool lastReceiveSucceeded = false;
};

UdpChannel::UdpChannel() : impl_(std::make_unique<Impl>()) {}

// Defined here, where Impl is a complete type, as the unique_ptr needs for deleting it.
UdpChannel::~UdpChannel() { close(); }

bool UdpChannel::isOpen() const { return impl_->socket != kInvalidSocket; }

bool UdpChannel::create() {
  if (isOpen()) {
    logError(kModule, "create: the channel already holds a socket");
    return false;
  }
  if (socketLibraryInit() != 0) {
    logError(kModule, platformFailure("starting the socket library"));
    return false;
  }
  SocketHandle socket = socketOpenUdp();
  if (socket == kInvalidSocket) {
    logError(kModule, platformFailure("opening a UDP socket"));
    return false;
  }
  // Stored before the option is set, because setReuseAddress() works on the stored handle and
  // close() releases it if the option fails.
  impl_->socket = socket;
  // A target set before create() is lost here, so setRemote() belongs after it.
  impl_->remote.reset();
  impl_->lastReceiveSucceeded = false;
  // Set before any bind, since address reuse has to be in force when the port is bound.
  if (!setReuseAddress(true)) {
    close();
    return false;
  }
  return true;
}

namespace {

// One socket option: logs "<operation>: the socket is invalid" without a socket, or the platform's
// failure of `what`.
bool setOption(SocketHandle socket, const char* operation, const char* what, int (*call)(SocketHandle, bool), bool on) {
  if (socket == kInvalidSocket) {
    logError(kModule, std::string(operation) + ": the socket is invalid");
    return false;
  }
  if (call(socket, on) != 0) {
    logError(kModule, platformFailure(what));
    return false;
  }
  return true;
}

}  // namespace

bool UdpChannel::setReuseAddress(bool on) {
  return setOption(impl_->socket, "setReuseAddress", "setting address reuse", socketSetReuseAddress, on);
}

bool UdpChannel::setNonBlocking(bool on) {
  return setOption(impl_->socket, "setNonBlocking", "setting non-blocking mode", socketSetNonBlocking, on);
}

bool UdpChannel::setBroadcast(bool on) {
  return setOption(impl_->socket, "setBroadcast", "permitting broadcast", socketSetBroadcast, on);
}

bool UdpChannel::bind(std::uint16_t port, const std::string& localAddress) {
  if (!isOpen()) {
    logError(kModule, "bind: the socket is invalid");
    return false;
  }
  // Address 0 is the wildcard and stays in place when no local address is given; port 0 lets the
  // system pick a free port.
  Ipv4Endpoint local{0, port};
  if (!localAddress.empty() && parseIpv4(localAddress, local.address) != 0) {
    logError(kModule, "bind to port " + std::to_string(port) + ": " + lastSocketErrorText());
    return false;
  }
  if (socketBind(impl_->socket, local) != 0) {
    logError(kModule, platformFailure("bind to " + endpointText(local)));
    return false;
  }
  return true;
}

bool UdpChannel::joinGroup(const std::string& group, std::uint16_t port, const std::string& interfaceAddress) {
  if (!isOpen()) {
    logError(kModule, "joinGroup: the socket is invalid");
    return false;
  }
  // Wildcard bind even with an interface: a socket bound to a unicast address gets no group datagrams.
  bool bound = socketBind(impl_->socket, Ipv4Endpoint{0, port}) == 0;
  // A failed bind does not stop the join: the group may still be joined, but the result is false
  // because `bound` is returned at the end.
  if (!bound) logWarning(kModule, platformFailure("bind to port " + std::to_string(port)));

  std::vector<std::uint32_t> groupAddresses;
  if (lookupIpv4Host(group, groupAddresses) < 0) {
    logError(kModule, "joinGroup: group '" + group + "': " + lastSocketErrorText());
    return false;
  }
  std::uint32_t membershipInterface = 0;
  if (!isAnyInterface(interfaceAddress) && parseIpv4(interfaceAddress, membershipInterface) != 0) {
    logError(kModule, "joinGroup: interface " + lastSocketErrorText());
    return false;
  }
  // Membership interface 0 leaves the choice of interface to the system. Only the first address of
  // the lookup is joined.
  if (socketJoinGroup(impl_->socket, groupAddresses.front(), membershipInterface) != 0) {
    logError(kModule, platformFailure("joining group " + group + " on interface " + formatIpv4(membershipInterface)));
    return false;
  }
  return bound;
}

bool UdpChannel::connectGroup(const std::string& group, std::uint16_t port, const std::string& interfaceAddress) {
  if (!isOpen()) {
    logError(kModule, "connectGroup: the socket is invalid");
    return false;
  }
  bool anyInterface = isAnyInterface(interfaceAddress);
  // "ANY" is turned into an empty text because bind() would try to parse it as an address. bind()
  // logs its own failure.
  if (!bind(0, anyInterface ? std::string{} : interfaceAddress)) return false;
  // A failure here, or in choosing the interface below, is logged but does not fail the call; the
  // datagrams then leave with the platform's settings.
  if (socketSetMulticastTtl(impl_->socket, 1) != 0) logError(kModule, platformFailure("setting multicast TTL 1"));
  if (!anyInterface) {
    // The bind above already proved the text is a local address.
    std::uint32_t outgoing = 0;
    parseIpv4(interfaceAddress, outgoing);
    if (socketSetMulticastInterface(impl_->socket, outgoing) != 0) {
      logError(kModule, platformFailure("choosing multicast interface " + interfaceAddress));
    }
  }
  std::vector<std::uint32_t> groupAddresses;
  if (lookupIpv4Host(group, groupAddresses) < 0) {
    logError(kModule, "connectGroup: group '" + group + "': " + lastSocketErrorText());
    return false;
  }
  impl_->remote = Ipv4Endpoint{groupAddresses.front(), port};
  return true;
}

bool UdpChannel::setRemote(const std::string& host, std::uint16_t port) {
  // Cleared before the lookup, so after a failed one send() reports a missing target instead of
  // sending to the previous host.
  impl_->remote.reset();
  std::vector<std::uint32_t> addresses;
  if (lookupIpv4Host(host, addresses) < 0) {
    logError(kModule, "setRemote: " + lastSocketErrorText() + " (error " + std::to_string(lastSocketError()) + ")");
    return false;
  }
  impl_->remote = Ipv4Endpoint{addresses.front(), port};
  return true;
}

void UdpChannel::setRemote(const Ipv4Endpoint& remote) { impl_->remote = remote; }

int UdpChannel::send(const void* data, std::size_t length) {
  if (!isOpen()) {
    logError(kModule, "send: the socket is invalid (never created, or closed)");
    return -1;
  }
  if (!impl_->remote) {
    logError(kModule, "send: no send target");
    return -1;
  }
  int sent = socketSendTo(impl_->socket, data, length, *impl_->remote);
  if (sent < 0) {
    logError(kModule, platformFailure("send to " + endpointText(*impl_->remote)));
    return -1;
  }
  return sent;
}

int UdpChannel::sendTo(const void* data, std::size_t length, const Ipv4Endpoint& to) {
  if (!isOpen()) {
    logError(kModule, "send: the socket is invalid (never created, or closed)");
    return -1;
  }
  int sent = socketSendTo(impl_->socket, data, length, to);
  if (sent < 0) {
    logError(kModule, platformFailure("send to " + endpointText(to)));
    return -1;
  }
  return sent;
}

BatchOutcome UdpChannel::sendBatch(DatagramBatch& batch) {
  BatchOutcome outcome;
  // An empty batch gives all zeros and logs nothing, even on a closed channel.
  if (batch.empty()) return outcome;
  if (!isOpen()) {
    // One log line per datagram, matching what separate send() calls would have logged.
    for (std::size_t i = 0; i < batch.size(); ++i) logError(kModule, "send: the socket is invalid (never created, or closed)");
    outcome.failed = batch.size();
    return outcome;
  }
  for (DatagramBatch::Item& item : batch.items()) {
    if (!item.toPeer) continue;
    if (impl_->remote) {
      // The target is written into the caller's batch and the peer mark cleared, so an item sent
      // again without being rebuilt keeps this address even if the channel's target has changed
      // since.
      item.to = *impl_->remote;
      item.toPeer = false;
    } else {
      ++outcome.failed;
    }
  }
  if (outcome.failed > 0) {
    // Nothing to send those to; the others still go.
    for (std::size_t i = 0; i < outcome.failed; ++i) logError(kModule, "send: no send target");
    auto& items = batch.items();
    // Items still marked as peer are those without a target. Removing them keeps the order of the
    // rest and makes batch.size() the number really handed to the platform: of 5 items with 2
    // such, failed is 2 and at most 3 are counted as sent.
    items.erase(std::remove_if(items.begin(), items.end(), [](const DatagramBatch::Item& item) { return item.toPeer; }),
                items.end());
  }
  // Result 0 means every remaining item went out; otherwise the error kept in each item decides
  // its count, so sent, dropped and failed together equal the original batch size.
  if (socketSendBatch(impl_->socket, batch) == 0) {
    outcome.sent = batch.size();
    return outcome;
  }
  for (const DatagramBatch::Item& item : batch.items()) {
    if (item.error == 0) {
      ++outcome.sent;
    } else if (socketErrorIsCongestion(item.error)) {
      ++outcome.dropped;
    } else {
      ++outcome.failed;
      // Uses the item's own error, because the last socket error may belong to a different
      // datagram of the batch.
      logError(kModule, "send to " + endpointText(item.to) + " failed: " + socketErrorText(item.error) + " (error " +
                            std::to_string(item.error) + ")");
    }
  }
  return outcome;
}

int UdpChannel::receive(void* buffer, std::size_t capacity) {
  // Cleared first, so after a failed or empty receive lastSender() does not report an older sender
  // as the current one.
  impl_->lastReceiveSucceeded = false;
  if (!isOpen()) {
    logError(kModule, "receive: the socket is invalid (never created, or closed)");
    return -1;
  }
  Ipv4Endpoint from;
  int got = socketReceiveFrom(impl_->socket, buffer, capacity, from);
  if (got < 0) {
    // Nothing waiting is normal on a non-blocking socket: it returns 0 unlogged and leaves the
    // send target alone.
    if (socketErrorIsWouldBlock(lastSocketError())) return 0;
    logError(kModule, platformFailure("receive"));
    return -1;
  }
  impl_->remote = from;
  // An empty datagram also returns 0. Its sender still becomes the send target, but lastSender()
  // gives false.
  impl_->lastReceiveSucceeded = got > 0;
  return got;
}

bool UdpChannel::lastSender(std::string& address, std::uint16_t& port) const {
  // Reads the field that setRemote() also writes, so ask for the sender before setting a new
  // target.
  if (!impl_->lastReceiveSucceeded || !impl_->remote) return false;
  address = formatIpv4(impl_->remote->address);
  port = impl_->remote->port;
  return true;
}

bool UdpChannel::localAddress(std::string& address, std::uint16_t& port) const {
  if (!isOpen()) return false;
  // After a bind to port 0 this is how the caller learns the port the system picked.
  Ipv4Endpoint local;
  if (socketLocalEndpoint(impl_->socket, local) != 0) {
    logError(kModule, platformFailure("reading the local address"));
    return false;
  }
  address = formatIpv4(local.address);
  port = local.port;
  return true;
}

void UdpChannel::close() {
  if (isOpen() && socketClose(impl_->socket) != 0) logError(kModule, platformFailure("close"));
  // Forgotten even when the platform's close failed, so the handle is not closed twice; a repeated
  // close() does nothing.
  impl_->socket = kInvalidSocket;
  impl_->remote.reset();
  impl_->lastReceiveSucceeded = false;
}

}  // namespace tarvo
