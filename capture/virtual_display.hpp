#pragma once
// Host side of Extend mode: the client of the virtual display driver's control
// pipe (status, connect a monitor with a mode list, disconnect it), the mode
// list sent with a connect, and the display-configuration steps around the
// virtual monitor.
//
// Every pipe read or write is bounded by the client's time limit (3000 ms). A
// monitor belongs to the pipe connection that connected it: closing the
// connection makes the driver remove it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "protocol/display_pipe.hpp"

namespace slatewing::capture {

// ---- the pipe's records (protocol/display_pipe.hpp is their one source)
using VirtualMode = display_pipe::Mode;
using MonitorInfo = display_pipe::MonitorInfo;
using DriverStatus = display_pipe::DriverStatus;
using ReplyHeader = display_pipe::Header;

// The client's limit for every single read or write.
inline constexpr std::uint32_t kPipeTimeoutMs = 3000;

// ---- errors
struct VirtualDisplayControlError {
  enum class Kind { NotInstalled, PipeOpen, Control, InvalidModes, Unsupported };
  Kind kind;
  std::string detail;  // the {} of the display text

  static VirtualDisplayControlError not_installed() { return {Kind::NotInstalled, {}}; }
  static VirtualDisplayControlError pipe_open(std::string d) { return {Kind::PipeOpen, std::move(d)}; }
  static VirtualDisplayControlError control(std::string d) { return {Kind::Control, std::move(d)}; }
  static VirtualDisplayControlError invalid_modes(std::string d) { return {Kind::InvalidModes, std::move(d)}; }
  static VirtualDisplayControlError unsupported() { return {Kind::Unsupported, {}}; }

  std::string message() const;
};

// Extend activation's error as the session reports it.
struct VirtualDisplayError {
  enum class Kind { DriverNotInstalled, ConnectFailed, MonitorArrivalTimeout, Cancelled };
  Kind kind;
  std::string text;  // ConnectFailed only

  std::string debug_string() const;  // "DriverNotInstalled", "ConnectFailed(\"...\")", ...
};

// A failure inside the pipe layer. `disconnected` only decides whether a
// connect is retried on a new connection; `timed_out` that the connection
// cannot be reused (a late reply would be read as the next one's).
struct PipeFailure {
  std::string detail;
  bool disconnected = false;
  bool timed_out = false;
  const std::string& message() const noexcept { return detail; }
};

// ---- message encoding (portable, so both builds test it)
std::vector<std::uint8_t> encode_status_request();
std::vector<std::uint8_t> encode_disconnect_request();
// The 288-byte connect request for an already validated list.
std::vector<std::uint8_t> encode_connect_request(std::span<const VirtualMode> modes);

// Checks a header before its payload is read (magic, announced length).
Status<PipeFailure> check_reply_header(std::string_view label, const ReplyHeader& header);
// Checks version and status once the payload is in.
Status<PipeFailure> check_reply_status(std::string_view label, const ReplyHeader& header);

Result<DriverStatus, VirtualDisplayControlError> decode_driver_status(std::span<const std::uint8_t> payload);
Result<MonitorInfo, VirtualDisplayControlError> decode_monitor_info(std::span<const std::uint8_t> payload);

// ---- the pipe exchange, a seam: the Win32 named pipe, or a test's stand-in
// One open connection to the driver's pipe. Each call moves exactly the bytes
// asked for, every single read or write bounded by the connection's limit.
class ControlPipe {
 public:
  virtual ~ControlPipe() = default;
  virtual Status<PipeFailure> write(std::span<const std::uint8_t> bytes, std::string_view label) = 0;
  virtual Status<PipeFailure> read(std::span<std::uint8_t> bytes, std::string_view label) = 0;
};

class ControlPipeConnector {
 public:
  virtual ~ControlPipeConnector() = default;
  // NotInstalled when the pipe does not exist, PipeOpen for any other failure.
  virtual Result<std::unique_ptr<ControlPipe>, VirtualDisplayControlError> open() = 0;
};

// The system's pipe: overlapped Win32 I/O on Windows; elsewhere every open
// fails with Unsupported.
std::unique_ptr<ControlPipeConnector> system_control_pipe(std::wstring pipe_name = display_pipe::kPipeName,
                                                          std::uint32_t timeout_ms = kPipeTimeoutMs);

// One request and its reply over `pipe`: the reply's payload on status 0.
Result<std::vector<std::uint8_t>, PipeFailure> transact(ControlPipe& pipe, std::span<const std::uint8_t> request,
                                                        std::string_view label);

// ---- modes
std::pair<std::uint32_t, std::uint32_t> clamp_mode_size(std::uint32_t width, std::uint32_t height);
std::uint32_t clamp_refresh(std::uint32_t refresh_hz);
std::vector<VirtualMode> build_mode_list(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz);
Status<VirtualDisplayControlError> validate_mode_list(std::span<const VirtualMode> modes);

// ---- the client
class VirtualDisplayControl {
 public:
  // Opens nothing yet.
  explicit VirtualDisplayControl(std::unique_ptr<ControlPipeConnector> connector = system_control_pipe());
  ~VirtualDisplayControl();  // close()
  VirtualDisplayControl(VirtualDisplayControl&&) noexcept = default;
  // Closes this client first, as its destructor would.
  VirtualDisplayControl& operator=(VirtualDisplayControl&& other) noexcept;

  Result<DriverStatus, VirtualDisplayControlError> vd_get_status();
  // The status query succeeded and the adapter is ready.
  bool driver_available();
  Result<MonitorInfo, VirtualDisplayControlError> vd_connect_monitor(std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t refresh_hz);
  Status<VirtualDisplayControlError> vd_disconnect_monitor();
  // Disconnects the monitor (its error dropped) and closes the pipe.
  void close();

  bool connected() const noexcept { return pipe_ != nullptr; }
  bool monitor_connected() const noexcept { return pipe_ != nullptr && monitor_connected_; }

 private:
  Result<std::unique_ptr<ControlPipe>, VirtualDisplayControlError> open();
  void close_pipe() noexcept;

  std::unique_ptr<ControlPipeConnector> connector_;
  std::unique_ptr<ControlPipe> pipe_;
  bool monitor_connected_ = false;
};

// The shell's and the session's short forms.
VirtualDisplayControl vd_client_new();
bool vd_driver_running(VirtualDisplayControl& client);
inline bool vd_driver_available(VirtualDisplayControl& client) { return vd_driver_running(client); }
void vd_client_close(VirtualDisplayControl& client);

// ---- display configuration around the virtual monitor
Status<VirtualDisplayControlError> apply_display_mode(std::string_view gdi_name, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t refresh_hz);
Status<VirtualDisplayControlError> extend_topology();
// True when the own virtual monitor is (or becomes) absent. `present` tells
// whether it is listed now (find_display of the display enumeration); it is
// asked again every 50 ms of `clock` and once more at the deadline.
bool wait_virtual_display_gone(Clock& clock, std::chrono::milliseconds timeout, const std::function<bool()>& present);

}  // namespace slatewing::capture
