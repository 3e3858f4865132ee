// A stand-in for the browser in the page-window tests: it appends its command
// line to the file named by SLATEWING_TEST_BROWSER_LOG, shows a top-level
// window titled with its address (at --window-position and --window-size
// when given) and exits with 0 when its last such window is closed, or with 3
// at once when its address contains "crash" or SLATEWING_TEST_BROWSER_CRASH
// is set. On command (messages posted to its window) it acts as a user or a
// failing browser would.
//
// Like a Chromium-based browser it keeps one process per profile: a message
// window of class "Chrome_MessageWindow" named after its --user-data-dir. A
// start on a profile that a running stand-in holds hands its command line to
// that one (WM_COPYDATA), which opens the window, and exits with 0 at once.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

// Commands; lParam carries x and y, or width and height.
constexpr UINT kMove = WM_APP + 1, kResize = WM_APP + 2, kMinimize = WM_APP + 3, kMaximize = WM_APP + 4,
               kRestore = WM_APP + 5, kCrash = WM_APP + 6, kExit = WM_APP + 7, kExitKeepRunning = WM_APP + 8;

int g_windows = 0;  // page windows open in this process
bool g_keep_running = false;  // as a browser that runs on in the background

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
    case kExitKeepRunning:
      g_keep_running = true;
      [[fallthrough]];
    case kExit:
      ::DestroyWindow(hwnd);
      return 0;
    default:
      break;
  }
  if (msg == WM_DESTROY) {
    if (--g_windows == 0 && !g_keep_running) ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

struct Args {
  std::wstring url, profile;
  int x = 10, y = 10, width = 400, height = 300;
};

Args parse(const wchar_t* line) {
  Args out;
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(line, &argc);
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring a = argv[i];
    auto pair = [&](std::size_t prefix, int& first, int& second) {
      const auto comma = a.find(L',', prefix);
      if (comma == std::wstring::npos) return;
      first = std::stoi(a.substr(prefix, comma - prefix));
      second = std::stoi(a.substr(comma + 1));
    };
    if (a.rfind(L"--app=", 0) == 0) out.url = a.substr(6);
    if (a.rfind(L"--user-data-dir=", 0) == 0) out.profile = a.substr(16);
    if (a.rfind(L"--window-position=", 0) == 0) pair(18, out.x, out.y);
    if (a.rfind(L"--window-size=", 0) == 0) pair(14, out.width, out.height);
  }
  if (argv) ::LocalFree(argv);
  if (out.url.empty()) out.url = L"stand-in browser";
  return out;
}

HWND open_window(const Args& args) {
  HWND hwnd = ::CreateWindowExW(0, L"StandInBrowser", args.url.c_str(), WS_OVERLAPPEDWINDOW, args.x, args.y,
                                args.width, args.height, nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (!hwnd) return nullptr;
  ++g_windows;
  ::ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// The profile's process: a later start's command line opens a window here.
LRESULT CALLBACK profile_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
    if (!data || !data->lpData) return FALSE;
    std::wstring line(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
    open_window(parse(line.c_str()));
    return TRUE;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  std::wstring line = ::GetCommandLineW();
  wchar_t log[MAX_PATH];
  if (DWORD n = ::GetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_LOG", log, MAX_PATH); n > 0 && n < MAX_PATH) {
    HANDLE f = ::CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      const std::wstring entry = line + L"\n";
      DWORD written = 0;
      ::WriteFile(f, entry.data(), static_cast<DWORD>(entry.size() * sizeof(wchar_t)), &written, nullptr);
      ::CloseHandle(f);
    }
  }
  const Args args = parse(line.c_str());
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"StandInBrowser";
  ::RegisterClassW(&wc);
  const bool crash = args.url.find(L"crash") != std::wstring::npos ||
                     ::GetEnvironmentVariableW(L"SLATEWING_TEST_BROWSER_CRASH", log, MAX_PATH) > 0;
  if (crash) {
    open_window(args);
    return 3;
  }
  if (!args.profile.empty()) {
    if (HWND owner = ::FindWindowExW(HWND_MESSAGE, nullptr, L"Chrome_MessageWindow", args.profile.c_str())) {
      COPYDATASTRUCT data{1, static_cast<DWORD>(line.size() * sizeof(wchar_t)), line.data()};
      DWORD_PTR answer = 0;
      ::SendMessageTimeoutW(owner, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &answer);
      return 0;
    }
    WNDCLASSW pc{};
    pc.lpfnWndProc = profile_proc;
    pc.hInstance = instance;
    pc.lpszClassName = L"Chrome_MessageWindow";
    ::RegisterClassW(&pc);
    ::CreateWindowExW(0, pc.lpszClassName, args.profile.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                      nullptr);
  }
  if (!open_window(args)) return 4;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
