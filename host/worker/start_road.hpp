#pragma once
// The session start road: prepare the Extend virtual monitor (Extend only),
// open the control and video streams through usbmuxd, build the dual
// channel, and hand the main loop exactly one outcome, or nothing when the
// start was abandoned. The session itself is started by the main loop.

#include <functional>
#include <optional>
#include <variant>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "host/worker/lease_release.hpp"
#include "host/worker/worker_core.hpp"
#include "transport/error.hpp"
#include "transport/usbmux.hpp"

namespace slatewing::host {

namespace start_text {
inline constexpr const char* kStartingDisplay = "Starting Slatewing Orlen Virtual Display…";
inline constexpr const char* kActivationTaskFailed =
    "Extend virtual display activation failed — switch to Mirror mode or retry";
inline constexpr const char* kDriverNotInstalled =
    "Extend Virtual Display driver is not installed or not running — reinstall Slatewing Orlen with the "
    "Virtual Display driver, or switch to Mirror mode";
inline constexpr const char* kArrivalTimeout =
    "Extend virtual display did not appear in Windows within 5s — check Windows Display Settings or switch "
    "to Mirror mode";
}  // namespace start_text

// The virtual monitor's mode: the profile's, with the reported screen size
// when both sides lie in 2..=16384, then turned for the orientation.
ExtendMode extend_mode_for(ExtendMode profile, std::optional<ScreenSize> screen, ExtendOrientation orientation);

// Which issue a failed stream connection shows.
SessionIssueKind issue_kind_for(const transport::TransportError& error);

// What an Extend activation's result means for the start.
namespace activation_step {
struct GoOn {};    // an activation: keep it and connect
struct Finish {};  // cancelled: end without an outcome
struct Fail {
  SessionIssue issue;
  std::optional<bool> extend_driver_installed;
};
}  // namespace activation_step
using ActivationStep = std::variant<activation_step::GoOn, activation_step::Finish, activation_step::Fail>;

// `failure` is the description of a blocking job that ended abnormally.
ActivationStep activation_step_for(const ActivateResult* result, const std::string* failure);

struct StartRoad {
  transport::UsbmuxClient usbmuxd;
  std::function<void(UiEvent)> notify;
  WorkerSessionPort* port = nullptr;  // activate_extend, display_profile
  async::UnboundedSender<SessionStartOutcome> outcomes;
  // The worker's one: an activation waits for the releases still running.
  std::shared_ptr<LeaseReleases> releases = std::make_shared<LeaseReleases>();
};

// One start attempt. Every lease it lets go of is released on the blocking
// pool; after a failed connection the Failed outcome follows the release.
async::Task<void> start_session(SessionStartRequest request, StartRoad road);

}  // namespace slatewing::host
