#pragma once
// Runs a function on a thread of a given stack size and waits for it. The
// main thread of a Windows program has 1 MiB, so every reader of outside input
// must fit in that, whatever the input holds.
#include <cstddef>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace slatewing::testing {

inline constexpr std::size_t kWindowsMainStack = std::size_t{1} << 20;

// False when the thread could not be started.
inline bool run_with_stack(std::size_t bytes, const std::function<void()>& fn) {
  void* arg = const_cast<std::function<void()>*>(&fn);
#ifdef _WIN32
  HANDLE thread = CreateThread(
      nullptr, bytes,
      [](void* p) -> DWORD {
        (*static_cast<std::function<void()>*>(p))();
        return 0;
      },
      arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
#else
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
#endif
}

}  // namespace slatewing::testing
