/*
 * Exercises the Win32 side of the bridge against the real system: clipboard, interface languages,
 * a message-only window and a named thread. In the update test the check thread runs the fetch and
 * fills the mailbox, the notify callback posts to the window, and the test pumps messages until
 * the post arrives before it reads the mailbox.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "base/window_messages.hpp"
#include "host/bridge/platform.hpp"
#include "host/bridge/update_check.hpp"

namespace slatewing::host {
namespace {

// Returns an empty string on failure, which then shows as a mismatch in the test. The handle still
// belongs to the clipboard, so it is unlocked but not freed, and the text is copied before the
// clipboard closes.
std::u16string read_clipboard() {
  std::u16string text;
  if (!OpenClipboard(nullptr)) return text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const char16_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

TEST(BridgeWin32, ClipboardHoldsTheDiagnosticsText) {
  const std::string text = "Slatewing Orlen Diagnostics (Windows 11)\r\nStatus: Waiting for USB-C iPad…\r\n";
  copy_text_to_clipboard(text);
  EXPECT_EQ(read_clipboard(), u"Slatewing Orlen Diagnostics (Windows 11)\r\nStatus: Waiting for USB-C iPad…\r\n");
  copy_text_to_clipboard("second");
  EXPECT_EQ(read_clipboard(), u"second");
}

TEST(BridgeWin32, PreferredLanguages) {
  const auto names = preferred_ui_languages();
  ASSERT_FALSE(names.empty());
  for (const auto& n : names) {
    EXPECT_FALSE(n.empty());
    EXPECT_EQ(n.find('\0'), std::string::npos);
  }
  // The first is the user's interface language as Windows names it.
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  if (LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name, LOCALE_NAME_MAX_LENGTH, 0) > 0) {
    EXPECT_EQ(names.front(), utf8::from_wide(name));
  }
}

// A window of this thread that counts WM_APP+4.
struct Window {
  // Static because the window procedure gets no Window pointer; the count is shared by every
  // Window and is not reset.
  static inline int posts = 0;
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == kUpdateMessage) ++posts;
    return DefWindowProcW(h, m, w, l);
  }
  HWND hwnd = nullptr;
  Window() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SlatewingBridgeTestWindow";
    // For a second Window the class already exists; this call then fails and the existing class is
    // used.
    RegisterClassW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  ~Window() {
    if (hwnd) DestroyWindow(hwnd);
  }
  // Pumps until WM_APP+4 arrived or the safety limit passed.
  bool wait_for_post(DWORD limit_ms) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    const DWORD start = GetTickCount();
    while (posts == 0 && GetTickCount() - start < limit_ms) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    return posts > 0;
  }
};

TEST(BridgeWin32, UpdateCheckThreadIsNamedAndWakesTheWindow) {
  Window window;
  ASSERT_TRUE(window.hwnd);
  std::mutex m;
  std::string thread_name;
  auto mailbox = std::make_shared<UpdateMailbox>();
  UpdateCheckJob job;
  job.generation = 3;
  job.feed_url = "https://localhost/orlen/windows/windows.json";
  job.fetch = [&](std::string_view) -> Result<HttpReply, std::string> {
    // The fetch runs on the check thread, so the mutex guards the name shared with the test.
    std::lock_guard lock(m);
    thread_name = async::current_thread_name();
    return HttpReply{404, ""};
  };
  // A fixed clock: 1798207387 seconds is the 2026-12-25T14:03:07Z expected below.
  job.now_seconds = [] { return std::int64_t{1798207387}; };
  void* hwnd = window.hwnd;
  job.notify = [hwnd] { post_update_results(hwnd); };
  async::ThreadGroup checks;
  start_update_check(job, mailbox, checks);
  ASSERT_TRUE(window.wait_for_post(20000));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(thread_name, "slatewing-update-check");
  }
  auto entries = mailbox->take_all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].generation, 3u);
  EXPECT_EQ(entries[0].check_time, "2026-12-25T14:03:07Z");
}

TEST(BridgeWin32, PostToAGoneWindowFails) {
  HWND gone;
  {
    // The inner scope destroys the window, leaving only its old handle value.
    Window window;
    gone = window.hwnd;
  }
  EXPECT_FALSE(post_update_results(gone));
}

}  // namespace
}  // namespace slatewing::host
