// Observable parameters: a named value with an optional range and a change event.
//
// A Parameter is a handle. Copying it gives a second handle on the same stored value, the same name
// and the same listeners: a device link and the engine can hold one value each and both see every
// change. Every set() notifies the listeners, also when the value does not change.
//
// Threads: get() and set() may be called from any thread. Scalar values (int32_t, float, bool) are
// kept in one atomic word, so a device thread can write rawValue while the worker reads it. Text
// values are guarded by a small mutex. Listeners run on the thread that calls set(), outside any
// lock of the parameter, so a listener may set the parameter again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvo {

using ListenerId = std::uint64_t;

namespace detail {

template <typename T, bool Scalar = std::is_arithmetic_v<T>>
class ParameterStore {
  // A device thread writes rawValue while the worker reads it: one whole word, never a lock.
  static_assert(std::atomic<T>::is_always_lock_free, "scalar parameters must be lock-free atomics");

 public:
  explicit ParameterStore(T v) : value_(v) {}
  T load() const { return value_.load(std::memory_order_acquire); }
  void copyTo(T& out) const { out = load(); }
  void store(const T& v) { value_.store(v, std::memory_order_release); }

 private:
  std::atomic<T> value_;
};

template <typename T>
class ParameterStore<T, false> {
 public:
  explicit ParameterStore(T v) : value_(std::move(v)) {}
  T load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Assigns into `out`, whose storage is reused (a text read every tick allocates nothing).
  void copyTo(T& out) const {
    std::lock_guard lock(mutex_);
    out = value_;
  }
  void store(const T& v) {
    std::lock_guard lock(mutex_);
    value_ = v;
  }

 private:
  mutable std::mutex mutex_;  // protects value_
  T value_;
};

}  // namespace detail

template <typename T>
class Parameter {
 public:
  using Listener = std::function<void(const T&)>;

  Parameter() : state_(std::make_shared<State>(std::string{}, T{})) {}
  explicit Parameter(std::string name, T value = T{})
      : state_(std::make_shared<State>(std::move(name), std::move(value))) {}
  Parameter(std::string name, T value, T min, T max) : Parameter(std::move(name), std::move(value)) {
    setRange(std::move(min), std::move(max));
  }

  // Copies share the stored value (see the header comment).
  Parameter(const Parameter&) = default;
  Parameter& operator=(const Parameter&) = default;
  Parameter(Parameter&&) noexcept = default;
  Parameter& operator=(Parameter&&) noexcept = default;

  T get() const { return state_->value.load(); }
  operator T() const { return get(); }  // NOLINT: reads like the value it holds
  // The value assigned into `out`, reusing its storage.
  void getInto(T& out) const { state_->value.copyTo(out); }

  void set(const T& value) {
    state_->value.store(value);
    state_->sets.fetch_add(1, std::memory_order_relaxed);
    std::vector<std::pair<ListenerId, Listener>> snapshot;
    {
      std::lock_guard lock(state_->mutex);
      snapshot = state_->listeners;
    }
    for (auto& [id, listener] : snapshot) listener(value);
  }
  Parameter& operator=(const T& value) {
    set(value);
    return *this;
  }

  std::string name() const {
    std::lock_guard lock(state_->mutex);
    return state_->name;
  }
  void setName(std::string name) {
    std::lock_guard lock(state_->mutex);
    state_->name = std::move(name);
  }

  void setRange(T min, T max) {
    std::lock_guard lock(state_->mutex);
    state_->min = std::move(min);
    state_->max = std::move(max);
  }
  std::optional<T> min() const {
    std::lock_guard lock(state_->mutex);
    return state_->min;
  }
  std::optional<T> max() const {
    std::lock_guard lock(state_->mutex);
    return state_->max;
  }

  ListenerId addListener(Listener listener) {
    std::lock_guard lock(state_->mutex);
    ListenerId id = ++state_->nextId;
    state_->listeners.emplace_back(id, std::move(listener));
    return id;
  }
  void removeListener(ListenerId id) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->listeners, [id](const auto& entry) { return entry.first == id; });
  }
  std::size_t listenerCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->listeners.size();
  }

  // How many times the value was set, through any handle (for rates such as values per second).
  std::uint64_t setCount() const { return state_->sets.load(std::memory_order_relaxed); }

  // True when both handles reach the same stored value.
  bool sharesWith(const Parameter& other) const { return state_ == other.state_; }

 private:
  struct State {
    State(std::string n, T v) : name(std::move(n)), value(std::move(v)) {}
    mutable std::mutex mutex;  // protects name, min, max, listeners, nextId
    std::string name;
    std::optional<T> min, max;
    std::vector<std::pair<ListenerId, Listener>> listeners;
    ListenerId nextId = 0;
    detail::ParameterStore<T> value;
    std::atomic<std::uint64_t> sets{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace tarvo
