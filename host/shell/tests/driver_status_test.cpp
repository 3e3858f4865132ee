#include "host/shell/driver_status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <vector>

#include "host/shell/shell_paths.hpp"

namespace slatewing::host {
namespace {

TEST(DriverStatusCache, AnswersAtOnceAndWakesOnlyOnAChange) {
  std::vector<std::function<void()>> jobs;
  bool driver = true;
  int probes = 0, wakes = 0;
  DriverStatusCache cache([&] { ++probes; return driver; }, [&] { ++wakes; },
                          [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  EXPECT_FALSE(cache.value());  // nothing known yet; the probe has not run
  EXPECT_FALSE(cache.value());  // one refresh at a time
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(probes, 0);
  jobs[0]();
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(cache.value());
  ASSERT_EQ(jobs.size(), 2u);
  jobs[1]();  // same answer: no wake-up, so no refresh loop
  EXPECT_EQ(wakes, 1);
  driver = false;
  cache.value();
  jobs[2]();
  EXPECT_EQ(wakes, 2);
  EXPECT_FALSE(cache.value());
}

TEST(DriverStatusCache, SlowProbeRunsOnItsOwnThread) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> woke;
  DriverStatusCache cache([gate] { gate.wait(); return true; }, [&] { woke.set_value(); });
  EXPECT_FALSE(cache.value());  // does not wait for the probe
  release.set_value();
  woke.get_future().wait();
  EXPECT_TRUE(cache.value());
}

TEST(StripVerbatimPrefix, Cases) {
  EXPECT_EQ(strip_verbatim_prefix(u"\\\\?\\C:\\Users\\a\\DesktopUI"), u"C:\\Users\\a\\DesktopUI");
  EXPECT_EQ(strip_verbatim_prefix(u"\\\\?\\UNC\\server\\share\\ui"), u"\\\\server\\share\\ui");
  EXPECT_EQ(strip_verbatim_prefix(u"\\\\?\\unc\\server\\share"), u"\\\\server\\share");
  EXPECT_EQ(strip_verbatim_prefix(u"\\\\server\\share"), u"\\\\server\\share");
  EXPECT_EQ(strip_verbatim_prefix(u"C:\\x"), u"C:\\x");
  EXPECT_EQ(strip_verbatim_prefix(u""), u"");
}

}  // namespace
}  // namespace slatewing::host

#include "host/shell/ui_tasks.hpp"

namespace slatewing::host {
namespace {

TEST(UiTaskQueue, InOrderOneWakePerBatchNothingAfterStop) {
  int wakes = 0;
  std::vector<int> ran;
  UiTaskQueue q([&] { ++wakes; });
  q.post([&] { ran.push_back(1); });
  q.post([&] { ran.push_back(2); });
  EXPECT_EQ(wakes, 1);
  q.run_all();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  q.post([&] { ran.push_back(3); });
  EXPECT_EQ(wakes, 2);
  q.stop();
  q.run_all();
  q.post([&] { ran.push_back(4); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace slatewing::host
