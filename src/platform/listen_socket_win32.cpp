#include <winsock2.h>

#include "platform/listen_socket.h"
#include "platform/platform_error.h"

namespace tarvo {

bool makeListeningSocketExclusive(std::intptr_t socket) {
  // Without it a second program may bind the same port and take some of its connections.
  const BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0)
    return failedCall(WSAGetLastError(), "exclusive use of the listening socket's address");
  return true;
}

}  // namespace tarvo
