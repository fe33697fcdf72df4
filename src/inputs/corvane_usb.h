// The HID encoder link: the device opener (USBListener, owned), the reader thread that turns every
// open Corvane's reports into its encoder values, the Corvanes themselves (one per device path, named
// after the serial number, never removed) and their adoption into the engine's encoder list.
//
// Threads and locks:
//   reader thread   waits startDelay, scans, then reads every Corvane in turn (readerPass);
//   listener thread opens devices once a second (USBListener);
//   worker          adoptNewEncoders(), with the manager's lock held;
//   GUI             startLink(), stopLink(), scanCorvanes() (the toolbar's "Scan for Corvanes"),
//                   and the Corvanes' switches, which only queue a command (Corvane).
// Lock order: the manager's lock, then mutex_ (this link's), then the listener's. Reads, writes and
// the opening of devices run with no lock held.
//
// Commands: before each read of a device the reader writes the commands queued for it, so a command
// waits at most one pass (about kReadWaitMs per device that answers), and a slow write holds up only
// this thread.
//
// Reading: a read waits at most kReadWaitMs, and only for a device that answered in its last read; a
// device that stayed silent is then only checked for reports already there (no wait) until it answers
// again. So a silent device holds the others up once, for kReadWaitMs, and never holds up the stop.
// Every report already waiting is taken in the same pass, so a device never falls behind its stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "inputs/corvane.h"
#include "inputs/usb_listener.h"
#include "model/device_link.h"
#include "platform/hid.h"
#include "platform/thread.h"

namespace tarvo {

class CorvaneUsb : public DeviceLink {
 public:
  static constexpr int kReadWaitMs = 20;
  // Reports taken from one device in one pass at most (the kernel keeps 64 per device).
  static constexpr int kMaxReportsPerPass = 64;
  static constexpr std::chrono::milliseconds kIdleSleep{10};
  static constexpr std::chrono::milliseconds kStopWait{2000};

  explicit CorvaneUsb(HidBackend& backend = systemHidBackend());
  ~CorvaneUsb() override;
  CorvaneUsb(const CorvaneUsb&) = delete;
  CorvaneUsb& operator=(const CorvaneUsb&) = delete;

  // Starts the listener and the reader; the reader scans once startDelay has passed.
  void startLink() override;
  // Reader first, then listener, each waited for at most kStopWait; then the devices are closed.
  void stopLink() override;
  // Under the manager's lock: appends a copy of every Corvane whose name no encoder bears yet,
  // whenever Corvanes were added since the last adoption.
  void adoptNewEncoders(EncoderList& encoders) override;

  // Creates a Corvane for every open device that has none yet, named after its serial number.
  void scanCorvanes();

  // Time between start and the first scan, so devices present at start-up are opened by then.
  std::chrono::milliseconds startDelay{2000};

  // Guarded by mutex().
  std::map<std::string, Corvane>& corvanes() { return corvanes_; }
  std::int32_t adoptedCorvaneCount = 0;

  std::mutex& mutex() { return mutex_; }
  USBListener& listener() { return listener_; }

 private:
  void run();
  void readerPass();
  void writeQueuedCommands(Corvane& corvane);
  void markError(Corvane& corvane);

  std::mutex mutex_;  // guards corvanes_ (with the Corvanes' names and states) and adoptedCorvaneCount
  USBListener listener_;
  std::map<std::string, Corvane> corvanes_;
  // Size of corvanes_, readable without the lock: the worker checks it every iteration and takes this
  // link's lock (which has no priority inheritance) only when a Corvane was added.
  std::atomic<std::size_t> corvaneCount_{0};
  // Reader thread only: the paths whose last read brought nothing.
  std::map<std::string, bool> silent_;
  Thread thread_{"tarvo-hid-read"};  // last: stopped before the members it uses go
};

}  // namespace tarvo
