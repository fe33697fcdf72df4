// Thin IPv4 UDP socket layer over the platform's socket library (BSD sockets, later Winsock).
//
// Addresses are IPv4 in host byte order (0x7F000001 is 127.0.0.1); ports are host-order 16-bit.
// Every call returns its value, or -1 on failure and keeps the error code and its text for the calling
// thread (lastSocketError / lastSocketErrorText). Nothing here logs: the callers decide what to say.
//
// Threads: every function may be called from any thread; the kept error is per thread. A socket
// handle is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

struct Ipv4Endpoint {
  std::uint32_t address = 0;  // host byte order; 0 = wildcard (0.0.0.0)
  std::uint16_t port = 0;
};

// Starts the platform's socket library once per process (Winsock needs it; nothing to do on POSIX).
// Safe to call any number of times. 0 or -1.
int socketLibraryInit();

// An IPv4 datagram socket, or kInvalidSocket.
SocketHandle socketOpenUdp();
int socketClose(SocketHandle socket);
int socketSetReuseAddress(SocketHandle socket, bool on);
int socketSetNonBlocking(SocketHandle socket, bool on);
int socketBind(SocketHandle socket, const Ipv4Endpoint& local);
// Membership of `group` on the interface with address `interfaceAddress` (0 = the default interface).
int socketJoinGroup(SocketHandle socket, std::uint32_t group, std::uint32_t interfaceAddress);
int socketSetMulticastTtl(SocketHandle socket, int ttl);
// Outgoing interface for multicast datagrams (IP_MULTICAST_IF), by its address.
int socketSetMulticastInterface(SocketHandle socket, std::uint32_t interfaceAddress);
int socketSetBroadcast(SocketHandle socket, bool on);
// Bytes sent, or -1.
int socketSendTo(SocketHandle socket, const void* data, std::size_t length, const Ipv4Endpoint& to);
// Connects the socket to one peer: later datagrams without an address go there, and errors the peer
// reports (port unreachable) come back on later sends. 0 or -1.
int socketConnect(SocketHandle socket, const Ipv4Endpoint& peer);

// The datagrams one socket sends in one go (one tick's worth), with their bytes kept in the batch's own
// buffer. A datagram's bytes are added once and may go to several endpoints. clear() keeps the storage,
// so a batch that is refilled the same way every tick allocates nothing after the first ones.
class DatagramBatch {
 public:
  struct Item {
    std::size_t offset = 0;  // of the bytes within buffer()
    std::size_t length = 0;
    Ipv4Endpoint to;
    bool toPeer = false;  // to the socket's connected peer (or the channel's send target), not `to`
    int error = 0;        // after socketSendBatch(): 0 when sent, else the platform error code
  };

  void clear() {
    buffer_.clear();
    spans_.clear();
    items_.clear();
  }
  // Appends the bytes of a datagram; returns its handle for addTarget().
  std::size_t addBytes(const void* data, std::size_t length);
  // Room for at most `length` bytes at the end of the buffer, for an encoder that writes in place;
  // commitBytes() then makes the `length` bytes it wrote a datagram and returns its handle. The pointer
  // is valid until the next change of the batch.
  char* reserveBytes(std::size_t length);
  std::size_t commitBytes(std::size_t length);
  // The datagram whose bytes have that handle, to an endpoint or to the peer.
  void addTarget(std::size_t bytes, const Ipv4Endpoint& to);
  void addPeerTarget(std::size_t bytes);

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  const std::string& buffer() const { return buffer_; }
  std::vector<Item>& items() { return items_; }
  const std::vector<Item>& items() const { return items_; }

 private:
  struct Span {
    std::size_t offset, length;
  };
  std::string buffer_;
  std::vector<Span> spans_;
  std::vector<Item> items_;
  std::size_t reservedAt_ = 0;
};

// Sends every datagram of the batch in order, with as few system calls as the platform allows (Linux:
// sendmmsg, one call for up to 1024 datagrams). A datagram that fails is skipped and the rest still
// go; each item's `error` says how it went. Once the socket's send buffer is full (a would-block
// error on a non-blocking socket) the datagrams after it are not tried: they get the same error, as
// they would a moment later. The number of datagrams that failed (the last failure's error is kept),
// 0 when all went.
int socketSendBatch(SocketHandle socket, DatagramBatch& batch);

// Bytes read (a datagram may be empty), or -1. On a non-blocking socket with nothing waiting the
// result is -1 and socketErrorIsWouldBlock(lastSocketError()) is true.
int socketReceiveFrom(SocketHandle socket, void* buffer, std::size_t capacity, Ipv4Endpoint& from);
int socketLocalEndpoint(SocketHandle socket, Ipv4Endpoint& local);
// Waits at most `timeoutMs` until one of the sockets has a datagram waiting (or an error to report).
// The number of such sockets, 0 on time-out, or -1. With no sockets it only sleeps the time-out.
int socketWaitReadable(const SocketHandle* sockets, std::size_t count, int timeoutMs);

bool socketErrorIsWouldBlock(int code);
// The datagram was not taken because a buffer on the way out is full: the socket's own (a
// non-blocking socket would have to wait) or the interface's queue. Nothing is wrong with the
// datagram or the destination's address; the link or the destination is slower than the sender.
bool socketErrorIsCongestion(int code);

// Dotted text without a name-service query; -1 when the text is not a dotted IPv4 address.
int parseIpv4(const std::string& text, std::uint32_t& address);
std::string formatIpv4(std::uint32_t address);

// IPv4 host-name lookup: dotted text is converted directly, anything else goes to the name service.
// The addresses in the order the lookup returns them (no duplicates); the count, or -1.
int lookupIpv4Host(const std::string& host, std::vector<std::uint32_t>& addresses);

// The local host name (at most 79 characters, as read into an 80-byte buffer); 0 or -1.
int localHostName(std::string& name);

struct InterfaceAddress {
  std::string interfaceName;  // "eth0", "lo", ...
  std::uint32_t address = 0;
  bool loopback = false;
};
// IPv4 addresses of the interfaces that are up, in the order the platform lists its interfaces.
// The count, or -1.
int hostInterfaceAddresses(std::vector<InterfaceAddress>& addresses);

// True when no network interface other than loopback is up (a private network namespace), so that
// nothing sent can leave the machine. False when the interfaces cannot be read.
bool onlyLoopbackNetwork();

// The error kept by the last failing call of this thread: platform code (errno, WSA error) and text.
int lastSocketError();
std::string lastSocketErrorText();
std::string socketErrorText(int code);

}  // namespace tarvo
