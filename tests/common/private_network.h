// Test guard for anything that sends or receives on the network: such a test runs only where nothing
// sent can leave the machine, i.e. in a private network namespace with only loopback up.
#pragma once

#include <gtest/gtest.h>

#include "platform/socket.h"

// Skips the test unless it runs where nothing sent can leave the machine (unshare -n).
#define TARVO_REQUIRE_PRIVATE_NETWORK()                                                           \
  do {                                                                                            \
    if (!::tarvo::onlyLoopbackNetwork())                                                          \
      GTEST_SKIP() << "needs a private network namespace with only loopback up (unshare -n)";     \
  } while (0)
