// Counts the allocations the calling thread makes, by replacing the global operator new of the test
// program. Include it from exactly one source file of a test program: the replacement is the whole
// program's. Other threads (the name resolver, the log) are not counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace tarvo::test {

inline thread_local std::uint64_t allocationsOnThisThread = 0;
// Set (e.g. from the test under a debugger) to stop at the first allocation counted, to see its caller.
inline bool trapOnAllocation = false;

inline void* countedAllocation(std::size_t size, std::size_t alignment = 0) {
  ++allocationsOnThisThread;
  if (trapOnAllocation) __builtin_trap();
  if (size == 0) size = 1;
  void* p = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                  : std::malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace tarvo::test

void* operator new(std::size_t size) { return tarvo::test::countedAllocation(size); }
void* operator new[](std::size_t size) { return tarvo::test::countedAllocation(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  return tarvo::test::countedAllocation(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return tarvo::test::countedAllocation(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return tarvo::test::countedAllocation(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return tarvo::test::countedAllocation(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
