#pragma once
// The window the user sees the page in when the page runs in a browser: an
// installed Chromium-based browser (Edge, Chrome, Brave, Chromium) started
// as an app window (--app=URL) on a profile folder of its own inside the
// data folder, else the default browser through ShellExecuteW.
//
// SLATEWING_ORLEN_BROWSER names the browser executable to use instead of the
// search (it gets the same arguments); the value "none" opens no window at
// all, for runs under test that need none. The page's address carries the
// run's token and is never logged.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "host/shell/web_view.hpp"

namespace slatewing::host {

class PageWindow {
 public:
  virtual ~PageWindow() = default;
  // Opens a window on `url`.
  virtual Status<std::string> open(const std::string& url, const std::optional<WebViewRect>& bounds) = 0;
  // Whether a window this object started is still there (false when it
  // cannot know, as with the default browser).
  virtual bool is_open() const = 0;
  // Whether this object follows the window it opens (false for the default
  // browser, whose window is not the program's to find).
  virtual bool tracked() const { return true; }
  // Whether a window of it is there now: a browser can outlive its windows.
  virtual bool has_window() const { return is_open(); }
  virtual void set_visible(bool visible) = 0;
  virtual void bring_to_front() = 0;
  virtual void set_bounds(const WebViewRect& bounds) = 0;
  // Closes the window; the closed callback does not run for it.
  virtual void close() = 0;

  // The window as it is now, read from the system; once it has gone, as it
  // was when last seen.
  virtual std::optional<WebViewRect> rect() const { return std::nullopt; }
  virtual bool minimized() const { return false; }
  virtual bool maximized() const { return false; }
  virtual unsigned dpi() const { return 96; }
  // From now on `changed` hears what the window does, on the UI thread.
  virtual void watch(std::function<void(PageWindowChange)> changed) { (void)changed; }
};

// How a page window ended on its own: closed (the browser exited with 0) or
// crashed. Called on any thread.
using PageWindowEnded = std::function<void(bool crashed)>;

// Builds the page's window for a web view (nullptr: no window; someone else
// opens the page).
using PageWindowFactory =
    std::function<std::unique_ptr<PageWindow>(const WebViewOptions& options, PageWindowEnded ended)>;

// ---- portable parts --------------------------------------------------------

// One look at the page's window; two looks in a row give what changed.
struct PageWindowLook {
  std::optional<WebViewRect> rect;
  bool minimized = false;
  bool maximized = false;
  bool foreground = false;
  unsigned dpi = 96;
  bool operator==(const PageWindowLook&) const = default;
};
// In the order the host window's own messages would have come: DPI, the
// state (minimise, restore, maximise), the rectangle, then activation. A
// look that found no window (gone, or not there yet) tells nothing.
std::vector<PageWindowChange> page_window_changes(const PageWindowLook& before, const PageWindowLook& after);

// Chromium reads --window-position and --window-size in device-independent
// pixels: the physical rectangle over the scale of the monitor it is on.
WebViewRect physical_to_dips(const WebViewRect& physical, unsigned dpi);

// What SLATEWING_ORLEN_BROWSER asks for.
struct BrowserChoice {
  enum Kind : std::uint8_t { Search, NoWindow, Executable } kind = Search;
  std::filesystem::path executable;
};
BrowserChoice browser_choice(const std::optional<std::string>& variable);

// Executable names of Chromium-based browsers, in order of preference.
std::vector<std::wstring> browser_executable_names();

// The arguments of an app window on `url` with its own profile; `bounds`
// in device-independent pixels.
std::vector<std::wstring> browser_app_arguments(const std::wstring& url, const std::filesystem::path& profile,
                                                const std::optional<WebViewRect>& bounds);

// One argument quoted so that CommandLineToArgvW reads it back unchanged.
std::wstring quote_windows_argument(const std::wstring& arg);
// The whole command line: the quoted executable, then each quoted argument.
std::wstring windows_command_line(const std::filesystem::path& exe, const std::vector<std::wstring>& args);

// The real one for this platform (Windows: the browser as above; elsewhere
// no window).
PageWindowFactory system_page_windows();

}  // namespace slatewing::host
