#include "host/shell/driver_status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "host/bridge/dispatch.hpp"
#include "host/bridge/status.hpp"
#include "host/shell/shell_paths.hpp"
#include "protocol/pencil_catalog.hpp"

namespace slatewing::host {
namespace {

TEST(DriverStatusCache, AnswersAtOnceAndWakesOnlyOnAChange) {
  std::vector<std::function<void()>> jobs;
  bool driver = true;
  int probes = 0, wakes = 0;
  DriverStatusCache cache([&] { ++probes; return driver; }, [&] { ++wakes; },
                          [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  EXPECT_EQ(cache.value(), std::nullopt);  // nothing known yet; the probe has not run
  EXPECT_EQ(cache.value(), std::nullopt);  // one refresh at a time
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(probes, 0);
  jobs[0]();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(cache.value(), true);
  ASSERT_EQ(jobs.size(), 2u);
  jobs[1]();  // same answer: no wake-up, so no refresh loop
  EXPECT_EQ(wakes, 1);
  driver = false;
  cache.value();
  jobs[2]();
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(cache.value(), false);
}

// A first answer of "not installed" is news too: the window learns it.
TEST(DriverStatusCache, FirstAnswerAlwaysWakes) {
  std::vector<std::function<void()>> jobs;
  int wakes = 0;
  DriverStatusCache cache([] { return false; }, [&] { ++wakes; },
                          [&](std::function<void()> job) { jobs.push_back(std::move(job)); });
  cache.value();
  ASSERT_EQ(jobs.size(), 1u);
  jobs[0]();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(cache.value(), false);
}

// Opens when released from another thread a little later, so that a caller
// that does not wait runs ahead of it.
struct Gate {
  std::promise<void> release;
  std::shared_future<void> opened = release.get_future().share();
  std::thread opener;
  void open_soon() {
    opener = std::thread([this] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
  }
  ~Gate() {
    if (opener.joinable()) opener.join();
  }
};

TEST(DriverStatusCache, SlowProbeRunsOnItsOwnThread) {
  Gate gate;
  std::promise<void> woke;
  DriverStatusCache cache([f = gate.opened] { f.wait(); return true; }, [&] { woke.set_value(); });
  EXPECT_EQ(cache.value(), std::nullopt);  // does not wait for the probe
  gate.release.set_value();
  woke.get_future().wait();
  EXPECT_EQ(cache.value(), true);
}

TEST(DriverStatusCache, AnswerWaitsForTheFirstProbe) {
  Gate gate;
  std::atomic<int> probes{0};
  DriverStatusCache cache([&probes, f = gate.opened] { f.wait(); ++probes; return true; }, [] {});
  EXPECT_EQ(cache.value(), std::nullopt);
  gate.open_soon();
  EXPECT_TRUE(cache.answer());
  EXPECT_EQ(probes, 1);  // the running probe's answer, not a second probe
}

TEST(DriverStatusCache, AnswerProbesHereWhenNoThreadCanStart) {
  int probes = 0;
  DriverStatusCache cache([&] { ++probes; return true; }, [] {},
                          [](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
  EXPECT_EQ(cache.value(), std::nullopt);
  EXPECT_TRUE(cache.answer());
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(cache.value(), true);
}

// The program's end waits for a probe still running: nothing of it is left
// to race the teardown.
TEST(DriverStatusCache, DestructionWaitsForTheProbe) {
  Gate gate;
  std::atomic<bool> probed{false};
  {
    DriverStatusCache cache([&probed, f = gate.opened] {
      f.wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      probed = true;
      return true;
    }, [] {});
    cache.value();
    gate.open_soon();
  }
  EXPECT_TRUE(probed);
}

// Extend is the default mode: a start asked for before the first probe has
// answered acts on the answer, not on a guess.
TEST(DriverStatusCache, AStartInExtendBeforeTheFirstAnswer) {
  for (bool installed : {true, false}) {
    Gate gate;
    auto cache = std::make_shared<DriverStatusCache>([installed, f = gate.opened] { f.wait(); return installed; },
                                                     [] {});
    BridgeServices services;
    services.driver_probe = [cache] { return cache->value(); };
    services.driver_answer = [cache] { return cache->answer(); };
    HostSettings settings = default_settings();
    settings.display_mode = protocol::DisplayMode::Extend;
    BridgeRecord record = bootstrap_state("unused-settings.json", settings, protocol::parse_pencil_catalog(),
                                          std::move(services), {"en-US"});
    EXPECT_EQ(record.extend_driver_installed, std::nullopt);
    EXPECT_FALSE(record.session_issue);
    record.session_phase = SessionPhase::IpadReady;
    EXPECT_TRUE(can_start(record));
    gate.open_soon();
    const auto out = bridge_dispatch(record, "startSession", PageValue::object());
    EXPECT_EQ(out.session_request == SessionRequest::Start, installed);
    EXPECT_EQ(record.extend_driver_installed, installed);
    EXPECT_EQ(record.session_issue.has_value(), !installed);
  }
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
