// The part the network inputs that run a thread of their own share (FreeD, OpenTrackIO): the UDP
// sockets the operator's list asks for, one thread that waits on them and hands every datagram to the
// input, the counts per socket (received/s, rejected/s) and the warnings about refused datagrams, at
// most one per socket every kLogEveryMicros.
//
// Threads: setSockets(), status() and the start and stop on the GUI thread (start and stop while the
// worker is not running, like every device link); everything else on the input's own thread. The
// wanted list and the status have their own lock (configMutex_, statusMutex_); neither is held while
// a datagram is handled. The thread never waits longer than kWaitMillis, so a stop is seen promptly
// and a changed list is opened within that time.
//
// Bounds: a datagram is read into a buffer of kMaxDatagramBytes (a longer one reaches the input as
// exactly that many bytes, which no input accepts); at most kMaxReadsPerWake are read from one
// socket before the others get their turn; at most kMaxSockets sockets.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/thread.h"

namespace tarvo {

// One socket of an input as the window shows it.
struct InputSocketStatus {
  std::string label;  // "UDP 40000", "239.135.1.2:55555"
  bool open = false;
  std::string error;  // why it could not be opened
  double receivedPerSecond = 0;  // every datagram, accepted or not, in the last whole second
  double rejectedPerSecond = 0;
  std::uint64_t received = 0;  // since the socket was opened
  std::uint64_t rejected = 0;
};

class UdpInputThread {
 public:
  static constexpr std::size_t kMaxDatagramBytes = 2048;
  static constexpr int kMaxReadsPerWake = 256;
  static constexpr std::size_t kMaxSockets = 32;
  static constexpr int kWaitMillis = 50;
  static constexpr std::uint64_t kLogEveryMicros = 10'000'000;

  // A socket to open: bound to the port on every interface, a member of the groups (none: unicast).
  struct SocketPlan {
    std::uint16_t port = 0;
    std::vector<std::uint32_t> groups;  // host byte order
    std::string label;
    bool operator==(const SocketPlan&) const = default;
  };

  UdpInputThread(std::string threadName, std::string module);
  virtual ~UdpInputThread();
  UdpInputThread(const UdpInputThread&) = delete;
  UdpInputThread& operator=(const UdpInputThread&) = delete;

  // Starts the thread (once); stops it within kStopWait and closes the sockets.
  void startInput();
  void stopInput();
  bool inputRunning() const { return thread_.isThreadRunning(); }

  std::vector<InputSocketStatus> status() const;

  static constexpr std::chrono::milliseconds kStopWait{2000};

 protected:
  // Replaces the wanted sockets (at most kMaxSockets are taken); the thread opens them anew.
  void setSockets(std::vector<SocketPlan> sockets);

  // A datagram read from the socket opened for `socket`: nullptr when taken, else why it was refused
  // (a static text, named in the rate-limited warning). `now`: elapsedMicros.
  virtual const char* handleDatagram(const SocketPlan& socket, const std::uint8_t* data, std::size_t size,
                                     const Ipv4Endpoint& from, std::uint64_t now) = 0;
  // About ten times a second on the input's thread (silence, time-outs).
  virtual void housekeeping(std::uint64_t now) { (void)now; }

  const std::string& module() const { return module_; }

 private:
  struct OpenSocket {
    SocketPlan plan;
    SocketHandle handle = kInvalidSocket;
    std::string error;
    std::uint64_t received = 0, rejected = 0;
    std::uint64_t receivedAtMark = 0, rejectedAtMark = 0;  // counts at the last rate mark
    double receivedPerSecond = 0, rejectedPerSecond = 0;
    // Refusals not yet reported, the last one's reason and sender, and when the last warning went.
    std::uint64_t unreported = 0;
    const char* lastReason = "";
    Ipv4Endpoint lastSender;
    std::uint64_t lastWarning = 0;
    bool warnedOnce = false;
  };

  void run();
  void openAll(const std::vector<SocketPlan>& plans);
  void closeAll();
  void readSocket(std::size_t index, std::uint64_t now);
  // The refusals since the last warning, unless one went out less than kLogEveryMicros ago.
  void reportRefusals(OpenSocket& socket, std::uint64_t now);
  void publishStatus();

  std::string module_;
  Thread thread_;

  mutable std::mutex configMutex_;  // protects wanted_, wantedVersion_
  std::vector<SocketPlan> wanted_;
  std::uint64_t wantedVersion_ = 0;

  mutable std::mutex statusMutex_;  // protects status_
  std::vector<InputSocketStatus> status_;

  // The input's thread only.
  std::vector<OpenSocket> sockets_;
  std::vector<SocketHandle> handles_;
  std::uint64_t openVersion_ = ~std::uint64_t{0};
  std::vector<std::uint8_t> buffer_;
  std::uint64_t lastRateMark_ = 0;
  std::uint64_t lastHousekeeping_ = 0;
};

}  // namespace tarvo
