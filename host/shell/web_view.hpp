#pragma once
// The web view: where the shell shows the settings page and how page and host
// talk. The shell only ever sees this interface; a backend decides how the
// page is shown (the loopback backend: the host serves the page on 127.0.0.1
// and a browser app window shows it).
//
// Threading: every WebView member is called on the UI thread (the thread of
// the host window), and every WebViewEvents callback runs there too. A
// backend that learns something on another thread (a server thread, a
// process watcher) hands it over with UiThread::post; the shell runs posted
// tasks in its message loop, in order.
//
// Host to page is data only: an event name and a JSON payload. The page never
// evaluates a script the host built; what used to be host-built scripts (the
// custom title bar, a recorded chord) are events too (see below). A
// dev-preview instance's own script is a file the view serves beside the
// page, which the page loads on kDevPreviewScriptEvent.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "host/bridge/bridge_record.hpp"
#include "host/bridge/page_events.hpp"

namespace slatewing::host {

// Runs tasks on the UI thread. post may be called from any thread; tasks run
// in the order posted. Tasks posted after the shell stopped its loop are
// dropped (the shell closes the web view before that).
class UiThread {
 public:
  virtual ~UiThread() = default;
  virtual void post(std::function<void()> task) = 0;
};

// Why a process behind the page went away. The numbers are WebView2's
// failure kinds, so an embedded backend passes its own through unchanged and
// the shell's crash rules (reload limiter, bounded re-initialisation) read
// the same for every backend.
enum class WebViewFailure : std::uint32_t {
  BrowserProcessExited = 0,       // the whole view is gone: re-create it
  RenderProcessExited = 1,        // the page is gone: reload it
  RenderProcessUnresponsive = 2,
  FrameRenderProcessExited = 3,
  Other = 4,                      // any other helper process
};

// Window rectangle in screen pixels (the loopback backend's window is a
// top-level window; an embedded backend reads it as client coordinates).
struct WebViewRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WebViewRect&) const = default;
};

// What the page's own window did, as its owner observed it: what the
// host window's WM_MOVE/WM_SIZE, WM_EXITSIZEMOVE, minimise and restore,
// WM_ACTIVATE and WM_DPICHANGED told the window logic.
enum class PageWindowChange : std::uint8_t {
  Moved,         // position or size
  MoveSizeEnded, // the user let go of the frame
  Minimized,
  Restored,      // from minimised
  Maximized,     // maximised or put back from it
  Activated,
  Deactivated,
  DpiChanged,
};

// What the web view tells the shell; every call runs on the UI thread.
class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  // The page posted a message: the JSON text of { action, payload }, as the
  // page sent it (the shell parses it; bad text is the shell's to drop).
  virtual void on_page_message(std::string_view json) = 0;
  // A process behind the page ended or hung.
  virtual void on_process_failed(WebViewFailure kind) = 0;
  // The user closed the window that shows the page (a browser app window
  // closed from its own frame). The shell treats it like closing the host
  // window: the program stays in the tray; show() opens the page again.
  virtual void on_page_window_closed() = 0;
  // The page's window changed (a backend whose page has a window of its
  // own and can watch it).
  virtual void on_page_window_changed(PageWindowChange) {}
};

struct WebViewOptions {
  // The folder the interface files come from when they are not the embedded
  // table (ui_source's answer); empty: serve the embedded files.
  std::filesystem::path interface_folder;
  // The browser profile for this program: WebView2's user-data folder, or
  // the app window's own --user-data-dir. The shell creates it.
  std::filesystem::path profile_folder;
  // The host window (HWND) an embedded view lives in; unused by the
  // loopback backend, whose page has its own window.
  void* parent_window = nullptr;
  // Caption colour as 0x00BBGGRR, painted before the page draws.
  std::uint32_t background_color = 0;
  // Where the page's window first appears (none: the browser's choice).
  std::optional<WebViewRect> bounds;
  // Shown from the start; false for a start in the tray (--minimized).
  bool visible = true;
  // A dev-preview instance's script, offered to the page (none elsewhere).
  std::optional<std::string> dev_preview_script;
};

class WebView {
 public:
  virtual ~WebView() = default;  // closes, like close()

  // Loads (or loads again) the interface's index.html. For the loopback
  // backend this opens the page's window when none is open.
  virtual Status<std::string> navigate() = 0;
  // The page's address (empty while there is none). The loopback backend's
  // carries the run's token: hand it to the page's window, never to a log.
  virtual std::string page_url() const = 0;
  // Sends one event to the page (window.__slatewingReceive(name, payload)
  // on the page's side). While a page is loading (no page connected, or a
  // new one that has not reported ready) events are held, in order, and
  // delivered just before its ready reaches the shell.
  virtual void post_to_page(const PageEvent& event) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void bring_to_front() = 0;
  virtual void set_bounds(const WebViewRect& bounds) = 0;
  virtual void set_background_color(std::uint32_t colorref) = 0;
  // Reloads the page (after a renderer crash).
  virtual void reload() = 0;
  // Closes the page's window and stops serving; no callback runs after it.
  virtual void close() = 0;
  // True when the page's window has a frame of its own (a browser window):
  // the shell then leaves the page's custom title bar off, since the page's
  // caption buttons would act on the hidden host window.
  virtual bool has_own_frame() const { return false; }
  // The page's window as it is now (a backend without a window of its own
  // answers nothing, and false).
  virtual std::optional<WebViewRect> window_rect() const { return std::nullopt; }
  virtual bool window_minimized() const { return false; }
  virtual bool window_maximized() const { return false; }
  virtual unsigned window_dpi() const { return 96; }
};

// Creates web views. create() starts one: Ok means the view exists and
// navigate() may be called; a backend that finishes creation later reports
// a failure through on_process_failed(BrowserProcessExited).
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  virtual Result<std::unique_ptr<WebView>, std::string> create(const WebViewOptions& options, WebViewEvents& events,
                                                              UiThread& ui) = 0;
};

// ---- the host-built scripts, as events -----------------------------------

// The dev-preview step: the page's channel shim calls
// window.__devPreviewNext() when the page defines it.
inline constexpr std::string_view kDevPreviewNextEvent = "devPreviewNext";
// Runs the dev-preview instance's script in the page; the shim loads the
// script the view serves beside the page.
inline constexpr std::string_view kDevPreviewScriptEvent = "runDevPreviewScript";

// The page's custom title bar: { maximized }. The page's channel shim calls
// window.__enableWinCustomTitlebar(payload) for it.
inline constexpr std::string_view kCustomTitlebarEvent = "enableWinCustomTitlebar";
PageEvent custom_titlebar_event(bool maximized);

// A key chord recorded for the page's editor: { keyCode, modifiers, owner }
// with owner "pencil" or "quickKey". The shim hands it to the page's
// recording callback, or else as a "pencilKey" / "quickKey" event, as the
// recorded-chord script did. None while nobody records, or past key code
// 127 or modifiers 15.
inline constexpr std::string_view kRecordedChordEvent = "recordedChord";
std::optional<PageEvent> recorded_chord_event(const BridgeRecord& record, std::uint16_t key_code,
                                              std::uint32_t modifiers);

}  // namespace slatewing::host
