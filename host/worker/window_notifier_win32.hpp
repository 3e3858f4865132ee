#pragma once
// The window side of the worker's notifications on Windows: PostMessageW of
// WM_APP+1 (wParam 0, lParam 0) to the host window. A failed post (the
// window is already gone) is ignored; the entries stay queued.

#include <windows.h>

#include <memory>

#include "host/worker/worker.hpp"

namespace slatewing::host {

inline constexpr UINT kWorkerRefreshMessage = WM_APP + 1;

std::shared_ptr<WindowNotifier> make_post_message_notifier(HWND window);

}  // namespace slatewing::host
