/*
 * Turns pencil samples into synthetic pen frames or, for the mouse tool, into cursor moves and a
 * left button press. Each sample is mapped to the desktop, its pressure, tilt and rotation are
 * derived, and its event type then opens, continues or closes a contact. Pen strokes pass through
 * a smoother, while hover events pass through a guard that is fed the points of the strokes. The
 * pen device is created when a frame needs it, and dropped after certain failures and before a
 * mouse press. A left button-up that was refused is remembered and tried again later.
 */
#include "host/input/pen_injector.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/log.hpp"

namespace slatewing::host {

namespace {

using protocol::Point;

const log::Logger& logger() {
  static const log::Logger l("slatewing_orlen::pen_injector::win32_backend");
  return l;
}

constexpr std::uint32_t kPointerFlagInRange = 0x2;
constexpr std::uint32_t kPointerFlagInContact = 0x4;
constexpr std::uint32_t kPointerFlagPrimary = 0x2000;
constexpr std::uint32_t kPointerFlagDown = 0x10000;
constexpr std::uint32_t kPointerFlagUpdate = 0x20000;
constexpr std::uint32_t kPointerFlagUp = 0x40000;

constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidParameter = 87;

constexpr protocol::MonitorRect kFallbackDisplay{0, 0, 1920, 1080};

// Half away from zero; non-finite reads 0. Beyond ±2^62 every value
// saturates to the i32 range anyway.
std::int64_t round_to_i64(double v) noexcept {
  if (!std::isfinite(v)) return 0;
  // Clamped before the cast, since converting an out-of-range double is undefined; the limit also
  // leaves room for callers to add or subtract a little.
  return static_cast<std::int64_t>(std::clamp(std::round(v), -0x1p62, 0x1p62));
}

std::int32_t saturate_i32(std::int64_t v) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

std::int32_t round_i32(double v) noexcept { return saturate_i32(round_to_i64(v)); }

// Tablet pressure 0..1 as the pen's 0..1024.
std::uint32_t pressure_value(float mapped) noexcept {
  // A NaN would pass through the clamp, so it is caught first. A pressure of 0.5 gives 512.
  if (!std::isfinite(mapped)) return 0;
  return static_cast<std::uint32_t>(std::roundf(std::clamp(mapped, 0.0f, 1.0f) * 1024.0f));
}

// The pencil's roll as 0 <= degrees < 360.
double roll_degrees(float roll) noexcept {
  if (!std::isfinite(roll)) return 0;
  // fmod keeps the sign of its input, so a quarter turn backwards gives -90 and becomes 270 below.
  double d = std::fmod(static_cast<double>(roll) * 180.0 / std::numbers::pi, 360.0);
  if (d < 0) d += 360;
  // Adding 360 to a tiny negative value can round to exactly 360, which is outside the range.
  if (d >= 360) d = 0;
  return d;
}

std::uint32_t rotation_value(double degrees) noexcept {
  const double r = std::clamp(std::round(degrees), 0.0, 4294967295.0);
  // Rounding can reach a full turn: 359.6 becomes 360 and wraps to 0.
  return static_cast<std::uint32_t>(r) % 360;
}

struct Span {
  std::int32_t origin = 0, size = 0;
};

// One axis of a desktop position as a pixel: rounded, kept on the monitor
// and, once the virtual desktop is known, on it.
std::int32_t pixel_axis(double v, double origin, double size, std::optional<Span> screen) noexcept {
  const std::int32_t first = round_i32(origin);
  // The last pixel lies one before the far edge: origin 1920 and size 1920 give 1920 to 3839.
  // Sizes of 1 or less leave only the first pixel.
  const std::int32_t last = size > 1 ? std::max(saturate_i32(round_to_i64(origin + size) - 1), first) : first;
  std::int32_t px = std::isfinite(v) ? std::clamp(round_i32(v), first, last) : first;
  if (screen) {
    const std::int32_t screen_last =
        screen->size < 2 ? screen->origin : saturate_i32(std::int64_t{screen->origin} + screen->size - 1);
    px = std::clamp(px, screen->origin, screen_last);
  }
  return px;
}

// One axis of an absolute move: the pixel's offset into the virtual desktop
// scaled to 0..65535. 64-bit, since offset × 65536 overflows 32 bits on
// desktops wider than 32767 pixels.
std::int32_t absolute_axis(std::int32_t p, std::int32_t origin, std::int32_t size) noexcept {
  // The size must be above 0, which the caller checks. The added 32768 is half a pixel and aims at
  // the pixel's centre: pixel 960 of 1920 gives 62947328 / 1920 = 32785.
  const std::int64_t offset = p < origin ? 0 : std::min<std::int64_t>(std::int64_t{p} - origin, size - 1);
  return static_cast<std::int32_t>(std::min<std::int64_t>((offset * 65536 + 32768) / size, 65535));
}

protocol::PenMapping initial_mapping(const protocol::MonitorRect& display) {
  if (auto m = protocol::validate_pen_mapping(display)) return *m;
  // The result is used directly, so the fallback display must remain a rectangle that passes
  // validation.
  return *protocol::validate_pen_mapping(kFallbackDisplay);
}

}  // namespace

std::string_view pen_phase_name(PenPhase phase) noexcept {
  switch (phase) {
    case PenPhase::Down: return "Down";
    case PenPhase::Drag: return "Drag";
    case PenPhase::Up: return "Up";
    case PenPhase::Hover: return "Hover";
    case PenPhase::Leave: return "Leave";
  }
  return "Unknown";
}

std::uint32_t pen_pointer_flags(PenPhase phase) noexcept {
  switch (phase) {
    case PenPhase::Down: return kPointerFlagDown | kPointerFlagPrimary | kPointerFlagInContact | kPointerFlagInRange;
    case PenPhase::Drag: return kPointerFlagUpdate | kPointerFlagPrimary | kPointerFlagInContact | kPointerFlagInRange;
    // Up ends the contact but stays in range, so the pen can go on hovering; only Leave drops the
    // in-range flag.
    case PenPhase::Up: return kPointerFlagUp | kPointerFlagPrimary | kPointerFlagInRange;
    case PenPhase::Hover: return kPointerFlagUpdate | kPointerFlagPrimary | kPointerFlagInRange;
    case PenPhase::Leave: return kPointerFlagUpdate;
  }
  return 0;
}

bool PenInjector::LogThrottle::allow(std::chrono::steady_clock::time_point now) noexcept {
  // A refused call does not move the stored time, so a failure that repeats constantly is still
  // logged about once a second.
  if (last_ && now - *last_ < std::chrono::seconds(1)) return false;
  last_ = now;
  return true;
}

// No device is created here. Until update_mapping has run, the virtual desktop is unknown and
// pixels are kept on the monitor only.
PenInjector::PenInjector(PenBackend& backend, const protocol::MonitorRect& display, PenClock clock)
    : backend_(backend),
      clock_(std::move(clock)),
      mapping_(initial_mapping(display)),
      curve_(protocol::build_pressure_curve(protocol::pressure_preset_points(2))) {}

PenInjector::~PenInjector() {
  // Must come before the device is destroyed; otherwise the closing Up frame would create a new
  // device.
  release_contact();
  destroy_device();
}

void PenInjector::update_mapping(const MonitorArea& monitor, protocol::Viewport viewport) {
  // Subtracted in 64 bits because the difference of two 32-bit edges can overflow; empty or
  // inverted areas become 1 pixel wide.
  const std::int32_t width = std::max<std::int32_t>(1, saturate_i32(std::int64_t{monitor.right} - monitor.left));
  const std::int32_t height = std::max<std::int32_t>(1, saturate_i32(std::int64_t{monitor.bottom} - monitor.top));
  const protocol::MonitorRect rect{static_cast<double>(monitor.left), static_cast<double>(monitor.top),
                                   static_cast<double>(width), static_cast<double>(height)};
  // A rectangle or viewport that fails validation leaves the previous mapping in force.
  if (auto m = protocol::validate_pen_mapping(rect, protocol::normalize_viewport(viewport, 0))) mapping_ = *m;
  const VirtualScreen vs = backend_.virtual_screen();
  // Cleared first, so a query without a usable size leaves the desktop unknown instead of keeping
  // old bounds.
  virtual_screen_.reset();
  if (vs.width > 0 && vs.height > 0) virtual_screen_ = vs;
}

void PenInjector::set_viewport(protocol::Viewport viewport) {
  if (auto m = protocol::validate_pen_mapping(mapping_.monitor(), protocol::normalize_viewport(viewport, 0)))
    mapping_ = *m;
}

void PenInjector::set_pressure_curve(protocol::PressureCurve curve) { curve_ = std::move(curve); }

void PenInjector::set_smoothing(double strength) noexcept { smoother_.set_amount(strength); }

// Returns the roll in degrees and the pressure before and after the curve, whether or not anything
// was injected.
PenSampleReport PenInjector::handle_sample(const protocol::PencilEvent& event) {
  pay_owed_left_up();

  const Point raw = protocol::map_point(mapping_, event.x, event.y);
  const auto pressure = static_cast<float>(protocol::clamp_unit(event.pressure));
  const auto mapped = static_cast<float>(protocol::evaluate_pressure_curve(curve_, pressure));
  Tilt tilt;
  if (std::isfinite(event.altitude) && std::isfinite(event.azimuth)) {
    // An upright pencil has a cosine near 0 and so no tilt; one lying flat reaches 90 degrees. An
    // altitude of 60 degrees with azimuth 0 gives k = 0.5 and a tilt of 45 in x, 0 in y.
    const double k = std::clamp(std::cos(static_cast<double>(event.altitude)), 0.0, 1.0);
    const double azimuth = event.azimuth;
    tilt.x = std::clamp(round_i32(std::cos(azimuth) * k * 90), -90, 90);
    tilt.y = std::clamp(round_i32(std::sin(azimuth) * k * 90), -90, 90);
  }
  const double degrees = roll_degrees(event.roll);
  const std::uint32_t rotation = rotation_value(degrees);
  const auto tool = static_cast<std::uint8_t>(event.tool_type);
  const bool eraser_tool = tool == 1;
  const bool mouse_tool = tool == 3;
  const std::uint64_t t = event.timestamp_ns;

  switch (static_cast<std::uint8_t>(event.event_type)) {
    case 0:  // contact begins
      // A second begin without an end closes the old contact first, so its Up or button-up is sent
      // before the new one starts.
      if (contact_) release_contact();
      smoother_.reset();
      if (mouse_tool) {
        guard_.begin_stroke(raw);
        const PixelPoint at = to_pixel(raw);
        // The contact opens only if the press was accepted. After a refusal, later mouse moves
        // find no contact and do nothing.
        if (mouse_left_down(at)) {
          // The button is down again on purpose, so an older debt must go; the next sample would
          // otherwise release it in the middle of the stroke.
          owed_left_up_.reset();
          contact_ = mouse_mode_ = true;
          eraser_ = false;
          last_position_ = at;
        }
      } else {
        const Point smoothed = smoother_.smooth(raw.x, raw.y, t);
        guard_.begin_stroke(smoothed);
        const PixelPoint at = to_pixel(smoothed);
        contact_ = true;
        mouse_mode_ = false;
        eraser_ = eraser_tool;
        last_position_ = at;
        inject(PenPhase::Down, at, mapped, tilt, rotation, eraser_);
      }
      break;

    case 1:  // move
      if (!contact_) {
        // A pen moving without contact hovers with zero pressure; the mouse tool sends nothing in
        // that case.
        if (!mouse_tool) inject(PenPhase::Hover, to_pixel(raw), 0, tilt, rotation, eraser_tool);
      } else if (mouse_mode_) {
        guard_.drag(raw);
        last_position_ = to_pixel(raw);
        move_cursor(*last_position_);
      } else {
        const Point smoothed = smoother_.smooth(raw.x, raw.y, t);
        guard_.drag(smoothed);
        last_position_ = to_pixel(smoothed);
        // Uses the eraser state stored when the contact began, so a tool change within a stroke
        // has no effect until the next one.
        inject(PenPhase::Drag, *last_position_, mapped, tilt, rotation, eraser_);
      }
      break;

    case 2:  // contact ends
    case 6:  // contact cancelled
      if (!(contact_ && mouse_mode_)) smoother_.reset();
      guard_.lift(raw, t);
      if (contact_) {
        // Lifts at the last position sent, not at the raw point, so a smoothed stroke does not
        // jump at its end.
        const PixelPoint at = last_position_.value_or(to_pixel(raw));
        // Copied because clear_contact resets both flags.
        const bool mouse = mouse_mode_, eraser = eraser_;
        clear_contact();
        if (mouse) {
          // Remembers where the refused button-up belongs, so the retry releases at the same
          // pixel.
          if (!mouse_left_up(at)) owed_left_up_ = at;
        } else {
          inject(PenPhase::Up, at, 0, tilt, rotation, eraser);
        }
      }
      break;

    case 3:  // hover
    case 4:
      if (contact_) release_contact();
      // The guard may hold a hover back, and then no frame is sent.
      if (auto p = guard_.filter(raw, t)) inject(PenPhase::Hover, to_pixel(*p), 0, tilt, rotation, eraser_tool);
      break;

    case 5:  // hover leaves
      if (contact_) release_contact();
      // Leaves from the guard's last position when it has one, otherwise from this sample's point.
      inject(PenPhase::Leave, to_pixel(guard_.last_position().value_or(raw)), 0, {}, 0, eraser_tool);
      break;

    default: break;
  }
  return {degrees, pressure, mapped};
}

// Closes an open contact without a sample: the pen gets an Up frame with no tilt or rotation, the
// mouse a button-up. It can be called with no contact, and then only tries an owed button-up.
void PenInjector::release_contact() {
  if (contact_) {
    const PixelPoint at = last_position_.value_or(PixelPoint{});
    const bool mouse = mouse_mode_, eraser = eraser_;
    clear_contact();
    smoother_.reset();
    if (mouse) {
      if (mouse_left_up(at))
        owed_left_up_.reset();
      else
        owed_left_up_ = at;
      // The button-up was just tried, so the retry at the end is skipped.
      return;
    }
    inject(PenPhase::Up, at, 0, {}, 0, eraser);
  }
  pay_owed_left_up();
}

void PenInjector::destroy_device() {
  if (!device_) return;
  backend_.destroy_pen_device(*device_);
  device_.reset();
}

void PenInjector::clear_contact() noexcept {
  contact_ = mouse_mode_ = eraser_ = false;
  last_position_.reset();
}

void PenInjector::pay_owed_left_up() {
  if (owed_left_up_ && mouse_left_up(*owed_left_up_)) owed_left_up_.reset();
}

PixelPoint PenInjector::to_pixel(Point p) const noexcept {
  const protocol::MonitorRect& m = mapping_.monitor();
  std::optional<Span> sx, sy;
  if (virtual_screen_) {
    sx = Span{virtual_screen_->x, virtual_screen_->width};
    sy = Span{virtual_screen_->y, virtual_screen_->height};
  }
  return {pixel_axis(p.x, m.x, m.width, sx), pixel_axis(p.y, m.y, m.height, sy)};
}

void PenInjector::inject(PenPhase phase, PixelPoint at, float pressure, Tilt tilt, std::uint32_t rotation,
                         bool eraser) {
  if (!device_) {
    auto created = backend_.create_pen_device();
    if (!created) {
      if (create_failures_.allow(now()))
        logger().error("[pen] CreateSyntheticPointerDevice failed: {}", to_string(created.error()));
      // The frame is dropped, and the next one tries to create the device again; only the logging
      // is limited.
      return;
    }
    device_ = *created;
  }
  const PenFrame frame{phase,
                       pen_pointer_flags(phase),
                       at,
                       pressure_value(pressure),
                       rotation % 360,
                       std::clamp(tilt.x, -90, 90),
                       std::clamp(tilt.y, -90, 90),
                       eraser};
  const auto injected = backend_.inject_pen_frame(*device_, frame);
  // An error with code 0 is treated like a success: it is not logged and the device stays.
  if (injected || injected.error().code == 0) return;
  const std::uint32_t code = injected.error().code;
  if (inject_failures_.allow(now()))
    logger().warn("[pen] InjectSyntheticPointerInput failed (phase={}): {}", pen_phase_name(phase),
                  to_string(injected.error()));
  // A failed Up or Leave would leave the pen down or in range, so its device goes too, and the
  // next frame creates a new one. A Drag that fails with another code keeps the device.
  if (code == kErrorAccessDenied || code == kErrorInvalidParameter || phase == PenPhase::Up ||
      phase == PenPhase::Leave)
    destroy_device();
}

void PenInjector::move_cursor(PixelPoint at) {
  const VirtualScreen vs = backend_.virtual_screen();
  // Also keeps zero sizes out of the division in absolute_axis. With no usable desktop size, or
  // when the move is refused, the cursor is set directly.
  if (vs.width > 1 && vs.height > 1) {
    const MouseInput move{MouseInput::Action::AbsoluteMove, absolute_axis(at.x, vs.x, vs.width),
                          absolute_axis(at.y, vs.y, vs.height)};
    if (backend_.send_mouse(move)) return;
  }
  backend_.set_cursor_pos(at);
}

bool PenInjector::mouse_left_down(PixelPoint at) {
  // The pen device goes first, so that it and the mouse are not active together; the cursor then
  // moves before the press so the click lands at this pixel.
  destroy_device();
  move_cursor(at);
  const auto sent = backend_.send_mouse({MouseInput::Action::LeftDown});
  if (!sent && left_down_failures_.allow(now()))
    logger().warn("[pen] SendInput(MOUSEEVENTF_LEFTDOWN) failed: {}", to_string(sent.error()));
  return sent.has_value();
}

// Only reports whether Windows took the button-up; callers record or clear the owed one from the
// result.
bool PenInjector::mouse_left_up(PixelPoint at) {
  move_cursor(at);
  const auto sent = backend_.send_mouse({MouseInput::Action::LeftUp});
  if (!sent && left_up_failures_.allow(now()))
    logger().warn("[pen] SendInput(MOUSEEVENTF_LEFTUP) failed: {}", to_string(sent.error()));
  return sent.has_value();
}

std::chrono::steady_clock::time_point PenInjector::now() const {
  // An empty clock means real time; a supplied one drives the log limits.
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

}  // namespace slatewing::host
