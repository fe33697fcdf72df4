// Winsock 2. The differences from BSD sockets that matter here:
// - a UDP socket on Windows reports an ICMP port-unreachable for an earlier datagram as WSAECONNRESET
//   on its next receive (and an unconnected receiver would then see errors for datagrams others sent);
//   every socket is opened with that report switched off (SIO_UDP_CONNRESET), as on Linux;
// - a datagram longer than the receive buffer fails with WSAEMSGSIZE after filling the buffer; it is
//   returned truncated, as recvfrom does on Linux;
// - there is no sendmmsg: a batch is sent datagram by datagram.
// The rules shared with Linux (the kept error, the batch's failure rule, the options asked for, address
// parsing, the host lookup) are in socket.cpp.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/socket.h"
#include "platform/socket_address_os.h"
#include "platform/socket_os.h"
#include "platform/utf16_win32.h"

#ifndef SIO_UDP_CONNRESET
// Only for headers that do not define the code themselves.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace tarvo {

using socket_os::fromSockaddr;
using socket_os::keepErrorText;
using socket_os::toSockaddr;

namespace {

// Reads the thread's last Winsock error, so it must run straight after the failing call: another
// Winsock call in between could replace the code.
int failWithWsa() { return socket_os::keepError(WSAGetLastError()); }

// SOCKET is an unsigned integer of pointer width and SocketHandle a signed one, so the cast loses
// no bits; INVALID_SOCKET (all bits set) corresponds to kInvalidSocket, -1.
SOCKET handleOf(SocketHandle socket) { return static_cast<SOCKET>(socket); }

std::string narrow(const wchar_t* text) { return text != nullptr ? utf8FromUtf16(text) : std::string(); }

// The adapters' list (IPv4 only), or an empty buffer with the error kept.
std::vector<unsigned char> adapterList() {
  // In and out: the capacity offered to GetAdaptersAddresses, which on overflow overwrites it with
  // the size it needs, so the next round's resize uses that figure.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list can grow between learning the size and asking again, so one retry may not be enough;
  // the bound keeps this from looping forever.
  for (int attempt = 0; attempt < 4; ++attempt) {
    buffer.resize(size);
    const ULONG rc = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                          reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    // The entries link to each other by pointers into this storage. Returning the local vector
    // hands over the same storage, whereas a copy's links would point into the old one. A caller
    // must keep the vector alive while it walks the list.
    if (rc == NO_ERROR) return buffer;
    if (rc == ERROR_NO_DATA) return {};  // no adapter at all; no error kept
    if (rc != ERROR_BUFFER_OVERFLOW) {
      // GetAdaptersAddresses returns its error code directly, so the code comes from rc and not
      // from WSAGetLastError().
      keepErrorText(static_cast<int>(rc), "listing the network adapters failed: " + socketErrorText(static_cast<int>(rc)));
      return {};
    }
  }
  keepErrorText(ERROR_BUFFER_OVERFLOW, "listing the network adapters failed: the list kept growing");
  return {};
}

// The last source of words for socketErrorText(). Null for a code not listed, which makes the
// caller fall back to the bare number.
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

namespace socket_os {

// A const at namespace scope is private to its file unless declared extern first; the declarations
// in socket_os.h are what let socket.cpp link to these four.
const int kErrorNotAnAddress = WSAEINVAL;
const int kErrorEmptyHost = WSAHOST_NOT_FOUND;
const int kErrorNoAddress = WSANO_DATA;
const int kErrorNoBuffers = WSAENOBUFS;

// On Windows getaddrinfo returns Winsock error codes, so the ordinary error text serves here,
// where the POSIX half needs gai_strerror.
int keepLookupError(const std::string& host, int rc) {
  return keepErrorText(rc, std::string("lookup of '") + host + "' failed: " + socketErrorText(rc));
}

int setOption(SocketHandle socket, int level, int name, const void* value, std::size_t size) {
  if (setsockopt(handleOf(socket), level, name, static_cast<const char*>(value), static_cast<int>(size)) != 0) {
    return failWithWsa();
  }
  return 0;
}

// gethostname fails until Winsock is started; localHostName() starts it first and also terminates
// the buffer afterwards.
int hostName(char* buffer, std::size_t size) {
  if (gethostname(buffer, static_cast<int>(size)) != 0) return failWithWsa();
  return 0;
}

}  // namespace socket_os

int socketLibraryInit() {
  static std::once_flag once;
  static int result = 0;
  // Threads that arrive during the first call wait here until it has finished, so the read of
  // result below sees the final value. keepErrorText returns -1, which becomes the result on
  // failure.
  std::call_once(once, [] {
    WSADATA data{};
    const int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) result = keepErrorText(rc, "Winsock could not be started: " + socketErrorText(rc));
  });
  return result;
}

SocketHandle socketOpenUdp() {
  if (socketLibraryInit() != 0) return kInvalidSocket;
  // The no-inherit flag keeps child processes from holding the socket open, as SOCK_CLOEXEC does
  // on POSIX.
  SOCKET s = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    failWithWsa();
    return kInvalidSocket;
  }
  // No WSAECONNRESET on receives for datagrams that an unreachable port bounced.
  BOOL report = FALSE;
  DWORD returned = 0;
  // The outcome is not checked: the socket is returned whether or not the system accepted the
  // option.
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  return static_cast<SocketHandle>(s);
}

int socketClose(SocketHandle socket) {
  if (closesocket(handleOf(socket)) != 0) return failWithWsa();
  return 0;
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
    // Cleared before the attempt, since a batch sent a second time still carries the errors of the
    // first.
    item.error = 0;
    int sent;
    // A peer item carries no address of its own, so it needs a socket that went through
    // socketConnect().
    if (item.toPeer) {
      sent = ::send(handleOf(socket), base + item.offset, static_cast<int>(item.length), 0);
    } else {
      const sockaddr_in sa = toSockaddr(item.to);
      sent = ::sendto(handleOf(socket), base + item.offset, static_cast<int>(item.length), 0,
                      reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    }
    if (sent != SOCKET_ERROR) continue;
    // failDatagrams returns the next index to try, and the -1 cancels the loop's ++i. With 5 items
    // and a failure at i = 2, WSAEMSGSIZE marks one item and returns 3, so the loop goes on at 3.
    // WSAEWOULDBLOCK marks items 2, 3 and 4 and returns 5, which ends the loop with 3 failures.
    // The returned index is at least 1, so the subtraction cannot wrap.
    i = socket_os::failDatagrams(batch, i, WSAGetLastError(), failures) - 1;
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
      // The sender's address is filled in for a cut datagram too. With a capacity of 100, a
      // 150-byte datagram gives 100, the same result as one of exactly 100 bytes.
      from = fromSockaddr(sa);
      return static_cast<int>(capacity);
    }
    return failWithWsa();
  }
  from = fromSockaddr(sa);
  // 0 is an empty datagram, not a closed connection as it would be on a stream socket.
  return got;
}

// After a bind to port 0 this is how to learn the port the system picked. A socket not yet bound
// has no local name, and the call fails.
int socketLocalEndpoint(SocketHandle socket, Ipv4Endpoint& local) {
  sockaddr_in sa{};
  int size = sizeof sa;
  if (getsockname(handleOf(socket), reinterpret_cast<sockaddr*>(&sa), &size) != 0) return failWithWsa();
  local = fromSockaddr(sa);
  return 0;
}

int socketWaitReadable(const SocketHandle* sockets, std::size_t count, int timeoutMs) {
  constexpr std::size_t kMaxWatched = 64;
  // The cap keeps the fill loop within the fixed array below.
  const std::size_t n = std::min<std::size_t>(count, kMaxWatched);
  // A negative time-out becomes 0 here: cast to DWORD, -1 would be INFINITE and the sleep would
  // never end.
  if (n == 0) {
    // WSAPoll refuses an empty set.
    Sleep(static_cast<DWORD>(timeoutMs > 0 ? timeoutMs : 0));
    return 0;
  }
  WSAPOLLFD fds[kMaxWatched];
  for (std::size_t i = 0; i < n; ++i) fds[i] = WSAPOLLFD{handleOf(sockets[i]), POLLRDNORM, 0};
  // Counts the sockets with any event set, including errors that were not asked for. Which ones
  // they are is not passed on, so the caller has to try its sockets.
  const int ready = WSAPoll(fds, static_cast<ULONG>(n), timeoutMs);
  if (ready == SOCKET_ERROR) return failWithWsa();
  return ready;
}

bool socketErrorIsWouldBlock(int code) { return code == WSAEWOULDBLOCK; }

int hostInterfaceAddresses(std::vector<InterfaceAddress>& addresses) {
  addresses.clear();
  // An empty buffer from adapterList() means either no adapter or a failure, and only the kept
  // code tells them apart. Without this reset, an old error of this thread would turn "no adapter"
  // into -1.
  socket_os::clearErrorCode();
  std::vector<unsigned char> buffer = adapterList();
  if (buffer.empty()) return lastSocketError() != 0 ? -1 : 0;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    // One item per address: an adapter with two IPv4 addresses appears twice under the same name.
    for (IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* sa = unicast->Address.lpSockaddr;
      if (sa == nullptr || sa->sa_family != AF_INET) continue;
      InterfaceAddress item;
      item.interfaceName = narrow(adapter->FriendlyName);
      // AdapterName is already a narrow string, so it needs no conversion when the friendly name
      // is missing or empty.
      if (item.interfaceName.empty() && adapter->AdapterName != nullptr) item.interfaceName = adapter->AdapterName;
      item.address = ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
      item.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      addresses.push_back(std::move(item));
    }
  }
  return static_cast<int>(addresses.size());
}

bool onlyLoopbackNetwork() {
  // Needed for the same reason as in hostInterfaceAddresses(): the test below must see only an
  // error from this call.
  socket_os::clearErrorCode();
  std::vector<unsigned char> buffer = adapterList();
  // A failed listing gives false, so an unknown network is treated as one that datagrams can leave
  // by.
  if (buffer.empty()) return lastSocketError() == 0;  // no adapter at all: nothing can leave
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus == IfOperStatusUp && adapter->IfType != IF_TYPE_SOFTWARE_LOOPBACK) return false;
  }
  return true;
}

std::string socketErrorText(int code) {
  char* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence the
  // cast of a pointer to a pointer; LocalFree releases it. IGNORE_INSERTS leaves placeholders such
  // as %1 as they are, as no arguments are passed for them.
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a full stop and a line break, which would break up the longer messages
  // this text is appended to: "Access is denied.\r\n" becomes "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (!text.empty()) return text;
  // Some systems (and Wine) have no text for the Winsock codes.
  if (const char* name = wsaName(code)) return name;
  return "error " + std::to_string(code);
}

}  // namespace tarvo
