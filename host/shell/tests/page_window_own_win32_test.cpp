// The page's browser window as the foreground lookup sees it under Wine: the
// stand-in browser's process is the program's own while it runs, and is
// forgotten once it has ended, whoever ended it.

#include <windows.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "host/input/foreground_app.hpp"
#include "host/input/own_processes.hpp"
#include "host/settings/tests/temp_folder_fixture.hpp"
#include "host/shell/browser_window.hpp"

namespace slatewing::host {
namespace {

namespace fs = std::filesystem;

class PageWindowOwn : public testing::TempFolderTest {
 protected:
  PageWindowOwn() : TempFolderTest("page-window-own") {
    ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", fs::path(SLATEWING_BROWSER_STAND_IN).wstring().c_str());
    options_.profile_folder = dir_ / "profile";
  }
  ~PageWindowOwn() override { ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_BROWSER", nullptr); }

  // Opens the stand-in on an address of this process's own and waits for its window.
  HWND open(PageWindow& window, const char* tag) {
    const std::string url = "http://127.0.0.1:1234/" + std::to_string(::GetCurrentProcessId()) + "-" + tag + "/index.html";
    if (!window.open(url, WebViewRect{40, 40, 800, 560})) return nullptr;
    const std::wstring title(url.begin(), url.end());
    for (int i = 0; i < 2000; ++i) {
      if (HWND w = ::FindWindowExW(nullptr, nullptr, L"StandInBrowser", title.c_str())) return w;
      ::Sleep(10);
    }
    return nullptr;
  }

  static DWORD pid_of(HWND w) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    return pid;
  }

  // Another process's window coming to the front is announced to no one
  // here. Any window of the browser's process will do (Wine may put a second
  // one of it in front).
  static bool in_front(DWORD pid) {
    for (int i = 0; i < 750; ++i) {
      if (pid_of(::GetForegroundWindow()) == pid) return true;
      ::Sleep(20);
    }
    return false;
  }

  WebViewOptions options_;
};

struct Ended {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  void set() {
    std::lock_guard lock(m);
    ended = true;
    cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return ended; });
  }
};

TEST_F(PageWindowOwn, InFrontItIsNoApplication) {
  auto window = system_page_windows()(options_, [](bool) {});
  ASSERT_NE(window, nullptr);
  HWND hwnd = open(*window, "front");
  ASSERT_NE(hwnd, nullptr);
  const DWORD pid = pid_of(hwnd);
  EXPECT_TRUE(own_processes().contains(pid));
  window->bring_to_front();
  ASSERT_TRUE(in_front(pid)) << "the page window never came to the front";
  EXPECT_FALSE(foreground_app(win32_window_backend()));
  for (const auto& app : running_apps(win32_window_backend()))
    EXPECT_EQ(app.exe.find("browser_stand_in"), std::string::npos) << app.exe;

  window->close();
  for (int i = 0; i < 2000 && ::IsWindow(hwnd); ++i) ::Sleep(10);
  EXPECT_FALSE(own_processes().contains(pid));
}

TEST_F(PageWindowOwn, ForgottenWhenItEndsOnItsOwn) {
  Ended ended;
  auto window = system_page_windows()(options_, [&](bool) { ended.set(); });
  HWND hwnd = open(*window, "user-closed");
  ASSERT_NE(hwnd, nullptr);
  const DWORD pid = pid_of(hwnd);
  EXPECT_TRUE(own_processes().contains(pid));
  ::PostMessageW(hwnd, WM_CLOSE, 0, 0);  // the user closes the browser
  ASSERT_TRUE(ended.wait());
  EXPECT_FALSE(own_processes().contains(pid));
}

}  // namespace
}  // namespace slatewing::host
