// FreeD in: cameras and trackers that send FreeD "D1" messages (29 bytes, the layout in
// net/freed_sender.h) over UDP to ports the operator lists. Each message sets the encoders
// "FreeD <camera id> Zoom" and "FreeD <camera id> Focus" (id in decimal, the 24-bit unsigned counts as
// raw values) and, once the two spare bytes have been non-zero, "FreeD <camera id> Iris". The same id
// on two ports feeds the same encoders. Pan, tilt, roll and position are not used.
//
// A datagram that is not 29 bytes, not of type 0xD1 or whose checksum (0x40 minus the sum of bytes
// 0..27, modulo 256) does not match is refused: counted on its port and named in a warning at most
// every 10 s (udp_input_thread.h); the reader goes on.
//
// A device link with a thread of its own: the ports are read there, never on the worker, so a flood
// costs the worker nothing but the value it reads at a tick. Threads: addPort/removePort/ports on the
// GUI thread (settings and commands); startLink/stopLink with the engine; adoptNewEncoders on the
// worker with the manager's lock held. At most 3 x 256 encoders exist (one id is one byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "inputs/network_input_encoders.h"
#include "inputs/udp_input_thread.h"
#include "model/device_link.h"

namespace tarvo {

inline constexpr std::size_t kFreeDD1Size = 29;

struct FreeDD1 {
  std::uint8_t cameraId = 0;
  std::uint32_t zoom = 0;   // 24-bit unsigned
  std::uint32_t focus = 0;  // 24-bit unsigned
  std::uint16_t spare = 0;  // the two "spare" bytes: iris, from senders that fill them
};

// nullptr and `out` filled when the bytes are one D1 message; else why not ("length is not 29
// bytes", "not a D1 message", "bad checksum").
const char* parseFreeDD1(const std::uint8_t* data, std::size_t size, FreeDD1& out);

class FreeDListener : public DeviceLink, public UdpInputThread {
 public:
  static constexpr std::size_t kMaxPorts = 16;

  FreeDListener();
  ~FreeDListener() override;

  // False (nothing changes) for port 0, a port already listed, or a full list.
  bool addPort(std::uint16_t port);
  bool removePort(std::uint16_t port);
  std::vector<std::uint16_t> ports() const;

  // DeviceLink
  void startLink() override { startInput(); }
  void stopLink() override { stopInput(); }
  void adoptNewEncoders(EncoderList& encoders) override { encoders_.adopt(encoders); }

  // One datagram: applied, or why it was refused. What the thread does with each; tests and fuzzing
  // call it directly.
  const char* handleBytes(const std::uint8_t* data, std::size_t size, std::uint64_t now);
  NetworkInputEncoders& inputEncoders() { return encoders_; }

 protected:
  const char* handleDatagram(const SocketPlan& socket, const std::uint8_t* data, std::size_t size, const Ipv4Endpoint& from,
                             std::uint64_t now) override;
  void housekeeping(std::uint64_t now) override { encoders_.markSilent(now); }

 private:
  void publishPorts();  // portsMutex_ held

  mutable std::mutex portsMutex_;  // protects ports_
  std::vector<std::uint16_t> ports_;
  NetworkInputEncoders encoders_{3 * 256};
  // The input's thread: per camera id, whether its iris encoder exists (once seen non-zero).
  bool irisSeen_[256] = {};
};

// Fuzzing entry: one datagram handled by a listener that lives for the whole process, no socket.
void freeDListenerFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace tarvo
