#pragma once
// The asynchronous runtime: one Asio io_context run by a fixed number of
// named threads, a blocking pool beside it, and tasks (C++20 coroutines)
// with handles that can abort and join them.
//
//   async::Runtime rt({.threads = 3, .thread_name = "slatewing-usbmux"});
//   auto h = async::spawn(rt.executor(), some_task());
//   h.abort();                       // from any thread
//   auto r = h.wait_for(1s);         // blocking join, for non-runtime threads
//   rt.shutdown();                   // aborts every task, joins the threads
//
// Every task runs on a strand of its own, so a task's body never runs on two
// threads at once and its cancellation is delivered on that strand. Aborting
// a task cancels the operation it waits in and makes every later co_await in
// it throw, so the task unwinds and releases what it owns (sockets close).
// Tasks never leak exceptions: the handle reports Failed.
//
// Time: sleep_for, sleep_until, with_timeout and join_for follow the
// runtime's clock, the steady clock unless Options::clock gives a
// TimerClock (base/clock.hpp), such as a test's virtual clock; clock_of
// reads it. Blocking joins from outside (wait_for) use real time.

#include "base/asio.hpp"
#include "base/async_wait.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace slatewing::async {

template <class T = void>
using Task = asio::awaitable<T>;
using Executor = asio::any_io_executor;
// A strand of the runtime: tasks spawned on one never run at the same time.
using Strand = asio::strand<Executor>;
using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;
using asio::use_awaitable;

// Names the calling thread (Linux keeps the first 15 bytes). Failures are ignored.
void set_current_thread_name(std::string_view name);
// The calling thread's name as the system reports it ("" when unknown).
std::string current_thread_name();

enum class JoinError {
  Cancelled,  // aborted before it finished (or the runtime shut down)
  Failed,     // the task body threw
  TimedOut,   // join_for / wait_for only: still running at the limit
};
std::string_view to_string(JoinError e) noexcept;

// A fresh strand over the io_context beneath `ex` (a strand's own executor
// is unwrapped, so the new strand is independent of it).
Strand new_strand(const Executor& ex);

namespace detail {

// What the runtime needs of every live task, whatever its result type.
class TaskControl {
 public:
  virtual ~TaskControl() = default;
  virtual void abort() = 0;
};

// Lives in the io_context as a service: the set of live tasks and the
// blocking pool, so a spawn from inside any task finds them.
class TaskRegistry : public asio::execution_context::service {
 public:
  using key_type = TaskRegistry;
  static inline asio::execution_context::id id;

  explicit TaskRegistry(asio::execution_context& ctx) : service(ctx) {}

  // False once shutdown began: the caller aborts the new task at once.
  bool add(std::uintptr_t key, std::weak_ptr<TaskControl> task);
  void remove(std::uintptr_t key);
  // Aborts every live task and refuses new ones.
  void close_and_abort_all();
  // Blocks until no task is live or the deadline passes; true when none is left.
  bool wait_empty_until(Clock::time_point deadline);
  std::size_t live() const;

  // The clock the runtime was given (null: the steady clock).
  void set_clock(TimerClock* clock) { clock_.store(clock); }
  TimerClock* clock() const { return clock_.load(); }

  void set_blocking(std::optional<asio::io_context::executor_type> ex) {
    std::lock_guard lock(mutex_);
    blocking_ = ex;
  }
  std::optional<asio::io_context::executor_type> blocking() const {
    std::lock_guard lock(mutex_);
    return blocking_;
  }

 private:
  void shutdown() override {}

  mutable std::mutex mutex_;
  std::condition_variable empty_;
  std::unordered_map<std::uintptr_t, std::weak_ptr<TaskControl>> tasks_;
  bool closed_ = false;
  std::optional<asio::io_context::executor_type> blocking_;
  std::atomic<TimerClock*> clock_{nullptr};
};

TaskRegistry& registry_of(const Executor& ex);

template <class T>
struct Stored {
  std::optional<T> value;
};
template <>
struct Stored<void> {
  bool value = false;
};

template <class T>
class TaskState final : public TaskControl, public std::enable_shared_from_this<TaskState<T>> {
 public:
  explicit TaskState(asio::strand<Executor> strand) : strand_(std::move(strand)) {}

  void abort() override {
    abort_requested_.store(true);
    std::optional<asio::strand<Executor>> strand;
    {
      std::lock_guard lock(mutex_);
      strand = strand_;
    }
    if (!strand) return;  // already finished
    asio::post(*strand, [self = this->shared_from_this()] {
      self->signal_.emit(asio::cancellation_type::terminal);
    });
  }

  asio::cancellation_slot slot() { return signal_.slot(); }
  bool abort_requested() const { return abort_requested_.load(); }

  template <class... V>
  void finish(std::optional<JoinError> error, V&&... v) {
    std::vector<WaiterPtr<bool>> waiters;
    {
      std::lock_guard lock(mutex_);
      if constexpr (!std::is_void_v<T> && sizeof...(V) > 0) {
        if (!error) stored_.value.emplace(std::forward<V>(v)...);
      } else if constexpr (std::is_void_v<T>) {
        if (!error) stored_.value = true;
      }
      error_ = error;
      done_ = true;
      waiters.swap(waiters_);
      strand_.reset();  // a handle may outlive the runtime
    }
    done_cv_.notify_all();
    for (auto& w : waiters) w->complete({}, true);
  }

  bool finished() const {
    std::lock_guard lock(mutex_);
    return done_;
  }

  // Suspends until the task is done.
  auto async_wait_done() {
    auto self = this->shared_from_this();
    return detail::suspend<bool>(
        use_awaitable,
        [self](const WaiterPtr<bool>& w) -> std::optional<bool> {
          std::lock_guard lock(self->mutex_);
          if (self->done_) return true;
          self->waiters_.push_back(w);
          return std::nullopt;
        },
        [self](const WaiterPtr<bool>& w) {
          std::lock_guard lock(self->mutex_);
          return erase_waiter(self->waiters_, w);
        });
  }

  bool block_until(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    if (deadline) return done_cv_.wait_until(lock, *deadline, [&] { return done_; });
    done_cv_.wait(lock, [&] { return done_; });
    return true;
  }

  // Moves the outcome out; a second take after success reports Cancelled
  // for a value that is gone (only one joiner gets the value).
  Result<T, JoinError> take() {
    std::lock_guard lock(mutex_);
    if (error_) return fail(*error_);
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      if (!stored_.value) return fail(JoinError::Cancelled);
      T v = std::move(*stored_.value);
      stored_.value.reset();
      return v;
    }
  }

 private:
  std::optional<asio::strand<Executor>> strand_;  // until finished
  asio::cancellation_signal signal_;  // touched only on strand_
  std::atomic<bool> abort_requested_{false};
  mutable std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::optional<JoinError> error_;
  Stored<T> stored_;
  std::vector<WaiterPtr<bool>> waiters_;
};

bool is_cancellation(const std::exception_ptr& e) noexcept;

}  // namespace detail

// Handle to a spawned task. Copies share the task. Dropping every handle
// detaches the task (it runs on); abort() stops it.
template <class T = void>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> s) : state_(std::move(s)) {}

  bool valid() const noexcept { return state_ != nullptr; }

  // Requests cancellation; safe from any thread, any number of times.
  void abort() const {
    if (state_) state_->abort();
  }

  bool is_finished() const { return !state_ || state_->finished(); }

  // Waits (asynchronously) for the task and takes its result.
  Task<Result<T, JoinError>> join() const {
    if (!state_) co_return fail(JoinError::Cancelled);
    co_await state_->async_wait_done();
    co_return state_->take();
  }

  // As join, giving up after `limit` (the task keeps running).
  Task<Result<T, JoinError>> join_for(Duration limit) const;

  // Blocking join for threads outside the runtime (never call on a runtime thread).
  Result<T, JoinError> wait() const {
    if (!state_) return fail(JoinError::Cancelled);
    state_->block_until(std::nullopt);
    return state_->take();
  }
  Result<T, JoinError> wait_for(Duration limit) const {
    if (!state_) return fail(JoinError::Cancelled);
    if (!state_->block_until(Clock::now() + limit)) return fail(JoinError::TimedOut);
    return state_->take();
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

// Finishes the task as Cancelled if its frame is destroyed without having
// finished (the runtime went away under it, maybe before it ever ran), so no
// joiner waits forever. A coroutine parameter, so it exists from the spawn on.
template <class T>
struct FinishGuard {
  std::shared_ptr<TaskState<T>> st;
  TaskRegistry* reg = nullptr;
  FinishGuard(std::shared_ptr<TaskState<T>> s, TaskRegistry* r) : st(std::move(s)), reg(r) {}
  FinishGuard(FinishGuard&& o) noexcept : st(std::move(o.st)), reg(std::exchange(o.reg, nullptr)) {}
  FinishGuard& operator=(FinishGuard&&) = delete;
  ~FinishGuard() {
    if (!st) return;
    if (!st->finished()) st->finish(JoinError::Cancelled);
    if (reg) reg->remove(reinterpret_cast<std::uintptr_t>(st.get()));
  }
};

template <class T>
Task<void> run_task(FinishGuard<T> guard, Task<T> body) {
  auto& st = guard.st;
  std::optional<JoinError> error;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      st->finish(std::nullopt);
    } else {
      T v = co_await std::move(body);
      st->finish(std::nullopt, std::move(v));
    }
  } catch (...) {
    error = is_cancellation(std::current_exception()) || st->abort_requested()
                ? JoinError::Cancelled
                : JoinError::Failed;
  }
  if (error) st->finish(error);
}

// The completion of a spawned task: nothing to do (run_task has finished the
// state), but it carries the task's cancellation slot, and it keeps the
// state (whose signal holds what co_spawn's machinery uses until its very
// end) alive until co_spawn is done with it. A handler of its own and not a
// slot binder, so what co_spawn leaves in that signal holds no executor: a
// handle may outlive the runtime, and an executor released after its
// io_context touches freed memory.
template <class T>
struct SpawnedTaskDone {
  using cancellation_slot_type = asio::cancellation_slot;
  std::shared_ptr<TaskState<T>> state;
  cancellation_slot_type get_cancellation_slot() const noexcept { return state->slot(); }
  void operator()(const std::exception_ptr&) const noexcept {}
};

}  // namespace detail

// Starts `body` on a given strand, shared with other tasks that must never
// run at the same time as it (two tasks using one socket, for instance).
template <class T>
TaskHandle<T> spawn_on(Strand strand, Task<T> body) {
  Executor ex = strand;
  auto st = std::make_shared<detail::TaskState<T>>(strand);
  auto& reg = detail::registry_of(ex);
  if (!reg.add(reinterpret_cast<std::uintptr_t>(st.get()), st)) {
    st->finish(JoinError::Cancelled);  // the runtime is shutting down
    return TaskHandle<T>(st);
  }
  asio::co_spawn(strand, detail::run_task<T>(detail::FinishGuard<T>(st, &reg), std::move(body)),
                 detail::SpawnedTaskDone<T>{st});
  return TaskHandle<T>(st);
}

// Starts `body` on its own strand of the runtime beneath `ex`.
template <class T>
TaskHandle<T> spawn(const Executor& ex, Task<T> body) {
  return spawn_on(new_strand(ex), std::move(body));
}

// The clock of the runtime beneath `ex`: Options::clock, else the steady clock.
slatewing::Clock& clock_of(const Executor& ex);

// Sleeps on the runtime's clock.
Task<void> sleep_for(Duration d);
Task<void> sleep_until(slatewing::Clock::Instant deadline);
// As sleep_until, but a cancelled wait ends quietly with false instead of
// throwing: for a deadline that nearly always loses a race to a message.
Task<bool> sleep_until_or_cancelled(slatewing::Clock::Instant deadline);

namespace detail {
// Completes once `limit` has passed on the clock of the runtime beneath `ex`.
Task<void> time_limit(Executor ex, Duration limit);
}  // namespace detail

namespace detail {
// How an operation ended: its value or its exception.
template <class T>
struct Outcome {
  std::exception_ptr error;
  std::optional<T> value;
  T get() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
  void get() {
    if (error) std::rethrow_exception(error);
  }
};

// `op` with its exception kept as a value. Asio's `||` takes only a branch
// that ends without an exception and otherwise waits for the other one, so
// a failed operation raced against a timer would pass for a timeout.
template <class T>
Task<Outcome<T>> caught(Task<T> op) {
  Outcome<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
    } else {
      out.value.emplace(co_await std::move(op));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}
}  // namespace detail

// Runs `op` with a time limit: its value, or nullopt when the limit passed
// first (the operation is then cancelled). For void operations: true/false.
// An exception of `op` passes through as soon as it is thrown.
template <class T>
Task<std::optional<T>> with_timeout(Duration limit, Task<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  auto r = co_await (detail::caught(std::move(op)) || detail::time_limit(ex, limit));
  if (r.index() == 1) co_return std::nullopt;
  co_return std::get<0>(r).get();
}
inline Task<bool> with_timeout(Duration limit, Task<void> op) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  auto r = co_await (detail::caught(std::move(op)) || detail::time_limit(ex, limit));
  if (r.index() == 1) co_return false;
  std::get<0>(r).get();
  co_return true;
}

template <class T>
Task<Result<T, JoinError>> TaskHandle<T>::join_for(Duration limit) const {
  auto r = co_await with_timeout(limit, join());
  if (!r) co_return fail(JoinError::TimedOut);
  co_return std::move(*r);
}

namespace detail {
template <class R>
struct BlockingResult {
  using type = R;
};
template <>
struct BlockingResult<void> {
  using type = std::monostate;
};
}  // namespace detail

// Runs `f` on the blocking pool and resumes the caller with its result.
// `f` runs to its end even if the caller is cancelled meanwhile.
template <class F>
auto spawn_blocking(F f) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Slot = typename detail::BlockingResult<R>::type;
  auto ex = co_await asio::this_coro::executor;
  auto pool = detail::registry_of(ex).blocking();
  auto result = std::make_shared<std::optional<Slot>>();
  auto ran = [f = std::move(f), result]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      result->emplace();
    } else {
      result->emplace(f());
    }
  };
  if (!pool) {
    ran();  // no pool beneath this executor: run here
  } else {
    auto op = asio::async_initiate<const asio::use_awaitable_t<>&, void(ErrorCode)>(
        [pool](auto handler, auto job) mutable {
          auto home = asio::get_associated_executor(handler);
          auto work = asio::prefer(home, asio::execution::outstanding_work.tracked);
          asio::post(*pool, [job = std::move(job), h = std::move(handler), work]() mutable {
            job();
            asio::post(work, [h = std::move(h)]() mutable { std::move(h)(ErrorCode{}); });
          });
        },
        use_awaitable, std::move(ran));
    co_await std::move(op);
  }
  if constexpr (!std::is_void_v<R>) co_return std::move(**result);
}

// Hands `f` to the blocking pool beneath `ex` and returns at once (runs it
// here when there is none). A job the pool never got to, because the
// runtime stopped first, is destroyed with the runtime without running.
template <class F>
void post_blocking(const Executor& ex, F f) {
  if (auto pool = detail::registry_of(ex).blocking()) {
    asio::post(*pool, std::move(f));
  } else {
    f();
  }
}

// True on a thread of a runtime's blocking pool.
bool on_blocking_pool() noexcept;

class Runtime {
 public:
  struct Options {
    std::size_t threads = 3;
    std::string thread_name = "slatewing-usbmux";
    std::size_t blocking_threads = 4;
    // How long shutdown waits for aborted tasks to unwind.
    Duration shutdown_grace = std::chrono::seconds(2);
    // The clock of the tasks' sleeps and time limits (null: the steady
    // clock). It must outlive the runtime.
    TimerClock* clock = nullptr;
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return io_.get_executor(); }
  asio::io_context& context() { return io_; }
  slatewing::Clock& clock() { return clock_of(executor()); }

  template <class T>
  TaskHandle<T> spawn(Task<T> body) {
    return async::spawn(executor(), std::move(body));
  }

  // Runs `body` to its end from a thread outside the runtime.
  template <class T>
  Result<T, JoinError> block_on(Task<T> body) {
    return spawn(std::move(body)).wait();
  }

  // True on one of this runtime's threads (main or blocking pool).
  bool on_runtime_thread() const;

  // Aborts every task, waits up to the grace time for them to unwind, then
  // stops and joins every thread. Safe from any thread and more than once;
  // called on a runtime thread it cannot join that thread and leaves it to
  // the destructor.
  void shutdown();

  std::size_t live_tasks() const;

 private:
  Options options_;
  asio::io_context io_;
  asio::io_context blocking_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_work_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_work_;
  std::vector<std::thread> threads_;
  std::mutex shutdown_mutex_;
  bool stopped_ = false;
};

}  // namespace slatewing::async
