// The platform-neutral half of DatagramBatch (socket.h); the sending is in socket_<os>.cpp.
#include <cstring>

#include "platform/socket.h"

namespace tarvo {

std::size_t DatagramBatch::addBytes(const void* data, std::size_t length) {
  std::memcpy(reserveBytes(length), data, length);
  return commitBytes(length);
}

// The returned pointer lasts only until the buffer next grows.
char* DatagramBatch::reserveBytes(std::size_t length) {
  reservedAt_ = buffer_.size();
  buffer_.resize(reservedAt_ + length);
  return buffer_.data() + reservedAt_;
}

// Trims to what was written: with 100 bytes held, 1400 reserved and 60 committed, 160 remain and
// the span is {100, 60}.
std::size_t DatagramBatch::commitBytes(std::size_t length) {
  buffer_.resize(reservedAt_ + length);
  spans_.push_back({reservedAt_, length});
  reservedAt_ = buffer_.size();
  return spans_.size() - 1;
}

// `bytes` is an index from commitBytes(), unchecked; the payload is shared, not copied, between
// targets.
void DatagramBatch::addTarget(std::size_t bytes, const Ipv4Endpoint& to) {
  const Span& span = spans_[bytes];
  items_.push_back({span.offset, span.length, to, false, 0});
}

void DatagramBatch::addPeerTarget(std::size_t bytes) {
  const Span& span = spans_[bytes];
  items_.push_back({span.offset, span.length, {}, true, 0});
}

}  // namespace tarvo
