/*
 * Carries one start request from the optional monitor activation through the two stream
 * connections to an outcome on the road's channel. start_session does the sequence, while
 * extend_mode_for, activation_step_for and issue_kind_for hold its decisions as plain functions
 * that need no device. A cancel flag shared with the requester is read again after the long waits,
 * and a cancelled attempt ends silently. From activation until the Started outcome takes it over,
 * the monitor belongs to a HeldLease, so an early return gives it back through the shared
 * LeaseReleases.
 */
#include "host/worker/start_road.hpp"

#include <algorithm>
#include <exception>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/log.hpp"
#include "transport/dual_channel.hpp"

namespace slatewing::host {
namespace {

const log::Logger logger{"slatewing_orlen::usbmux_worker"};

constexpr std::size_t kVideoQueueCapacity = 2;

bool plausible(std::uint32_t v) { return v >= 2 && v <= 16384; }

// A null flag counts as not cancelled.
bool cancelled(const CancelFlag& c) { return c && c->load(); }

// Keep leaves the shown issue alone and the nullopt says nothing about the driver: a progress text
// changes only the connection, the phase and the wording.
WorkerStatus progress(const char* text) {
  return WorkerStatus{std::string(text), issue_update::Keep{}, std::nullopt, ConnectionState::Connecting,
                      SessionPhase::Starting};
}

}  // namespace

// With a 2388x1668 profile, a 2732x2048 screen and Portrait, the size becomes 2732x2048 and is
// then turned to 2048x2732. A 1x2048 screen is ignored and the profile's size is turned instead.
// The profile's other settings pass through untouched.
ExtendMode extend_mode_for(ExtendMode profile, std::optional<ScreenSize> screen, ExtendOrientation orientation) {
  ExtendMode m = profile;
  if (screen && plausible(screen->width) && plausible(screen->height)) {
    m.width = screen->width;
    m.height = screen->height;
  }
  // Taken after the screen size has replaced the profile's, and before either side is overwritten
  // below.
  const auto lo = std::min(m.width, m.height), hi = std::max(m.width, m.height);
  switch (orientation) {
    case ExtendOrientation::Auto:
      break;
    case ExtendOrientation::Landscape:
      m.width = hi, m.height = lo;
      break;
    case ExtendOrientation::Portrait:
      m.width = lo, m.height = hi;
      break;
  }
  return m;
}

// The port matters only for a refusal, where it tells the video stream from the control stream.
// The remaining kinds are listed without a default so that a new kind can draw a compiler warning
// here.
SessionIssueKind issue_kind_for(const transport::TransportError& error) {
  using K = transport::TransportErrorKind;
  switch (error.kind()) {
    case K::Io:
    case K::UsbmuxdError:
      return SessionIssueKind::UsbmuxUnavailable;
    case K::UsbmuxdConnectRefused:
      return error.port() == transport::kVideoPort ? SessionIssueKind::VideoRefused
                                                   : SessionIssueKind::ControlRefused;
    case K::Protocol:
    case K::Disconnected:
    case K::UsbmuxdDeviceNotFound:
    case K::UsbmuxdConnectFailed:
      break;
  }
  return SessionIssueKind::GenericError;
}

ActivationStep activation_step_for(const ActivateResult* result, const std::string* failure) {
  using namespace activation_step;
  // Has to come first: it guarantees a non-null result for the dereferences below. The description
  // goes to the log only, and the user sees the fixed text.
  if (failure || !result) {
    logger.warn("[usbmux] Extend activation task failed: {}", failure ? *failure : std::string("no result"));
    return Fail{SessionIssue::make(SessionIssueKind::DriverActivationFailed, start_text::kActivationTaskFailed),
                std::nullopt};
  }
  if (*result) return GoOn{};
  const auto& e = result->error();
  using Kind = capture::VirtualDisplayError::Kind;
  switch (e.kind) {
    case Kind::Cancelled:
      return Finish{};
    case Kind::DriverNotInstalled:
      // The one case that states the driver is absent. The other failures pass nullopt because
      // they don't settle whether it is installed.
      return Fail{SessionIssue::make(SessionIssueKind::ExtendDriverMissing, start_text::kDriverNotInstalled), false};
    case Kind::ConnectFailed:
      logger.warn("[usbmux] Extend virtual display activation failed: {}", e.debug_string());
      return Fail{SessionIssue::make(SessionIssueKind::DriverActivationFailed,
                                     fmt::format("Extend virtual display failed ({}) — verify Slatewing Orlen "
                                                 "Virtual Display is OK in Device Manager or switch to Mirror mode",
                                                 e.text)),
                  std::nullopt};
    case Kind::MonitorArrivalTimeout:
      logger.warn("[usbmux] Extend virtual display activation failed: {}", e.debug_string());
      return Fail{SessionIssue::make(SessionIssueKind::DriverActivationFailed, start_text::kArrivalTimeout),
                  std::nullopt};
  }
  return Fail{SessionIssue::make(SessionIssueKind::DriverActivationFailed, start_text::kActivationTaskFailed),
              std::nullopt};
}

async::Task<void> start_session(SessionStartRequest request, StartRoad road) {
  const CancelFlag cancel = request.cancel;
  auto fail = [&](SessionIssue issue, std::optional<bool> driver) {
    // Tags the failure with the request's token, so the receiver can match it to its attempt.
    road.outcomes.send(start_outcome::Failed{std::move(issue), request.token, driver});
  };

  const auto ex = co_await asio::this_coro::executor;
  HeldLease lease(road.releases, ex);
  if (request.extend) {
    if (cancelled(cancel)) co_return;
    road.notify(progress(start_text::kStartingDisplay));
    // The monitor of an earlier attempt or session goes first.
    auto earlier = road.releases->idle();
    co_await std::move(earlier);
    // The wait for the earlier release may have been long, so the flag is read again before a new
    // monitor is made.
    if (cancelled(cancel)) co_return;
    const auto mode =
        extend_mode_for(road.port->display_profile(request.model_name), request.screen_size, request.orientation);
    // An exception of the activation stays on the pool thread as a value.
    struct Ran {
      std::optional<ActivateResult> result;
      std::optional<std::string> failure;
    };
    // The job runs on a pool thread and holds this raw pointer, so the port must outlive it.
    auto* port = road.port;
    // Built outside the co_await: g++ 12 mishandles temporaries inside one.
    auto job = [port, mode, cancel]() -> Ran {
      try {
        return Ran{port->activate_extend(mode, cancel), std::nullopt};
      } catch (const std::exception& e) {
        return Ran{std::nullopt, std::string(e.what())};
      } catch (...) {
        return Ran{std::nullopt, std::string("unknown failure")};
      }
    };
    auto blocking = async::spawn_blocking(std::move(job));
    Ran ran = co_await std::move(blocking);
    // A value that is absent becomes a null pointer, which activation_step_for reads as "did not
    // happen".
    auto step = activation_step_for(ran.result ? &*ran.result : nullptr, ran.failure ? &*ran.failure : nullptr);
    if (std::holds_alternative<activation_step::Finish>(step)) co_return;
    if (auto* f = std::get_if<activation_step::Fail>(&step)) {
      fail(std::move(f->issue), f->extend_driver_installed);
      co_return;
    }
    // The double dereference relies on the step being GoOn, which is returned only for a result
    // that holds a lease.
    lease.hold(std::move(**ran.result));
    if (cancelled(cancel)) co_return;  // the lease's release undoes the setup
  } else if (cancelled(cancel)) {
    co_return;
  }

  road.notify(progress(worker_text::kConnecting));
  std::optional<transport::TransportError> error;
  std::shared_ptr<transport::DualChannelClient> client;
  auto control = co_await transport::usbmux_connect(road.usbmuxd, request.device_id, transport::kControlPort);
  if (!control) {
    error = control.error();
  } else {
    auto video = co_await transport::usbmux_connect(road.usbmuxd, request.device_id, transport::kVideoPort);
    if (!video) {
      error = video.error();  // the control stream closes with `control`
    } else {
      client = co_await transport::DualChannelClient::connect(std::move(*control), std::move(*video),
                                                              kVideoQueueCapacity);
    }
  }
  if (error) {
    // Waiting here puts the Failed outcome after the monitor's end. A retry sent on that outcome
    // would otherwise meet the old monitor.
    if (lease) {
      auto released = road.releases->release_and_wait(ex, lease.take());
      co_await std::move(released);
    }
    // Comes after the release, so a cancelled attempt still gives its monitor back but reports
    // nothing.
    if (cancelled(cancel)) co_return;
    const auto text = error->message();
    logger.warn("[usbmux] DualChannelClient connect failed: {}", text);
    fail(SessionIssue::make(issue_kind_for(*error), text), std::nullopt);
    co_return;
  }
  if (cancelled(cancel)) {
    client->shutdown();
    co_return;
  }
  if (road.outcomes.is_closed()) {  // the worker has ended: nobody takes the streams
    client->shutdown();
    co_return;
  }
  // Ownership of the streams and the monitor passes to the receiver here. In Mirror mode nothing
  // was held, so the lease handed over is empty.
  road.outcomes.send(start_outcome::Started{std::move(client), request.token, request.device_id, lease.take()});
}

}  // namespace slatewing::host
