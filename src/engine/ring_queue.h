// A first-in first-out queue over a ring of slots that are reused: popping an element leaves the slot
// (and whatever storage its members hold, such as a text's buffer) for a later push, so a queue that
// has reached its working size allocates nothing more. It grows (doubling) only when full.
//
// The engine's sample queues are such queues: one tick's samples per camera go in, the due ones come
// out, hundreds of times a second. Not thread-safe: the manager's lock guards them.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tarvo {

template <typename T>
class RingQueue {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  std::size_t capacity() const { return slots_.size(); }

  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }
  T& back() { return slots_[index(count_ - 1)]; }
  T& operator[](std::size_t i) { return slots_[index(i)]; }
  const T& operator[](std::size_t i) const { return slots_[index(i)]; }

  // The slot after the back, as the last pop left it, for the caller to fill (assigning every member it
  // uses); commitPush() then makes it the back. A slot filled but not committed (the filling failed)
  // stays outside the queue.
  T& nextSlot() {
    if (count_ == slots_.size()) grow();
    return slots_[index(count_)];
  }
  void commitPush() { ++count_; }
  void push_back(const T& value) {
    nextSlot() = value;
    commitPush();
  }
  void push_back(T&& value) {
    nextSlot() = std::move(value);
    commitPush();
  }
  void pop_front() {
    head_ = (head_ + 1) % slots_.size();
    --count_;
  }
  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  std::size_t index(std::size_t i) const { return (head_ + i) % slots_.size(); }
  void grow() {
    std::vector<T> bigger(slots_.empty() ? 4 : slots_.size() * 2);
    for (std::size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[index(i)]);  // full: every slot is live
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace tarvo
