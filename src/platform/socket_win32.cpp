// Winsock 2. The differences from BSD sockets that matter here:
// - a UDP socket on Windows reports an ICMP port-unreachable for an earlier datagram as WSAECONNRESET
//   on its next receive (and an unconnected receiver would then see errors for datagrams others sent);
//   every socket is opened with that report switched off (SIO_UDP_CONNRESET), as on Linux;
// - a datagram longer than the receive buffer fails with WSAEMSGSIZE after filling the buffer; it is
//   returned truncated, as recvfrom does on Linux;
// - there is no sendmmsg: a batch is sent datagram by datagram.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/socket.h"
#include "platform/utf16_win32.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tarvo {
namespace {

struct KeptError {
  int code = 0;
  bool ownText = false;
  std::string text;
};
thread_local KeptError keptError;

int failWithWsa() {
  keptError.code = WSAGetLastError();
  keptError.ownText = false;
  return -1;
}

int failWith(int code, std::string text) {
  keptError.code = code;
  keptError.ownText = true;
  keptError.text = std::move(text);
  return -1;
}

SOCKET handleOf(SocketHandle socket) { return static_cast<SOCKET>(socket); }

sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(endpoint.address);
  sa.sin_port = htons(endpoint.port);
  return sa;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& sa) { return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}; }

int setIntOption(SocketHandle socket, int level, int name, int value) {
  DWORD v = static_cast<DWORD>(value);
  if (setsockopt(handleOf(socket), level, name, reinterpret_cast<const char*>(&v), sizeof v) != 0) return failWithWsa();
  return 0;
}

std::string narrow(const wchar_t* text) { return text != nullptr ? utf8FromUtf16(text) : std::string(); }

// The adapters' list (IPv4 only), or an empty buffer with the error kept.
std::vector<unsigned char> adapterList() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  for (int attempt = 0; attempt < 4; ++attempt) {
    buffer.resize(size);
    const ULONG rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                          reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (rc == NO_ERROR) return buffer;
    if (rc == ERROR_NO_DATA) return {};  // no adapter at all; no error kept
    if (rc != ERROR_BUFFER_OVERFLOW) {
      failWith(static_cast<int>(rc), "listing the network adapters failed: " + socketErrorText(static_cast<int>(rc)));
      return {};
    }
  }
  failWith(ERROR_BUFFER_OVERFLOW, "listing the network adapters failed: the list kept growing");
  return {};
}

const char* wsaName(int code) {
  switch (code) {
    case WSAEWOULDBLOCK: return "WSAEWOULDBLOCK: the operation would block";
    case WSAEMSGSIZE: return "WSAEMSGSIZE: the datagram is too long";
    case WSAECONNRESET: return "WSAECONNRESET: the peer reset the connection (port unreachable)";
    case WSAECONNREFUSED: return "WSAECONNREFUSED: the peer refused the connection";
    case WSAENOBUFS: return "WSAENOBUFS: no buffer space available";
    case WSAEADDRINUSE: return "WSAEADDRINUSE: the address is already in use";
    case WSAEADDRNOTAVAIL: return "WSAEADDRNOTAVAIL: the address is not available on this machine";
    case WSAENETUNREACH: return "WSAENETUNREACH: the network is unreachable";
    case WSAEHOSTUNREACH: return "WSAEHOSTUNREACH: the host is unreachable";
    case WSAEACCES: return "WSAEACCES: access denied";
    case WSAEINVAL: return "WSAEINVAL: invalid argument";
    case WSAENOTSOCK: return "WSAENOTSOCK: not a socket";
    case WSANOTINITIALISED: return "WSANOTINITIALISED: Winsock not started";
    case WSAHOST_NOT_FOUND: return "WSAHOST_NOT_FOUND: no such host";
    case WSATRY_AGAIN: return "WSATRY_AGAIN: the name server did not answer";
    case WSANO_DATA: return "WSANO_DATA: the name has no address";
    default: return nullptr;
  }
}

}  // namespace

int socketLibraryInit() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] {
    WSADATA data{};
    const int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) result = failWith(rc, "Winsock could not be started: " + socketErrorText(rc));
  });
  return result;
}

SocketHandle socketOpenUdp() {
  if (socketLibraryInit() != 0) return kInvalidSocket;
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    failWithWsa();
    return kInvalidSocket;
  }
  // No WSAECONNRESET on receives for datagrams that an unreachable port bounced.
  BOOL report = FALSE;
  DWORD returned = 0;
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  return static_cast<SocketHandle>(s);
}

int socketClose(SocketHandle socket) {
  if (closesocket(handleOf(socket)) != 0) return failWithWsa();
  return 0;
}

int socketSetReuseAddress(SocketHandle socket, bool on) {
  return setIntOption(socket, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int socketSetNonBlocking(SocketHandle socket, bool on) {
  u_long mode = on ? 1 : 0;
  if (ioctlsocket(handleOf(socket), FIONBIO, &mode) != 0) return failWithWsa();
  return 0;
}

int socketBind(SocketHandle socket, const Ipv4Endpoint& local) {
  sockaddr_in sa = toSockaddr(local);
  if (::bind(handleOf(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return failWithWsa();
  return 0;
}

int socketJoinGroup(SocketHandle socket, std::uint32_t group, std::uint32_t interfaceAddress) {
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(interfaceAddress);
  if (setsockopt(handleOf(socket), IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request),
                 sizeof request) != 0) {
    return failWithWsa();
  }
  return 0;
}

int socketSetMulticastTtl(SocketHandle socket, int ttl) {
  return setIntOption(socket, IPPROTO_IP, IP_MULTICAST_TTL, ttl);
}

int socketSetMulticastInterface(SocketHandle socket, std::uint32_t interfaceAddress) {
  in_addr address{};
  address.s_addr = htonl(interfaceAddress);
  if (setsockopt(handleOf(socket), IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&address),
                 sizeof address) != 0) {
    return failWithWsa();
  }
  return 0;
}

int socketSetBroadcast(SocketHandle socket, bool on) {
  return setIntOption(socket, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

int socketSendTo(SocketHandle socket, const void* data, std::size_t length, const Ipv4Endpoint& to) {
  sockaddr_in sa = toSockaddr(to);
  const int sent = ::sendto(handleOf(socket), static_cast<const char*>(data), static_cast<int>(length), 0,
                            reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  if (sent == SOCKET_ERROR) return failWithWsa();
  return sent;
}

int socketConnect(SocketHandle socket, const Ipv4Endpoint& peer) {
  sockaddr_in sa = toSockaddr(peer);
  if (::connect(handleOf(socket), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return failWithWsa();
  return 0;
}

int socketSendBatch(SocketHandle socket, DatagramBatch& batch) {
  auto& items = batch.items();
  const char* base = batch.buffer().data();
  int failures = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    DatagramBatch::Item& item = items[i];
    item.error = 0;
    int sent;
    if (item.toPeer) {
      sent = ::send(handleOf(socket), base + item.offset, static_cast<int>(item.length), 0);
    } else {
      const sockaddr_in sa = toSockaddr(item.to);
      sent = ::sendto(handleOf(socket), base + item.offset, static_cast<int>(item.length), 0,
                      reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    }
    if (sent != SOCKET_ERROR) continue;
    const int error = WSAGetLastError();
    failWithWsa();
    // A full send buffer stays full for the rest of the batch: the rest get the same error untried.
    const std::size_t end = socketErrorIsWouldBlock(error) ? items.size() : i + 1;
    for (std::size_t k = i; k < end; ++k) {
      items[k].error = error;
      ++failures;
    }
    i = end - 1;
  }
  return failures;
}

int socketReceiveFrom(SocketHandle socket, void* buffer, std::size_t capacity, Ipv4Endpoint& from) {
  sockaddr_in sa{};
  int size = sizeof sa;
  const int got = ::recvfrom(handleOf(socket), static_cast<char*>(buffer), static_cast<int>(capacity), 0,
                             reinterpret_cast<sockaddr*>(&sa), &size);
  if (got == SOCKET_ERROR) {
    // The buffer holds the datagram's first `capacity` bytes: what Linux returns.
    if (WSAGetLastError() == WSAEMSGSIZE) {
      from = fromSockaddr(sa);
      return static_cast<int>(capacity);
    }
    return failWithWsa();
  }
  from = fromSockaddr(sa);
  return got;
}

int socketLocalEndpoint(SocketHandle socket, Ipv4Endpoint& local) {
  sockaddr_in sa{};
  int size = sizeof sa;
  if (getsockname(handleOf(socket), reinterpret_cast<sockaddr*>(&sa), &size) != 0) return failWithWsa();
  local = fromSockaddr(sa);
  return 0;
}

bool socketErrorIsWouldBlock(int code) { return code == WSAEWOULDBLOCK; }

bool socketErrorIsCongestion(int code) { return socketErrorIsWouldBlock(code) || code == WSAENOBUFS; }

int parseIpv4(const std::string& text, std::uint32_t& address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
    return failWith(WSAEINVAL, "'" + text + "' is not a dotted IPv4 address");
  }
  address = ntohl(parsed.s_addr);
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
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
    addresses.push_back(ntohl(parsed.s_addr));
    return 1;
  }
  if (host.empty()) return failWith(WSAHOST_NOT_FOUND, "empty host name");
  if (socketLibraryInit() != 0) return -1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) return failWith(rc, std::string("lookup of '") + host + "' failed: " + socketErrorText(rc));
  for (addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  freeaddrinfo(result);
  if (addresses.empty()) return failWith(WSANO_DATA, "no IPv4 address for '" + host + "'");
  return static_cast<int>(addresses.size());
}

int localHostName(std::string& name) {
  if (socketLibraryInit() != 0) return -1;
  char buffer[80] = {};
  if (gethostname(buffer, sizeof buffer) != 0) return failWithWsa();
  buffer[sizeof buffer - 1] = '\0';
  name = buffer;
  return 0;
}

int hostInterfaceAddresses(std::vector<InterfaceAddress>& addresses) {
  addresses.clear();
  keptError.code = 0;
  std::vector<unsigned char> buffer = adapterList();
  if (buffer.empty()) return keptError.code != 0 ? -1 : 0;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    for (IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* sa = unicast->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      InterfaceAddress item;
      item.interfaceName = narrow(adapter->FriendlyName);
      if (item.interfaceName.empty() && adapter->AdapterName != nullptr) item.interfaceName = adapter->AdapterName;
      item.address = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
      item.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      addresses.push_back(std::move(item));
    }
  }
  return static_cast<int>(addresses.size());
}

bool onlyLoopbackNetwork() {
  keptError.code = 0;
  std::vector<unsigned char> buffer = adapterList();
  if (buffer.empty()) return keptError.code == 0;  // no adapter at all: nothing can leave
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus == IfOperStatusUp && adapter->IfType != IF_TYPE_SOFTWARE_LOOPBACK) return false;
  }
  return true;
}

int lastSocketError() { return keptError.code; }
std::string lastSocketErrorText() { return keptError.ownText ? keptError.text : socketErrorText(keptError.code); }

std::string socketErrorText(int code) {
  char* buffer = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (!text.empty()) return text;
  // Some systems (and Wine) have no text for the Winsock codes.
  if (const char* name = wsaName(code)) return name;
  return "error " + std::to_string(code);
}

}  // namespace tarvo
