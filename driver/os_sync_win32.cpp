#include "driver/os_sync.hpp"

#include <new>

namespace slatewing::idd::os {

std::unique_ptr<Event> Event::create() noexcept {
  HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!h) return nullptr;
  auto* e = new (std::nothrow) Event(h);
  if (!e) ::CloseHandle(h);
  return std::unique_ptr<Event>(e);
}

Event::~Event() { ::CloseHandle(handle_); }
void Event::set() noexcept { ::SetEvent(handle_); }
void Event::reset() noexcept { ::ResetEvent(handle_); }
bool Event::is_set() const noexcept { return ::WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

int wait_any(const HANDLE* handles, std::uint32_t count, std::uint32_t timeout_ms) noexcept {
  DWORD r = ::WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
  if (r == WAIT_TIMEOUT) return kWaitTimeout;
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) return static_cast<int>(r - WAIT_OBJECT_0);
  return kWaitFailed;
}

struct Thread::State {
  HANDLE handle = nullptr;
  std::function<std::uint32_t()> body;
};

namespace {
DWORD WINAPI thread_entry(void* p) {
  auto* s = static_cast<Thread::State*>(p);
  try {
    return s->body();
  } catch (...) {
    return 1;
  }
}
}  // namespace

Thread::Thread(std::unique_ptr<State> s) noexcept : state_(std::move(s)) {}

std::unique_ptr<Thread> Thread::start(std::function<std::uint32_t()> body) noexcept {
  try {
    auto s = std::make_unique<State>();
    s->body = std::move(body);
    s->handle = ::CreateThread(nullptr, 0, thread_entry, s.get(), 0, nullptr);
    if (!s->handle) return nullptr;
    return std::unique_ptr<Thread>(new Thread(std::move(s)));
  } catch (...) {
    return nullptr;
  }
}

Thread::~Thread() {
  join();
  ::CloseHandle(state_->handle);
}

bool Thread::running() const noexcept { return ::WaitForSingleObject(state_->handle, 0) == WAIT_TIMEOUT; }
void Thread::join() noexcept { ::WaitForSingleObject(state_->handle, INFINITE); }
std::uint32_t Thread::exit_code() const noexcept {
  DWORD code = 0;
  ::GetExitCodeThread(state_->handle, &code);
  return code;
}

}  // namespace slatewing::idd::os
