// A take recorded while the steady engine runs: steps that let the recorder's writer keep up, as it
// does at 1000 ticks a second (a test's steps come much faster than that).
#pragma once

#include <chrono>
#include <thread>

#include "steady_engine.h"
#include "takes/take_recorder.h"

namespace tarvo::test {

inline void stepKeepingUp(SteadyEngine& engine, const TakeRecorder& recorder) {
  engine.step();
  if (recorder.queued() > 1024) {
    while (recorder.queued() > 256) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tarvo::test
