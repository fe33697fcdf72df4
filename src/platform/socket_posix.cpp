#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/socket.h"

namespace tarvo {
namespace {

// The text of a platform error is made when asked for, so a failing send (a peer that refuses every
// datagram) allocates nothing.
struct KeptError {
  int code = 0;
  bool ownText = false;  // text holds a message of our own, else the code's platform text is meant
  std::string text;
};
thread_local KeptError keptError;

int failWithErrno() {
  keptError.code = errno;
  keptError.ownText = false;
  return -1;
}

int failWith(int code, std::string text) {
  keptError.code = code;
  keptError.ownText = true;
  keptError.text = std::move(text);
  return -1;
}

int fd(SocketHandle socket) { return static_cast<int>(socket); }

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(endpoint.address);
  sa.sin_port = htons(endpoint.port);
  return sa;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& sa) {
  return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

int setIntOption(SocketHandle socket, int level, int name, int value) {
  if (setsockopt(fd(socket), level, name, &value, sizeof value) != 0) return failWithErrno();
  return 0;
}

}  // namespace

int socketLibraryInit() { return 0; }

SocketHandle socketOpenUdp() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (s < 0) {
    failWithErrno();
    return kInvalidSocket;
  }
  return s;
}

int socketClose(SocketHandle socket) {
  if (::close(fd(socket)) != 0) return failWithErrno();
  return 0;
}

int socketSetReuseAddress(SocketHandle socket, bool on) {
  return setIntOption(socket, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int socketSetNonBlocking(SocketHandle socket, bool on) {
  int flags = fcntl(fd(socket), F_GETFL, 0);
  if (flags < 0) return failWithErrno();
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(fd(socket), F_SETFL, flags) != 0) return failWithErrno();
  return 0;
}

int socketBind(SocketHandle socket, const Ipv4Endpoint& local) {
  sockaddr_in sa = toSockaddr(local);
  if (::bind(fd(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return failWithErrno();
  return 0;
}

int socketJoinGroup(SocketHandle socket, std::uint32_t group, std::uint32_t interfaceAddress) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(interfaceAddress);
  if (setsockopt(fd(socket), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    return failWithErrno();
  }
  return 0;
}

int socketSetMulticastTtl(SocketHandle socket, int ttl) {
  return setIntOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

int socketSetMulticastInterface(SocketHandle socket, std::uint32_t interfaceAddress) {
  in_addr address{};
  address.s_addr = htonl(interfaceAddress);
  if (setsockopt(fd(socket), IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) != 0) {
    return failWithErrno();
  }
  return 0;
}

int socketSetBroadcast(SocketHandle socket, bool on) {
  return setIntOption(socket, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

int socketSendTo(SocketHandle socket, const void* data, std::size_t length, const Ipv4Endpoint& to) {
  sockaddr_in sa = toSockaddr(to);
  // MSG_NOSIGNAL: a datagram socket raises no SIGPIPE, but say so rather than rely on it.
  ssize_t sent = ::sendto(fd(socket), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (sent < 0) return failWithErrno();
  return static_cast<int>(sent);
}

int socketConnect(SocketHandle socket, const Ipv4Endpoint& peer) {
  sockaddr_in sa = toSockaddr(peer);
  if (::connect(fd(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return failWithErrno();
  return 0;
}

int socketSendBatch(SocketHandle socket, DatagramBatch& batch) {
  // The kernel's headers for the batch, kept per thread so a steady tick allocates nothing.
  thread_local std::vector<mmsghdr> headers;
  thread_local std::vector<iovec> pieces;
  thread_local std::vector<sockaddr_in> addresses;
  constexpr std::size_t kMaxPerCall = 1024;  // UIO_MAXIOV: sendmmsg takes at most this many

  auto& items = batch.items();
  const std::size_t count = items.size();
  if (headers.size() < count) {
    headers.resize(count);
    pieces.resize(count);
    addresses.resize(count);
  }
  char* base = const_cast<char*>(batch.buffer().data());
  for (std::size_t i = 0; i < count; ++i) {
    DatagramBatch::Item& item = items[i];
    item.error = 0;
    pieces[i] = {base + item.offset, item.length};
    mmsghdr& header = headers[i];
    header = {};
    header.msg_hdr.msg_iov = &pieces[i];
    header.msg_hdr.msg_iovlen = 1;
    if (!item.toPeer) {
      addresses[i] = toSockaddr(item.to);
      header.msg_hdr.msg_name = &addresses[i];
      header.msg_hdr.msg_namelen = sizeof(sockaddr_in);
    }
  }
  int failures = 0;
  std::size_t next = 0;
  while (next < count) {
    const auto chunk = static_cast<unsigned>(std::min(count - next, kMaxPerCall));
    const int sent = ::sendmmsg(fd(socket), headers.data() + next, chunk, MSG_NOSIGNAL);
    if (sent > 0) {
      next += static_cast<std::size_t>(sent);
      continue;
    }
    // The datagram at `next` failed (a failure after the first of a call shows up here on the retry):
    // note it and go on with the rest.
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0) errno = EIO;
    const int error = errno;
    failWithErrno();
    // A full send buffer stays full for the rest of this call: no system call per datagram to learn it.
    const std::size_t end = socketErrorIsWouldBlock(error) ? count : next + 1;
    for (; next < end; ++next) {
      items[next].error = error;
      ++failures;
    }
  }
  return failures;
}

int socketReceiveFrom(SocketHandle socket, void* buffer, std::size_t capacity, Ipv4Endpoint& from) {
  sockaddr_in sa{};
  socklen_t size = sizeof sa;
  ssize_t got = ::recvfrom(fd(socket), buffer, capacity, 0, reinterpret_cast<sockaddr*>(&sa), &size);
  if (got < 0) return failWithErrno();
  from = fromSockaddr(sa);
  return static_cast<int>(got);
}

int socketLocalEndpoint(SocketHandle socket, Ipv4Endpoint& local) {
  sockaddr_in sa{};
  socklen_t size = sizeof sa;
  if (getsockname(fd(socket), reinterpret_cast<sockaddr*>(&sa), &size) != 0) return failWithErrno();
  local = fromSockaddr(sa);
  return 0;
}

bool socketErrorIsWouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

bool socketErrorIsCongestion(int code) { return socketErrorIsWouldBlock(code) || code == ENOBUFS; }

int parseIpv4(const std::string& text, std::uint32_t& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    return failWith(EINVAL, "'" + text + "' is not a dotted IPv4 address");
  }
  address = ntohl(parsed.s_addr);
  return 0;
}

std::string formatIpv4(std::uint32_t address) {
  in_addr value{};
  value.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

int lookupIpv4Host(const std::string& host, std::vector<std::uint32_t>& addresses) {
  addresses.clear();
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
    addresses.push_back(ntohl(parsed.s_addr));
    return 1;
  }
  if (host.empty()) return failWith(EAI_NONAME, "empty host name");
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) {
    if (rc == EAI_SYSTEM) return failWithErrno();
    return failWith(rc, std::string("lookup of '") + host + "' failed: " + gai_strerror(rc));
  }
  for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  freeaddrinfo(result);
  if (addresses.empty()) return failWith(EAI_NONAME, "no IPv4 address for '" + host + "'");
  return static_cast<int>(addresses.size());
}

int localHostName(std::string& name) {
  char buffer[80] = {};
  if (gethostname(buffer, sizeof buffer) != 0) return failWithErrno();
  buffer[sizeof buffer - 1] = '\0';
  name = buffer;
  return 0;
}

int hostInterfaceAddresses(std::vector<InterfaceAddress>& addresses) {
  addresses.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return failWithErrno();
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    InterfaceAddress item;
    item.interfaceName = entry->ifa_name != nullptr ? entry->ifa_name : "";
    item.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    addresses.push_back(std::move(item));
  }
  freeifaddrs(list);
  return static_cast<int>(addresses.size());
}

bool onlyLoopbackNetwork() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    failWithErrno();
    return false;
  }
  // Every family counts (AF_PACKET lists links without addresses): any non-loopback link that is up
  // could carry a datagram off the machine.
  bool onlyLoopback = true;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0) onlyLoopback = false;
  }
  freeifaddrs(list);
  return onlyLoopback;
}

int lastSocketError() { return keptError.code; }
std::string lastSocketErrorText() { return keptError.ownText ? keptError.text : socketErrorText(keptError.code); }

std::string socketErrorText(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(code);
}

}  // namespace tarvo
