/*
 * Brings up the virtual monitor by connecting it through the driver client and then polling the
 * Windows display list until an entry has the right size and a lasting identifier. Two separate
 * things can delay success: a wrong mode, which is corrected by a mode switch, and a provisional
 * identifier, which is waited out for a limited time. The client travels with the accepted
 * display, and every failure after connecting disconnects the monitor first. Changing the mode of
 * a connected monitor uses the same matching and settling rules with a shorter deadline and no
 * cancellation. Waiting is done by sleeping on the given clock, so callers are blocked throughout.
 */
#include "host/session/extend_activation.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/log.hpp"
#include "host/session/session_log.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using capture::DisplayInfo;
using capture::VirtualDisplayError;
using Duration = Clock::Duration;

// Spent before connecting, so it adds to the arrival deadline: 2 s plus 5 s gives the longest
// activation, apart from the time the calls themselves take.
constexpr auto kPriorMonitorWait = 2s;
constexpr auto kPriorMonitorPoll = 50ms;
constexpr auto kArrivalDeadline = 5s;
constexpr auto kPollSleep = 100ms;
constexpr auto kSettleWait = 2500ms;
constexpr auto kInPlaceDeadline = 1500ms;

// An empty string counts as blank, since all_of is true for an empty range. The range from tab to
// carriage return covers the other ASCII white space.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string summary(const std::optional<DisplayInfo>& d) {
  if (!d) return "None";
  return fmt::format("Some(DisplaySummary {{ gdi: {:?}, x: {}, y: {}, width: {}, height: {} }})", d->gdi_name, d->x,
                     d->y, d->width, d->height);
}

VirtualDisplayError error_of(VirtualDisplayError::Kind kind, std::string text = {}) { return {kind, std::move(text)}; }

// Lets a monitor with a provisional identifier through once the settle
// deadline (at most `cap`) has passed.
class SettleTest {
 public:
  SettleTest(Clock& clock, Clock::Instant cap) : clock_(clock), cap_(cap) {}
  // The settle time starts at the first provisional sighting, not at construction. With the cap 5
  // s away, a monitor first seen at 1 s is let through at 3.5 s, and one first seen at 4 s at 5 s.
  // A lasting identifier passes at once. Callers must check the mode themselves.
  bool settled(const DisplayInfo& d) {
    if (!capture::is_provisional_id(d)) return true;
    const auto now = clock_.now();
    if (!deadline_) deadline_ = std::min(cap_, now + Duration(kSettleWait));
    if (now < *deadline_) return false;
    session_log().warn("[extend] virtual display '{}' ({}) still reported GDI fallback UUID after settle wait; proceeding",
                  d.name, d.gdi_name);
    return true;
  }
  bool passed() const { return deadline_ && clock_.now() >= *deadline_; }

 private:
  Clock& clock_;
  Clock::Instant cap_;
  std::optional<Clock::Instant> deadline_;
};

}  // namespace

MonitorMode target_mode(const MonitorMode& wanted) {
  const auto [w, h] = capture::clamp_mode_size(wanted.width, wanted.height);
  return {w, h, capture::clamp_refresh(wanted.refresh_hz)};
}

// The refresh rate is not compared, so a display of the right size matches even at another rate.
// The orientation test refuses a 1600x1200 target when 1200x1600 was wanted.
bool display_matches_mode(const DisplayInfo& display, const MonitorMode& wanted, const MonitorMode& target) {
  if (display.width != target.width || display.height != target.height) return false;
  if (wanted.width == wanted.height || target.width == target.height) return true;
  return (wanted.width < wanted.height) == (target.width < target.height);
}

Result<ExtendActivation, VirtualDisplayError> activate_extend(DisplayPort& displays, Clock& clock,
                                                              const MonitorMode& wanted,
                                                              const std::atomic<bool>& cancel) {
  using Kind = VirtualDisplayError::Kind;
  const auto cancelled = [&] { return cancel.load(); };
  if (cancelled()) return fail(error_of(Kind::Cancelled));

  auto client = displays.open_virtual_display();
  // With the adapter ready and no monitor connected, a display that is still listed is left over
  // from an earlier connection. Connecting now could make the polling below mistake that old entry
  // for the new monitor.
  if (auto st = client->get_status(); st && st->adapter_ready != 0 && st->monitor_connected == 0) {
    const auto deadline = clock.now() + Duration(kPriorMonitorWait);
    for (;;) {
      if (!displays.find_display()) break;
      if (cancelled()) return fail(error_of(Kind::Cancelled));
      // Running out of time here is not a failure; the connection is tried anyway.
      if (clock.now() >= deadline) {
        session_log().warn(
            "[extend] prior Slatewing Orlen Virtual Display was still visible after {}; proceeding with "
            "CMD_CONNECT_MONITOR",
            base::format_duration(kPriorMonitorWait));
        break;
      }
      clock.sleep_for(kPriorMonitorPoll);
    }
  }
  if (cancelled()) return fail(error_of(Kind::Cancelled));
  // The status is read afresh because the wait above may have taken seconds. No answer and an
  // adapter that is not ready are reported alike.
  if (auto st = client->get_status(); !st || st->adapter_ready == 0) return fail(error_of(Kind::DriverNotInstalled));

  // The driver gets the wanted mode as it is; the clamped target is used only for matching and for
  // mode switches.
  auto connected = client->connect_monitor(wanted.width, wanted.height, wanted.refresh_hz);
  if (!connected) {
    if (connected.error().kind == capture::VirtualDisplayControlError::Kind::NotInstalled)
      return fail(error_of(Kind::DriverNotInstalled));
    return fail(error_of(Kind::ConnectFailed, connected.error().message()));
  }
  session_log().info("[extend] IddCx CMD_CONNECT_MONITOR succeeded: {}x{} (monitor #{})", connected->width,
                connected->height, connected->reserved);

  // The exit for every cancellation once the monitor is connected. It disconnects before dropping
  // the client, and a null message means nothing is logged.
  const auto cancel_after_connect = [&](const char* message) -> Result<ExtendActivation, VirtualDisplayError> {
    if (message) session_log().info("{}", message);
    client->disconnect_monitor();
    client.reset();
    return fail(error_of(Kind::Cancelled));
  };
  if (cancelled()) {
    return cancel_after_connect("[extend] activation cancelled immediately after connect; disconnecting monitor");
  }

  const auto target = target_mode(wanted);
  const auto arrival = clock.now() + Duration(kArrivalDeadline);
  SettleTest settle(clock, arrival);
  // The latest display seen but not accepted. It serves as the fallback at the deadline and as
  // detail in the timeout log.
  std::optional<DisplayInfo> last_seen;
  bool topology_applied = false;
  // Remembers the last mode switch so that a successful one is not repeated on each poll while
  // Windows catches up.
  std::optional<std::pair<std::string, bool>> switched;  // GDI name, success
  const auto matches = [&](const DisplayInfo& d) { return display_matches_mode(d, wanted, target); };
  // Moves the client out, so the caller has to return straight away; nothing may use `client`
  // afterwards.
  const auto accept = [&](DisplayInfo d) -> Result<ExtendActivation, VirtualDisplayError> {
    return ExtendActivation{std::move(d), std::move(client)};
  };
  const auto surfaced = [&](const DisplayInfo& d) {
    session_log().info("[extend] Windows surfaced '{}' ({}x{} at {},{}, gdi={}, uuid={})", d.name, d.width, d.height, d.x,
                  d.y, d.gdi_name, d.id);
  };

  for (;;) {
    if (cancelled()) {
      return cancel_after_connect("[extend] activation cancelled during monitor arrival poll; disconnecting");
    }
    auto found = displays.find_display();
    if (!found) {
      // Windows may list no display because the desktop is not extended onto it. The extend
      // topology is applied once per activation, and a failure is only logged because the monitor
      // may still arrive by itself.
      if (!topology_applied) {
        if (auto t = displays.extend_topology(); !t) {
          session_log().warn("[extend] SetDisplayConfig(SDC_TOPOLOGY_EXTEND | SDC_APPLY) warning: {}", t.error().message());
        }
        topology_applied = true;
        if (cancelled()) return cancel_after_connect(nullptr);
        if (auto again = displays.find_display()) {
          // Skips the sleep, so the next pass finds the display at once and switches its mode.
          if (!matches(*again)) continue;
          if (cancelled()) return cancel_after_connect(nullptr);
          if (settle.settled(*again)) {
            surfaced(*again);
            return accept(std::move(*again));
          }
          last_seen = std::move(*again);
        }
      }
    } else if (!matches(*found)) {
      last_seen = *found;
      // After a successful switch the code waits as long as the GDI name stays the same. A failed
      // switch, or a new name, leads to another attempt on the next poll. Without a GDI name there
      // is no device to address, so the loop just polls again.
      const bool waiting_for_switch = switched && switched->second && switched->first == found->gdi_name;
      if (!waiting_for_switch && !blank(found->gdi_name)) {
        if (cancelled()) return cancel_after_connect(nullptr);
        session_log().info("[extend] virtual display '{}' ({}) surfaced as {}x{}; switching to target {}x{}@{}Hz",
                      found->name, found->gdi_name, found->width, found->height, target.width, target.height,
                      target.refresh_hz);
        auto applied = displays.apply_display_mode(found->gdi_name, target.width, target.height, target.refresh_hz);
        if (applied) {
          switched = {found->gdi_name, true};
          if (cancelled()) return cancel_after_connect(nullptr);
          // Windows may show the new mode immediately, which saves a poll interval. If it does
          // not, the following polls pick it up.
          if (auto now_d = displays.find_display(); now_d && matches(*now_d)) {
            if (cancelled()) return cancel_after_connect(nullptr);
            if (settle.settled(*now_d)) {
              session_log().info("[extend] Windows switched '{}' to {}x{} at {},{} (gdi={}, uuid={})", now_d->name,
                            now_d->width, now_d->height, now_d->x, now_d->y, now_d->gdi_name, now_d->id);
              return accept(std::move(*now_d));
            }
            last_seen = std::move(*now_d);
          }
        } else {
          session_log().warn("[extend] apply_virtual_display_mode('{}', {}x{}@{}Hz) failed: {}", found->gdi_name,
                        target.width, target.height, target.refresh_hz, applied.error().message());
          switched = {found->gdi_name, false};
        }
      }
    } else {
      if (cancelled()) return cancel_after_connect(nullptr);
      if (settle.settled(*found)) {
        surfaced(*found);
        return accept(std::move(*found));
      }
      last_seen = std::move(*found);
    }

    if (cancelled()) {
      return cancel_after_connect("[extend] activation cancelled before poll sleep; disconnecting monitor");
    }
    const auto now = clock.now();
    if (now >= arrival) {
      // A display with the right mode is better than none, so it is accepted here even if its
      // identifier never settled. One with the wrong mode is not.
      if (last_seen && matches(*last_seen)) {
        session_log().warn("[extend] deadline reached with matched display '{}' ({}) still reporting GDI fallback UUID; "
                      "accepting",
                      last_seen->name, last_seen->gdi_name);
        return accept(std::move(*last_seen));
      }
      session_log().warn("[extend] timed out waiting for Slatewing Orlen Virtual Display to match {}x{} (last_seen={}); "
                    "disconnecting",
                    target.width, target.height, summary(last_seen));
      client->disconnect_monitor();
      client.reset();
      return fail(error_of(Kind::MonitorArrivalTimeout));
    }
    // Shortened near the end so that the last poll falls on the deadline: with 30 ms left it
    // sleeps 30 ms, not 100. The difference is positive because the deadline was checked just
    // above.
    clock.sleep_for(std::min<Duration>(kPollSleep, arrival - now));
  }
}

Result<DisplayInfo, capture::VirtualDisplayControlError> switch_mode_in_place(DisplayPort& displays, Clock& clock,
                                                                              std::string_view gdi_hint,
                                                                              const MonitorMode& wanted) {
  const auto target = target_mode(wanted);
  std::string device(gdi_hint);
  // The name from enumeration wins because the hint may be out of date; the hint serves only when
  // no display with a usable name is listed.
  if (auto d = displays.find_display(); d && !blank(d->gdi_name)) device = d->gdi_name;
  // A refused switch is returned at once, since there is no change to wait for.
  if (auto applied = displays.apply_display_mode(device, target.width, target.height, target.refresh_hz); !applied)
    return fail(applied.error());

  const auto deadline = clock.now() + Duration(kInPlaceDeadline);
  // The 2.5 s settle time is longer than this whole 1.5 s wait, so the cap always decides: a
  // provisional identifier is held back until the deadline itself.
  SettleTest settle(clock, deadline);
  std::optional<DisplayInfo> remembered;
  for (;;) {
    if (auto d = displays.find_display(); d && display_matches_mode(*d, wanted, target)) {
      if (settle.settled(*d)) {
        session_log().info("[extend] in-place switched '{}' ({}) to {}x{} at {},{} (uuid={})", d->name, d->gdi_name,
                      d->width, d->height, d->x, d->y, d->id);
        return *d;
      }
      remembered = std::move(*d);
    }
    const auto now = clock.now();
    if (now >= deadline) {
      // Covers a display that matched on an earlier poll but was missing or different on the last
      // one.
      if (remembered) return *remembered;
      return fail(capture::VirtualDisplayControlError::control(
          fmt::format("virtual display '{}' did not reflect {}x{}@{}Hz within {}", device, target.width,
                      target.height, target.refresh_hz, base::format_duration(kInPlaceDeadline))));
    }
    clock.sleep_for(std::min<Duration>(kPollSleep, deadline - now));
  }
}

std::string extend_failure_text(const VirtualDisplayError& error) {
  using Kind = VirtualDisplayError::Kind;
  switch (error.kind) {
    case Kind::DriverNotInstalled:
      return "Extend Virtual Display driver is not installed or not running — reinstall Slatewing Orlen with the "
             "Virtual Display driver, or switch to Mirror mode";
    case Kind::ConnectFailed:
      return fmt::format(
          "Extend virtual display failed ({}) — verify Slatewing Orlen Virtual Display is OK in Device Manager or "
          "switch to Mirror mode",
          error.text);
    case Kind::MonitorArrivalTimeout:
      // The 5s is written out by hand and has to be kept in step with kArrivalDeadline.
      return "Extend virtual display did not appear in Windows within 5s — check Windows Display Settings or switch "
             "to Mirror mode";
    case Kind::Cancelled:
      return "Extend virtual display activation cancelled";
  }
  // Reached only for a value outside the listed kinds; it gives the function a result on every
  // path.
  return {};
}

}  // namespace slatewing::host
