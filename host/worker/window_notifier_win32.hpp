#pragma once
// The window side of the worker's notifications on Windows: PostMessageW of
// WM_APP+1 (wParam 0, lParam 0) to the host window. A failed post (the
// window is already gone) is ignored; the entries stay queued. The window
// handle travels as void* so no worker header needs windows.h.

#include <memory>

#include "host/worker/worker.hpp"

#include "base/window_messages.hpp"

namespace slatewing::host {

// `window` is the host window's HWND.
std::shared_ptr<WindowNotifier> make_post_message_notifier(void* window);

}  // namespace slatewing::host
