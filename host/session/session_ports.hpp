#pragma once
// The narrow interfaces a session runs over, one per platform piece it
// needs: the dual channel to the tablet, the capture pipeline factory, the
// displays and the virtual-display driver, and the computer's names. The
// real ones are made by the functions at the end; tests pass stand-ins.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "capture/access_unit_sink.hpp"
#include "capture/capture_backend.hpp"
#include "capture/capture_error.hpp"
#include "capture/displays.hpp"
#include "capture/pipeline.hpp"
#include "capture/virtual_display.hpp"
#include "protocol/messages.hpp"
#include "transport/dual_channel.hpp"
#include "transport/error.hpp"

namespace slatewing::host {

// ---------------------------------------------------------------- the link

// The connected dual channel as the session uses it. The control half is
// used from the worker runtime's tasks; send_video and the two counters from
// the capture thread.
class SessionLink {
 public:
  virtual ~SessionLink() = default;
  // Queues one message (at most 4 s for room) and waits until it is written.
  virtual async::Task<transport::TransportResult<void>> send_control(protocol::ControlMessage message) = 0;
  // The next message from the tablet; nothing once the inbound queue ended.
  virtual async::Task<std::optional<protocol::ControlMessage>> recv() = 0;
  // A message still queued, without waiting for a new one; nothing when none is.
  virtual async::Task<std::optional<protocol::ControlMessage>> try_recv() = 0;
  // Completes once the link is shut down (at once when it already is).
  virtual async::Task<void> closed() = 0;
  virtual bool is_closed() const = 0;
  // Never blocks: a full queue drops its oldest frame.
  virtual bool send_video(protocol::VideoAccessUnit frame) = 0;
  virtual std::uint64_t queued_video_frames() const = 0;
  virtual std::uint64_t dropped_video_frames() const = 0;
  virtual void shutdown() = 0;
};

std::shared_ptr<SessionLink> dual_channel_link(std::shared_ptr<transport::DualChannelClient> client);

// ---------------------------------------------------------------- capture

// One live capture pipeline, owned by the capture thread.
class LiveCapture {
 public:
  virtual ~LiveCapture() = default;
  virtual Result<capture::CaptureStep, capture::CaptureError> capture_frame(std::uint32_t timeout_ms,
                                                                            std::uint64_t queued_frames) = 0;
  virtual void set_viewport(const protocol::Viewport& viewport) = 0;
  virtual void set_fps(std::uint32_t fps) = 0;
  virtual void set_display_p3(bool display_p3) = 0;
  virtual void set_hide_cursor_while_drawing(bool hide) = 0;
  virtual void set_pen_drawing(bool drawing) = 0;
  virtual void request_keyframe() = 0;
  // Pictures the pipeline acquired and did not encode.
  virtual std::uint64_t frames_skipped() const = 0;
  virtual void shutdown() = 0;
};

// Builds the pipeline of one capture thread. `sink` and `clock` belong to
// that thread and outlive what is built.
class CaptureFactory {
 public:
  virtual ~CaptureFactory() = default;
  virtual Result<std::unique_ptr<LiveCapture>, capture::CaptureError> create(const capture::CaptureConfig& config,
                                                                            capture::AccessUnitSink& sink,
                                                                            Clock& clock) = 0;
};

// The real pipeline over a capture backend that outlives the factory.
std::unique_ptr<CaptureFactory> pipeline_capture_factory(capture::CaptureBackend& backend);

// ---------------------------------------------------------------- displays

// The virtual-display driver's pipe client; releasing it disconnects the
// monitor it connected and closes the pipe.
class VirtualMonitorClient {
 public:
  virtual ~VirtualMonitorClient() = default;
  virtual Result<capture::DriverStatus, capture::VirtualDisplayControlError> get_status() = 0;
  virtual Result<capture::MonitorInfo, capture::VirtualDisplayControlError> connect_monitor(
      std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz) = 0;
  // Its failure is of no use to the caller.
  virtual void disconnect_monitor() = 0;
};

// Monitor enumeration and display configuration. Called from the worker
// runtime's blocking pool and from its tasks; every call may block briefly.
class DisplayPort {
 public:
  virtual ~DisplayPort() = default;
  virtual std::vector<capture::DisplayInfo> enumerate_displays() = 0;
  // The host's own virtual monitor, or nothing.
  virtual std::optional<capture::DisplayInfo> find_display() = 0;
  virtual Status<capture::VirtualDisplayControlError> apply_display_mode(std::string_view gdi_name,
                                                                        std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t refresh_hz) = 0;
  virtual Status<capture::VirtualDisplayControlError> extend_topology() = 0;
  // A pipe client that has not connected yet.
  virtual std::unique_ptr<VirtualMonitorClient> open_virtual_display() = 0;
};

// The Windows displays and the driver's pipe (off Windows: the default
// display alone and a driver that is never there).
DisplayPort& system_display_port();

// ---------------------------------------------------------------- names

enum class ComputerNameFormat : std::uint8_t { NetBios = 0, DnsHostname = 1 };

class ComputerNamePort {
 public:
  virtual ~ComputerNamePort() = default;
  virtual std::optional<std::string> computer_name(ComputerNameFormat format) = 0;
  // The environment variable COMPUTERNAME, when set and valid text.
  virtual std::optional<std::string> environment_computer_name() = 0;
};

// GetComputerNameExW and the process environment.
ComputerNamePort& system_computer_names();

// ---------------------------------------------------------------- timing

// The session's fixed periods; tests shorten them.
struct SessionTimings {
  std::chrono::milliseconds watchdog{15000};
  std::chrono::milliseconds foreground_poll{250};
  std::chrono::milliseconds reconfigure_delay{275};
  std::chrono::milliseconds goodbye_limit{300};
  std::chrono::milliseconds mode_switch_join{2000};
};

}  // namespace slatewing::host
