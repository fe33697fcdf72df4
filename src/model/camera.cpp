#include "model/camera.h"

#include <atomic>

#include "model/encoder_object.h"

namespace tarvo {
namespace {

std::uint64_t nextCameraId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Camera::Camera()
    : id(nextCameraId()),
      name("##namer" + parameterSuffix(), std::string{}),
      focusIndex("##focurs" + parameterSuffix(), 0),
      irisIndex("##irirs" + parameterSuffix(), 0),
      zoomIndex("##rzoom" + parameterSuffix(), 0),
      freeDId("##fd" + parameterSuffix(), 0, 0, 255) {}

}  // namespace tarvo
