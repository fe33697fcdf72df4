// One IPv4 UDP socket with the operations the network inputs and outputs share.
//
// Every platform socket error is logged as an error naming the platform error and its meaning; the
// operation returns its failure value and the caller carries on. send() and receive() on a channel
// without a socket (never created, or closed) fail with -1 and a logged error at every call.
// No send or receive time-outs are set: a blocking channel blocks, a non-blocking one never waits.
//
// Linux: a socket bound to a unicast interface address does not receive group datagrams, and a bind
// does not choose the outgoing multicast interface. So joinGroup() binds the wildcard address and
// joins on the given interface, and connectGroup() binds the interface address and also sets the
// outgoing multicast interface to it.
//
// Sockets that only send never take a protocol port: connectGroup() binds an ephemeral port. A socket
// bound to, say, 55555 with address reuse would take the unicast datagrams meant for a receiver on
// the same machine that binds 0.0.0.0:55555 (the last socket bound gets them), and it never reads them.
//
// A datagram that a full buffer turns away (a non-blocking socket whose send buffer is full, an
// interface queue that is full) is dropped: sendBatch() counts it apart from errors and does not log
// it, so a destination that cannot keep up costs one counter, not a log line per datagram.
//
// Threads: one thread at a time (start-up, then the worker).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/socket.h"

namespace tarvo {

// An interface text that is empty or exactly "ANY" means the wildcard address and the default
// interface. Any other text (also "any") is taken as a local interface address.
bool isAnyInterface(std::string_view interfaceText);

// What became of the datagrams of one sendBatch().
struct BatchOutcome {
  std::size_t sent = 0;
  std::size_t dropped = 0;  // turned away by a full buffer (socketErrorIsCongestion)
  std::size_t failed = 0;   // any other error, logged
};

class UdpChannel {
 public:
  UdpChannel();
  ~UdpChannel();
  UdpChannel(const UdpChannel&) = delete;
  UdpChannel& operator=(const UdpChannel&) = delete;

  // The platform socket library is started once per process before the first socket is opened.
  // Opens an IPv4 datagram socket with address reuse on. Fails (logged) if the channel already holds
  // a socket or the platform refuses.
  bool create();
  bool setReuseAddress(bool on);
  bool setNonBlocking(bool on);
  // Binds to the port on the wildcard address, or on the given local IPv4 address.
  bool bind(std::uint16_t port, const std::string& localAddress = {});
  // Bind to the port, then join the group with the interface as membership interface (the default
  // interface when none is given). A failed bind is logged as a warning naming the port.
  bool joinGroup(const std::string& group, std::uint16_t port, const std::string& interfaceAddress = {});
  // For sending to a group: binds an ephemeral port (on the interface's address when given, with the
  // outgoing multicast interface set to it), multicast TTL 1, send target group:port. Multicast
  // loopback stays on (the platform's default).
  bool connectGroup(const std::string& group, std::uint16_t port, const std::string& interfaceAddress = {});
  // Clears the send target, resolves host (IPv4 lookup) and sets the first address with the port.
  bool setRemote(const std::string& host, std::uint16_t port);
  void setRemote(const Ipv4Endpoint& remote);
  // Permits sending to a broadcast address.
  bool setBroadcast(bool on);
  // Bytes sent, or -1 (logged).
  int send(const void* data, std::size_t length);
  // To this endpoint, leaving the send target as it is. Bytes sent, or -1 (logged).
  int sendTo(const void* data, std::size_t length, const Ipv4Endpoint& to);
  // Every datagram of the batch in order, in as few system calls as the platform allows; datagrams
  // added with addPeerTarget() go to the send target. Each failure is logged as send() and sendTo()
  // log it, and the rest still go; datagrams dropped for a full buffer are only counted.
  BatchOutcome sendBatch(DatagramBatch& batch);
  // Bytes read, 0 when nothing is waiting on a non-blocking socket, -1 on any other error (logged).
  int receive(void* buffer, std::size_t capacity);
  bool lastSender(std::string& address, std::uint16_t& port) const;
  bool localAddress(std::string& address, std::uint16_t& port) const;
  void close();
  bool isOpen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvo
