#pragma once
// The host window's own messages (WM_APP + n, wParam and lParam 0): posted
// from the worker, the session and the bridge, handled by the shell's window.
// Plain numbers, so that no poster needs windows.h to name them.

namespace slatewing::host {

inline constexpr unsigned kAppMessage = 0x8000;  // WM_APP
inline constexpr unsigned kRefreshMessage = kAppMessage + 1;      // worker or session: status, presence or events
inline constexpr unsigned kWakeMessage = kAppMessage + 2;         // second instance
inline constexpr unsigned kShutdownMessage = kAppMessage + 3;     // the tray's Quit
inline constexpr unsigned kUpdateMessage = kAppMessage + 4;       // update mailbox has results
inline constexpr unsigned kTrayMessage = kAppMessage + 5;         // tray actions queued
inline constexpr unsigned kDriverStatusMessage = kAppMessage + 6; // driver probe answered
inline constexpr unsigned kUiTaskMessage = kAppMessage + 7;       // main-thread tasks queued
inline constexpr unsigned kDevPreviewStepMessage = kAppMessage + 10;

}  // namespace slatewing::host
