/*
 * Gives each default-constructed Camera the next id from one process-wide atomic counter; copies
 * keep their original's id.
 */
#include "model/camera.h"

#include <atomic>

namespace tarvo {
namespace {

std::uint64_t nextCameraId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Camera::Camera() : id(nextCameraId()), name("Name", std::string{}), freeDId("FreeD Id", 0, 0, 255) {}

}  // namespace tarvo
