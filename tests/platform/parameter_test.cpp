/*
 * Checks that a Parameter is a handle to shared state: copies see one value, name, set count and
 * list of listeners. Each set() calls the listeners before it returns, even when the value stays
 * the same, and a listener may call set() itself.
 */
#include "platform/parameter.h"

#include <gtest/gtest.h>


namespace tarvo {
namespace {

TEST(Parameter, CopiesShareValueNameAndListeners) {
  Parameter<int> a("Rate", 5, 1, 10);
  int calls = 0;
  a.addListener([&](const int&) { ++calls; });
  Parameter<int> b = a;
  b.set(7);
  EXPECT_EQ(a.get(), 7);
  EXPECT_EQ(calls, 1);
  a.setName("Other");
  EXPECT_EQ(b.name(), "Other");
  EXPECT_TRUE(a.sharesWith(b));
  EXPECT_EQ(b.min(), 1);
  EXPECT_EQ(b.max(), 10);
}

TEST(Parameter, EverySetNotifiesEvenWithoutChange) {
  Parameter<bool> p("Flag", false);
  std::vector<bool> seen;
  p.addListener([&](const bool& v) { seen.push_back(v); });
  p.set(false);
  p.set(false);
  p.set(true);
  EXPECT_EQ(seen, (std::vector<bool>{false, false, true}));
}

TEST(Parameter, SetCountIsSharedByCopies) {
  Parameter<std::int32_t> value("Value", 0);
  Parameter<std::int32_t> copy = value;
  EXPECT_EQ(value.setCount(), 0u);
  value.set(5);
  copy.set(5);  // an unchanged value is a set too
  EXPECT_EQ(value.setCount(), 2u);
  EXPECT_EQ(copy.setCount(), 2u);
}

TEST(Parameter, RemovedListenerIsNotCalledAndListenerMaySetAgain) {
  Parameter<int> p("Value", 0);
  int calls = 0;
  ListenerId id = p.addListener([&](const int&) { ++calls; });
  // The nested set ends by itself: 500 calls the counter once and leads to set(100), which calls
  // it a second time, and 100 is not above 100.
  p.addListener([&](const int& v) {
    if (v > 100) p.set(100);  // a listener bringing the value back into range
  });
  p.set(500);
  EXPECT_EQ(p.get(), 100);
  EXPECT_EQ(calls, 2);
  p.removeListener(id);
  p.set(1);
  EXPECT_EQ(calls, 2);
}

TEST(Parameter, TextValues) {
  Parameter<std::string> p("Name", "a");
  Parameter<std::string> q = p;
  q.set("Camera 1");
  EXPECT_EQ(p.get(), "Camera 1");
}

}  // namespace
}  // namespace tarvo
