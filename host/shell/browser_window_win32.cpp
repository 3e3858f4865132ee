#include <windows.h>
#include <shellapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <functional>
#include <thread>
#include <tuple>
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
  // Framed windows only: the process's other top-level windows (its input
  // method window, hidden helpers) are not the page's.
  const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
  if (pid == f->pid && ::GetWindow(hwnd, GW_OWNER) == nullptr && ::GetWindowTextLengthW(hwnd) > 0 &&
      (style & WS_CAPTION) == WS_CAPTION)
    f->found.push_back(hwnd);
  return TRUE;
}

// Chromium-based browsers run one process per profile: a start on a
// profile that a running browser holds hands its address to that browser
// and exits at once. The holder has a message window named after the
// profile folder.
constexpr wchar_t kProfileHolderClass[] = L"Chrome_MessageWindow";

std::wstring folder_key(std::wstring folder) {
  for (auto& c : folder) {
    if (c == L'/') c = L'\\';
  }
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (!folder.empty()) ::CharLowerBuffW(folder.data(), static_cast<DWORD>(folder.size()));
  return folder;
}

DWORD profile_holder(const fs::path& profile) {
  std::error_code ec;
  const std::wstring want = folder_key(fs::absolute(profile, ec).wstring());
  HWND w = nullptr;
  while ((w = ::FindWindowExW(HWND_MESSAGE, w, kProfileHolderClass, nullptr))) {
    wchar_t name[MAX_PATH * 2];
    const int n = ::GetWindowTextW(w, name, static_cast<int>(std::size(name)));
    if (n <= 0 || folder_key(std::wstring(name, static_cast<std::size_t>(n))) != want) continue;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    return pid;
  }
  return 0;
}

unsigned monitor_dpi(HMONITOR monitor) {
  UINT dx = 0, dy = 0;
  if (monitor && SUCCEEDED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dx, &dy)) && dx != 0) return dx;
  return 96;
}

// A browser that holds the page's profile (left by an earlier run that was
// ended without closing it, or our own one still on its way out) would take
// the next start, and the window would open in a process nobody follows:
// it is asked to close, and ended if it does not.
void end_profile_holder(const fs::path& profile) {
  const DWORD pid = profile_holder(profile);
  if (pid == 0 || pid == ::GetCurrentProcessId()) return;
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
  if (!process) {
    logger().warn("[window] a browser holds the settings page's profile and cannot be ended: {}",
                  ::GetLastError());
    return;
  }
  FindWindows f{pid, {}};
  ::EnumWindows(collect, reinterpret_cast<LPARAM>(&f));
  for (HWND w : f.found) ::PostMessageW(w, WM_CLOSE, 0, 0);
  if (::WaitForSingleObject(process, 2000) == WAIT_TIMEOUT) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 2000);
  }
  ::CloseHandle(process);
  logger().info("[window] ended a browser that held the settings page's profile");
}

class AppWindow;
// Windows being watched, on the UI thread (hooks and thread timers carry no
// pointer of their own).
std::vector<AppWindow*>& watched() {
  static std::vector<AppWindow*> list;
  return list;
}
void CALLBACK on_win_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG, DWORD, DWORD);
void CALLBACK on_watch_timer(HWND, UINT, UINT_PTR id, DWORD);

// The browser started as an app window on its own profile; its process is
// ours, so its windows are found by process id.
class AppWindow final : public PageWindow {
 public:
  AppWindow(fs::path exe, fs::path profile, PageWindowEnded ended)
      : exe_(std::move(exe)), profile_(std::move(profile)), ended_(std::move(ended)) {}
  ~AppWindow() override {
    close();
    end_watch();
  }

  Status<std::string> open(const std::string& url, const std::optional<WebViewRect>& bounds) override {
    if (is_open()) {
      bring_to_front();
      return {};
    }
    stop_watch();
    std::wstring wurl(url.begin(), url.end());  // the address is ASCII
    std::optional<WebViewRect> dips;
    if (bounds) {
      const RECT r{bounds->x, bounds->y, bounds->x + bounds->width, bounds->y + bounds->height};
      dips = physical_to_dips(*bounds, monitor_dpi(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST)));
    }
    end_profile_holder(profile_);
    std::wstring line = windows_command_line(exe_, browser_app_arguments(wurl, profile_, dips));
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
    start_watch();
    logger().info("[window] settings page opened in {}", exe_.filename().string());
    return {};
  }

  bool is_open() const override { return running_; }
  bool has_window() const override { return !windows().empty(); }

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
    end_watch();
    for (HWND w : windows()) ::PostMessageW(w, WM_CLOSE, 0, 0);
    stop_watch();
    running_ = false;
  }

  // As the window is, or was when last seen once it has gone: a window
  // closed by the user left where it was, not where it was first put.
  std::optional<WebViewRect> rect() const override { return seen().rect; }
  bool minimized() const override { return seen().minimized; }
  bool maximized() const override { return seen().maximized; }
  unsigned dpi() const override { return seen().dpi; }
  void watch(std::function<void(PageWindowChange)> changed) override { changed_ = std::move(changed); }

  // From a hook or the check timer.
  void on_event(DWORD event, HWND hwnd) {
    if (event != EVENT_SYSTEM_FOREGROUND) {
      DWORD pid = 0;
      ::GetWindowThreadProcessId(hwnd, &pid);
      if (pid != pid_) return;
    }
    check();
    if (event == EVENT_SYSTEM_MOVESIZEEND && changed_) changed_(PageWindowChange::MoveSizeEnded);
  }
  UINT_PTR timer() const noexcept { return timer_; }
  bool owns_hook(HWINEVENTHOOK h) const noexcept {
    return std::find(hooks_.begin(), hooks_.end(), h) != hooks_.end();
  }

  // Compares the window with the last look and tells what changed; a look
  // that finds no window (gone, or not there yet) changes nothing.
  void check() {
    const PageWindowLook now = look();
    if (!now.rect) return;
    last_seen_ = now;
    const auto changes = page_window_changes(last_, now);
    last_ = now;
    for (auto c : changes) {
      if (!changed_ || timer_ == 0) return;  // ended by an earlier change
      changed_(c);
    }
  }

 private:
  // The hooks report at once where the system sends them; the timer is the
  // light check that serves where it does not (Wine delivers none of them
  // for another process's window).
  void start_watch() {
    end_watch();
    main_ = nullptr;
    const DWORD flags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
    using Range = std::tuple<DWORD, DWORD, DWORD>;  // first event, last event, process
    for (auto [from, to, pid] : {Range{EVENT_SYSTEM_MOVESIZESTART, EVENT_SYSTEM_MOVESIZEEND, pid_},
                                 Range{EVENT_SYSTEM_MINIMIZESTART, EVENT_SYSTEM_MINIMIZEEND, pid_},
                                 Range{EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, pid_},
                                 // losing the front is another process's event
                                 Range{EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, 0}}) {
      if (HWINEVENTHOOK h = ::SetWinEventHook(from, to, nullptr, on_win_event, pid, 0, flags)) hooks_.push_back(h);
    }
    timer_ = ::SetTimer(nullptr, 0, kCheckPeriodMs, on_watch_timer);
    watched().push_back(this);
  }
  void end_watch() {
    for (HWINEVENTHOOK h : hooks_) ::UnhookWinEvent(h);
    hooks_.clear();
    if (timer_) ::KillTimer(nullptr, timer_);
    timer_ = 0;
    std::erase(watched(), this);
  }

  HWND main_window() const {
    if (main_ && ::IsWindow(main_)) return main_;
    main_ = nullptr;
    auto all = windows();
    for (HWND w : all) {
      if (::IsWindowVisible(w)) return main_ = w;
    }
    return all.empty() ? nullptr : all.front();
  }

  PageWindowLook seen() const {
    PageWindowLook l = look();
    if (!l.rect) return last_seen_;
    last_seen_ = l;
    return l;
  }

  PageWindowLook look() const {
    PageWindowLook l;
    HWND w = main_window();
    if (!w) return l;
    RECT r{};
    if (::GetWindowRect(w, &r)) l.rect = WebViewRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
    l.minimized = ::IsIconic(w) != FALSE;
    l.maximized = ::IsZoomed(w) != FALSE;
    DWORD front = 0;
    if (HWND f = ::GetForegroundWindow()) ::GetWindowThreadProcessId(f, &front);
    l.foreground = front == pid_;
    l.dpi = monitor_dpi(::MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST));
    return l;
  }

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
  // Watching, on the UI thread.
  static constexpr UINT kCheckPeriodMs = 250;
  std::function<void(PageWindowChange)> changed_;
  std::vector<HWINEVENTHOOK> hooks_;
  UINT_PTR timer_ = 0;
  PageWindowLook last_;  // as the last check saw it
  // The window as last seen by anyone, kept once it has gone (and across a
  // relaunch until the new window shows).
  mutable PageWindowLook last_seen_;
  mutable HWND main_ = nullptr;
};

void CALLBACK on_win_event(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG object, LONG, DWORD, DWORD) {
  if (object != OBJID_WINDOW || !hwnd) return;
  const auto list = watched();  // a change may end a watch
  for (AppWindow* w : list) {
    const bool still = std::find(watched().begin(), watched().end(), w) != watched().end();
    if (still && w->owns_hook(hook)) w->on_event(event, hwnd);
  }
}

void CALLBACK on_watch_timer(HWND, UINT, UINT_PTR id, DWORD) {
  const auto list = watched();
  for (AppWindow* w : list) {
    const bool still = std::find(watched().begin(), watched().end(), w) != watched().end();
    if (still && w->timer() == id) w->check();
  }
}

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
  bool tracked() const override { return false; }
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
