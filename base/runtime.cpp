/*
 * Runs coroutine tasks on two io_contexts, one for the tasks and one for blocking jobs, and ends
 * them in order. The TaskRegistry, a service inside the main context, links the parts: from an
 * executor alone, code finds the live tasks, the blocking pool and the clock. Sleeps use the
 * runtime's TimerClock if it has one and an Asio steady timer otherwise. Shutdown refuses new
 * tasks, aborts the live ones while the threads still run, waits for them to unwind, and only then
 * stops the contexts.
 */
#include "base/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/system/system_error.hpp>

namespace slatewing::async {

std::string_view to_string(JoinError e) noexcept {
  switch (e) {
    case JoinError::Cancelled: return "task cancelled";
    case JoinError::Failed: return "task failed";
    case JoinError::TimedOut: return "task join timed out";
  }
  return "task error";
}

namespace detail {

bool TaskRegistry::add(std::uintptr_t key, std::weak_ptr<TaskControl> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.emplace(key, std::move(task));
  return true;
}

void TaskRegistry::remove(std::uintptr_t key) {
  {
    std::lock_guard lock(mutex_);
    tasks_.erase(key);
    if (!tasks_.empty()) return;
  }
  // Notified after the lock is released, so a woken waiter does not block on it at once.
  empty_.notify_all();
}

void TaskRegistry::close_and_abort_all() {
  std::vector<std::shared_ptr<TaskControl>> live;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the snapshot below, so a task is either already listed and
    // aborted here or refused by add.
    closed_ = true;
    for (auto& [key, weak] : tasks_) {
      if (auto t = weak.lock()) live.push_back(std::move(t));
    }
  }
  // Aborting happens outside the lock because abort takes the task's own mutex, and this way the
  // two are not nested. The shared pointers keep each state alive meanwhile.
  for (auto& t : live) t->abort();
}

bool TaskRegistry::wait_empty_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return empty_.wait_until(lock, deadline, [&] { return tasks_.empty(); });
}

std::size_t TaskRegistry::live() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

TaskRegistry& registry_of(const Executor& ex) {
  return asio::use_service<TaskRegistry>(asio::query(ex, asio::execution::context));
}

// `e` must not be null, since rethrowing a null exception_ptr is undefined. Rethrowing is how the
// stored exception's type is examined.
bool is_cancellation(const std::exception_ptr& e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

// Waits for `deadline` on a clock of the test's or the program's own.
Task<bool> wait_on_quietly(TimerClock& clock, slatewing::Clock::Instant deadline) {
  if (clock.now() >= deadline) co_return true;
  // The timer's id, set when the wait starts and read by its cancellation
  // on the same strand.
  auto id = std::make_shared<std::optional<TimerClock::TimerId>>();
  // Made before the co_await, not inside it: g++ 12 destroys temporaries of
  // a co_await expression twice.
  auto op = suspend<bool>(
      asio::as_tuple(use_awaitable),
      [&clock, deadline, id](const WaiterPtr<bool>& w) -> std::optional<bool> {
        *id = clock.start_timer(deadline, [w] { w->complete({}, true); });
        return std::nullopt;
      },
      [&clock, id](const WaiterPtr<bool>&) { return *id && clock.cancel_timer(**id); });
  // as_tuple delivers a cancelled wait as an error code, which becomes false here instead of an
  // exception.
  auto [ec, fired] = co_await std::move(op);
  co_return !ec && fired;
}

// Unlike the quiet form, a cancelled wait throws out of the co_await, so the calling coroutine
// unwinds.
Task<void> wait_on(TimerClock& clock, slatewing::Clock::Instant deadline) {
  if (clock.now() >= deadline) co_return;
  // The timer's id, set when the wait starts and read by its cancellation
  // on the same strand.
  auto id = std::make_shared<std::optional<TimerClock::TimerId>>();
  // Made before the co_await, not inside it: g++ 12 destroys temporaries of
  // a co_await expression twice.
  auto op = suspend<bool>(
      use_awaitable,
      [&clock, deadline, id](const WaiterPtr<bool>& w) -> std::optional<bool> {
        *id = clock.start_timer(deadline, [w] { w->complete({}, true); });
        return std::nullopt;
      },
      [&clock, id](const WaiterPtr<bool>&) { return *id && clock.cancel_timer(**id); });
  co_await std::move(op);
}

Task<void> time_limit(Executor ex, Duration limit) {
  if (auto* clock = registry_of(ex).clock()) {
    co_await wait_on(*clock, clock->now() + limit);
  } else {
    asio::steady_timer timer(ex, limit);
    co_await timer.async_wait(use_awaitable);
  }
}

}  // namespace detail

Strand new_strand(const Executor& ex) {
  // Without unwrapping, the new strand would sit on top of the old one and its tasks would still
  // be serialised with that strand's tasks. An executor that is neither strand type is wrapped as
  // it is.
  if (auto* s = ex.target<Strand>()) return Strand(s->get_inner_executor());
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
    return Strand(Executor(s->get_inner_executor()));
  return Strand(ex);
}

namespace {
// The steady clock, shared by every runtime that was given no clock.
class SteadyClock final : public slatewing::Clock {
 public:
  Instant now() const override {
    return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
  }
  void sleep_for(Duration d) override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
};
}  // namespace

slatewing::Clock& clock_of(const Executor& ex) {
  static SteadyClock steady;
  if (auto* clock = detail::registry_of(ex).clock()) return *clock;
  return steady;
}

Task<void> sleep_for(Duration d) {
  auto ex = co_await asio::this_coro::executor;
  co_await detail::time_limit(ex, d);
}

Task<bool> sleep_until_or_cancelled(slatewing::Clock::Instant deadline) {
  auto ex = co_await asio::this_coro::executor;
  if (auto* clock = detail::registry_of(ex).clock()) {
    auto fired = co_await detail::wait_on_quietly(*clock, deadline);
    co_return fired;
  }
  // Reads the deadline as steady clock time, which fits because SteadyClock takes its instants
  // from that clock with the same epoch.
  asio::steady_timer timer(ex, std::chrono::steady_clock::time_point(deadline.time_since_epoch()));
  auto [ec] = co_await timer.async_wait(asio::as_tuple(use_awaitable));
  co_return !ec;
}

Task<void> sleep_until(slatewing::Clock::Instant deadline) {
  auto ex = co_await asio::this_coro::executor;
  if (auto* clock = detail::registry_of(ex).clock()) {
    co_await detail::wait_on(*clock, deadline);
  } else {
    asio::steady_timer timer(ex, std::chrono::steady_clock::time_point(deadline.time_since_epoch()));
    co_await timer.async_wait(use_awaitable);
  }
}

namespace {
// Both are set by each runtime thread before it runs handlers, and keep their defaults on other
// threads.
thread_local const Runtime* tls_runtime = nullptr;
thread_local bool tls_blocking_pool = false;
}  // namespace

bool on_blocking_pool() noexcept { return tls_blocking_pool; }

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : options_(std::move(options)),
      io_(static_cast<int>(options_.threads == 0 ? 1 : options_.threads)) {
  // The initialiser list has already given io_ a hint of 1 for zero threads; this makes the start
  // loop agree, since with no thread no task would ever run.
  if (options_.threads == 0) options_.threads = 1;
  if (options_.blocking_threads == 0) options_.blocking_threads = 1;
  // The work guards keep run() from returning while a context is idle, which would end its
  // threads.
  io_work_.emplace(io_.get_executor());
  blocking_work_.emplace(blocking_.get_executor());
  // The pool and the clock are registered before any thread starts, so the first task already
  // finds them.
  asio::use_service<detail::TaskRegistry>(io_).set_blocking(blocking_.get_executor());
  asio::use_service<detail::TaskRegistry>(io_).set_clock(options_.clock);
  auto start = [this](asio::io_context& ctx) {
    threads_.emplace_back([this, &ctx] {
      tls_runtime = this;
      tls_blocking_pool = &ctx == &blocking_;
      set_current_thread_name(options_.thread_name);
      ctx.run();
    });
  };
  for (std::size_t i = 0; i < options_.threads; ++i) start(io_);
  for (std::size_t i = 0; i < options_.blocking_threads; ++i) start(blocking_);
}

Runtime::~Runtime() {
  // Returns at once if shutdown has already run. If that was on a runtime thread, the threads are
  // still joinable and the loop below deals with them.
  shutdown();
  bool inside = false;
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      inside = true;
      t.detach();
    } else {
      t.join();
    }
  }
  // Tasks that outlived the grace: what they can still run, they run here,
  // so as few as possible are destroyed with the io_context beneath them.
  auto& reg = asio::use_service<detail::TaskRegistry>(io_);
  if (!inside && reg.live() > 0) {
    // A stopped context runs nothing until it is restarted. The loop ends when no task is live or
    // when a pass over both contexts runs no handler, so a task waiting for a distant timer does
    // not hold up destruction.
    io_.restart();
    blocking_.restart();
    while (reg.live() > 0 && io_.poll() + blocking_.poll() > 0) {
    }
  }
  // blocking_ is declared after io_ and so is destroyed first. Clearing the executor keeps task
  // frames destroyed along with io_ from posting to a pool that is gone.
  reg.set_blocking(std::nullopt);
}

bool Runtime::on_runtime_thread() const { return tls_runtime == this; }

std::size_t Runtime::live_tasks() const {
  return asio::use_service<detail::TaskRegistry>(const_cast<asio::io_context&>(io_)).live();
}

void Runtime::shutdown() {
  std::lock_guard lock(shutdown_mutex_);
  if (stopped_) return;
  stopped_ = true;
  auto& reg = asio::use_service<detail::TaskRegistry>(io_);
  reg.close_and_abort_all();
  bool inside = on_runtime_thread();
  // Measured in real time even when the runtime has a TimerClock, so a virtual clock that stands
  // still cannot stretch the grace. A runtime thread skips the wait, as it would occupy a thread
  // the tasks may need to unwind.
  if (!inside) reg.wait_empty_until(Clock::now() + options_.shutdown_grace);
  io_work_.reset();
  blocking_work_.reset();
  // Dropping the guards alone would let run() go on until all pending work ended; stop() makes it
  // return without waiting for that.
  io_.stop();
  blocking_.stop();
  if (inside) return;
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace slatewing::async
