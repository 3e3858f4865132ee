// A stand-in for the browser (SLATEWING_ORLEN_BROWSER) in runs without a
// browser under Wine: it hands the page's address, from its --app= argument,
// to the file named by SLATEWING_E2E_PAGE_FILE, and keeps one window open
// like a browser app window until it is closed. The address carries the
// run's token, so the file is written only to the folder the caller chose.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

std::string utf8(const std::wstring& w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Written beside the target and renamed over it, so a reader never sees half.
bool publish(const std::wstring& target, const std::string& text) {
  const std::wstring temp = target + L".part";
  HANDLE f = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(f);
  return ok && written == text.size() && ::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  int argc = 0;
  LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::wstring url;
  for (int i = 1; argv && i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a.rfind(L"--app=", 0) == 0) url = a.substr(6);
  }
  if (argv) ::LocalFree(argv);
  wchar_t target[MAX_PATH];
  const DWORD n = ::GetEnvironmentVariableW(L"SLATEWING_E2E_PAGE_FILE", target, MAX_PATH);
  if (url.empty() || n == 0 || n >= MAX_PATH) return 2;
  if (!publish(target, utf8(url) + "\n")) return 3;

  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"SlatewingE2EPageWindow";
  ::RegisterClassW(&wc);
  HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"Slatewing Orlen (page stand-in)", WS_OVERLAPPEDWINDOW, 40, 40,
                                320, 200, nullptr, nullptr, instance, nullptr);
  ::ShowWindow(hwnd, SW_SHOWNOACTIVATE);
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return 0;
}
