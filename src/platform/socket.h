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
// Bytes read (a datagram may be empty), or -1. On a non-blocking socket with nothing waiting the
// result is -1 and socketErrorIsWouldBlock(lastSocketError()) is true.
int socketReceiveFrom(SocketHandle socket, void* buffer, std::size_t capacity, Ipv4Endpoint& from);
int socketLocalEndpoint(SocketHandle socket, Ipv4Endpoint& local);

bool socketErrorIsWouldBlock(int code);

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
