// The Windows side against the real system under Wine: the registry theme,
// the tray menu as Windows holds it, the host window's routing of real
// messages and timers, the monitors, and the single-instance mutex.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "host/bridge/tests/bridge_fixture.hpp"
#include "host/shell/host_window_win32.hpp"
#include "host/shell/placement.hpp"
#include "host/shell/shell_paths.hpp"
#include "host/shell/tests/shell_fakes.hpp"
#include "host/shell/theme.hpp"
#include "host/shell/tray_win32.hpp"

namespace slatewing::host::testing {
namespace {

using ::testing::ElementsAre;

constexpr wchar_t kPersonalize[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Puts back whatever AppsUseLightTheme held.
class ThemeValue {
 public:
  // A missing value, or one that is not a DWORD, makes the read fail and leaves had_ false; the
  // destructor then removes the value instead of writing one.
  ThemeValue() {
    DWORD v = 0, size = sizeof v;
    had_ = RegGetValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &v,
                        &size) == ERROR_SUCCESS;
    old_ = v;
  }
  // Runs as well when a failed ASSERT leaves the test early, so the user's own setting comes back.
  ~ThemeValue() {
    if (had_) set(old_);
    else remove();
  }
  static void set(DWORD v) {
    // A failed ASSERT returns from this helper alone; the calling test goes on with its next line.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &v, sizeof v),
              ERROR_SUCCESS);
  }
  static void remove() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme"); }

 private:
  bool had_ = false;
  DWORD old_ = 0;
};

TEST(Win32Theme, ReadFromTheRegistry) {
  // Must come before the first set(), because its constructor reads the value to be restored.
  ThemeValue keep;
  ThemeValue::set(0);
  EXPECT_EQ(read_theme(), kDarkThemeWord);
  ThemeValue::set(1);
  EXPECT_EQ(read_theme(), kLightThemeWord);
  // Just 0 means dark; other numbers, and a missing value as below, give the light theme.
  ThemeValue::set(5);
  EXPECT_EQ(read_theme(), kLightThemeWord);
  ThemeValue::remove();
  EXPECT_EQ(read_theme(), kLightThemeWord);
  // The frame calls ignore what the system does not support.
  HWND w = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  apply_frame_theme(w, kDarkThemeWord);
  DestroyWindow(w);
}

TEST(Win32Placement, RealMonitors) {
  const auto monitors = collect_monitors();
  ASSERT_FALSE(monitors.empty());
  const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
  // Ends the test before the iterator is dereferenced below.
  ASSERT_NE(primary, monitors.end());
  EXPECT_GE(primary->dpi, 96u);
  const auto placed = place_window(std::nullopt, 980, 700, 760, 520, monitors);
  // The whole window must lie inside the work area, whatever the real monitor's size and DPI are.
  EXPECT_GE(placed.x, primary->left);
  EXPECT_GE(placed.y, primary->top);
  EXPECT_LE(placed.x + placed.width, primary->right);
  EXPECT_LE(placed.y + placed.height, primary->bottom);
  // Saved bounds far off every monitor come back onto the primary one.
  const auto back = place_window(WindowBounds{-50000, -50000, 900, 600}, 980, 700, 760, 520, monitors);
  EXPECT_GE(back.x, primary->left);
  EXPECT_GE(back.y, primary->top);
}

TEST(Win32SingleInstance, SecondCreationReportsAlreadyRunning) {
  const wchar_t* name = L"Local\\SlatewingOrlenTest.SingleInstance";
  auto first = single_instance(name);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->answer, SingleInstance::Answer::Acquired);
  auto second = single_instance(name);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->answer, SingleInstance::Answer::AlreadyRunning);
  // A named mutex exists until its last handle is closed. The third call can acquire it only if
  // the AlreadyRunning answer left no handle open, so this line checks that too.
  CloseHandle(first->mutex);
  auto third = single_instance(name);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->answer, SingleInstance::Answer::Acquired);
  CloseHandle(third->mutex);
  // No window has this class, so there is nobody to wake and the answer is false.
  EXPECT_FALSE(wake_first_instance(L"SlatewingOrlenNoSuchClass", WM_APP + 2));
}

TEST(Win32Paths, PathToWideMapsVerbatimUncPrefix) {
  EXPECT_EQ(path_to_wide(std::filesystem::path(L"\\\\?\\UNC\\server\\share\\ui")), L"\\\\server\\share\\ui");
  EXPECT_EQ(path_to_wide(std::filesystem::path(L"\\\\?\\C:\\ui")), L"C:\\ui");
}

// Reads one menu entry by position, not by command id. Text beyond 127 characters would be cut, as
// the buffer also holds the terminator. If the call fails, the test is marked as failed and the
// zeroed buffer gives an empty string. State and type are written only when the caller passes a
// pointer.
std::wstring menu_text(HMENU menu, UINT position, UINT* state = nullptr, UINT* type = nullptr) {
  wchar_t buf[128] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING | MIIM_STATE | MIIM_FTYPE;
  info.dwTypeData = buf;
  info.cch = std::size(buf);
  EXPECT_TRUE(GetMenuItemInfoW(menu, position, TRUE, &info));
  if (state) *state = info.fState;
  if (type) *type = info.fType;
  return buf;
}

// A plain host window whose procedure counts the tray message.
struct CountingWindow {
  // Static because the window procedure has no instance to reach. The count is shared between
  // windows and carries on between tests, so a test resets it before counting.
  static inline int tray_messages = 0;
  static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == kTrayMessage) ++tray_messages;
    return DefWindowProcW(w, m, wp, lp);
  }
  CountingWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SlatewingOrlenTestCounting";
    // The result is ignored on purpose of reuse: a second registration in the same process fails,
    // but the class from the first is still there for CreateWindowExW.
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, wc.hInstance,
                           nullptr);
  }
  ~CountingWindow() { DestroyWindow(hwnd); }
  HWND hwnd;
};

// Handles what is waiting in the calling thread's queue and returns when it is empty, without
// blocking. Messages sent with SendMessageW to a window of this thread do not pass through here;
// posted ones do.
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

TEST(Win32Tray, MenuAsWindowsHoldsItAndChoicesReachTheQueue) {
  CountingWindow host;
  auto tray = build_tray(host.hwnd, kTrayMessage, GetModuleHandleW(nullptr));
  ASSERT_TRUE(tray) << tray.error();
  HMENU menu = (*tray)->menu();
  // Fatal, because the loop below reads positions 0 to 10.
  ASSERT_EQ(GetMenuItemCount(menu), 11);
  const wchar_t* texts[] = {L"No iPad", L"Start Session", L"", L"Open Slatewing Orlen", L"Display", L"Pencil",
                            L"Sidebar", L"Gestures", L"General", L"", L"Quit Slatewing Orlen"};
  for (UINT i = 0; i < 11; ++i) {
    UINT state = 0, type = 0;
    const auto text = menu_text(menu, i, &state, &type);
    // Positions 2 and 9 are separators, so their type is checked in place of text.
    if (i == 2 || i == 9) {
      EXPECT_TRUE(type & MFT_SEPARATOR) << i;
      continue;
    }
    EXPECT_EQ(text, texts[i]) << i;
    // Before a status arrives, the status line and the session entry are greyed and the other
    // entries can be chosen.
    EXPECT_EQ((state & MFS_GRAYED) != 0, i < 2) << i;
  }
  std::printf("[ info ] tray icon added to the notification area: %s\n", (*tray)->icon_added() ? "yes" : "no");

  (*tray)->apply({"iPad Pro connected", "Stop Session", true});
  UINT state = 0;
  EXPECT_EQ(menu_text(menu, 0), L"iPad Pro connected");
  EXPECT_EQ(menu_text(menu, 1, &state), L"Stop Session");
  EXPECT_FALSE(state & MFS_GRAYED);

  // A choice as the menu reports it, and a left click on the icon.
  CountingWindow::tray_messages = 0;
  // A command id is kTrayFirstCommand plus the entry's menu position, so 5 gives the pane "pencil"
  // and 10 gives Quit. Moving an entry changes these numbers.
  SendMessageW((*tray)->shell_window(), WM_COMMAND, kTrayFirstCommand + 5, 0);  // Pencil
  SendMessageW((*tray)->shell_window(), WM_COMMAND, kTrayFirstCommand + 10, 0);  // Quit
  SendMessageW((*tray)->shell_window(), WM_COMMAND, kTrayFirstCommand + 0, 0);   // status line
  SendMessageW((*tray)->shell_window(), kTrayShellCallback, 1, WM_LBUTTONDBLCLK);
  pump();
  // Four inputs wake the host four times, yet drain() below returns three actions: the status line
  // wakes it but queues no action. The actions keep the order in which they were chosen.
  EXPECT_EQ(CountingWindow::tray_messages, 4);
  using K = TrayAction::Kind;
  EXPECT_EQ((*tray)->drain(),
            (std::vector<TrayAction>{{K::OpenPane, "pencil"}, {K::Quit, {}}, {K::OpenWindow, {}}}));

  (*tray)->reload_icon(144);
  auto icon = tray_icon_for_dpi(GetModuleHandleW(nullptr), 144);
  ASSERT_TRUE(icon) << icon.error();
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(*icon, &info));
  BITMAP bm{};
  // A monochrome icon has no colour bitmap, so the mask gives the width instead.
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  // The small icon size follows the DPI, for example 16 x 1.5 = 24 at 144, and is not allowed
  // below 16.
  EXPECT_EQ(bm.bmWidth, GetSystemMetricsForDpi(SM_CXSMICON, 144) < 16 ? 16 : GetSystemMetricsForDpi(SM_CXSMICON, 144));
  // GetIconInfo hands over copies of both bitmaps, which the caller must delete besides the icon
  // itself.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  DestroyIcon(*icon);

  tray->reset();
  SendMessageW(host.hwnd, WM_NULL, 0, 0);
  // The queue outlives the tray and still takes events, but the count below has to stay at four.
  tray_event_queue().on_menu_event(tray_item::kOpen);  // after the tray is gone: nobody is woken
  pump();
  EXPECT_EQ(CountingWindow::tray_messages, 4);
  // Empties the shared queue so that the leftover event does not turn up in a later test.
  tray_event_queue().drain();
}

// Joins a real window, its real timers and the real frame theme call to a WindowCore whose page
// and worker are fakes. Tests send or post window messages and then read the two logs and the
// applied theme words. The page and worker members here are the logs, not the fakes.
class Win32HostWindowTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // Edges again: 1080 - 100 = 980 wide and 800 - 100 = 700 high.
    RECT r{100, 100, 1080, 800};
    auto w = create_host_window(GetModuleHandleW(nullptr), L"SlatewingOrlenHostWindowTest", r);
    ASSERT_TRUE(w) << w.error();
    hwnd = *w;
    port = std::make_unique<Win32HostWindow>(hwnd);
    WindowState s;
    s.bridge = make();
    s.page = std::make_unique<FakePage>(page);
    s.theme_word = read_theme();
    ShellServices services;
    services.read_theme = [] { return read_theme(); };
    // Records the word first and then makes the real call, so tests can check the order of
    // changes.
    services.apply_theme = [this](std::uint32_t word) {
      applied.push_back(word);
      apply_frame_theme(hwnd, word);
    };
    core = std::make_unique<WindowCore>(std::move(s), std::make_unique<FakeWorker>(worker), *port, services);
    // The window exists before its core does, so messages from its creation came without one. From
    // here on they are routed to the core.
    attach_core(hwnd, core.get());
  }
  void TearDown() override {
    // The shutdown test has already destroyed the window by this point.
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
    // Runs while the core is still alive, so a message left in the queue cannot reach a deleted
    // one.
    pump();
    core.reset();
    BridgeTest::TearDown();
  }

  HWND hwnd = nullptr;
  std::unique_ptr<Win32HostWindow> port;
  std::shared_ptr<PageLog> page = std::make_shared<PageLog>();
  std::shared_ptr<WorkerLog> worker = std::make_shared<WorkerLog>();
  // Declared after port, so it is also destroyed before it if TearDown did not reset it.
  std::unique_ptr<WindowCore> core;
  std::vector<std::uint32_t> applied;
};

TEST_F(Win32HostWindowTest, ThemeSwitchedInTheRegistryReachesFrameAndPage) {
  ThemeValue keep;
  ThemeValue::set(1);
  // Brings the core in line with the registry, as the theme word was read in SetUp, before the
  // value was set to 1. Otherwise the first message could count as a change on a machine set to
  // dark.
  core->state_for_test().theme_word = read_theme();
  // Windows announces a theme switch with this text in lParam.
  SendMessageW(hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_TRUE(applied.empty());  // nothing changed
  ThemeValue::set(0);
  SendMessageW(hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_THAT(applied, ElementsAre(kDarkThemeWord));
  EXPECT_THAT(page->calls, ElementsAre("backdrop"));
  ThemeValue::set(1);
  SendMessageW(hwnd, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_THAT(applied, ElementsAre(kDarkThemeWord, kLightThemeWord));
}

TEST_F(Win32HostWindowTest, SystemNotificationsReachTheWorker) {
  EXPECT_FALSE(IsWindowVisible(hwnd));
  // Power broadcasts are answered with TRUE, session changes below with 0.
  EXPECT_EQ(SendMessageW(hwnd, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
  EXPECT_EQ(SendMessageW(hwnd, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0), TRUE);
  EXPECT_EQ(SendMessageW(hwnd, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), TRUE);
  EXPECT_EQ(SendMessageW(hwnd, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 0), 0);
  EXPECT_EQ(SendMessageW(hwnd, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 0), 0);
  SendMessageW(hwnd, WM_DISPLAYCHANGE, 32, MAKELPARAM(1920, 1080));
  // Posted from another thread, like the worker's and the second instance's.
  PostMessageW(hwnd, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  pump();
  // In order: suspend 7, the two resume messages 8 and 8, lock 5, unlock 6, display change 4, and
  // the posted suspend 7 again. The numbers are positions within WorkerCommand.
  EXPECT_THAT(worker->indices(), ElementsAre(7, 8, 8, 5, 6, 4, 7));
  // Seven messages lead to a single snapshot for the page.
  EXPECT_THAT(page->names(), ElementsAre("stateSnapshot"));
}

TEST_F(Win32HostWindowTest, RealTimerRevealsAndWakeMessageBringsToFront) {
  port->set_timer(timer_id::kReveal, std::chrono::milliseconds(20));
  // GetMessageW blocks until the 20 ms timer message comes. The loop ends once the page is shown,
  // and also on WM_QUIT (0) or an error (-1).
  MSG msg;
  while (!page->visible && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_TRUE(page->visible);
  // Closing hides the page and does not end the program, which is why the wake message can show it
  // again.
  core->on_close();
  EXPECT_FALSE(page->visible);
  PostMessageW(hwnd, kWakeMessage, 0, 0);
  pump();
  EXPECT_TRUE(page->visible);
  // The minimum tracking size comes from the window's DPI.
  MINMAXINFO mmi{};
  SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mmi));
  // At 144 DPI, for example, this is 1140x780.
  const auto expected = min_track_size(GetDpiForWindow(hwnd));
  EXPECT_EQ(mmi.ptMinTrackSize.x, expected.width);
  EXPECT_EQ(mmi.ptMinTrackSize.y, expected.height);
}

TEST_F(Win32HostWindowTest, ShutdownMessageEndsTheLoopAndDestroysTheWindow) {
  // Posted before the loop starts, so it is waiting in the queue. The loop has to end by itself,
  // or the test would not return from the next line.
  PostMessageW(hwnd, kShutdownMessage, 0, 0);
  run_message_loop(*core);
  EXPECT_TRUE(core->quit_requested());
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_TRUE(worker->shut_down);
  // A message after WM_NCDESTROY finds no state.
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 0);
  pump();
}

}  // namespace
}  // namespace slatewing::host::testing
