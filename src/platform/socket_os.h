// What socket.cpp needs from the system's socket library: the few calls that socket_<os>.cpp implements,
// and the kept error that both halves share. For src/platform only.
//
// Threads: as socket.h; the kept error is per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace tarvo::socket_os {

// The kept error (socket.cpp). Each returns -1, the failure value of the calls that count.
// A system error code whose text is made only when asked for (a failing send allocates nothing).
int keepError(int code);
// A code with a text of our own.
int keepErrorText(int code, std::string text);
// Only the code back to 0 (the text stays), so that a caller can tell whether a later step failed.
void clearErrorCode();

// A datagram of the batch, at `at`, failed with `error`: the error is kept and the item marked. Once
// the socket's send buffer is full (a would-block error) it stays full for the rest of this batch:
// every later item gets the same error untried, with no system call each to learn it. Adds the items
// marked to `failures`; the index of the next datagram to try.
std::size_t failDatagrams(DatagramBatch& batch, std::size_t at, int error, int& failures);

// The system's error codes for the failures said in our own words, and for a full interface queue.
extern const int kErrorNotAnAddress;  // text that is not a dotted IPv4 address
extern const int kErrorEmptyHost;     // a lookup of an empty host name
extern const int kErrorNoAddress;     // a name without an IPv4 address
extern const int kErrorNoBuffers;     // no buffer space (ENOBUFS)

// setsockopt: 0, or -1 with the error kept.
int setOption(SocketHandle socket, int level, int name, const void* value, std::size_t size);

// A failed getaddrinfo (its result code `rc`) for `host`: the error kept with its text; -1.
int keepLookupError(const std::string& host, int rc);
// The host name into `buffer` (not necessarily terminated when it is too long); 0, or -1 with the
// error kept.
int hostName(char* buffer, std::size_t size);

}  // namespace tarvo::socket_os
