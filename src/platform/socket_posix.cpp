// BSD sockets: the calls that differ from Winsock. The rules shared with Windows (the kept error, the
// batch's failure rule, the options asked for, address parsing, the host lookup) are in socket.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/socket.h"
#include "platform/socket_address_os.h"
#include "platform/socket_os.h"

namespace tarvo {

using socket_os::fromSockaddr;
using socket_os::keepErrorText;
using socket_os::toSockaddr;

namespace {

int failWithErrno() { return socket_os::keepError(errno); }

int fd(SocketHandle socket) { return static_cast<int>(socket); }

}  // namespace

namespace socket_os {

const int kErrorNotAnAddress = EINVAL;
const int kErrorEmptyHost = EAI_NONAME;
const int kErrorNoAddress = EAI_NONAME;
const int kErrorNoBuffers = ENOBUFS;

int keepLookupError(const std::string& host, int rc) {
  if (rc == EAI_SYSTEM) return failWithErrno();
  return keepErrorText(rc, std::string("lookup of '") + host + "' failed: " + gai_strerror(rc));
}

int setOption(SocketHandle socket, int level, int name, const void* value, std::size_t size) {
  if (setsockopt(fd(socket), level, name, value, static_cast<socklen_t>(size)) != 0) return failWithErrno();
  return 0;
}

int hostName(char* buffer, std::size_t size) {
  if (gethostname(buffer, size) != 0) return failWithErrno();
  return 0;
}

}  // namespace socket_os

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
    next = socket_os::failDatagrams(batch, next, sent == 0 ? EIO : errno, failures);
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

int socketWaitReadable(const SocketHandle* sockets, std::size_t count, int timeoutMs) {
  // At most this many are watched; the callers keep a handful.
  constexpr std::size_t kMaxWatched = 64;
  pollfd fds[kMaxWatched];
  const std::size_t n = std::min(count, kMaxWatched);
  for (std::size_t i = 0; i < n; ++i) fds[i] = pollfd{fd(sockets[i]), POLLIN, 0};
  int ready;
  do {
    ready = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return failWithErrno();
  return ready;
}

bool socketErrorIsWouldBlock(int code) { return code == EAGAIN || code == EWOULDBLOCK; }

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

std::string socketErrorText(int code) {
  char buffer[256] = {};
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : std::string("error ") + std::to_string(code);
}

}  // namespace tarvo
