// OpenTrackIO in: lens data from cameras and trackers that send OpenTrackIO 1.0.1 over UDP, on the
// multicast groups of the source numbers the operator lists (239.135.1.<n>, port 55555) and, when
// given, on one unicast port. Each message's lens encoders become the encoders "OTIO <label> Focus",
// "OTIO <label> Iris" and "OTIO <label> Zoom" (label: "static" / "camera" / "label", else the source
// number): "lens" / "rawEncoders" as they are, or without them "lens" / "encoders" (0..1) scaled to
// 0..65535.
//
// Datagrams (the framing of net/opentrackio_message.h) are put together per sender (address and
// port): a message starts with the segment at offset 0 and takes each next segment whose offset
// follows on. Senders number datagrams in one of two ways: one number for every segment of a message,
// or one number per segment. A sender seen doing the former (a later segment repeating the number, or
// a message starting with the number right after the previous multi-segment message's) has its
// segments taken only with the message's own number, so a lost end and a lost start cannot join two
// messages into one; a sender not seen doing it may go on with the next number. A segment whose offset
// lies before the next expected one (a repeat) is ignored; one past it, or with another number, drops
// the message; a message not complete within kReassemblyMicros is dropped. At most kMaxSenders
// messages are put together at once, kMaxSendersPerAddress of them from one address: a new message
// past either bound takes the place of the oldest (of that address first). Refused: a datagram shorter
// than its header, without the "OTrk" identifier, not JSON, whose length field does not match or
// whose checksum fails; a message past kMaxMessageBytes, nested deeper than kMaxDepth, not a JSON
// object, or with lens members of the wrong type. Each refusal is counted on its socket and named in
// a warning at most every 10 s.
//
// Encoders per sender: a sender is its address and its "sourceId" (else its "sourceNumber", else its
// label: nothing else tells two cameras behind one address apart). A sender
// feeds the encoders of the label it first sent; a later label from it while it is still sending
// leaves its values on those encoders (noted once in the log), so a sender makes at most three. Once
// it has been silent for NetworkInputEncoders::kSilentMicros its next message may bind another label.
// Encoders are never renamed or removed (cameras find them by name), so a label seen before, silent
// or not, feeds its existing encoders; new ones are made only within kMaxEncodersPerAddress per
// address (for the server's lifetime) and kMaxEncoders in all. At most kMaxSources senders are known
// at once (the longest silent one is forgotten first).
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
#include <utility>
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
  // Two message starts this close together tell how their sender numbers its segments.
  static constexpr std::uint64_t kNumberingEvidenceMicros = 1'000'000;
  static constexpr std::size_t kMaxSenders = 16;  // messages being put together at once
  static constexpr std::size_t kMaxSendersPerAddress = 4;
  static constexpr std::size_t kMaxLabelBytes = 128;
  static constexpr std::size_t kMaxEncoders = 3 * 64;
  static constexpr std::size_t kMaxEncodersPerAddress = 3 * 8;
  static constexpr std::size_t kMaxSources = 64;  // senders whose label is remembered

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
  // One whole message's JSON text, from `address`.
  const char* handleMessage(std::string_view text, bool multicast, std::uint64_t now, std::uint32_t address = 0);
  NetworkInputEncoders& inputEncoders() { return encoders_; }
  // Messages dropped because this server sent them.
  std::uint64_t ownMessagesIgnored() const { return ownIgnored_; }

 protected:
  const char* handleDatagram(const SocketPlan& socket, const std::uint8_t* data, std::size_t size, const Ipv4Endpoint& from,
                             std::uint64_t now) override;
  void housekeeping(std::uint64_t now) override;

 private:
  enum class Numbering : std::uint8_t { Unknown, EachMessage };
  // A sender's message being put together; the slot stays with the sender between its messages.
  struct Assembly {
    std::uint64_t sender = 0;  // address << 16 | port
    std::uint16_t sequence = 0;  // of the segment taken last
    std::uint16_t startSequence = 0;  // of the message's first segment
    std::size_t nextOffset = 0;
    std::uint64_t started = 0;
    bool active = false;
    bool nextNumberTaken = false;  // this message went on with the next number
    bool lastStartMultiSegment = false;  // the sender's last message started with a segment not its last
    Numbering numbering = Numbering::Unknown;
    std::string text;
  };
  // A sender of lens values and the label whose encoders it feeds.
  struct Source {
    std::uint32_t address = 0;
    std::string id;
    std::string label;
    std::uint64_t lastSeen = 0;
    bool labelChangeNoted = false;
  };
  void publishSockets();  // configMutex_ held
  bool ownSourceId(std::string_view id) const;
  bool listedSource(std::int64_t number) const;
  // The slot for a message starting from `sender`: its own, else a free one, else the oldest one's.
  Assembly& assemblyFor(std::uint64_t sender, std::uint64_t now);
  // The label whose encoders this sender feeds; nullptr with `refusal` set when it cannot have one.
  const std::string* sourceLabel(std::uint32_t address, const std::string& id, const std::string& label,
                                 std::uint64_t now, const char*& refusal);

  mutable std::mutex configMutex_;  // protects sourceNumbers_, port_, ownIds_, ownPrefix_
  std::vector<std::int32_t> sourceNumbers_;
  std::uint16_t port_ = 0;
  std::vector<std::string> ownIds_;
  std::string ownPrefix_;

  NetworkInputEncoders encoders_{kMaxEncoders};
  // The input's thread.
  std::vector<Assembly> assemblies_;
  std::vector<Source> sources_;
  std::vector<std::pair<std::uint32_t, std::size_t>> madeByAddress_;  // encoders each address made
  std::atomic<std::uint64_t> ownIgnored_{0};
};

// Fuzzing entry: one datagram (from a fixed sender, on the groups' socket) handled by a listener that
// lives for the whole process, no socket.
void openTrackIOListenerFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace tarvo
