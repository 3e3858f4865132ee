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
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace slatewing::capture {

// ---- pipe protocol (the driver writes the same constants on its side)
inline constexpr wchar_t kVirtualDisplayPipeName[] = L"\\\\.\\pipe\\SlatewingOrlen.IddCx.v1";
inline constexpr std::uint32_t kPipeMagic = 0x534C4F58;
inline constexpr std::uint32_t kPipeVersion = 1;
inline constexpr std::uint32_t kPipeHeaderSize = 16;
inline constexpr std::uint32_t kPipeMaxPayload = 512;
inline constexpr std::uint32_t kCmdConnectMonitor = 1;
inline constexpr std::uint32_t kCmdDisconnectMonitor = 2;
inline constexpr std::uint32_t kCmdGetStatus = 3;
inline constexpr std::uint32_t kConnectPayloadSize = 272;
inline constexpr std::uint32_t kMonitorInfoSize = 16;
inline constexpr std::uint32_t kDriverStatusSize = 28;
inline constexpr std::uint32_t kMaxVirtualModes = 16;
inline constexpr std::uint32_t kPipeTimeoutMs = 3000;

struct VirtualMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  std::uint32_t flags = 0;  // bit 0: preferred; the host writes 1, 0 (same size) or 2 (scaled down)
  friend bool operator==(const VirtualMode&, const VirtualMode&) = default;
};

struct MonitorInfo {
  std::uint32_t format = 0;
  std::uint32_t reserved = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct DriverStatus {
  std::uint32_t format = 0;
  std::uint32_t adapter_ready = 0;
  std::uint32_t monitor_connected = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;
  std::uint32_t owned = 0;
};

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

  std::string text() const;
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
  std::string message;
  bool disconnected = false;
  bool timed_out = false;
};

// ---- message encoding (portable, so both builds test it)
std::vector<std::uint8_t> encode_request(std::uint32_t command, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encode_status_request();
std::vector<std::uint8_t> encode_disconnect_request();
// The 288-byte connect request for an already validated list.
std::vector<std::uint8_t> encode_connect_request(std::span<const VirtualMode> modes);

struct ReplyHeader {
  std::uint32_t magic, version, status, length;
};
ReplyHeader decode_reply_header(std::span<const std::uint8_t, kPipeHeaderSize> bytes);
// Checks a header before its payload is read (magic, announced length).
Status<PipeFailure> check_reply_header(std::string_view label, const ReplyHeader& header);
// Checks version and status once the payload is in.
Status<PipeFailure> check_reply_status(std::string_view label, const ReplyHeader& header);
std::string_view status_text(std::uint32_t status);  // "" for 0 and unknown codes

Result<DriverStatus, VirtualDisplayControlError> decode_driver_status(std::span<const std::uint8_t> payload);
Result<MonitorInfo, VirtualDisplayControlError> decode_monitor_info(std::span<const std::uint8_t> payload);

// ---- modes
std::pair<std::uint32_t, std::uint32_t> clamp_mode_size(std::uint32_t width, std::uint32_t height);
std::uint32_t clamp_refresh(std::uint32_t refresh_hz);
std::vector<VirtualMode> build_mode_list(std::uint32_t width, std::uint32_t height, std::uint32_t refresh_hz);
Status<VirtualDisplayControlError> validate_mode_list(std::span<const VirtualMode> modes);

// ---- the client
class VirtualDisplayControl {
 public:
  // Opens nothing yet.
  explicit VirtualDisplayControl(std::wstring pipe_name = kVirtualDisplayPipeName,
                                 std::uint32_t timeout_ms = kPipeTimeoutMs);
  ~VirtualDisplayControl();  // close()
  VirtualDisplayControl(VirtualDisplayControl&& other) noexcept;
  VirtualDisplayControl& operator=(VirtualDisplayControl&& other) noexcept;
  VirtualDisplayControl(const VirtualDisplayControl&) = delete;
  VirtualDisplayControl& operator=(const VirtualDisplayControl&) = delete;

  Result<DriverStatus, VirtualDisplayControlError> vd_get_status();
  // The status query succeeded and the adapter is ready.
  bool driver_available();
  Result<MonitorInfo, VirtualDisplayControlError> vd_connect_monitor(std::uint32_t width, std::uint32_t height,
                                                                     std::uint32_t refresh_hz);
  Status<VirtualDisplayControlError> vd_disconnect_monitor();
  // Disconnects the monitor (its error dropped) and closes the pipe.
  void close();

  bool connected() const noexcept { return connected_; }
  bool monitor_connected() const noexcept { return monitor_connected_; }
  std::uint32_t timeout_ms() const noexcept { return timeout_ms_; }

 private:
  void close_pipe() noexcept;

  bool connected_ = false;
  void* pipe_ = nullptr;  // overlapped pipe handle, owned
  std::wstring pipe_name_;
  std::uint32_t timeout_ms_;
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
// whether it is listed now (find_display of the display enumeration).
bool wait_virtual_display_gone(std::chrono::milliseconds timeout, const std::function<bool()>& present);

}  // namespace slatewing::capture
