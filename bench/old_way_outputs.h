// The three outputs the way they sent before the direct writers and batched sends, for the benchmarks
// to time side by side with the program's: per sample, the two JSON texts built through a DOM
// (tests/common/dom_messages.h), the OSC bundles each into a new text, the OpenTrackIO datagrams into
// a new list, and every datagram sent with a system call of its own. Same destinations, same bytes
// on the wire (but for the odd number digit, see json_writer.h).
#pragma once

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <cstdint>
#include <string>

#include "common/dom_messages.h"
#include "model/sample_output.h"
#include "net/opentrackio_message.h"
#include "net/opentrackio_sender.h"
#include "net/osc_sender.h"
#include "net/tarvo2_sender.h"
#include "net/udp_channel.h"
#include "platform/socket.h"

namespace tarvo::bench {

class OldWayOutputs : public SampleOutput {
  static std::uint32_t hostAddress(const std::string& host) {
    std::uint32_t address = 0x7F000001u;
    parseIpv4(host, address);
    return address;
  }

 public:
  // One unicast destination per output (ports on `host`, a dotted IPv4 address), as the throughput
  // targets are set.
  OldWayOutputs(const std::string& host, std::uint16_t tarvo2Port, std::uint16_t oscPort, std::uint16_t openTrackIOPort)
      : tarvo2Target_{hostAddress(host), tarvo2Port}, openTrackIOTarget_{hostAddress(host), openTrackIOPort} {
    tarvo2Group_.create();
    tarvo2Group_.connectGroup(kTarvo2DataGroup, kTarvo2DataPort);
    tarvo2Unicast_.create();
    osc_.create();
    osc_.setRemote(host, oscPort);
    openTrackIOGroup_.create();
    openTrackIOGroup_.connectGroup("239.135.1.1", kOpenTrackIOPort);
    openTrackIOUnicast_.create();
  }

  void setTiming(const TickTiming& timing) override { timing_ = timing; }

  void send(const CameraSample& sample) override {
    const std::string text = test::domEncoderDataText(sample, WallClock::now());
    tarvo2Group_.send(text.data(), text.size());
    tarvo2Unicast_.sendTo(text.data(), text.size(), tarvo2Target_);

    const std::string raw = oscRawBundle(sample);
    const std::string mapped = oscMappedBundle(sample, false);
    osc_.send(raw.data(), raw.size());
    osc_.send(mapped.data(), mapped.size());

    const std::string json =
        test::domOpenTrackIOMessage(sample, 1, timing_, OpenTrackIOSender::systemRealTime());
    for (const std::string& datagram : openTrackIODatagrams(json, sequence_)) {
      openTrackIOGroup_.send(datagram.data(), datagram.size());
      openTrackIOUnicast_.sendTo(datagram.data(), datagram.size(), openTrackIOTarget_);
    }
  }

 private:
  UdpChannel tarvo2Group_, tarvo2Unicast_, osc_, openTrackIOGroup_, openTrackIOUnicast_;
  Ipv4Endpoint tarvo2Target_, openTrackIOTarget_;
  TickTiming timing_;
  std::uint16_t sequence_ = 1;
};

}  // namespace tarvo::bench
