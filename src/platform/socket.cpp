// The parts of the socket layer (socket.h) that are the same on every system: the kept error, the
// batch's failure rule, the socket options asked for, address parsing and the host-name lookup. Only
// calls that both socket libraries spell alike are made here; the others are in socket_<os>.cpp.
#include "platform/socket.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/socket_address_os.h"
#include "platform/socket_os.h"

namespace tarvo {
namespace {

// The text of a system error is made when asked for, so a failing send (a peer that refuses every
// datagram) allocates nothing.
struct KeptError {
  int code = 0;
  bool ownText = false;  // text holds a message of our own, else the code's system text is meant
  std::string text;
};
thread_local KeptError keptError;

}  // namespace

namespace socket_os {

int keepError(int code) {
  keptError.code = code;
  keptError.ownText = false;
  return -1;
}

int keepErrorText(int code, std::string text) {
  keptError.code = code;
  keptError.ownText = true;
  keptError.text = std::move(text);
  return -1;
}

void clearErrorCode() { keptError.code = 0; }

std::size_t failDatagrams(DatagramBatch& batch, std::size_t at, int error, int& failures) {
  keepError(error);
  auto& items = batch.items();
  const std::size_t end = socketErrorIsWouldBlock(error) ? items.size() : at + 1;
  for (; at < end; ++at) {
    items[at].error = error;
    ++failures;
  }
  return at;
}

}  // namespace socket_os

namespace {

// Dotted text to a host-order address, without a name-service query.
bool parseDotted(const std::string& text, std::uint32_t& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  address = ntohl(parsed.s_addr);
  return true;
}

// An option whose value is an int (the system takes it at the size it reads).
int setIntOption(SocketHandle socket, int level, int name, int value) {
  return socket_os::setOption(socket, level, name, &value, sizeof value);
}

}  // namespace

int socketSetReuseAddress(SocketHandle socket, bool on) {
  return setIntOption(socket, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int socketJoinGroup(SocketHandle socket, std::uint32_t group, std::uint32_t interfaceAddress) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(interfaceAddress);
  return socket_os::setOption(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
}

int socketSetMulticastTtl(SocketHandle socket, int ttl) {
  return setIntOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

int socketSetMulticastInterface(SocketHandle socket, std::uint32_t interfaceAddress) {
  in_addr address{};
  address.s_addr = htonl(interfaceAddress);
  return socket_os::setOption(socket, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address);
}

int socketSetBroadcast(SocketHandle socket, bool on) {
  return setIntOption(socket, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

bool socketErrorIsCongestion(int code) { return socketErrorIsWouldBlock(code) || code == socket_os::kErrorNoBuffers; }

int parseIpv4(const std::string& text, std::uint32_t& address) {
  if (!parseDotted(text, address)) {
    return socket_os::keepErrorText(socket_os::kErrorNotAnAddress, "'" + text + "' is not a dotted IPv4 address");
  }
  return 0;
}

std::string formatIpv4(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

int lookupIpv4Host(const std::string& host, std::vector<std::uint32_t>& addresses) {
  addresses.clear();
  std::uint32_t dotted = 0;
  if (parseDotted(host, dotted)) {
    addresses.push_back(dotted);
    return 1;
  }
  if (host.empty()) return socket_os::keepErrorText(socket_os::kErrorEmptyHost, "empty host name");
  if (socketLibraryInit() != 0) return -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* answer = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &answer);
  if (rc != 0) return socket_os::keepLookupError(host, rc);
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  freeaddrinfo(answer);
  if (addresses.empty()) return socket_os::keepErrorText(socket_os::kErrorNoAddress, "no IPv4 address for '" + host + "'");
  return static_cast<int>(addresses.size());
}

int localHostName(std::string& name) {
  if (socketLibraryInit() != 0) return -1;
  char buffer[80] = {};
  if (socket_os::hostName(buffer, sizeof buffer) != 0) return -1;
  buffer[sizeof buffer - 1] = '\0';
  name = buffer;
  return 0;
}

int lastSocketError() { return keptError.code; }
std::string lastSocketErrorText() { return keptError.ownText ? keptError.text : socketErrorText(keptError.code); }

}  // namespace tarvo
