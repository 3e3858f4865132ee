#pragma once
// The web view that runs here: the page served by the loopback web server
// (web_server.hpp) and shown in a page window (browser_window.hpp).
//
// Page messages arrive on the server's thread and reach the shell through
// UiThread::post, in order. Events go to every open event stream. Showing
// the view again after its window was closed, or when the page was opened in
// the default browser and no page is connected, opens the page again.
//
// Each window the view opens gets an address of its own (a "launch"
// parameter), which its page passes on to its event stream: only the page in
// that window counts as the view's page, so another tab of the same page
// neither stands in for a closed window nor keeps events from being held for
// the page that is loading. When that page's event stream ends while its
// window and browser stay, and no page of that window is back within
// kPageLostAfter (a reload by the user is back well within it), its renderer
// is taken to have ended: the shell hears RenderProcessExited, and a reload
// then opens the window again where it is, since nothing in a dead page can
// reload it.

#include <chrono>
#include <memory>
#include <span>

#include "base/clock.hpp"
#include "host/shell/browser_window.hpp"
#include "host/shell/interface_files.hpp"
#include "host/shell/web_view.hpp"

namespace slatewing::host {

// The page's own events beside the bridge's: the channel shim reloads the
// page on it (the host cannot reach into a browser's renderer).
inline constexpr std::string_view kReloadPageEvent = "reloadPage";

inline constexpr std::chrono::milliseconds kPageLostAfter{3000};

class LoopbackWebViewBackend final : public WebViewBackend {
 public:
  // `timers` measures kPageLostAfter; it must outlive the views and the
  // UiThread they post to. Without it a page that went away is never taken
  // for a dead renderer.
  LoopbackWebViewBackend(std::span<const InterfaceFile> files, PageWindowFactory windows,
                         TimerClock* timers = nullptr);
  Result<std::unique_ptr<WebView>, std::string> create(const WebViewOptions& options, WebViewEvents& events,
                                                      UiThread& ui) override;

 private:
  std::span<const InterfaceFile> files_;
  PageWindowFactory windows_;
  TimerClock* timers_;
};

}  // namespace slatewing::host
