#pragma once
// Pen injector: turns the tablet's pencil samples into Windows pen input.
//
// Each PencilEvent is mapped through the session's viewport onto the target
// monitor, its pressure shaped by the session's curve, its angles turned into
// Windows tilt and rotation, its position smoothed while the pencil touches,
// and injected as one frame into a synthetic pen device (created on the first
// frame). Contacts begun with tool type 3 drive the mouse instead: absolute
// cursor moves and the left button. A left-button up that Windows refused is
// owed and retried until it goes through.
//
// Threading: a PenInjector is a plain value with no lock of its own. The
// session keeps one per session behind its pen mutex and calls every member
// with that mutex held, from any of the worker runtime's threads; the backend
// is called inline, so the frames of one contact stay in order. The work per
// sample is a few hundred nanoseconds and allocates nothing (the device is
// created once), so samples are handled inline as they arrive.
//
// Failures are never returned: a frame Windows refuses is dropped and logged
// (target slatewing_orlen::pen_injector::win32_backend), each kind of failure
// at most once per second so a missing device cannot log every sample.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "host/input/win32_error.hpp"
#include "protocol/core.hpp"
#include "protocol/hover_guard.hpp"
#include "protocol/messages.hpp"

namespace slatewing::host {

enum class PenPhase : std::uint8_t { Down, Drag, Up, Hover, Leave };

// "Down", "Drag", "Up", "Hover", "Leave".
std::string_view pen_phase_name(PenPhase phase) noexcept;

// The POINTER_FLAG_* bits a frame of `phase` carries (Down 0x12006, Drag
// 0x22006, Up 0x42002, Hover 0x22002, Leave 0x20000).
std::uint32_t pen_pointer_flags(PenPhase phase) noexcept;

struct PixelPoint {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// One pen frame, ready for InjectSyntheticPointerInput: a PT_PEN pointer
// with id 0 at a virtual-desktop pixel, pressure, rotation and both tilts
// always present (PEN_MASK 0xF).
struct PenFrame {
  PenPhase phase = PenPhase::Hover;
  std::uint32_t pointer_flags = 0;
  PixelPoint position;
  std::uint32_t pressure = 0;  // 0..1024
  std::uint32_t rotation = 0;  // degrees 0..359
  std::int32_t tilt_x = 0;     // degrees -90..90
  std::int32_t tilt_y = 0;
  bool eraser = false;         // PEN_FLAG_ERASER
  friend bool operator==(const PenFrame&, const PenFrame&) = default;
};

// A monitor's rectangle in virtual-desktop pixels, right and bottom exclusive.
struct MonitorArea {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The virtual desktop as GetSystemMetrics reports it.
struct VirtualScreen {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const VirtualScreen&, const VirtualScreen&) = default;
};

// One mouse INPUT. An absolute move carries dx, dy in 0..65535 across the
// virtual desktop (MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK).
struct MouseInput {
  enum class Action : std::uint8_t { AbsoluteMove, LeftDown, LeftUp };
  Action action = Action::AbsoluteMove;
  std::int32_t dx = 0, dy = 0;
  friend bool operator==(const MouseInput&, const MouseInput&) = default;
};

// A synthetic pointer device handle, opaque to everything but its backend.
enum class PenDevice : std::uintptr_t {};

// The Windows calls of the pen, one each. Shared by every session and called
// from the worker's threads (one injector at a time); it must outlive every
// injector that uses it.
class PenBackend {
 public:
  virtual ~PenBackend() = default;
  // CreateSyntheticPointerDevice(PT_PEN, 1, POINTER_FEEDBACK_NONE). Where
  // the system has no such function, fails as a create does.
  virtual Result<PenDevice, Win32Error> create_pen_device() = 0;
  // InjectSyntheticPointerInput of this one frame; a failure carries the last
  // error, which may be 0.
  virtual Status<Win32Error> inject_pen_frame(PenDevice device, const PenFrame& frame) = 0;
  virtual void destroy_pen_device(PenDevice device) = 0;
  // SendInput of one INPUT; fails when Windows inserted nothing.
  virtual Status<Win32Error> send_mouse(const MouseInput& input) = 0;
  // SetCursorPos; a failure is of no use to the caller.
  virtual void set_cursor_pos(PixelPoint position) = 0;
  // SM_XVIRTUALSCREEN, SM_YVIRTUALSCREEN, SM_CXVIRTUALSCREEN, SM_CYVIRTUALSCREEN, read now.
  virtual VirtualScreen virtual_screen() = 0;
};

#ifdef _WIN32
// The real backend: user32's synthetic pointer functions bound at run time
// (absent before Windows 10 1809 and under Wine), SendInput, SetCursorPos and
// GetSystemMetrics. One per process, stateless after binding.
PenBackend& win32_pen_backend();
#endif

// What a sample did to the telemetry: rotation in degrees before rounding,
// the input pressure clamped to 0..1 and the curve's output.
struct PenSampleReport {
  double roll_degrees = 0;
  float pressure = 0;
  float mapped_pressure = 0;
};

// Monotonic time for the log throttle; the default reads std::chrono::steady_clock.
using PenClock = std::function<std::chrono::steady_clock::time_point()>;

class PenInjector {
 public:
  // Maps onto `display` with the full viewport; a display rejected by
  // validate_pen_mapping is replaced by 1920 x 1080 at (0, 0). Pressure curve
  // preset 2, smoothing off, no device, no virtual-screen clamp yet.
  PenInjector(PenBackend& backend, const protocol::MonitorRect& display, PenClock clock = {});
  // Lifts an open contact, pays an owed left-up and destroys the device.
  ~PenInjector();
  PenInjector(const PenInjector&) = delete;
  PenInjector& operator=(const PenInjector&) = delete;

  // A new target monitor (its viewport normalised with minimum size 0). A
  // mapping that validate_pen_mapping rejects leaves the old one in place.
  // Either way the virtual screen is read again and, when both sizes are
  // positive, every pixel is clamped to it.
  void update_mapping(const MonitorArea& monitor, protocol::Viewport viewport);
  // A new viewport on the same monitor, as above; the virtual screen is not re-read.
  void set_viewport(protocol::Viewport viewport);
  protocol::Viewport viewport() const noexcept { return mapping_.viewport(); }

  // From the settings (protocol::build_pressure_curve of the preset's points
  // or of the custom points) and strokeSmoothing (0..1, non-finite 0).
  void set_pressure_curve(protocol::PressureCurve curve);
  void set_smoothing(double strength) noexcept;

  // One sample: event types 0 contact begins, 1 move, 2 and 6 contact ends,
  // 3 and 4 hover, 5 hover leaves; other values only pay an owed left-up.
  PenSampleReport handle_sample(const protocol::PencilEvent& event);

  // Lifts an open contact (pen Up, or left-button up for a mouse contact)
  // and retries an owed left-up. The session calls it on stop, lock, a
  // display change, a mode switch and when the foreground application goes.
  void release_contact();
  // Forgets the stroke the hover guard remembers (a new target, session end).
  void clear_hover_guard() noexcept { guard_.clear(); }
  // Destroys the synthetic device if one is held; the next pen frame creates
  // a fresh one.
  void destroy_device();

 private:
  struct Tilt {
    std::int32_t x = 0, y = 0;
  };
  class LogThrottle {
   public:
    bool allow(std::chrono::steady_clock::time_point now) noexcept;

   private:
    std::optional<std::chrono::steady_clock::time_point> last_;
  };

  PixelPoint to_pixel(protocol::Point p) const noexcept;
  void inject(PenPhase phase, PixelPoint at, float pressure, Tilt tilt, std::uint32_t rotation, bool eraser);
  void move_cursor(PixelPoint at);
  bool mouse_left_down(PixelPoint at);
  bool mouse_left_up(PixelPoint at);
  void pay_owed_left_up();
  void clear_contact() noexcept;
  std::chrono::steady_clock::time_point now() const;

  PenBackend& backend_;
  PenClock clock_;
  protocol::PenMapping mapping_;
  protocol::PressureCurve curve_;
  protocol::StrokeSmoother smoother_;
  protocol::HoverGuard guard_;
  std::optional<PenDevice> device_;
  std::optional<VirtualScreen> virtual_screen_;
  std::optional<PixelPoint> last_position_;
  std::optional<PixelPoint> owed_left_up_;
  bool contact_ = false;
  bool mouse_mode_ = false;
  bool eraser_ = false;
  LogThrottle create_failures_, inject_failures_, left_down_failures_, left_up_failures_;
};

}  // namespace slatewing::host
