// The session's Windows edges on a real system: the computer's names and the
// wake-up posted to a real hidden window.

#include <windows.h>

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "base/window_messages.hpp"
#include "host/session/session.hpp"

namespace slatewing::host {
namespace {

TEST(SessionWin32, ComputerNamesComeFromTheSystem) {
  auto& names = system_computer_names();
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(buffer, &size));
  const auto netbios = names.computer_name(ComputerNameFormat::NetBios);
  ASSERT_TRUE(netbios);
  EXPECT_EQ(*netbios, utf8::from_wide(std::wstring_view(buffer, size)));
  const auto dns = names.computer_name(ComputerNameFormat::DnsHostname);
  ASSERT_TRUE(dns);
  EXPECT_FALSE(dns->empty());
  EXPECT_EQ(dns->find('\0'), std::string::npos);

  ASSERT_TRUE(SetEnvironmentVariableW(L"COMPUTERNAME", L"ATELIER.local"));
  _wputenv(L"COMPUTERNAME=ATELIER.local");
  EXPECT_EQ(names.environment_computer_name(), std::optional<std::string>("ATELIER.local"));
  // The tablet sees one of the system's names.
  const auto shown = host_name(names);
  ASSERT_TRUE(shown);
  EXPECT_FALSE(shown->empty());
  EXPECT_LE(shown->size(), 64u);
}

LRESULT CALLBACK record_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcW(hwnd, msg, w, l); }

TEST(SessionWin32, TheRefreshIsPostedToTheWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = record_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SlatewingSessionTestWindow";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                wc.hInstance, nullptr);
  ASSERT_NE(window, nullptr);

  post_ui_refresh(window);
  MSG msg{};
  bool seen = false;
  // The message is already queued: PeekMessage finds it without waiting.
  while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
    if (msg.message == kRefreshMessage) {
      seen = true;
      EXPECT_EQ(msg.wParam, 0u);
      EXPECT_EQ(msg.lParam, 0);
    }
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(kRefreshMessage, unsigned(WM_APP + 1));

  DestroyWindow(window);
  post_ui_refresh(window);  // a window that is gone: ignored
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

}  // namespace
}  // namespace slatewing::host
