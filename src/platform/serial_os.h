// The port calls under SerialPort (serial.cpp), implemented by serial_<os>.cpp. `port` is the file
// descriptor or the Windows handle of an open port. Every call keeps its failure (platform_error.h).
// For src/platform only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo::serial_os {

// Keep a system error for what failed, in the system's words with its number; -1.
int fail(const std::string& what, int error);
// Keep a failure in our own words; -1.
int failWithText(std::string text);

enum class ModemLine { dtr, rts };
// Asserts or drops the line: 0, else the system's error code (nothing kept).
int setModemLine(std::intptr_t port, ModemLine line, bool on);
// The port has no modem-control lines at all (pseudo-terminals, virtual ports): the code says so.
bool noModemLines(int error);

bool discardInput(std::intptr_t port);
long bytesWaiting(std::intptr_t port);
// Up to `size` (> 0) bytes, waiting at most SerialPort::kReadTimeoutMs for the first; the count, 0 on
// timeout, or -1.
long read(std::intptr_t port, std::uint8_t* data, std::size_t size);
bool close(std::intptr_t port);

}  // namespace tarvo::serial_os
