// The settings file after the camera "Camera 1" got the serial encoder "USB CDC COM3" as focus, that
// encoder got the lens map "Prime 50.csv" (position 1 of the lens-map list) and one TARVO 2
// destination was added.
#pragma once

#include <string>

namespace tarvo {

inline const std::string kSampleSettings =
    "<settings>\n"
    "    <version>2</version>\n"
    "    <outputrate>500</outputrate>\n"
    "    <delayms>0.000000000</delayms>\n"
    "    <tcframerate>2</tcframerate>\n"
    "    <tcdropframe>0</tcdropframe>\n"
    "    <ipAddress>ANY</ipAddress>\n"
    "</settings>\n"
    "<tarvo2>\n"
    "    <node>\n"
    "        <ip>10.0.0.20:60608</ip>\n"
    "    </node>\n"
    "</tarvo2>\n"
    "<osc>\n"
    "    <sendAsInt>0</sendAsInt>\n"
    "</osc>\n"
    "<opentrackio>\n"
    "    <sourceNumber>1</sourceNumber>\n"
    "</opentrackio>\n"
    "<serialencoders>\n"
    "    <port>\n"
    "        <path>COM3</path>\n"
    "    </port>\n"
    "</serialencoders>\n"
    "<cameras>\n"
    "    <camera>\n"
    "        <name>Camera 1</name>\n"
    "        <focus>1</focus>\n"
    "        <iris>0</iris>\n"
    "        <zoom>0</zoom>\n"
    "        <focusEncoder>USB CDC COM3</focusEncoder>\n"
    "        <irisEncoder></irisEncoder>\n"
    "        <zoomEncoder></zoomEncoder>\n"
    "        <freeDId>0</freeDId>\n"
    "    </camera>\n"
    "</cameras>\n"
    "<encoders>\n"
    "    <encoder>\n"
    "        <name>None</name>\n"
    "        <map>0</map>\n"
    "        <mapName></mapName>\n"
    "    </encoder>\n"
    "    <encoder>\n"
    "        <name>USB CDC COM3</name>\n"
    "        <map>1</map>\n"
    "        <mapName>Prime 50.csv</mapName>\n"
    "    </encoder>\n"
    "</encoders>\n";

}  // namespace tarvo
