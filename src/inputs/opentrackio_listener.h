// OpenTrackIO in: lens data from cameras and trackers that send OpenTrackIO 1.0.1 over UDP, on the
// multicast groups of the source numbers the operator lists (239.135.1.<n>, port 55555) and, when
// given, on one unicast port. Each message's lens encoders become the encoders "OTIO <label> Focus",
// "OTIO <label> Iris" and "OTIO <label> Zoom" (label: "static" / "camera" / "label", else the source
// number): "lens" / "rawEncoders" as they are, or without them "lens" / "encoders" (0..1) scaled to
// 0..65535.
//
// Datagrams (the framing of net/opentrackio_message.h) are put together per sender: a message starts
// with the segment at offset 0 and takes each next segment whose offset follows on and whose sequence
// number is the same or the next one (senders differ there); a segment that does not fit drops the
// message, and a message not complete within kReassemblyMicros is dropped. Refused: a datagram shorter
// than its header, without the "OTrk" identifier, not JSON, whose length field does not match or
// whose checksum fails; a message past kMaxMessageBytes, nested deeper than kMaxDepth, not a JSON
// object, or with lens members of the wrong type. Each refusal is counted on its socket and named in
// a warning at most every 10 s.
//
// This server's own output must not come back in: a message whose "sourceId" is one this server
// sends (setOwnSourceIds, kept current by the application) is dropped unused, and so is one whose
// "sourceId" starts with the given prefix (the form of every id our output writes for its source
// number, whichever camera names a playing take brings). On the multicast socket
// only messages whose "sourceNumber" is listed are used (the system may deliver other groups that
// share the port).
//
// Threads as for the FreeD input (freed_listener.h): the sockets and the parsing on the input's own
// thread; lists and own ids set on the GUI thread under configMutex_.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "inputs/network_input_encoders.h"
#include "inputs/udp_input_thread.h"
#include "model/device_link.h"

namespace tarvo {

class OpenTrackIOListener : public DeviceLink, public UdpInputThread {
 public:
  static constexpr std::size_t kMaxSourceNumbers = 16;
  static constexpr std::size_t kMaxMessageBytes = 64 * 1024;
  static constexpr int kMaxDepth = 16;
  static constexpr std::uint64_t kReassemblyMicros = 100'000;
  static constexpr std::size_t kMaxSenders = 16;  // messages being put together at once
  static constexpr std::size_t kMaxLabelBytes = 128;
  static constexpr std::size_t kMaxEncoders = 3 * 64;

  OpenTrackIOListener();
  ~OpenTrackIOListener() override;

  // Source numbers 1..200; false (nothing changes) outside, when listed already or the list is full.
  bool addSourceNumber(std::int32_t number);
  bool removeSourceNumber(std::int32_t number);
  std::vector<std::int32_t> sourceNumbers() const;
  // The unicast port, 0 for none.
  void setPort(std::uint16_t port);
  std::uint16_t port() const;
  // The "sourceId" texts this server sends, and a prefix of the ones it may send ("": none).
  void setOwnSourceIds(std::vector<std::string> ids, std::string prefix = {});

  // DeviceLink
  void startLink() override { startInput(); }
  void stopLink() override { stopInput(); }
  void adoptNewEncoders(EncoderList& encoders) override { encoders_.adopt(encoders); }

  // One datagram from `from`: nullptr when taken (a segment kept, or a message used or ignored), else
  // why it was refused. `multicast`: it came on the groups' socket. Tests and fuzzing call it.
  const char* handleBytes(const std::uint8_t* data, std::size_t size, const Ipv4Endpoint& from, bool multicast,
                          std::uint64_t now);
  // One whole message's JSON text.
  const char* handleMessage(std::string_view text, bool multicast, std::uint64_t now);
  NetworkInputEncoders& inputEncoders() { return encoders_; }
  // Messages dropped because this server sent them.
  std::uint64_t ownMessagesIgnored() const { return ownIgnored_; }

 protected:
  const char* handleDatagram(const SocketPlan& socket, const std::uint8_t* data, std::size_t size, const Ipv4Endpoint& from,
                             std::uint64_t now) override;
  void housekeeping(std::uint64_t now) override;

 private:
  struct Assembly {
    std::uint64_t sender = 0;  // address << 16 | port
    std::uint16_t sequence = 0;
    std::size_t nextOffset = 0;
    std::uint64_t started = 0;
    bool active = false;
    std::string text;
  };
  void publishSockets();  // configMutex_ held
  bool ownSourceId(std::string_view id) const;
  bool listedSource(std::int64_t number) const;

  mutable std::mutex configMutex_;  // protects sourceNumbers_, port_, ownIds_, ownPrefix_
  std::vector<std::int32_t> sourceNumbers_;
  std::uint16_t port_ = 0;
  std::vector<std::string> ownIds_;
  std::string ownPrefix_;

  NetworkInputEncoders encoders_{kMaxEncoders};
  // The input's thread.
  std::vector<Assembly> assemblies_;
  std::atomic<std::uint64_t> ownIgnored_{0};
};

// Fuzzing entry: one datagram (from a fixed sender, on the groups' socket) handled by a listener that
// lives for the whole process, no socket.
void openTrackIOListenerFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace tarvo
