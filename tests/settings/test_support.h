// The shared test helpers the settings tests use: temporary folders, whole-file reading and writing,
// and the log capture.
#pragma once

#include "common/log_capture.h"
#include "common/temp_files.h"

namespace tarvo {

using test::LogCapture;
using test::readFile;
using test::readTextFile;
using test::TempFolder;
using test::writeFile;

}  // namespace tarvo
