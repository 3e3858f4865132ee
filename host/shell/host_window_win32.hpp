#pragma once
// The host window on Windows: the single-instance mutex and the wake-up of
// the first instance, the hidden window that owns the timers and receives
// the application, power, session and display messages, its procedure
// routing them to WindowCore, and the message loop.

#include <windows.h>

#include <memory>
#include <string>

#include "base/result.hpp"
#include "host/shell/ui_tasks.hpp"
#include "host/shell/window_core.hpp"

namespace slatewing::host {

inline constexpr wchar_t kSingleInstanceMutex[] = L"Local\\VantorStudio.SlatewingOrlen.SingleInstance";
inline constexpr wchar_t kHostWindowClass[] = L"SlatewingOrlenHostWindow";
inline constexpr wchar_t kDevPreviewWindowClass[] = L"SlatewingOrlenDevPreviewWindow";
inline constexpr wchar_t kHostWindowTitle[] = L"Slatewing Orlen";

struct SingleInstance {
  enum class Answer : unsigned char { Acquired, AlreadyRunning } answer = Answer::Acquired;
  HANDLE mutex = nullptr;  // when acquired; kept for the life of the process
};
Result<SingleInstance, std::string> single_instance(const wchar_t* name);
// FindWindowW(class, no title) and post `message`; whether a window was found.
bool wake_first_instance(const wchar_t* window_class, UINT message);

// The window's timers and posts, for WindowCore.
class Win32HostWindow final : public HostWindowPort {
 public:
  explicit Win32HostWindow(HWND window) : window_(window) {}
  void set_timer(unsigned id, std::chrono::milliseconds period) override;
  void kill_timer(unsigned id) override;
  void post(unsigned message) override;
  void destroy() override;
  HWND handle() const noexcept { return window_; }

 private:
  HWND window_;
};

// Registers the class with host_window_proc and creates the window, hidden.
Result<HWND, std::string> create_host_window(HINSTANCE module, const wchar_t* window_class, const RECT& rect);

// From here on the procedure routes messages to `core`; before, it gives
// them default processing. Cleared on WM_NCDESTROY.
void attach_core(HWND window, WindowCore* core);

// Tasks posted to the main thread run when the procedure sees
// kUiTaskMessage (one queue per process, like the one host window).
void attach_ui_tasks(UiTaskQueue* tasks);

LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// GetMessageW / TranslateMessage / DispatchMessageW until the core has
// been asked to quit (tested before the first message and after each) or
// GetMessageW answers 0 or less.
void run_message_loop(const WindowCore& core);

}  // namespace slatewing::host
