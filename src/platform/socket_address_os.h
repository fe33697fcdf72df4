// The socket library's headers, whose types and plain calls (inet_pton, getaddrinfo, htonl) both
// systems spell alike, and sockaddr_in to and from an Ipv4Endpoint. For socket.cpp and socket_<os>.cpp
// only.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

#include "platform/socket.h"

namespace tarvo::socket_os {

inline sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(endpoint.address);
  sa.sin_port = htons(endpoint.port);
  return sa;
}

inline Ipv4Endpoint fromSockaddr(const sockaddr_in& sa) { return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)}; }

}  // namespace tarvo::socket_os
