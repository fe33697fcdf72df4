// A listening TCP socket that one program alone may hold: a second program that asks for the same
// address and port is refused, instead of sharing the port (and its connections) with the first.
#pragma once

#include <cstdint>

namespace tarvo {

// Called on the socket between its creation and its bind. False (the reason kept) when the system
// refuses the option.
bool makeListeningSocketExclusive(std::intptr_t socket);

}  // namespace tarvo
