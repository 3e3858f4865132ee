#pragma once
// The standby probe: while a tablet is attached and no session runs, keep a
// connection to the app's control port that introduces the host with its
// workspace and waits for the app's identity (model and screen size). One
// task per probed tablet; it never ends by itself, only when stopped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "base/runtime.hpp"
#include "host/worker/worker_core.hpp"
#include "transport/usbmux.hpp"

namespace slatewing::host {

inline constexpr const char* kStandbyTimeoutText = "Timed out waiting for iPad standby identity";

struct ProbeParams {
  transport::UsbmuxClient usbmuxd;
  DeviceId device_id = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<SharedSettings> settings;
  // The workspace JSON for these settings and the application in front;
  // nullopt: this attempt sends none.
  std::function<std::optional<std::string>(const HostSettings&)> workspace;
  std::chrono::milliseconds probe_timeout{5000};
  std::chrono::milliseconds probe_retry_delay{1500};
  async::UnboundedSender<StandbyReport> reports;
};

// The identity's model name ("iPad" for an unknown product type) and its
// screen size when both sides lie in 2..=16384.
standby_report::Ready ready_report(std::uint64_t generation, DeviceId device_id, std::string_view product_type,
                                   std::optional<protocol::IdentitySize> size);

async::Task<void> probe_standby(ProbeParams params, async::WatchReceiver<bool> stop);

// The worker's record of its one running probe.
struct StandbyProbe {
  async::WatchSender<bool> stop;
  async::TaskHandle<void> task;
  DeviceId device_id = 0;
};

StandbyProbe spawn_standby_probe(const async::Executor& ex, ProbeParams params);

// Signals the probe and waits for it at most `limit`, then aborts it and
// waits for its end. The slot is empty afterwards.
async::Task<void> stop_standby_probe(std::optional<StandbyProbe>& slot,
                                     async::Duration limit = std::chrono::milliseconds(250));

}  // namespace slatewing::host
