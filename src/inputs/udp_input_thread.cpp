/*
 * Receives UDP datagrams for a list of planned ports on one background thread and hands each to
 * handleDatagram, which accepts it or returns the reason it was refused. Callers only replace the
 * wanted plans or copy the published status, each under its own mutex. The thread notices a new
 * plan by its version number, reopens the sockets, waits for input, reads, and then does its
 * periodic work. Open sockets and their counters are touched only by that thread, so reading needs
 * no lock.
 */
#include "inputs/udp_input_thread.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr std::uint64_t kRateMarkMicros = 1'000'000;
// A minimum gap: the real one also includes the wait and the reading of the pass in which it runs
// out.
constexpr std::uint64_t kHousekeepingMicros = 100'000;

std::string socketFailure(const std::string& what) {
  return what + ": " + lastSocketErrorText() + " (error " + std::to_string(lastSocketError()) + ")";
}

}  // namespace

UdpInputThread::UdpInputThread(std::string threadName, std::string module)
    : module_(std::move(module)), thread_(std::move(threadName)) {}

UdpInputThread::~UdpInputThread() { stopInput(); }

void UdpInputThread::startInput() {
  if (thread_.isThreadRunning()) return;
  // Sized before the thread starts, because the thread reads into it without a lock.
  buffer_.assign(kMaxDatagramBytes, 0);
  if (!thread_.startThread([this] { run(); })) logError(module_, "Cannot start the input thread");
}

void UdpInputThread::stopInput() {
  if (thread_.isThreadRunning()) {
    thread_.requestStop();
    thread_.waitForThread(kStopWait);
  }
}

void UdpInputThread::setSockets(std::vector<SocketPlan> sockets) {
  // Cut before the comparison, so an overlong list passed again still equals the stored one and
  // does not reopen the sockets.
  if (sockets.size() > kMaxSockets) sockets.resize(kMaxSockets);
  std::lock_guard lock(configMutex_);
  // An equal list leaves the open sockets, their group memberships and their counts alone.
  if (sockets == wanted_) return;
  wanted_ = std::move(sockets);
  ++wantedVersion_;
}

std::vector<InputSocketStatus> UdpInputThread::status() const {
  std::lock_guard lock(statusMutex_);
  return status_;
}

void UdpInputThread::run() {
  socketLibraryInit();
  while (thread_.shouldRun()) {
    {
      std::vector<SocketPlan> plans;
      bool changed = false;
      {
        std::lock_guard lock(configMutex_);
        if (wantedVersion_ != openVersion_) {
          plans = wanted_;
          // Taken under the same lock as the copy: a plan set while openAll runs raises
          // wantedVersion_ again and is picked up by the next pass.
          openVersion_ = wantedVersion_;
          changed = true;
        }
      }
      if (changed) {
        openAll(plans);
        publishStatus();
      }
    }
    const int ready = socketWaitReadable(handles_.data(), handles_.size(), kWaitMillis);
    std::uint64_t now = elapsedMicros();
    if (ready > 0) {
      // The wait gives no index, so every socket is tried; non-blocking mode makes a quiet one
      // return at once.
      for (std::size_t i = 0; i < sockets_.size(); ++i) readSocket(i, now);
      now = elapsedMicros();
    } else if (ready < 0) {
      // Should not happen with open sockets; do not spin on it.
      sleepForMicros(kWaitMillis * 1000);
    }
    if (now - lastHousekeeping_ >= kHousekeepingMicros) {
      lastHousekeeping_ = now;
      housekeeping(now);
    }
    if (now - lastRateMark_ >= kRateMarkMicros) {
      const double seconds = static_cast<double>(now - lastRateMark_) * 1e-6;
      lastRateMark_ = now;
      for (OpenSocket& socket : sockets_) {
        // For example, 1500 received now against 1000 at the last mark, 1.25 s ago, gives 400 per
        // second.
        socket.receivedPerSecond = static_cast<double>(socket.received - socket.receivedAtMark) / seconds;
        socket.rejectedPerSecond = static_cast<double>(socket.rejected - socket.rejectedAtMark) / seconds;
        socket.receivedAtMark = socket.received;
        socket.rejectedAtMark = socket.rejected;
        // Reports refusals held back earlier, even if no further datagram is refused.
        reportRefusals(socket, now);
      }
      publishStatus();
    }
  }
  closeAll();
  // The list is empty by now, so readers no longer see sockets as open.
  publishStatus();
}

void UdpInputThread::openAll(const std::vector<SocketPlan>& plans) {
  // Old sockets go first, so that a port present in both plans can be bound again.
  closeAll();
  for (const SocketPlan& plan : plans) {
    OpenSocket socket;
    socket.plan = plan;
    SocketHandle handle = socketOpenUdp();
    if (handle == kInvalidSocket) {
      socket.error = socketFailure("cannot open a socket");
    } else if (socketSetReuseAddress(handle, true) != 0 || socketSetNonBlocking(handle, true) != 0 ||
               socketBind(handle, Ipv4Endpoint{0, plan.port}) != 0) {
      // The error text is taken before socketClose, which could replace the last error.
      socket.error = socketFailure("cannot bind port " + std::to_string(plan.port));
      socketClose(handle);
      handle = kInvalidSocket;
    } else {
      for (const std::uint32_t group : plan.groups) {
        if (socketJoinGroup(handle, group, 0) != 0) {
          // The socket stays open and is still read, with the error shown in its status; the
          // remaining groups are not joined.
          socket.error = socketFailure("cannot join " + formatIpv4(group));
          break;
        }
      }
    }
    if (!socket.error.empty()) logError(module_, plan.label + ": " + socket.error);
    socket.handle = handle;
    sockets_.push_back(std::move(socket));
  }
  // Failed sockets stay in sockets_ to show their error but are left out here, so the indexes of
  // the two lists may differ.
  handles_.clear();
  for (const OpenSocket& socket : sockets_)
    if (socket.handle != kInvalidSocket) handles_.push_back(socket.handle);
}

void UdpInputThread::closeAll() {
  for (OpenSocket& socket : sockets_)
    if (socket.handle != kInvalidSocket) socketClose(socket.handle);
  sockets_.clear();
  handles_.clear();
}

void UdpInputThread::readSocket(std::size_t index, std::uint64_t now) {
  OpenSocket& socket = sockets_[index];
  if (socket.handle == kInvalidSocket) return;
  // The bound keeps one busy port from holding up the others; what is left waits for a later pass.
  for (int i = 0; i < kMaxReadsPerWake; ++i) {
    Ipv4Endpoint from;
    const int n = socketReceiveFrom(socket.handle, buffer_.data(), buffer_.size(), from);
    if (n < 0) {
      // Would block: read all. Anything else (an ICMP error reported on the socket) is not the
      // sender's datagram; it is counted nowhere and the next wake reads on.
      break;
    }
    // An empty datagram (n is 0) counts too and reaches the handler with size 0.
    ++socket.received;
    const char* reason = handleDatagram(socket.plan, buffer_.data(), static_cast<std::size_t>(n), from, now);
    if (reason != nullptr) {
      ++socket.rejected;
      ++socket.unreported;
      socket.lastReason = reason;
      socket.lastSender = from;
      reportRefusals(socket, now);
    }
  }
}

void UdpInputThread::reportRefusals(OpenSocket& socket, std::uint64_t now) {
  if (socket.unreported == 0) return;
  // The first refusal is logged at once; later ones add up in unreported until the interval has
  // passed, then share one line that names only the last.
  if (socket.warnedOnce && now - socket.lastWarning < kLogEveryMicros) return;
  logWarning(module_, socket.plan.label + ": refused " + std::to_string(socket.unreported) +
                          (socket.unreported == 1 ? " datagram" : " datagrams") + " (the last: " + socket.lastReason +
                          ", from " + formatIpv4(socket.lastSender.address) + ":" +
                          std::to_string(socket.lastSender.port) + "); at most one such warning every " +
                          std::to_string(kLogEveryMicros / 1'000'000) + " s");
  socket.unreported = 0;
  socket.warnedOnce = true;
  socket.lastWarning = now;
}

void UdpInputThread::publishStatus() {
  std::vector<InputSocketStatus> fresh;
  fresh.reserve(sockets_.size());
  for (const OpenSocket& socket : sockets_) {
    fresh.push_back({socket.plan.label, socket.handle != kInvalidSocket, socket.error, socket.receivedPerSecond,
                     socket.rejectedPerSecond, socket.received, socket.rejected});
  }
  // The list is built before locking, so readers wait only for the move.
  std::lock_guard lock(statusMutex_);
  status_ = std::move(fresh);
}

}  // namespace tarvo
