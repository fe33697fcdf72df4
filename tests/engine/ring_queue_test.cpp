#include "engine/ring_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

// Pushes and pops in the given pattern (n > 0: push n values, n < 0: pop -n), checking the order.
TEST(RingQueue, FirstInFirstOutThroughWrapsAndGrowth) {
  const std::vector<std::vector<int>> patterns = {
      {3, -2, 3, -4},                 // wraps within the first ring
      {4, -1, 5, -8},                 // grows while wrapped
      {1, -1, 1, -1, 1, -1, 20, -20},  // grows from a moved head
      {100, -50, 100, -150},
  };
  for (const auto& pattern : patterns) {
    RingQueue<int> queue;
    int next = 0, expected = 0;
    for (int step : pattern) {
      for (int i = 0; i < step; ++i) queue.push_back(next++);
      for (int i = 0; i < -step; ++i) {
        ASSERT_FALSE(queue.empty());
        EXPECT_EQ(queue.front(), expected++);
        queue.pop_front();
      }
      EXPECT_EQ(queue.size(), static_cast<std::size_t>(next - expected));
    }
    EXPECT_TRUE(queue.empty());
  }
}

TEST(RingQueue, SlotsKeepTheirStorageAndUncommittedSlotsStayOut) {
  RingQueue<std::string> queue;
  queue.push_back(std::string(100, 'a'));
  queue.pop_front();
  const std::size_t capacity = queue.capacity();
  // Round the ring once: the slot that held the long text comes back with its storage.
  for (std::size_t i = 1; i < capacity; ++i) {
    queue.push_back("x");
    queue.pop_front();
  }
  std::string& slot = queue.nextSlot();
  EXPECT_GE(slot.capacity(), 100u);
  slot.assign("filled but not committed");
  EXPECT_TRUE(queue.empty());
  queue.nextSlot().assign("kept");
  queue.commitPush();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front(), "kept");
}

}  // namespace
}  // namespace tarvo
