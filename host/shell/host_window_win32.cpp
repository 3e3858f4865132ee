#include "host/shell/host_window_win32.hpp"

#include <wtsapi32.h>

#include <atomic>

#include "base/win32_handle.hpp"
#include "host/shell/theme.hpp"

namespace slatewing::host {

Result<SingleInstance, std::string> single_instance(const wchar_t* name) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  const DWORD error = GetLastError();
  if (!mutex) return std::unexpected(win32::error_text(error));
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return SingleInstance{SingleInstance::Answer::AlreadyRunning, nullptr};
  }
  return SingleInstance{SingleInstance::Answer::Acquired, mutex};
}

bool wake_first_instance(const wchar_t* window_class, UINT message) {
  HWND window = FindWindowW(window_class, nullptr);
  if (!window) return false;
  PostMessageW(window, message, 0, 0);
  return true;
}

void Win32HostWindow::set_timer(unsigned id, std::chrono::milliseconds period) {
  SetTimer(window_, id, static_cast<UINT>(period.count()), nullptr);
}
void Win32HostWindow::kill_timer(unsigned id) { KillTimer(window_, id); }
void Win32HostWindow::post(unsigned message) { PostMessageW(window_, message, 0, 0); }
void Win32HostWindow::destroy() {
  DestroyWindow(window_);
  PostQuitMessage(0);
}

Result<HWND, std::string> create_host_window(HINSTANCE module, const wchar_t* window_class, const RECT& rect) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = host_window_proc;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), LR_SHARED));
  wc.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  wc.lpszClassName = window_class;
  RegisterClassExW(&wc);  // a failure shows up as the creation failure
  HWND window = CreateWindowExW(0, window_class, kHostWindowTitle, WS_OVERLAPPEDWINDOW, rect.left, rect.top,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, module, nullptr);
  if (!window) return std::unexpected(win32::error_text(GetLastError()));
  if (wc.hIcon) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(wc.hIcon));
  if (wc.hIconSm) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(wc.hIconSm));
  return window;
}

namespace {
std::atomic<UiTaskQueue*> g_ui_tasks{nullptr};
}  // namespace

void attach_ui_tasks(UiTaskQueue* tasks) { g_ui_tasks = tasks; }

void attach_core(HWND window, WindowCore* core) {
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core));
}

LRESULT CALLBACK host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_GETMINMAXINFO && lparam) {
    UINT dpi = GetDpiForWindow(window);
    const auto min = min_track_size(dpi);
    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
    info->ptMinTrackSize.x = min.width;
    info->ptMinTrackSize.y = min.height;
    return 0;
  }
  if (message == kUiTaskMessage) {
    if (auto* tasks = g_ui_tasks.load()) tasks->run_all();
    return 0;
  }
  auto* core = reinterpret_cast<WindowCore*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!core) return DefWindowProcW(window, message, wparam, lparam);

  switch (message) {
    case WM_DESTROY:
      for (UINT id = timer_id::kTelemetry; id <= timer_id::kDelayedSnapshot; ++id) KillTimer(window, id);
      PostQuitMessage(0);
      return 0;
    case WM_CLOSE:
      core->on_close();
      return 0;
    case WM_ACTIVATE:
      core->on_activate(LOWORD(wparam) != WA_INACTIVE);
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      core->on_end_session(wparam != FALSE);
      return 0;
    case WM_SETTINGCHANGE:
      core->on_settings_change();
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_DISPLAYCHANGE:
      core->on_display_change();
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_DPICHANGED:
      if (const auto* r = reinterpret_cast<const RECT*>(lparam)) {
        SetWindowPos(window, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOACTIVATE | SWP_NOZORDER);
      }
      core->on_dpi_changed(LOWORD(wparam));
      return 0;
    case WM_TIMER:
      core->on_timer(static_cast<unsigned>(wparam));
      return 0;
    case WM_POWERBROADCAST:
      core->on_power(static_cast<unsigned>(wparam));
      return TRUE;
    case WM_WTSSESSION_CHANGE:
      core->on_session_change(static_cast<unsigned>(wparam));
      return 0;
    case WM_NCDESTROY:
      attach_core(window, nullptr);
      core->stop_worker();
      return DefWindowProcW(window, message, wparam, lparam);
    default:
      break;
  }
  if (message >= kAppMessage + 1 && message <= kAppMessage + 10) {
    core->on_app_message(message);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void run_message_loop(const WindowCore& core) {
  MSG msg;
  while (!core.quit_requested()) {
    const BOOL r = GetMessageW(&msg, nullptr, 0, 0);
    if (r <= 0) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace slatewing::host
