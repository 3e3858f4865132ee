// The concrete backends every session of the program runs over.

#include "base/clock.hpp"
#include "capture/windows_backend.hpp"
#include "host/app/session_binding.hpp"
#include "host/session/session.hpp"

namespace slatewing::host {

std::shared_ptr<WorkerSessionPort> system_session_port() {
  // Process lifetime: no session outlives them.
  static SystemClock capture_clock;
  static const auto backend = capture::windows_backend(capture_clock);
  static const auto factory = pipeline_capture_factory(*backend);
  static const SessionPlatform platform = [] {
    SessionPlatform p;
    p.pen = &win32_pen_backend();
    p.keys = &win32_key_backend();
    p.windows = &win32_window_backend();
    p.displays = &system_display_port();
    p.capture = factory.get();
    p.names = &system_computer_names();
    p.make_clock = [] { return std::make_shared<SystemClock>(); };
    return p;
  }();
  return session_port(platform);
}

}  // namespace slatewing::host
