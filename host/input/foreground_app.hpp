#pragma once
// Foreground application: which application has the keyboard focus, under
// the identifier the tablet's shortcut profiles use (their bundleIDPatterns)
// and a display name; which applications have windows open (the page's
// application picker); and the file dialog that picks one by hand.
//
// The identity of an executable comes from its file name alone: a table of
// known applications, else the lower-case file name. The host's own
// executables have no identity, so the host in front reads as no
// application and the host is never listed.
//
// Threading: no state is kept between calls; every function may run on any
// thread. The session and the standby probe call foreground_app on the
// worker's threads; the bridge calls running_apps and pick_app on the window
// thread. Nothing here logs: every Windows failure is an absent result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/pencil_match.hpp"

namespace slatewing::host {

struct ForegroundApp {
  std::string exe;           // image file name as spelled in its path, trimmed
  std::string bundle_id;     // reverse-domain id when known, else the lower-case file name
  std::string display_name;  // "Adobe Photoshop"; unknown ones: the lower-case name without ".exe"
  std::optional<std::string> title;  // the window's text, trimmed; absent when empty
  std::uint32_t pid = 0;
  friend bool operator==(const ForegroundApp&, const ForegroundApp&) = default;
};

// What the session uses when no application is known: empty exe and bundle
// id, display name "General", no title, pid 0. No scenario or profile matches it.
ForegroundApp general_app();

// The application as pencil scenario matching sees it (an empty exe is none).
protocol::PencilAppContext pencil_app_context(const ForegroundApp& app);

struct AppIdentity {
  std::string bundle_id;
  std::string display_name;
  friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

struct RunningApp {
  std::string name;  // app_display_name of the image path and the window title
  std::string exe;   // image file name as found, trimmed
  friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

struct PickedApp {
  std::string name;
  std::string exe;  // the chosen file name, trimmed
  friend bool operator==(const PickedApp&, const PickedApp&) = default;
};

// The text after the last '\' or '/' (all of it when neither occurs), trimmed.
std::string_view exe_file_name(std::string_view path) noexcept;

// The file name the program is built under: "slatewing-orlen.exe".
std::string_view program_file_name() noexcept;

// The program's file name and "slatewing orlen.exe" (lower-case file names).
bool is_own_exe(std::string_view lower_file_name) noexcept;

// The identity of a path's executable; absent for an empty file name and
// for the host's own executables.
std::optional<AppIdentity> app_identity(std::string_view path);

// The name to show for an executable: the known application's name when it
// says more than the file name (photoshop.exe: "Adobe Photoshop"), else the
// file name without its extension as spelled (Krita.exe: "Krita"), else the
// fallback title, else the file name.
std::string app_display_name(std::string_view path, std::optional<std::string_view> fallback_title);

// A file the user picked: only a file name ending ".exe" in any letter case.
std::optional<PickedApp> picked_app_from_path(std::string_view path);

// What Windows says about windows and processes.
struct WindowFacts {
  std::uint32_t pid = 0;
  bool visible = false;
  bool owned = false;        // GetWindow(GW_OWNER) gives a window
  bool tool_window = false;  // WS_EX_TOOLWINDOW
  std::int32_t title_length = 0;     // GetWindowTextLengthW
  std::optional<std::string> title;  // at most 511 characters in front, 256 when listing
};

// The Windows calls of the lookup. Stateless; callable from any thread.
class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual std::uint32_t own_process_id() = 0;
  // Whether the host started the process for a window of its own (the
  // settings page's browser); such windows count as the host's.
  virtual bool started_by_host(std::uint32_t pid) = 0;
  // GetForegroundWindow, its process and its text; absent without a window.
  virtual std::optional<WindowFacts> foreground_window() = 0;
  // EnumWindows over the top-level windows, in its order. Titles are read
  // only for visible, unowned, titled windows that are not tool windows.
  virtual std::vector<WindowFacts> top_level_windows() = 0;
  // QueryFullProcessImageNameW of the process (at most 1024 UTF-16 units);
  // absent when the process cannot be opened or queried.
  virtual std::optional<std::string> process_image_path(std::uint32_t pid) = 0;
};

#ifdef _WIN32
WindowBackend& win32_window_backend();
#endif

// The application in front; absent with no foreground window, a process id
// of 0, the host's own or one the host started, an image path that cannot be read, or the host's
// own executable.
std::optional<ForegroundApp> foreground_app(WindowBackend& backend);

// The applications with a visible, unowned, titled top-level window that is
// not a tool window, one entry per executable (its first window in
// enumeration order), without the host (and the processes it started) and the system's text-input and
// application-frame hosts; sorted by lower-cased name.
std::vector<RunningApp> running_apps(WindowBackend& backend);

#ifdef _WIN32
struct PickResult {
  enum class Outcome : std::uint8_t { Cancelled, Unusable, Picked };
  Outcome outcome = Outcome::Cancelled;
  std::optional<PickedApp> app;  // when Picked
};

// The modal "Applications (*.exe)" file-open dialog owned by `owner_window`
// (an HWND). Cancelled also when the dialog cannot be created or shown;
// Unusable when the choice has no file-system path or is not an .exe. Runs on
// the window thread, which has COM initialised, and blocks it until closed.
PickResult pick_app(void* owner_window);
#endif

}  // namespace slatewing::host
