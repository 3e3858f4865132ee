#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "host/input/own_processes.hpp"
#include "host/shell/browser_window.hpp"

namespace slatewing::host {

namespace fs = std::filesystem;

namespace {

const log::Logger& logger() {
  static const log::Logger l("slatewing_orlen::window");
  return l;
}

std::optional<std::wstring> env_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<fs::path> app_path(HKEY root, const std::wstring& exe) {
  std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe;
  wchar_t buf[MAX_PATH * 2];
  DWORD size = sizeof(buf);
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return std::nullopt;
  std::wstring value(buf);
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  if (!is_file(value)) return std::nullopt;
  return fs::path(value);
}

// The installed Chromium-based browser: registered App Paths first, then
// the usual install folders.
std::optional<fs::path> find_browser() {
  for (const auto& exe : browser_executable_names()) {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      if (auto p = app_path(root, exe)) return p;
    }
  }
  const std::pair<const wchar_t*, const wchar_t*> places[] = {
      {L"ProgramFiles(x86)", L"Microsoft\\Edge\\Application\\msedge.exe"},
      {L"ProgramFiles", L"Microsoft\\Edge\\Application\\msedge.exe"},
      {L"ProgramFiles", L"Google\\Chrome\\Application\\chrome.exe"},
      {L"ProgramFiles(x86)", L"Google\\Chrome\\Application\\chrome.exe"},
      {L"LOCALAPPDATA", L"Google\\Chrome\\Application\\chrome.exe"},
      {L"ProgramFiles", L"BraveSoftware\\Brave-Browser\\Application\\brave.exe"},
      {L"LOCALAPPDATA", L"Chromium\\Application\\chrome.exe"},
  };
  for (auto [var, rel] : places) {
    if (auto base = env_variable(var)) {
      fs::path p = fs::path(*base) / rel;
      if (is_file(p)) return p;
    }
  }
  return std::nullopt;
}

struct FindWindows {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK collect(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<FindWindows*>(lp);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(hwnd, &pid);
  if (pid == f->pid && ::GetWindow(hwnd, GW_OWNER) == nullptr && ::GetWindowTextLengthW(hwnd) > 0)
    f->found.push_back(hwnd);
  return TRUE;
}

// The browser started as an app window on its own profile; its process is
// ours, so its windows are found by process id.
class AppWindow final : public PageWindow {
 public:
  AppWindow(fs::path exe, fs::path profile, PageWindowEnded ended)
      : exe_(std::move(exe)), profile_(std::move(profile)), ended_(std::move(ended)) {}
  ~AppWindow() override { close(); }

  Status<std::string> open(const std::string& url, const std::optional<WebViewRect>& bounds) override {
    if (is_open()) {
      bring_to_front();
      return {};
    }
    stop_watch();
    std::wstring wurl(url.begin(), url.end());  // the address is ASCII
    std::wstring line = windows_command_line(exe_, browser_app_arguments(wurl, profile_, bounds));
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe_.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return fail("CreateProcessW failed: " + std::to_string(::GetLastError()));
    ::CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    own_processes().add(pid_);  // its windows are the program's own
    closing_ = false;
    running_ = true;  // before the watcher, which may see the exit at once
    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE process = process_, stop = stop_;
    watcher_ = std::thread([this, process, stop, pid = pid_] {
      HANDLE both[2] = {process, stop};
      DWORD w = ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (w != WAIT_OBJECT_0) return;
      own_processes().remove(pid);
      DWORD code = 0;
      ::GetExitCodeProcess(process, &code);
      running_ = false;
      if (!closing_) ended_(code != 0);
    });
    logger().info("[window] settings page opened in {}", exe_.filename().string());
    return {};
  }

  bool is_open() const override { return running_; }

  void set_visible(bool visible) override {
    for (HWND w : windows()) ::ShowWindow(w, visible ? SW_SHOW : SW_HIDE);
  }

  void bring_to_front() override {
    for (HWND w : windows()) {
      if (::IsIconic(w)) ::ShowWindow(w, SW_RESTORE);
      else ::ShowWindow(w, SW_SHOW);
      ::SetForegroundWindow(w);
    }
  }

  void set_bounds(const WebViewRect& b) override {
    for (HWND w : windows())
      ::SetWindowPos(w, nullptr, b.x, b.y, b.width, b.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void close() override {
    closing_ = true;
    for (HWND w : windows()) ::PostMessageW(w, WM_CLOSE, 0, 0);
    stop_watch();
    running_ = false;
  }

 private:
  std::vector<HWND> windows() const {
    if (!running_) return {};
    FindWindows f{pid_, {}};
    ::EnumWindows(collect, reinterpret_cast<LPARAM>(&f));
    return f.found;
  }
  void stop_watch() {
    if (stop_) ::SetEvent(stop_);
    if (watcher_.joinable()) watcher_.join();
    if (process_) own_processes().remove(pid_);
    if (stop_) ::CloseHandle(stop_);
    if (process_) ::CloseHandle(process_);
    stop_ = nullptr;
    process_ = nullptr;
  }

  fs::path exe_;
  fs::path profile_;
  PageWindowEnded ended_;
  HANDLE process_ = nullptr;
  HANDLE stop_ = nullptr;
  DWORD pid_ = 0;
  std::thread watcher_;
  std::atomic<bool> running_{false};
  std::atomic<bool> closing_{false};
};

// The default browser: it opens the address; the window is not ours to move.
class DefaultBrowserWindow final : public PageWindow {
 public:
  Status<std::string> open(const std::string& url, const std::optional<WebViewRect>&) override {
    std::wstring wurl(url.begin(), url.end());
    auto r = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wurl.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (r <= 32) return fail("ShellExecuteW failed: " + std::to_string(r));
    return {};
  }
  bool is_open() const override { return false; }
  void set_visible(bool) override {}
  void bring_to_front() override {}
  void set_bounds(const WebViewRect&) override {}
  void close() override {}
};

}  // namespace

PageWindowFactory system_page_windows() {
  return [](const WebViewOptions& options, PageWindowEnded ended) -> std::unique_ptr<PageWindow> {
    std::optional<std::string> variable;
    if (auto v = env_variable(L"SLATEWING_ORLEN_BROWSER")) variable = fs::path(*v).string();
    BrowserChoice choice = browser_choice(variable);
    if (choice.kind == BrowserChoice::NoWindow) return nullptr;
    std::optional<fs::path> exe;
    if (choice.kind == BrowserChoice::Executable) {
      exe = fs::path(*env_variable(L"SLATEWING_ORLEN_BROWSER"));
    } else {
      exe = find_browser();
    }
    if (exe) {
      std::error_code ec;
      fs::create_directories(options.profile_folder, ec);
      return std::make_unique<AppWindow>(*exe, options.profile_folder, std::move(ended));
    }
    logger().info("[window] no Chromium-based browser found; the settings page opens in the default browser");
    return std::make_unique<DefaultBrowserWindow>();
  };
}

}  // namespace slatewing::host
