// A stand-in for the browser in the page-window tests: it writes its command
// line to the file named by SLATEWING_TEST_BROWSER_LOG, shows one top-level
// window titled with its address and exits with 0 when that window is
// closed, or with 3 at once when its address contains "crash" or
// SLATEWING_TEST_BROWSER_CRASH is set. On command (messages posted to its
// window) it acts as a user or a failing browser would.

#include <windows.h>

#include <string>

namespace {

// Commands; lParam carries x and y, or width and height.
constexpr UINT kMove = WM_APP + 1, kResize = WM_APP + 2, kMinimize = WM_APP + 3, kMaximize = WM_APP + 4,
               kRestore = WM_APP + 5, kCrash = WM_APP + 6, kExit = WM_APP + 7;

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  const int a = static_cast<short>(LOWORD(lp)), b = static_cast<short>(HIWORD(lp));
  switch (msg) {
    case kMove:
      ::SetWindowPos(hwnd, nullptr, a, b, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    case kResize:
      ::SetWindowPos(hwnd, nullptr, 0, 0, a, b, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    case kMinimize:
      ::ShowWindow(hwnd, SW_MINIMIZE);
      return 0;
    case kMaximize:
      ::ShowWindow(hwnd, SW_MAXIMIZE);
      return 0;
    case kRestore:
      ::ShowWindow(hwnd, SW_RESTORE);
      return 0;
    case kCrash:
      ::ExitProcess(3);
    case kExit:
      ::DestroyWindow(hwnd);
      return 0;
    default:
      break;
  }
  if (msg == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  std::wstring line = ::GetCommandLineW();
  wchar_t log[MAX_PATH];
  if (DWORD n = ::GetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_LOG", log, MAX_PATH); n > 0 && n < MAX_PATH) {
    HANDLE f = ::CreateFileW(log, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ::WriteFile(f, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr);
      ::CloseHandle(f);
    }
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"StandInBrowser";
  ::RegisterClassW(&wc);
  std::wstring title = L"stand-in browser";
  if (auto at = line.find(L"--app="); at != std::wstring::npos) {
    auto end = line.find_first_of(L" \"", at);
    title = line.substr(at + 6, end == std::wstring::npos ? std::wstring::npos : end - at - 6);
  }
  HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 400, 300,
                                nullptr, nullptr, instance, nullptr);
  ::ShowWindow(hwnd, SW_SHOW);
  const bool crash = title.find(L"crash") != std::wstring::npos ||
                     ::GetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_CRASH", log, MAX_PATH) > 0;
  if (crash) return 3;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
