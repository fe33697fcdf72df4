// Scheduling priority of the calling thread.
//
// The worker must wake on time even when every core is busy: its tick rule never catches up, so every
// tick that comes late is lost. raiseThisThreadPriority() asks for real-time scheduling (Linux:
// SCHED_FIFO at a low real-time priority; needs root, CAP_SYS_NICE or an rtprio limit). The worker
// sleeps most of the time and spins only for a bounded stretch before each tick, so it never holds a
// core. Returns false with the reason when the platform refuses; the thread then keeps its priority.
#pragma once

#include <string>

namespace tarvo {

bool raiseThisThreadPriority(std::string& reason);

}  // namespace tarvo
