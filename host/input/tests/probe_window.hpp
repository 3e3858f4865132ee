#pragma once
// A real top-level window on its own thread that records the keyboard and
// mouse messages Windows delivers to it, so a test can inject input with
// SendInput and see what an application would receive. Windows build only.

#include <windows.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace slatewing::host::testing {

class ProbeWindow {
 public:
  // A visible, focused window whose outer rectangle is `bounds` (screen pixels).
  explicit ProbeWindow(RECT bounds) : bounds_(bounds) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return window_ != nullptr || failed_; });
  }

  ~ProbeWindow() {
    if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;

  HWND handle() const { return window_; }

  // Screen position of the client area's top-left pixel.
  POINT client_origin() const {
    POINT p{0, 0};
    ::ClientToScreen(window_, &p);
    return p;
  }

  // Waits until `done` holds over the messages seen so far, or the time is
  // up; returns whether it held. Only a failing test waits the whole time.
  bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(messages_); });
  }

  // Waits for a message starting with `prefix` after the first `from` messages.
  bool wait_for(const std::string& prefix, std::size_t from = 0) {
    return wait_until([&](const std::vector<std::string>& m) {
      for (std::size_t i = from; i < m.size(); ++i)
        if (m[i].starts_with(prefix)) return true;
      return false;
    });
  }

  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

  // The messages from the `from`th on whose text starts with one of `prefixes`.
  std::vector<std::string> only(std::initializer_list<std::string_view> prefixes, std::size_t from = 0) {
    std::vector<std::string> out;
    const auto all = messages();
    for (std::size_t i = from; i < all.size(); ++i)
      for (auto p : prefixes)
        if (all[i].starts_with(p)) {
          out.push_back(all[i]);
          break;
        }
    return out;
  }

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<ProbeWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_NCCREATE) {
      self = static_cast<ProbeWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (self) self->record(message, w, l);
    if (message == WM_DESTROY) ::PostQuitMessage(0);
    return ::DefWindowProcW(window, message, w, l);
  }

  void record(UINT message, WPARAM w, LPARAM l) {
    const auto key = [&](const char* name) {
      return fmt::format("{} {:02X} scan={:02X} ext={}", name, static_cast<unsigned>(w),
                         static_cast<unsigned>((l >> 16) & 0xFF), static_cast<unsigned>((l >> 24) & 1));
    };
    const auto x = static_cast<short>(LOWORD(l)), y = static_cast<short>(HIWORD(l));
    std::string text;
    switch (message) {
      case WM_KEYDOWN: text = key("keydown"); break;
      case WM_KEYUP: text = key("keyup"); break;
      case WM_SYSKEYDOWN: text = key("syskeydown"); break;
      case WM_SYSKEYUP: text = key("syskeyup"); break;
      case WM_CHAR: text = fmt::format("char {:04X}", static_cast<unsigned>(w)); break;
      case WM_MOUSEWHEEL: text = fmt::format("wheel {}", GET_WHEEL_DELTA_WPARAM(w)); break;
      case WM_MOUSEHWHEEL: text = fmt::format("hwheel {}", GET_WHEEL_DELTA_WPARAM(w)); break;
      case WM_LBUTTONDOWN: text = fmt::format("ldown {},{}", x, y); break;
      case WM_LBUTTONUP: text = fmt::format("lup {},{}", x, y); break;
      case WM_MOUSEMOVE: text = fmt::format("move {},{}", x, y); break;
      case WM_SETFOCUS: text = "focus"; break;
      case WM_KILLFOCUS: text = "unfocus"; break;
      default: return;
    }
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(text));
    }
    changed_.notify_all();
  }

  void run() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"SlatewingInputProbe";
    ::RegisterClassW(&wc);  // a second probe finds it registered
    HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"Input probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    bounds_.left, bounds_.top, bounds_.right - bounds_.left,
                                    bounds_.bottom - bounds_.top, nullptr, nullptr, instance, this);
    {
      std::lock_guard lock(mutex_);
      window_ = window;
      failed_ = window == nullptr;
    }
    changed_.notify_all();
    if (!window) return;
    ::SetForegroundWindow(window);
    ::SetFocus(window);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  RECT bounds_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
  HWND window_ = nullptr;
  bool failed_ = false;
};

// One probe for the whole test program, at (100, 100) 600 x 400, focused
// once. It is never taken down: under Wine without a window manager each
// window's destruction waits about 2 s for a withdrawal that never comes,
// and the process's exit removes it anyway.
inline ProbeWindow& shared_probe_window() {
  static ProbeWindow* probe = new ProbeWindow({100, 100, 700, 500});
  return *probe;
}

}  // namespace slatewing::host::testing
