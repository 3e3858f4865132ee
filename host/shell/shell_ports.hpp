#pragma once
// What the window logic needs of the world around it, as small interfaces:
// the hidden host window (timers, posting to itself), the page's window (the
// web view), the device link worker and the tray. The Windows build binds
// them to the real things; tests bind them to stand-ins.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/window_messages.hpp"
#include "host/bridge/dispatch.hpp"
#include "host/settings/settings_file.hpp"
#include "host/shell/tray_menu.hpp"
#include "host/worker/worker_commands.hpp"
#include "host/worker/worker_records.hpp"

namespace slatewing::host {

// Window timers.
namespace timer_id {
inline constexpr unsigned kTelemetry = 2;
inline constexpr unsigned kReveal = 3;
inline constexpr unsigned kUpdateCheck = 4;
inline constexpr unsigned kBoundsSave = 5;
inline constexpr unsigned kPageRetry = 6;
inline constexpr unsigned kDelayedSnapshot = 7;
}  // namespace timer_id

class HostWindowPort {
 public:
  virtual ~HostWindowPort() = default;
  virtual void set_timer(unsigned id, std::chrono::milliseconds period) = 0;
  virtual void kill_timer(unsigned id) = 0;
  virtual void post(unsigned message) = 0;
  // DestroyWindow, then PostQuitMessage(0).
  virtual void destroy() = 0;
};

// The window the user sees: the page in its web view.
class PagePort {
 public:
  virtual ~PagePort() = default;
  virtual void deliver(const PageEvent& event) = 0;
  // Page suspended (hidden) or running.
  virtual void set_active(bool active) = 0;
  virtual void show_front() = 0;  // show, restore when minimised, activate
  virtual void hide() = 0;
  virtual bool visible() const = 0;
  virtual bool minimized() const = 0;
  virtual bool maximized() const = 0;
  // A window with its own frame needs no title bar drawn by the page.
  virtual bool has_own_frame() const { return false; }
  virtual std::optional<WindowBounds> bounds() const = 0;
  virtual void move(const WindowBounds& bounds) = 0;
  virtual void control(const WindowCommand& command) = 0;
  virtual void set_backdrop(std::uint32_t theme_word) = 0;
  virtual void close() = 0;
  // The page loads again in the window it has (after its renderer ended).
  virtual void reload() = 0;
  // The process behind the page ended and a relaunch is scheduled: until
  // relaunch(), a show only marks the page to be shown then, and nothing
  // else starts it.
  virtual void await_relaunch() = 0;
  // The page's window opens again (after the process behind it ended), if
  // it is to be shown.
  virtual void relaunch() = 0;
};

class WorkerPort {
 public:
  virtual ~WorkerPort() = default;
  // Never blocks; dropped once the worker has ended.
  virtual void send(WorkerCommand command) = 0;
  virtual DevicePresence presence() = 0;
  virtual std::vector<UiEvent> take_events() = 0;
  virtual TelemetryValues telemetry() = 0;
  // Shutdown command, then at most a bounded wait for the worker to end.
  virtual void shutdown() = 0;
};

class TrayPort {
 public:
  virtual ~TrayPort() = default;
  virtual std::vector<TrayAction> drain() = 0;
  virtual void apply(const TrayStatusChange& change) = 0;
  virtual void reload_icon(unsigned dpi) = 0;
};

}  // namespace slatewing::host
