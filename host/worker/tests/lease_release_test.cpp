// Releases of Extend leases on the blocking pool, against a driver whose
// disconnect stalls on virtual time.

#include "host/worker/lease_release.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing/virtual_clock.hpp"
#include "host/worker/tests/test_ports.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;

TEST(LeaseReleases, RunOnThePoolAndAnAbortedWaiterLeavesThemRunning) {
  async::Runtime rt({.threads = 2, .thread_name = "lease-test", .blocking_threads = 3});
  slatewing::testing::VirtualClock pipe;
  auto log = std::make_shared<testing::ReleaseLog>();
  auto stalling = [&] { return ExtendLeasePtr(std::make_unique<testing::StallingLease>(pipe, log)); };
  auto releases = std::make_shared<LeaseReleases>();
  const auto ex = rt.executor();

  releases->release(ex, stalling());  // returns while the release hangs
  ASSERT_TRUE(log->wait_started(1));
  EXPECT_EQ(releases->pending(), 1u);
  auto idle = rt.spawn(releases->idle());

  // Aborted at once, before its wait could even begin.
  auto waiter = rt.spawn(releases->release_and_wait(ex, stalling()));
  waiter.abort();
  EXPECT_FALSE(waiter.wait_for(10s).has_value());
  ASSERT_TRUE(log->wait_started(2));
  EXPECT_EQ(log->off_pool(), 0);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(idle.is_finished());

  pipe.advance(3s);
  ASSERT_TRUE(log->wait_finished(2));
  EXPECT_TRUE(idle.wait_for(10s).has_value());
  EXPECT_EQ(releases->pending(), 0u);

  // Nothing pending: no wait at all.
  EXPECT_TRUE(rt.block_on(releases->idle()).has_value());
}

}  // namespace
}  // namespace slatewing::host
