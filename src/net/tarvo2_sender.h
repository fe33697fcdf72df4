// TARVO 2 "encoder_data" output: every released camera sample leaves as one compact JSON datagram to
// the multicast group 236.12.12.12:60608 (always on, TTL 1, on the chosen interface) and a copy to
// every unicast destination in list order. The text is built once per sample; the same bytes go to
// every target.
//
// Destinations are the operator's "IP:PORT" texts, split by the TARVO 2 rule (see
// output_destination.h); host names are looked up away from the worker (destination_resolver.h) and
// the worker sends to the resolved snapshot. Socket errors are logged by UdpChannel and otherwise
// ignored.
//
// Camera names that are not valid UTF-8 (only possible through a hand-edited settings file) are
// written with U+FFFD in place of each invalid byte sequence, so the datagram still leaves.
//
// Threads: start() on the GUI thread before the worker starts; send() on the worker thread, without
// the manager's lock; addDestination()/removeDestination()/destinations() on the GUI thread only (the
// worker never reads the list itself, only the snapshot each change publishes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/sample_output.h"
#include "net/destination_resolver.h"
#include "net/network_adapter_selector.h"
#include "net/output_destination.h"
#include "net/udp_channel.h"
#include "platform/clock.h"

namespace tarvo {

inline constexpr const char* kTarvo2DataGroup = "236.12.12.12";
inline constexpr std::uint16_t kTarvo2DataPort = 60608;

// The datagram text for one sample sent at `sendTime`:
// {"encoder_data":{"cameraName":..,"focalLengthMapped":..,..,"timestamp":"2024-05-01T12:00:07Z","type":"encoder_data"}}
// Mapped values are the single-precision values widened to double, shortest form; non-finite as null.
std::string encoderDataText(const CameraSample& sample, WallClock::time_point sendTime);

// UTC, whole seconds (the fraction is dropped), as YYYY-MM-DDTHH:MM:SSZ.
std::string utcTimestamp(WallClock::time_point time);

class Tarvo2Sender : public SampleOutput {
 public:
  using WallClockSource = std::function<WallClock::time_point()>;

  Tarvo2Sender();  // the adapter selector enumerates the host's addresses here
  Tarvo2Sender(const Tarvo2Sender&) = delete;
  Tarvo2Sender& operator=(const Tarvo2Sender&) = delete;

  // Opens both channels and binds the multicast one to port 60608 on the interface address (the
  // wildcard for "" or "ANY"). False when the group channel could not be set up (logged); the
  // unicast destinations work regardless. Called once.
  bool start(const std::string& interfaceText);
  // The engine's start: start() on the chosen interface.
  void startOutput() override { start(adapterSelector.selectedAddress.get()); }

  void send(const CameraSample& sample) override;

  // Appended unchanged: no check for empty text or duplicates (a duplicate gets every datagram twice).
  void addDestination(const OutputDestination& text);
  // Removes the entry at that list position; a position outside the list is ignored.
  void removeDestination(std::size_t position);
  const std::vector<OutputDestination>& destinations() const { return destinations_; }

  // Tests: waits until host names of the current list have had their lookup.
  bool waitForLookups(int millis) const { return unicastTargets_.waitForLookups(millis); }

  // The clock read once per sample for "timestamp" (the system clock unless replaced).
  void setWallClock(WallClockSource clock);

  NetworkAdapterSelector adapterSelector;

 private:
  UdpChannel unicastChannel_;    // not bound; its target is set before each unicast datagram
  UdpChannel multicastChannel_;  // bound to port 60608, TTL 1, target 236.12.12.12:60608
  std::vector<OutputDestination> destinations_;  // GUI side: the operator's list
  DestinationSet unicastTargets_;                // worker side: resolved snapshot of that list
  WallClockSource wallClock_;
};

}  // namespace tarvo
