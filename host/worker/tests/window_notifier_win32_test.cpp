// The window side of the worker's notifications: a real hidden window that
// drains the status queue when WM_APP+1 arrives.

#include <windows.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "host/worker/tests/test_ports.hpp"
#include "host/worker/window_notifier_win32.hpp"
#include "host/worker/worker_core.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;

// Checks that statuses pushed from another thread reach a real window through its message queue.
// The window procedure finds a Drain through the window's user data and, on kRefreshMessage, moves
// what its take callback returns into drained. Messages are pumped on the thread that made the
// window, so Drain needs no lock. One test feeds a bare WorkerShared from a second thread, the
// other runs a worker against a simulated usbmuxd.
struct Drain {
  std::function<std::vector<UiEvent>()> take;
  std::vector<UiEvent> drained;
  int wakes = 0;
};

LRESULT CALLBACK drain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRefreshMessage) {
    auto* d = reinterpret_cast<Drain*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (d) {
      ++d->wakes;
      for (auto& e : d->take()) d->drained.push_back(std::move(e));
    }
    return 0;
  }
  // Creation messages pass through here as well: answering WM_NCCREATE with 0 would make
  // CreateWindowExW return null.
  return DefWindowProcW(hwnd, msg, wp, lp);
}

class HiddenWindow {
 public:
  // Stores just the pointer, so the Drain must outlive the window; both tests declare it first.
  explicit HiddenWindow(Drain* drain) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = drain_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SlatewingWorkerNotifierTest";
    RegisterClassW(&wc);  // a second registration fails harmlessly
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                            wc.hInstance, nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(drain));
  }
  ~HiddenWindow() { destroy(); }
  HWND get() const { return hwnd_; }
  void destroy() {
    // The handle is cleared before the call, so the destructor does nothing after an explicit
    // destroy().
    if (hwnd_) DestroyWindow(std::exchange(hwnd_, nullptr));
  }

  // Runs the message loop until `done` or the limit.
  template <class F>
  static bool pump_until(F done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Wakes for a message or after 20 ms, so the deadline and a condition met without a message
      // are still checked. The inner loop then empties the queue.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
    }
    return true;
  }

 private:
  HWND hwnd_ = nullptr;
};

std::optional<std::string> text_of(const UiEvent& e) {
  if (auto* s = std::get_if<WorkerStatus>(&e)) return s->text;
  return std::nullopt;
}

TEST(WindowNotifier, HiddenWindowDrainsInPushOrder) {
  auto shared = std::make_shared<WorkerShared>();
  Drain drain{[shared] { return shared->status_queue.take_all(); }};
  HiddenWindow window(&drain);
  ASSERT_TRUE(window.get());
  EXPECT_FALSE(IsWindowVisible(window.get()));
  shared->notifier = make_post_message_notifier(window.get());

  std::thread pusher([shared] {
    for (const char* t : {"one", "two", "three"}) shared->notify_window(WorkerStatus{std::string(t)});
    shared->notify_window(session_event::DeviceModel{"iPad Air"});
  });
  // Joined before any message is handled, so all four entries are queued by then. The first
  // wake-up can take them together and leave the later ones nothing.
  pusher.join();
  ASSERT_TRUE(HiddenWindow::pump_until([&] { return drain.drained.size() == 4; }, 5000ms));
  EXPECT_EQ(text_of(drain.drained[0]), "one");
  EXPECT_EQ(text_of(drain.drained[1]), "two");
  EXPECT_EQ(text_of(drain.drained[2]), "three");
  EXPECT_TRUE(std::holds_alternative<SessionEvent>(drain.drained[3]));
  EXPECT_GE(drain.wakes, 1);  // a later wake-up may find the queue empty
  // The condition is never true, so this pumps for the whole 50 ms and lets leftover wake-ups run;
  // they must not add entries.
  HiddenWindow::pump_until([] { return false; }, 50ms);
  EXPECT_EQ(drain.drained.size(), 4u);

  // After the window is gone a post fails quietly and the entry stays queued.
  window.destroy();
  shared->notify_window(WorkerStatus{std::string("late")});
  EXPECT_EQ(shared->status_queue.size(), 1u);
}

TEST(WindowNotifier, WorkerWakesARealWindow) {
  usbmux_sim::UsbmuxSim mux;
  usbmux_sim::TabletSim tablet;
  mux.attach(usbmux_sim::SimDevice{1});
  mux.route(1, transport::kControlPort, tablet.control_endpoint());

  std::unique_ptr<WorkerHandle> worker;
  // The notifier needs the window's handle, so the window exists before the worker; take answers
  // with an empty list while worker is null.
  Drain drain{[&worker] { return worker ? worker->take_statuses() : std::vector<UiEvent>{}; }};
  HiddenWindow window(&drain);
  WorkerOptions options;
  options.usbmuxd_address_value = std::optional<std::string>(fmt::format("127.0.0.1:{}", mux.endpoint().port()));
  HostSettings settings;
  settings.auto_start_session = false;
  auto w = start_usbmux_worker(settings, make_post_message_notifier(window.get()),
                               std::make_shared<testing::StandInPort>(), options);
  ASSERT_TRUE(w) << w.error();
  worker = std::move(*w);
  auto has = [&](const char* text) {
    for (auto& e : drain.drained)
      if (text_of(e) == text) return true;
    return false;
  };
  EXPECT_TRUE(HiddenWindow::pump_until([&] { return has(worker_text::kReady); }, 10000ms));
  // Needs no further pumping: drained keeps the earlier events, and detection comes before
  // readiness.
  EXPECT_TRUE(has(worker_text::kDetected));
  EXPECT_EQ(worker->presence().attached_count, 1u);
  worker->shutdown();
}

}  // namespace
}  // namespace slatewing::host
