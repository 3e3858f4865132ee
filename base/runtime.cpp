#include "base/runtime.hpp"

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
  empty_.notify_all();
}

void TaskRegistry::close_and_abort_all() {
  std::vector<std::shared_ptr<TaskControl>> live;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [key, weak] : tasks_) {
      if (auto t = weak.lock()) live.push_back(std::move(t));
    }
  }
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

asio::strand<Executor> task_strand(const Executor& ex) {
  if (auto* s = ex.target<asio::strand<Executor>>()) return asio::strand<Executor>(s->get_inner_executor());
  if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>())
    return asio::strand<Executor>(Executor(s->get_inner_executor()));
  return asio::strand<Executor>(ex);
}

bool is_cancellation(const std::exception_ptr& e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

Task<void> sleep_for(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(use_awaitable);
}

namespace {
thread_local const Runtime* tls_runtime = nullptr;
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : options_(std::move(options)),
      io_(static_cast<int>(options_.threads == 0 ? 1 : options_.threads)) {
  if (options_.threads == 0) options_.threads = 1;
  if (options_.blocking_threads == 0) options_.blocking_threads = 1;
  io_work_.emplace(io_.get_executor());
  blocking_work_.emplace(blocking_.get_executor());
  asio::use_service<detail::TaskRegistry>(io_).set_blocking(blocking_.get_executor());
  auto start = [this](asio::io_context& ctx) {
    threads_.emplace_back([this, &ctx] {
      tls_runtime = this;
      set_current_thread_name(options_.thread_name);
      ctx.run();
    });
  };
  for (std::size_t i = 0; i < options_.threads; ++i) start(io_);
  for (std::size_t i = 0; i < options_.blocking_threads; ++i) start(blocking_);
}

Runtime::~Runtime() {
  shutdown();
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) t.detach();
    else t.join();
  }
  asio::use_service<detail::TaskRegistry>(io_).set_blocking(std::nullopt);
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
  if (!inside) reg.wait_empty_until(Clock::now() + options_.shutdown_grace);
  io_work_.reset();
  blocking_work_.reset();
  io_.stop();
  blocking_.stop();
  if (inside) return;
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace slatewing::async
