#include "host/input/own_processes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace slatewing::host;

TEST(OwnProcesses, AddedUntilRemoved) {
  OwnProcesses own;
  EXPECT_FALSE(own.contains(40));
  own.add(40);
  own.add(41);
  own.add(40);  // a second add is still one entry: one remove forgets it
  EXPECT_TRUE(own.contains(40));
  EXPECT_TRUE(own.contains(41));
  own.remove(40);
  EXPECT_FALSE(own.contains(40));
  EXPECT_TRUE(own.contains(41));
  own.remove(40);  // forgetting twice is harmless
  own.remove(41);
  EXPECT_FALSE(own.contains(41));
  own.add(0);  // no process has id 0; it stays unknown
  EXPECT_FALSE(own.contains(0));
}

// The starter's watcher thread adds and removes while the worker's thread asks.
TEST(OwnProcesses, AnyThread) {
  OwnProcesses own;
  own.add(7);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    while (!stop) {
      if (!own.contains(7)) ++wrong;
    }
  });
  std::vector<std::thread> writers;
  for (std::uint32_t t = 0; t < 3; ++t)
    writers.emplace_back([&own, t] {
      for (std::uint32_t i = 0; i < 2000; ++i) {
        const std::uint32_t pid = 1000 + t * 10000 + i;
        own.add(pid);
        own.remove(pid);
      }
    });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(wrong, 0);
  for (std::uint32_t t = 0; t < 3; ++t) EXPECT_FALSE(own.contains(1000 + t * 10000 + 1999));
  EXPECT_TRUE(own.contains(7));
}
