#include "base/thread_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace slatewing::async;

// The owner's end waits for a thread that is still working: what the thread
// did is all done when the destructor returns.
TEST(ThreadGroup, DestructionWaitsForRunningThreads) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> finished{0};
  std::thread releaser;
  {
    ThreadGroup group;
    for (int i = 0; i < 3; ++i)
      group.spawn([gate, &finished] {
        gate.wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++finished;
      });
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
  }
  EXPECT_EQ(finished, 3);
  releaser.join();
}

// A long-lived owner (the window's update checks) does not pile up threads.
TEST(ThreadGroup, FinishedThreadsAreJoinedAsNewOnesStart) {
  ThreadGroup group;
  for (int i = 0; i < 50; ++i) {
    std::promise<void> ran;
    auto f = ran.get_future();
    group.spawn([&ran] { ran.set_value(); });
    f.wait();
  }
  // Only the last few can still be on their way out.
  EXPECT_LE(group.size(), 10u);
  group.join_all();
  EXPECT_EQ(group.size(), 0u);
}

// An owner that cannot wait out a stuck thread: join_for gives up at its
// limit, having joined every thread that ended, and returns as soon as the
// last one ends when that comes first.
TEST(ThreadGroup, JoinForWaitsAtMostItsLimitAndJoinsWhatEnded) {
  using namespace std::chrono;
  ThreadGroup group;
  for (int i = 0; i < 3; ++i) group.spawn([] { std::this_thread::sleep_for(milliseconds(10)); });
  std::promise<void> release;
  auto gate = release.get_future().share();
  group.spawn([gate] { gate.wait(); });

  auto start = steady_clock::now();
  EXPECT_FALSE(group.join_for(milliseconds(200)));
  auto took = steady_clock::now() - start;
  EXPECT_GE(took, milliseconds(200));
  EXPECT_LT(took, seconds(5));
  EXPECT_EQ(group.size(), 1u) << "the three that ended are joined";

  // Ends well before the limit: no waiting it out.
  std::thread releaser([&] {
    std::this_thread::sleep_for(milliseconds(50));
    release.set_value();
  });
  start = steady_clock::now();
  EXPECT_TRUE(group.join_for(seconds(30)));
  EXPECT_LT(steady_clock::now() - start, seconds(10));
  EXPECT_EQ(group.size(), 0u);
  releaser.join();
  EXPECT_TRUE(group.join_for(milliseconds(0))) << "nothing left";
}
