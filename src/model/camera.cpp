#include "model/camera.h"

#include "model/encoder_object.h"

namespace tarvo {

Camera::Camera()
    : name("##namer" + parameterSuffix(), std::string{}),
      focusIndex("##focurs" + parameterSuffix(), 0),
      irisIndex("##irirs" + parameterSuffix(), 0),
      zoomIndex("##rzoom" + parameterSuffix(), 0),
      freeDId("##fd" + parameterSuffix(), 0, 0, 255) {}

}  // namespace tarvo
