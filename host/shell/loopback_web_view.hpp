#pragma once
// The web view that runs here: the page served by the loopback web server
// (web_server.hpp) and shown in a page window (browser_window.hpp).
//
// Page messages arrive on the server's thread and reach the shell through
// UiThread::post, in order. Events go to every open event stream. Showing
// the view again after its window was closed, or when the page was opened in
// the default browser and no page is connected, opens the page again.

#include <memory>
#include <span>

#include "host/shell/browser_window.hpp"
#include "host/shell/interface_files.hpp"
#include "host/shell/web_view.hpp"

namespace slatewing::host {

// The page's own events beside the bridge's: the channel shim reloads the
// page on it (the host cannot reach into a browser's renderer).
inline constexpr std::string_view kReloadPageEvent = "reloadPage";

class LoopbackWebViewBackend final : public WebViewBackend {
 public:
  LoopbackWebViewBackend(std::span<const InterfaceFile> files, PageWindowFactory windows);
  Result<std::unique_ptr<WebView>, std::string> create(const WebViewOptions& options, WebViewEvents& events,
                                                      UiThread& ui) override;

 private:
  std::span<const InterfaceFile> files_;
  PageWindowFactory windows_;
};

}  // namespace slatewing::host
