// The queue between the faces and the application: bounded, in order, answered through futures.
#include "app/command_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tarvo {
namespace {

// Commands are posted from the test or from threads, and the test then plays the application: it
// takes the waiting entries and sets a result on each. The future that post() returned becomes
// ready through its own entry's answer. This helper polls with a zero wait, so a check that an
// answer is still open returns at once instead of blocking.
bool ready(const std::future<CommandResult>& answer) {
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(CommandQueue, TakesEveryCommandInTheOrderPostedAndLeavesItEmpty) {
  CommandQueue queue;
  std::vector<std::future<CommandResult>> answers;
  for (std::int32_t rate : {100, 200, 300}) answers.push_back(queue.post(command::SetOutputRate{rate}));
  EXPECT_EQ(queue.size(), 3u);
  std::vector<CommandQueue::Entry> taken = queue.takeAll();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(queue.size(), 0u);
  for (std::size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(std::get<command::SetOutputRate>(taken[i].command).samplesPerSecond, static_cast<std::int32_t>(100 * (i + 1)));
    // Entry i and future i belong together because both lists follow the posting order; the future
    // must stay open until its own entry is answered.
    EXPECT_FALSE(ready(answers[i]));
    taken[i].answer.set_value(CommandResult{true, {}, std::to_string(i)});
    ASSERT_TRUE(ready(answers[i]));
    EXPECT_EQ(answers[i].get().value, std::to_string(i));
  }
  EXPECT_TRUE(queue.takeAll().empty());
}

TEST(CommandQueue, PastItsCapacityAPostIsAnsweredBusyAtOnceAndNothingIsQueued) {
  CommandQueue queue;
  for (std::size_t i = 0; i < CommandQueue::kCapacity; ++i) queue.post(command::SaveSettings{});
  std::future<CommandResult> refused = queue.post(command::StopTake{});
  ASSERT_TRUE(ready(refused));
  // get() uses the future up, so the result is kept for the checks below.
  const CommandResult result = refused.get();
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("busy"), std::string::npos) << result.error;
  EXPECT_EQ(queue.size(), CommandQueue::kCapacity);
  queue.takeAll();
  EXPECT_FALSE(ready(queue.post(command::StopTake{})));  // room again
}

TEST(CommandQueue, AnswersReachThreadsThatPostedAndWait) {
  CommandQueue queue;
  std::vector<std::thread> faces;
  std::vector<std::string> answers(4);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value because the loop goes on changing it; each thread writes its
    // own element of answers.
    faces.emplace_back([&, i] { answers[i] = queue.post(command::AddCamera{"Cam " + std::to_string(i)}).get().value; });
  }
  std::size_t answered = 0;
  // One takeAll() may find any number of the four posts, so the loop counts answers rather than
  // calls.
  while (answered < answers.size()) {
    for (CommandQueue::Entry& entry : queue.takeAll()) {
      entry.answer.set_value(CommandResult{true, {}, std::get<command::AddCamera>(entry.command).name});
      ++answered;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joining first makes the threads' writes to answers complete and visible before they are read.
  for (std::thread& face : faces) face.join();
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], "Cam " + std::to_string(i));
}

}  // namespace
}  // namespace tarvo
