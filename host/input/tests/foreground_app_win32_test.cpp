// The foreground lookup over the real Windows calls, with Wine's own notepad
// as the other application.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/utf8.hpp"
#include "base/win32_handle.hpp"
#include "host/input/foreground_app.hpp"
#include "host/input/keyboard_injector.hpp"
#include "host/input/own_processes.hpp"
#include "host/input/tests/probe_window.hpp"

using namespace slatewing;
using namespace slatewing::host;

namespace {

std::string own_exe_name() {
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::string(exe_file_name(utf8::from_wide(std::wstring_view(path, n))));
}

DWORD foreground_pid() {
  DWORD pid = 0;
  if (HWND w = ::GetForegroundWindow()) ::GetWindowThreadProcessId(w, &pid);
  return pid;
}

// Polls a condition that Windows announces to no one outside the process
// (another process's window coming to the front), up to a limit.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Wine's notepad, started for one test and closed after it.
class Notepad {
 public:
  Notepad() {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    wchar_t command[] = L"notepad.exe";
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    process_.reset(pi.hProcess);
    win32::UniqueHandle thread(pi.hThread);
    pid_ = pi.dwProcessId;
    ::WaitForInputIdle(process_.get(), 15000);
  }
  ~Notepad() {
    if (!process_) return;
    ::TerminateProcess(process_.get(), 0);
    ::WaitForSingleObject(process_.get(), 15000);
  }
  Notepad(const Notepad&) = delete;
  Notepad& operator=(const Notepad&) = delete;

  DWORD pid() const { return pid_; }

 private:
  win32::UniqueHandle process_;
  DWORD pid_ = 0;
};

}  // namespace

TEST(ForegroundWin32, NotepadInFrontAndInTheList) {
  Notepad notepad;
  ASSERT_NE(notepad.pid(), 0u) << "notepad did not start";
  ASSERT_TRUE(eventually([&] { return foreground_pid() == notepad.pid(); })) << "notepad never came to the front";

  const auto app = foreground_app(win32_window_backend());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->exe, "notepad.exe");
  EXPECT_EQ(app->bundle_id, "notepad.exe");
  EXPECT_EQ(app->display_name, "notepad");
  EXPECT_EQ(app->title, "Untitled - Notepad");
  EXPECT_EQ(app->pid, notepad.pid());

  const auto path = win32_window_backend().process_image_path(notepad.pid());
  ASSERT_TRUE(path);
  EXPECT_EQ(exe_file_name(*path), "notepad.exe") << *path;

  const auto apps = running_apps(win32_window_backend());
  EXPECT_NE(std::ranges::find(apps, RunningApp{"notepad", "notepad.exe"}), apps.end());
  EXPECT_EQ(std::ranges::count(apps, std::string("notepad.exe"), &RunningApp::exe), 1);
}

// A process the host started (as it starts the settings page's browser) is
// the host's own while it is registered, and itself again once forgotten.
TEST(ForegroundWin32, AProcessTheHostStartedIsItsOwn) {
  Notepad notepad;
  ASSERT_NE(notepad.pid(), 0u) << "notepad did not start";
  ASSERT_TRUE(eventually([&] { return foreground_pid() == notepad.pid(); })) << "notepad never came to the front";
  auto listed = [] {
    const auto apps = running_apps(win32_window_backend());
    return std::ranges::count(apps, std::string("notepad.exe"), &RunningApp::exe);
  };

  own_processes().add(notepad.pid());
  EXPECT_FALSE(foreground_app(win32_window_backend()));
  EXPECT_EQ(listed(), 0);

  own_processes().remove(notepad.pid());
  const auto app = foreground_app(win32_window_backend());
  ASSERT_TRUE(app);
  EXPECT_EQ(app->exe, "notepad.exe");
  EXPECT_EQ(app->pid, notepad.pid());
  EXPECT_EQ(listed(), 1);
}

TEST(ForegroundWin32, TheHostsOwnWindowGivesNone) {
  auto& probe = host::testing::shared_probe_window();
  ::SetForegroundWindow(probe.handle());
  ASSERT_TRUE(eventually([&] { return ::GetForegroundWindow() == probe.handle(); }));
  EXPECT_FALSE(foreground_app(win32_window_backend()));

  // Its visible, titled window is not listed either.
  const std::string own = own_exe_name();
  for (const auto& app : running_apps(win32_window_backend())) EXPECT_NE(app.exe, own);
}

TEST(ForegroundWin32, ProcessImagePath) {
  const auto own = win32_window_backend().process_image_path(::GetCurrentProcessId());
  ASSERT_TRUE(own);
  EXPECT_EQ(exe_file_name(*own), own_exe_name());
  EXPECT_FALSE(win32_window_backend().process_image_path(0));
  EXPECT_FALSE(win32_window_backend().process_image_path(0xFFFFFFF0u));
}

namespace {

// The visible file dialog of this process, if one is open.
HWND open_dialog() {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{::GetCurrentProcessId()};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(p);
        wchar_t cls[16] = {};
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid == s.pid && ::IsWindowVisible(w) && ::GetClassNameW(w, cls, 16) && std::wstring_view(cls) == L"#32770") {
          s.found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Runs pick_app while a second thread answers the dialog as a user would, by
// typing into it once it shows. A dialog that keys never reached is closed,
// so the test fails rather than waits forever.
PickResult pick_by_typing(std::string keys_to_type, bool escape) {
  const DWORD picker = ::GetCurrentThreadId();
  std::thread user([&] {
    HWND dialog = nullptr;
    if (!eventually([&] { return (dialog = open_dialog()) != nullptr; })) {
      ADD_FAILURE() << "no file dialog appeared";
      ::PostThreadMessageW(picker, WM_QUIT, 0, 0);
      return;
    }
    ::SetForegroundWindow(dialog);
    eventually([&] { return ::GetForegroundWindow() == dialog; }, std::chrono::seconds(5));
    KeyboardInjector keyboard(win32_key_backend());
    if (!keys_to_type.empty()) keyboard.inject_text(keys_to_type);
    if (escape) keyboard.inject_key({.key_code = 53, .modifiers = 0, .phase = 0});
    if (!eventually([&] { return !::IsWindow(dialog) || !::IsWindowVisible(dialog); })) {
      ADD_FAILURE() << "the file dialog stayed open: the keys went elsewhere";
      ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
      if (!eventually([&] { return !::IsWindow(dialog); }, std::chrono::seconds(5)))
        ::PostThreadMessageW(picker, WM_QUIT, 0, 0);
    }
  });
  PickResult r = pick_app(host::testing::shared_probe_window().handle());
  user.join();
  return r;
}

}  // namespace

TEST(ForegroundWin32, PickApp) {
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  wchar_t windows[MAX_PATH];
  ::GetWindowsDirectoryW(windows, MAX_PATH);
  const std::string notepad = utf8::from_wide(windows) + "\\notepad.exe";

  const PickResult picked = pick_by_typing(notepad + "\r", false);
  EXPECT_EQ(picked.outcome, PickResult::Outcome::Picked);
  EXPECT_EQ(picked.app, (PickedApp{"notepad", "notepad.exe"}));

  // An existing file that is not a program.
  const PickResult unusable = pick_by_typing(utf8::from_wide(windows) + "\\win.ini\r", false);
  EXPECT_EQ(unusable.outcome, PickResult::Outcome::Unusable);
  EXPECT_FALSE(unusable.app);

  const PickResult cancelled = pick_by_typing("", true);
  EXPECT_EQ(cancelled.outcome, PickResult::Outcome::Cancelled);
  EXPECT_FALSE(cancelled.app);
  ::CoUninitialize();
}
