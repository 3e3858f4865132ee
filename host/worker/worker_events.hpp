#pragma once
// What reaches the worker main loop besides the window's commands: the
// usbmuxd Listen events, the standby probe's reports, the outcome of a
// session start, the running session's reports and its own timers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "host/session/session_records.hpp"
#include "host/worker/worker_commands.hpp"
#include "host/worker/worker_port.hpp"

namespace slatewing::host {

using DeviceId = std::int64_t;  // usbmuxd's device number

struct AttachedDevice {
  std::string serial_number;
  std::string connection_type;  // "USB"
  DeviceId device_id = 0;
  friend bool operator==(const AttachedDevice&, const AttachedDevice&) = default;
};

namespace listen_event {
struct Connected {};  // usbmuxd accepted the Listen request
struct Attached {
  AttachedDevice device;
};
struct Detached {
  DeviceId device_id = 0;
};
struct Unavailable {};  // usbmuxd cannot be reached; the supervisor retries
struct Lost {};         // the Listen connection ended; every tablet is gone
struct Closed {};       // the supervisor's channel ended
}  // namespace listen_event

using ListenEvent = std::variant<listen_event::Connected, listen_event::Attached, listen_event::Detached,
                                 listen_event::Unavailable, listen_event::Lost, listen_event::Closed>;

// Reports of the standby probe, each with the generation it was spawned with.
namespace standby_report {
struct Ready {
  std::uint64_t generation = 0;
  DeviceId device_id = 0;
  std::string model_name;
  std::optional<ScreenSize> screen_size;
};
struct Failed {
  std::uint64_t generation = 0;
  DeviceId device_id = 0;
  std::string message;
  bool link_error = false;  // usbmuxd itself failed (Io, UsbmuxdError)
};
struct Lost {  // the standby connection ended after a Ready
  std::uint64_t generation = 0;
  DeviceId device_id = 0;
};
}  // namespace standby_report

using StandbyReport = std::variant<standby_report::Ready, standby_report::Failed, standby_report::Lost>;

// Exactly one per start attempt that was not cancelled.
namespace start_outcome {
struct Started {
  std::shared_ptr<transport::DualChannelClient> client;
  std::uint64_t token = 0;
  DeviceId device_id = 0;
  ExtendLeasePtr extend;  // Extend starts only
};
struct Failed {
  SessionIssue issue;
  std::uint64_t token = 0;
  std::optional<bool> extend_driver_installed;  // false, or no change
};
}  // namespace start_outcome

using SessionStartOutcome = std::variant<start_outcome::Started, start_outcome::Failed>;

enum class WorkerTimer : std::uint8_t { AutoStart, Decode };

struct TimerFired {
  WorkerTimer timer = WorkerTimer::AutoStart;
};

using WorkerEvent =
    std::variant<WorkerCommand, ListenEvent, StandbyReport, SessionStartOutcome, SessionReport, TimerFired>;

}  // namespace slatewing::host
