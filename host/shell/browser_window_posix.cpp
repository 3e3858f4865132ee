#include "host/shell/browser_window.hpp"

namespace slatewing::host {

// Natively the page's browser is the test's own.
PageWindowFactory system_page_windows() {
  return [](const WebViewOptions&, PageWindowEnded) -> std::unique_ptr<PageWindow> { return nullptr; };
}

}  // namespace slatewing::host
