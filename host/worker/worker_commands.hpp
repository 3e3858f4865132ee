#pragma once
// How the window drives the device link worker (WorkerCommand, sent on an
// unbounded channel that never blocks) and the fixed parameters the worker
// runs with.

#include <chrono>
#include <cstdint>
#include <variant>

#include "base/channel.hpp"
#include "host/settings/settings_file.hpp"
#include "transport/usbmux.hpp"

namespace slatewing::host {

// The variant index is the command's number.
namespace worker_command {
struct StartSession {  // with the settings as they were when sent
  HostSettings settings;
};
struct StopSession {};
struct UpdateSettings {  // kept for later starts and applied to a running session
  HostSettings settings;
};
struct ResetMoveAndZoom {};  // 3 to 6 act on a running session only
struct DisplaysChanged {};
struct SessionLocked {};
struct SessionUnlocked {};
struct Suspend {};
struct Resume {};
struct Shutdown {  // the worker acknowledges once it has stopped its work
  async::OneshotSender<std::monostate> ack;
};
}  // namespace worker_command

using WorkerCommand =
    std::variant<worker_command::StartSession, worker_command::StopSession, worker_command::UpdateSettings,
                 worker_command::ResetMoveAndZoom, worker_command::DisplaysChanged, worker_command::SessionLocked,
                 worker_command::SessionUnlocked, worker_command::Suspend, worker_command::Resume,
                 worker_command::Shutdown>;

struct WorkerConfig {
  transport::Endpoint usbmuxd_address;
  std::chrono::milliseconds probe_timeout{5000};       // one standby exchange
  std::chrono::milliseconds probe_retry_delay{1500};   // between standby attempts
  std::chrono::milliseconds decode_timeout{15000};     // for the tablet to start decoding
  std::chrono::milliseconds listen_retry_delay{1000};  // for the usbmuxd Listen supervisor
  std::chrono::milliseconds auto_start_delay{2000};    // retry tick of an automatic start
  std::chrono::milliseconds auto_start_window{30000};  // how long those retries go on
};

}  // namespace slatewing::host
