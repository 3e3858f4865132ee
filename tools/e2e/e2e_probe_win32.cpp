// The end-to-end tests' hands inside Wine:
//   e2e_probe quit            the tray's Quit of the program, as the tray menu reports it
//   e2e_probe notepad         starts Notepad and waits for its window in front
//   e2e_probe notepad-text    prints Notepad's text (UTF-8)
//   e2e_probe notepad-front   brings Notepad to the front
//   e2e_probe notepad-quit    ends Notepad without asking to save
//   e2e_probe step            the dev-preview step message to a dev-preview instance
// Exit status 0 on success, 1 when the window was not found.

#include <windows.h>

#include <cstdio>
#include <cctype>
#include <string>

#include "base/window_messages.hpp"
#include "host/input/foreground_app.hpp"
#include "host/shell/host_window_win32.hpp"
#include "host/shell/tray_win32.hpp"

namespace {

std::string utf8(const std::wstring& w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Another process's windows have no event to wait on: bounded polling.
HWND find_window(const wchar_t* cls, DWORD ms) {
  for (DWORD waited = 0;; waited += 50) {
    if (HWND w = ::FindWindowW(cls, nullptr)) return w;
    if (waited >= ms) return nullptr;
    ::Sleep(50);
  }
}

// The tray window of a process whose image is the program (other tests may
// run trays of their own beside it).
HWND program_tray(DWORD ms) {
  for (DWORD waited = 0;; waited += 50) {
    for (HWND w = ::FindWindowExW(nullptr, nullptr, slatewing::host::kTrayShellClass, nullptr); w;
         w = ::FindWindowExW(nullptr, w, slatewing::host::kTrayShellClass, nullptr)) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(w, &pid);
      HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
      if (!p) continue;
      wchar_t image[1024];
      DWORD size = 1024;
      const bool ok = ::QueryFullProcessImageNameW(p, 0, image, &size);
      ::CloseHandle(p);
      std::string name(slatewing::host::exe_file_name(utf8(std::wstring(image, ok ? size : 0))));
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == slatewing::host::program_file_name()) return w;
    }
    if (waited >= ms) return nullptr;
    ::Sleep(50);
  }
}

HWND notepad_edit(HWND notepad) {
  HWND edit = ::FindWindowExW(notepad, nullptr, L"Edit", nullptr);
  return edit ? edit : ::FindWindowExW(notepad, nullptr, L"RichEdit20W", nullptr);
}

bool bring_to_front(HWND w) {
  ::ShowWindow(w, SW_RESTORE);
  ::SetForegroundWindow(w);
  for (int i = 0; i < 100 && ::GetForegroundWindow() != w; ++i) ::Sleep(50);
  return ::GetForegroundWindow() == w;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"quit") {
    HWND tray = program_tray(10000);
    if (!tray) return 1;
    ::PostMessageW(tray, WM_COMMAND, slatewing::host::kTrayFirstCommand + 10, 0);
    return 0;
  }
  if (command == L"step") {
    HWND w = find_window(slatewing::host::kDevPreviewWindowClass, 10000);
    if (!w) return 1;
    ::PostMessageW(w, slatewing::host::kDevPreviewStepMessage, 0, 0);
    return 0;
  }
  if (command == L"notepad") {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"notepad.exe";
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 1;
    ::WaitForInputIdle(pi.hProcess, 20000);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    HWND w = find_window(L"Notepad", 20000);
    if (!w) return 1;
    std::printf("%lu\n", pi.dwProcessId);
    return bring_to_front(w) ? 0 : 1;
  }
  if (command == L"notepad-front") {
    HWND w = find_window(L"Notepad", 5000);
    return w && bring_to_front(w) ? 0 : 1;
  }
  if (command == L"notepad-quit") {
    int ended = 0;
    while (HWND w = ::FindWindowW(L"Notepad", nullptr)) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(w, &pid);
      HANDLE p = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
      if (!p) break;
      ::TerminateProcess(p, 0);
      ::WaitForSingleObject(p, 5000);
      ::CloseHandle(p);
      if (++ended > 8) break;
    }
    return 0;
  }
  if (command == L"notepad-text") {
    HWND w = find_window(L"Notepad", 5000);
    HWND edit = w ? notepad_edit(w) : nullptr;
    if (!edit) return 1;
    const auto n = ::SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    ::SendMessageW(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(n));
    const std::string out = utf8(text);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  std::fprintf(stderr, "usage: e2e_probe quit | step | notepad | notepad-front | notepad-quit | notepad-text\n");
  return 2;
}
