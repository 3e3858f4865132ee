#pragma once
// The device link worker's session port bound to the session controller:
// Extend activation over the displays and the driver's pipe, the standby
// workspace for the application in front, and sessions started over the
// worker's connected clients with the platform's injectors and capture.

#include <memory>

#include "host/worker/worker_port.hpp"

namespace slatewing::host {

struct SessionPlatform;

// `platform` and everything it points at outlive the port and its sessions.
std::shared_ptr<WorkerSessionPort> session_port(const SessionPlatform& platform);

#ifdef _WIN32
// The port over the real injectors, displays and capture pipeline, which
// live as long as the process.
std::shared_ptr<WorkerSessionPort> system_session_port();
#endif

}  // namespace slatewing::host
