#include <sys/socket.h>

#include <cerrno>

#include "platform/listen_socket.h"
#include "platform/platform_error.h"

namespace tarvo {

bool makeListeningSocketExclusive(std::intptr_t socket) {
  // Address reuse lets a restarted server listen again while old connections linger; without
  // SO_REUSEPORT no second socket can listen on the same address and port.
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return failedCall(errno, "address reuse on the listening socket");
  return true;
}

}  // namespace tarvo
