/*
 * Exercises the coroutine runtime and its channels, locks and timers by running small tasks on
 * real worker threads and checking how they end. A test either drives a task to its end with
 * block_on, or spawns it and asks the handle with a bounded wait_for, so that a stuck task fails
 * the test and does not hang it. Endings without a value arrive as a JoinError. Where exact times
 * matter, a virtual clock replaces real time, and the test must see the timers registered before
 * it advances that clock.
 */
#include "base/async_sync.hpp"
#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "base/testing/virtual_clock.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using namespace slatewing::async;
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

Runtime::Options small() {
  Runtime::Options o;
  o.threads = 3;
  o.blocking_threads = 2;
  // Unwinding is quick, but a loaded machine may not run it for a while.
  o.shutdown_grace = 30s;
  return o;
}

Runtime::Options on_virtual_time(slatewing::testing::VirtualClock& clock) {
  Runtime::Options o = small();
  // Only the address is handed over, so a test declares its clock before the runtime; locals die
  // in reverse order and the clock then outlives its user.
  o.clock = &clock;
  return o;
}

Task<int> failing_read() {
  throw std::runtime_error("read failed");
  // Never reached, but it makes the function a coroutine. A plain function would throw from the
  // call itself, while the arguments of with_timeout are still being built, and no race would take
  // place.
  co_return 0;
}

Task<void> failing_write() {
  throw std::runtime_error("write failed");
  co_return;
}

}  // namespace

TEST(Runtime, ThreadsCarryTheRuntimeName) {
  Runtime rt(small());
  auto name = rt.block_on([]() -> Task<std::string> { co_return current_thread_name(); }());
  ASSERT_TRUE(name.has_value());
  // Linux keeps 15 bytes of "slatewing-usbmux"; Windows keeps all of it.
  EXPECT_TRUE(*name == "slatewing-usbmux" || *name == "slatewing-usbmu" || name->empty()) << *name;
#ifndef _WIN32
  EXPECT_EQ(*name, "slatewing-usbmu");
#endif
  auto blocking = rt.block_on([]() -> Task<std::string> {
    co_return co_await spawn_blocking([] { return current_thread_name(); });
  }());
  ASSERT_TRUE(blocking.has_value());
  // Pool threads carry the same name as the runtime's own threads, so a name does not tell the two
  // apart; on_blocking_pool() does.
  EXPECT_EQ(*blocking, *name);
}

TEST(Runtime, SpawnBlockingReturnsToTheCaller) {
  Runtime rt(small());
  auto r = rt.block_on([]() -> Task<int> {
    // The sleep holds up a pool thread while the coroutine is suspended. What the callable returns
    // becomes the value of the co_await, here 41; a void callable just resumes the caller.
    int v = co_await spawn_blocking([] {
      std::this_thread::sleep_for(5ms);
      return 41;
    });
    co_await spawn_blocking([] {});
    co_return v + 1;
  }());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);
}

TEST(Runtime, PostBlockingReturnsAtOnceAndRunsOnThePool) {
  Runtime rt(small());
  std::promise<void> go;
  auto gate = go.get_future().share();
  std::promise<bool> ran;
  auto where = ran.get_future();
  auto posted = rt.block_on([](std::shared_future<void> gate, std::promise<bool>& ran) -> Task<bool> {
    // A job holding something only movable, as a release does.
    auto held = std::make_unique<int>(1);
    const auto ex = co_await asio::this_coro::executor;
    // The moved-in pointer makes the whole callable move-only, so this compiles only while
    // post_blocking can hold a job without copying it. A std::function could not.
    post_blocking(ex, [gate, &ran, held = std::move(held)] {
      (void)gate.wait_for(10s);  // bounded: a job run in place must not hang the test
      ran.set_value(on_blocking_pool() && *held == 1);
    });
    co_return on_blocking_pool();
  }(gate, ran));
  ASSERT_TRUE(posted);
  EXPECT_FALSE(*posted);  // back before the job could run, on a runtime thread
  // The job is still held at the gate, so a result at this point would mean that it ran without
  // waiting for go.
  EXPECT_EQ(where.wait_for(0s), std::future_status::timeout);
  go.set_value();
  ASSERT_EQ(where.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(where.get());
  EXPECT_FALSE(on_blocking_pool());  // the test's own thread
}

TEST(Runtime, AbortStopsATaskWaitingOnAChannelAndJoinReportsIt) {
  Runtime rt(small());
  auto [tx, rx] = unbounded_channel<int>();
  // State goes in as parameters and not as captures: the lambda object is a temporary that dies at
  // the end of this statement, while parameters live in the coroutine frame for as long as the
  // task does. Here that also ties the receiver's life to the task, which the last check relies
  // on.
  auto h = rt.spawn([](UnboundedReceiver<int> rx) -> Task<int> {
    auto v = co_await rx.recv();
    co_return v.value_or(-1);
  }(std::move(rx)));
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(h.is_finished());
  h.abort();
  auto r = h.wait_for(2s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), JoinError::Cancelled);
  // The aborted receive took nothing and the receiver is gone with the task.
  EXPECT_FALSE(tx.send(5));
}

TEST(Runtime, AbortClosesTheSocketTheTaskHeld) {
  Runtime rt(small());
  // Port 0 lets the system pick a free port, which is read back on the next line, so runs side by
  // side do not collide.
  tcp::acceptor acc(rt.context(), {asio::ip::make_address("127.0.0.1"), 0});
  auto port = acc.local_endpoint().port();
  std::promise<void> accepted;
  auto h = rt.spawn([](tcp::acceptor& acc, std::promise<void>& accepted) -> Task<void> {
    // The socket is a local of the coroutine, so unwinding the frame is what closes it. Nothing
    // else in the test does.
    auto sock = co_await acc.async_accept(use_awaitable);
    accepted.set_value();
    char b[16];
    co_await sock.async_read_some(asio::buffer(b), use_awaitable);  // waits forever
  }(acc, accepted));
  tcp::iostream client("127.0.0.1", std::to_string(port));
  ASSERT_TRUE(client);
  // Aborted before the accept, the connection would stay in the backlog and
  // the read below would never end.
  ASSERT_EQ(accepted.get_future().wait_for(30s), std::future_status::ready);
  h.abort();
  EXPECT_EQ(h.wait_for(2s).error(), JoinError::Cancelled);
  char c;
  client.read(&c, 1);  // the aborted task's socket is closed: end of stream
  EXPECT_TRUE(client.eof() || client.fail());
}

TEST(Runtime, ShutdownFromAnotherThreadEndsEveryTask) {
  auto rt = std::make_unique<Runtime>(small());
  std::atomic<int> unwound{0};
  struct Mark {
    std::atomic<int>* n;
    // Runs when the coroutine frame is unwound, which makes a cancelled task countable even though
    // it never gets past its wait.
    ~Mark() { ++*n; }
  };
  auto [wtx, wrx] = watch<bool>(false);
  std::vector<TaskHandle<void>> hs;
  for (int i = 0; i < 8; ++i) {
    hs.push_back(rt->spawn([](WatchReceiver<bool> rx, std::atomic<int>* n) -> Task<void> {
      Mark m{n};
      // The loop ignores the result of changed(), so wtx must stay alive while it runs: without a
      // writer changed() gives false at once and the loop would spin instead of waiting.
      for (;;) co_await rx.changed();
    }(wrx, &unwound)));
  }
  hs.push_back(rt->spawn([](std::atomic<int>* n) -> Task<void> {
    Mark m{n};
    co_await sleep_for(1h);
  }(&unwound)));
  // Gives the tasks time to construct their Mark. A task that never started has none to destroy
  // and would be absent from the count.
  std::this_thread::sleep_for(10ms);
  std::thread stopper([&] { rt->shutdown(); });
  stopper.join();
  // Read with no further wait, so shutdown() may return only after the tasks have unwound: eight
  // watchers and one sleeper make 9.
  EXPECT_EQ(unwound.load(), 9);
  for (auto& h : hs) EXPECT_EQ(h.wait_for(1s).error(), JoinError::Cancelled);
  EXPECT_EQ(rt->live_tasks(), 0u);
  // Spawning after shutdown gives a task that never runs.
  auto late = rt->spawn([]() -> Task<int> { co_return 1; }());
  // The handle is asked after its runtime is destroyed, so it must own whatever it needs to
  // answer.
  rt.reset();
  EXPECT_FALSE(late.wait_for(1s).has_value());
}

TEST(Runtime, JoinForTimesOutAndLeavesTheTaskRunning) {
  Runtime rt(small());
  auto [tx, rx] = oneshot<int>();
  auto worker = rt.spawn([](OneshotReceiver<int> rx) -> Task<int> {
    co_return (co_await rx.recv()).value_or(-1);
  }(std::move(rx)));
  // Two results are nested here. The outer one belongs to block_on and has a value because the
  // join itself ran to its end; the inner one is the join's verdict on the worker. A timed-out
  // join leaves the handle usable, so the second join can still fetch the 9.
  auto first = rt.block_on(worker.join_for(20ms));  // cannot finish before tx sends
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->error(), JoinError::TimedOut);
  tx.send(9);
  auto second = rt.block_on(worker.join_for(2s));
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(second->has_value());
  EXPECT_EQ(**second, 9);
}

TEST(Runtime, ThrowingTaskReportsFailed) {
  Runtime rt(small());
  auto h = rt.spawn([]() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 1;
  }());
  EXPECT_EQ(h.wait_for(2s).error(), JoinError::Failed);
}

TEST(Runtime, WithTimeoutCancelledReceiveLosesNothing) {
  Runtime rt(small());
  auto [tx, rx] = unbounded_channel<int>();
  auto r = rt.block_on([](UnboundedReceiver<int>& rx, UnboundedSender<int>& tx) -> Task<std::vector<int>> {
    std::vector<int> got;
    for (int round = 0; round < 50; ++round) {
      // The outer layer is empty when the limit came first, the inner one when the channel has
      // closed. The channel is empty at this point, so the receive is cancelled in mid-wait; if it
      // could still swallow a value afterwards, the number sent next would be missing from the
      // sequence 0 to 49.
      auto miss = co_await with_timeout(1ms, rx.recv());
      if (miss && *miss) got.push_back(**miss);
      tx.send(round);
      auto hit = co_await with_timeout(1s, rx.recv());
      if (hit && *hit) got.push_back(**hit);
    }
    co_return got;
  }(rx, tx));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ((*r)[i], i);
}

TEST(Runtime, WithTimeoutOnVoidOperation) {
  slatewing::testing::VirtualClock clock;
  Runtime rt(on_virtual_time(clock));
  auto h = rt.spawn([]() -> Task<std::pair<bool, bool>> {
    // A void operation has no value to wrap, so the result is a bool: true if it ended within the
    // limit, false if the limit came first.
    bool fast = co_await with_timeout(1s, sleep_for(1ms));
    bool slow = co_await with_timeout(5ms, sleep_for(1h));
    co_return std::pair{fast, slow};
  }());
  // Each with_timeout registers two timers, the sleep and its limit. Both must exist before time
  // moves, since one registered after the advance would count from the new time. The second pair
  // starts at 1 ms, so its limit is due at 6 ms and the 5 ms advance reaches it exactly.
  ASSERT_TRUE(clock.wait_timers(2));
  clock.advance(1ms);  // the sleep ends, the limit is cancelled
  ASSERT_TRUE(clock.wait_timers(2));
  clock.advance(5ms);  // the limit ends, the sleep is cancelled
  auto r = h.wait_for(30s);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->first);
  EXPECT_FALSE(r->second);
  EXPECT_EQ(clock.pending_timers(), 0u);
}

// The runtime given a clock: every sleep and time limit of its tasks follows
// it, and nothing else moves its time.
TEST(Runtime, TasksSleepOnTheGivenClock) {
  using slatewing::Clock;
  slatewing::testing::VirtualClock clock;
  Runtime rt(on_virtual_time(clock));
  EXPECT_EQ(&rt.clock(), &clock);
  const Clock::Instant start = clock.now();
  auto [tx, rx] = oneshot<int>();
  auto h = rt.spawn([](OneshotReceiver<int> rx, Clock::Instant start) -> Task<std::vector<std::int64_t>> {
    std::vector<std::int64_t> woke;  // virtual ms after start
    // The clock is found through the executor, so a task needs no reference to it passed in.
    auto& clock = clock_of(co_await asio::this_coro::executor);
    auto ms = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count(); };
    co_await sleep_for(250ms);
    woke.push_back(ms());
    co_await sleep_until(start + 1s);
    woke.push_back(ms());
    co_await sleep_until(start);  // already passed: at once
    co_await sleep_for(-5ms);
    // The clock is not advanced during these two sleeps, so a second reading of 1000 shows that
    // neither needed time to pass.
    woke.push_back(ms());
    auto value = co_await with_timeout(10s, rx.recv());  // the value comes first
    woke.push_back(value && *value ? **value : -1);
    co_return woke;
  }(std::move(rx), start));
  ASSERT_TRUE(clock.wait_timers(1));
  // 249 ms leaves the 250 ms sleep pending and 1 ms more ends it. The next sleep aims at an
  // absolute instant, so 750 ms completes it, not another full second.
  clock.advance(249ms);
  EXPECT_EQ(clock.pending_timers(), 1u);  // not yet
  clock.advance(1ms);
  ASSERT_TRUE(clock.wait_timers(1));
  EXPECT_EQ(clock.next_deadline(), start + 1s);
  clock.advance(750ms);
  ASSERT_TRUE(clock.wait_timers(1));  // the receive's limit
  tx.send(42);
  auto r = h.wait_for(30s);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::int64_t>{250, 1000, 1000, 42}));
  EXPECT_EQ(clock.pending_timers(), 0u);  // the losing limit was cancelled

  // Aborting a sleeping task takes its timer away; join_for's limit is virtual too.
  auto sleeper = rt.spawn(sleep_for(1h));
  ASSERT_TRUE(clock.wait_timers(1));
  auto joined = rt.spawn(sleeper.join_for(2s));
  // The sleeper's hour and the join's 2 s limit; advancing by 2 s reaches only the latter.
  ASSERT_TRUE(clock.wait_timers(2));
  clock.advance(2s);
  // value() opens the result of the joining task, and error() is what that join found out about
  // the sleeper, which sleeps on until the abort below.
  EXPECT_EQ(joined.wait_for(30s).value().error(), JoinError::TimedOut);
  sleeper.abort();
  EXPECT_EQ(sleeper.wait_for(30s).error(), JoinError::Cancelled);
  EXPECT_EQ(clock.pending_timers(), 0u);
}

// Asio's `||` ignores a branch that throws and waits for the other one: the
// races built on it must not turn a failure into a timeout or a stop.
TEST(Runtime, AFailureRacedAgainstATimeLimitOrAStopPassesThroughAtOnce) {
  Runtime rt(small());
  // The flag stays false and its sender stays alive, so the stop side has no reason to finish and
  // cannot be what ends the race.
  auto [stx, srx] = watch<bool>(false);
  // With a limit of 1 h and a wait of 5 s, Failed can arrive in time only if the exception ends
  // the race by itself.
  EXPECT_EQ(rt.spawn(with_timeout(1h, failing_read())).wait_for(5s).error(), JoinError::Failed);
  EXPECT_EQ(rt.spawn(with_timeout(1h, failing_write())).wait_for(5s).error(), JoinError::Failed);
  EXPECT_EQ(rt.spawn(race_stop(srx, failing_read())).wait_for(5s).error(), JoinError::Failed);
}

TEST(Channel, UnboundedClosesWhenTheLastSenderGoesAfterDraining) {
  Runtime rt(small());
  auto [tx, rx] = unbounded_channel<std::string>();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([tx = tx, p] {
      // The number carries both its producer and its place: 2037 is item 37 of producer 2.
      for (int i = 0; i < 100; ++i) tx.send(std::to_string(p * 1000 + i));
    });
  }
  // The producers hold copies, so the test must give up its own sender too. Otherwise the channel
  // would stay open after the 400th value and the receive loop would never end.
  tx.reset();
  auto r = rt.block_on([](UnboundedReceiver<std::string> rx) -> Task<std::vector<int>> {
    // Starting at -1 makes 0 the first number expected from each producer. A gap or a swap returns
    // an empty vector, which fails the size check; on success a fifth element carries the total.
    std::vector<int> last(4, -1);
    int count = 0;
    while (auto v = co_await rx.recv()) {
      int n = std::stoi(*v);
      int p = n / 1000;
      // Per-producer order holds.
      if (n % 1000 != last[p] + 1) co_return std::vector<int>{};
      last[p] = n % 1000;
      ++count;
    }
    last.push_back(count);
    co_return last;
  }(std::move(rx)));
  for (auto& t : producers) t.join();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 5u);
  EXPECT_EQ((*r)[4], 400);
}

TEST(Channel, BoundedWaitsForRoomAndCancelledSendQueuesNothing) {
  Runtime rt(small());
  auto [tx, rx] = bounded_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(2), SendStatus::Ok);
  EXPECT_EQ(tx.try_send(3), SendStatus::Full);
  auto timed = rt.block_on(with_timeout(10ms, tx.send(4)));
  ASSERT_TRUE(timed);
  EXPECT_FALSE(timed->has_value());  // timed out, nothing queued
  auto waiting = rt.spawn(tx.send(5));
  std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(waiting.is_finished());
  auto got = rt.block_on([](BoundedReceiver<int>& rx) -> Task<std::vector<int>> {
    std::vector<int> v;
    // Taking 1 makes room for the waiting 5, so three receives see 1, 2 and 5. A 4 left behind by
    // the timed-out send would show up here.
    for (int i = 0; i < 3; ++i) v.push_back((co_await rx.recv()).value_or(-1));
    co_return v;
  }(rx));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<int>{1, 2, 5}));
  EXPECT_EQ(waiting.wait_for(1s).value(), SendStatus::Ok);
  // Closing the receiver fails a waiting sender and later sends.
  EXPECT_EQ(tx.try_send(6), SendStatus::Ok);
  // The channel is full again, so the send of 8 has no room and can only end through close().
  EXPECT_EQ(tx.try_send(7), SendStatus::Ok);
  auto blocked = rt.spawn(tx.send(8));
  // The result does not hang on this pause: a sender that arrives after the close gets Closed as
  // well.
  std::this_thread::sleep_for(10ms);
  rx.close();
  EXPECT_EQ(blocked.wait_for(1s).value(), SendStatus::Closed);
  EXPECT_EQ(tx.try_send(9), SendStatus::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, DrainTakesWhatIsQueuedInOrderAndLetsWaitingSendersIn) {
  Runtime rt(small());
  auto [tx, rx] = bounded_channel<int>(3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(tx.try_send(i), SendStatus::Ok);
  int kept = 4;
  EXPECT_EQ(tx.try_send_keep(kept), SendStatus::Full);
  EXPECT_EQ(kept, 4);  // still there for a waiting send
  auto waiting = rt.spawn(tx.send(kept));  // waits for room (or finds it after the drain)
  std::vector<int> out;
  // A limit of 2 leaves the 3 queued and frees two places, so the waiting 4 can enter behind it.
  EXPECT_EQ(rx.drain(out, 2), 2u);
  EXPECT_EQ(out, (std::vector<int>{1, 2}));
  // This must come before the next drain, which does not wait and might otherwise find only the 3.
  // That drain appends to out, so the vector ends as 1, 2, 3, 4.
  EXPECT_EQ(waiting.wait_for(30s).value(), SendStatus::Ok);
  EXPECT_EQ(rx.drain(out, 10), 2u);
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(rx.drain(out, 10), 0u);
  auto [utx, urx] = unbounded_channel<int>();
  for (int i = 0; i < 5; ++i) utx.send(i);
  std::vector<int> all;
  EXPECT_EQ(urx.drain(all, 100), 5u);
  EXPECT_EQ(all.size(), 5u);
}

TEST(Channel, WatchWakesEveryReaderAndReportsLostWriters) {
  Runtime rt(small());
  auto [wtx, wrx] = watch<int>(0);
  auto reader = [](WatchReceiver<int> rx) -> Task<int> {
    // A false result means that no writer is left. The -1 cannot be mistaken for a value, as the
    // test sets only 7 and 8.
    if (!co_await rx.changed()) co_return -1;
    co_return rx.get();
  };
  auto a = rt.spawn(reader(wrx));
  auto b = rt.spawn(reader(wrx));
  std::this_thread::sleep_for(10ms);
  wtx.set(7);
  EXPECT_EQ(a.wait_for(1s).value(), 7);
  EXPECT_EQ(b.wait_for(1s).value(), 7);
  // A change before the wait began is not missed.
  WatchReceiver<int> late = wrx;
  // The copy starts from what wrx has seen, and wrx has never marked anything. The reader gets the
  // latest value, 8, and not the 7 that was also unseen: a watch keeps no history.
  wtx.set(8);
  EXPECT_EQ(rt.spawn(reader(late)).wait_for(1s).value(), 8);
  auto c = rt.spawn(reader(wrx));
  std::this_thread::sleep_for(5ms);
  wtx.reset();
  // wrx saw nothing after 8? It never marked it seen, so the change shows first.
  EXPECT_EQ(c.wait_for(1s).value(), 8);
  WatchReceiver<int> seen = wrx;
  // Marks 8 as seen for this copy, so no change is left to report and the lost writer shows as -1.
  seen.get_and_mark_seen();
  EXPECT_EQ(rt.spawn(reader(seen)).wait_for(1s).value(), -1);
}

TEST(Channel, WaitForTrueIgnoresFalseAndEndsWithoutWriters) {
  Runtime rt(small());
  {
    auto [tx, rx] = watch<bool>(false);
    auto h = rt.spawn(wait_for_true(rx));
    std::this_thread::sleep_for(5ms);
    // A waiter has to look at the value and not merely at being woken, since a write can leave the
    // flag false.
    tx.set(false);
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(h.is_finished());
    tx.set(true);
    EXPECT_TRUE(h.wait_for(1s).has_value());
    EXPECT_TRUE(rt.spawn(wait_for_true(rx)).wait_for(1s).has_value());  // true now: at once
  }
  {
    auto [tx, rx] = watch<bool>(false);
    auto h = rt.spawn(wait_for_true(rx));
    std::this_thread::sleep_for(5ms);
    tx.reset();
    // The flag is still false here, so the end of wait_for_true alone does not prove that it was
    // ever raised.
    EXPECT_TRUE(h.wait_for(1s).has_value());
  }
}

TEST(Channel, RaceStopPrefersTheStopWhenBothAreReady) {
  Runtime rt(small());
  auto [stx, srx] = watch<bool>(false);
  auto r = rt.block_on([](WatchReceiver<bool> stop, WatchSender<bool> set) -> Task<std::vector<int>> {
    std::vector<int> out;
    // The stop is not raised yet, so the operation's 1 comes through. An empty result means
    // stopped and is recorded as -1.
    auto plain = co_await race_stop(stop, []() -> Task<int> { co_return 1; }());
    out.push_back(plain.value_or(-1));
    // The operation finishes and raises the stop in the same breath.
    auto both = co_await race_stop(stop, [](WatchSender<bool> s) -> Task<int> {
      s.set(true);
      co_return 2;
    }(set));
    // The 2 is discarded although the operation ran to its end and its write took effect. An empty
    // result therefore does not mean that the operation did nothing.
    out.push_back(both.value_or(-1));
    co_return out;
  }(srx, stx));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<int>{1, -1}));
}

TEST(Channel, OneshotReportsADroppedSender) {
  Runtime rt(small());
  auto [tx, rx] = oneshot<int>();
  auto h = rt.spawn([](OneshotReceiver<int> rx) -> Task<bool> {
    co_return (co_await rx.recv()).has_value();
  }(std::move(rx)));
  std::this_thread::sleep_for(5ms);
  { auto gone = std::move(tx); }
  // The sender died unused with the block above, and the waiting receive ends empty instead of
  // hanging.
  EXPECT_EQ(h.wait_for(1s).value(), false);
  auto [tx2, rx2] = oneshot<int>();
  { auto gone = std::move(rx2); }
  // The return value is the sender's only sign that the receiver is gone and the value was not
  // delivered.
  EXPECT_FALSE(tx2.send(1));
}

TEST(Sync, AsyncMutexSerialisesAcrossWaitsAndSkipsCancelledWaiters) {
  Runtime rt(small());
  AsyncMutex m;
  int inside = 0, max_inside = 0;
  // The counters have a lock of their own because m is what is being tested: if m let two workers
  // in, unguarded counters would race and max_inside would prove nothing.
  std::mutex counter;
  // This lambda captures by reference, which works because it has a name and outlives the
  // coroutines made from it; the handles are waited on below.
  auto worker = [&]() -> Task<void> {
    for (int i = 0; i < 20; ++i) {
      auto g = co_await m.lock();
      {
        std::lock_guard l(counter);
        max_inside = std::max(max_inside, ++inside);
      }
      // Suspends with the lock held, so the other workers get their chance to enter. A std::mutex
      // would not do here, as it must be unlocked by the thread that locked it and a resumed
      // coroutine does not promise that.
      co_await sleep_for(100us);
      {
        std::lock_guard l(counter);
        --inside;
      }
    }
  };
  std::vector<TaskHandle<void>> hs;
  for (int i = 0; i < 4; ++i) hs.push_back(rt.spawn(worker()));
  for (auto& h : hs) EXPECT_TRUE(h.wait_for(5s).has_value());
  EXPECT_EQ(max_inside, 1);
  // A waiter that gives up does not take the lock later.
  auto held = m.try_lock();
  ASSERT_TRUE(held.owns_lock());
  auto gave_up = rt.block_on([](AsyncMutex& m) -> Task<bool> {
    auto g = co_await with_timeout(5ms, m.lock());
    co_return g.has_value();
  }(m));
  EXPECT_FALSE(gave_up.value());
  // If the waiter that timed out were still queued, this unlock could pass the lock to it and the
  // try_lock below would fail.
  held.unlock();
  EXPECT_TRUE(m.try_lock().owns_lock());
}

TEST(Sync, NotifyKeepsOneWakeForTheNextWait) {
  Runtime rt(small());
  Notify n;
  n.notify_one();
  EXPECT_TRUE(rt.block_on(with_timeout(1s, n.notified())).value());
  // One notify_one pays for one wait: the first wait used up the stored wake, so this one runs
  // into its limit.
  EXPECT_FALSE(rt.block_on(with_timeout(5ms, n.notified())).value());
  auto a = rt.spawn(n.notified());
  auto b = rt.spawn(n.notified());
  // notify_all wakes only who waits already: both must be there first.
  for (auto end = Clock::now() + 30s; n.waiting() < 2 && Clock::now() < end;) std::this_thread::sleep_for(1ms);
  // The loop above also ends when its 30 s are over, so the count is checked again before
  // notify_all relies on it.
  ASSERT_EQ(n.waiting(), 2u);
  n.notify_all();
  EXPECT_TRUE(a.wait_for(1s).has_value());
  EXPECT_TRUE(b.wait_for(1s).has_value());
}
