#pragma once
// Control messages exchanged with the tablet app, one per wire frame. The
// frame's kind byte selects the message; each struct below names its kind.
// Payload fields are written in the order they are declared here.
//
// Enumerations travel as one byte; an unknown value fails to decode with
// "invalid <Enumeration> <value>". Values whose meaning belongs to the session
// and the tablet app are carried as numbers without names.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/result.hpp"
#include "protocol/wire.hpp"

namespace slatewing::protocol {

enum class DisplayMode : std::uint8_t { Mirror = 0, Extend = 1 };
enum class QualityMode : std::uint8_t { LowLatency = 0, Balanced = 1, HighDetail = 2 };
enum class ColorProfile : std::uint8_t { SRgb = 0, DisplayP3 = 1 };
enum class VideoCodec : std::uint8_t { Hevc = 0, H264 = 1 };
// Values 0 to 6.
enum class PencilEventType : std::uint8_t {};
// Values 0 to 3.
enum class PencilToolType : std::uint8_t {};
enum class PencilActionKind : std::uint8_t { Squeeze = 0, DoubleTap = 1 };
// Values 0 to 3.
enum class ActionPhase : std::uint8_t {};
enum class ViewportCommandKind : std::uint8_t { Set = 0, Reset = 3 };
enum class LinePreviewColorPreset : std::uint8_t { SubtleGraphite = 0, Cyan = 1, Coral = 2, Indigo = 3 };

// Event types 0, 1, 3 and 4 mean the pencil is active; 2, 5 and 6 that it is not.
bool marks_pencil_active(PencilEventType type) noexcept;

// Access-unit flag bits.
inline constexpr std::uint8_t kVideoFlagKeyframe = 0x01;
inline constexpr std::uint8_t kVideoFlagParameterSets = 0x02;

// Normalised rectangle as it travels on the wire (four f32).
struct WireRect {
  float x = 0;
  float y = 0;
  float width = 1;
  float height = 1;
  friend bool operator==(const WireRect&, const WireRect&) = default;
};

// Kind 3, empty. From the tablet it ends the session.
struct Goodbye {
  static constexpr MessageKind kind = MessageKind::Goodbye;
  friend bool operator==(const Goodbye&, const Goodbye&) = default;
};

// Kind 4, host to tablet: one bool.
struct StreamActive {
  static constexpr MessageKind kind = MessageKind::StreamActive;
  bool active = false;
  friend bool operator==(const StreamActive&, const StreamActive&) = default;
};

// Kind 5, empty; the first message on every standby link.
struct StandbyHello {
  static constexpr MessageKind kind = MessageKind::StandbyHello;
  friend bool operator==(const StandbyHello&, const StandbyHello&) = default;
};

// Kind 6, empty.
struct StandbyNotice {
  static constexpr MessageKind kind = MessageKind::StandbyNotice;
  friend bool operator==(const StandbyNotice&, const StandbyNotice&) = default;
};

struct IdentitySize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const IdentitySize&, const IdentitySize&) = default;
};

// Kind 7, tablet to host: the tablet's name (its product type), then
// optionally its size (both values or neither).
struct Identity {
  static constexpr MessageKind kind = MessageKind::Identity;
  std::string name;
  std::optional<IdentitySize> size;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// Kind 16, video stream: one encoded access unit, sent as the encoder
// returned it. Wire order: sequence, timestamp_ns, codec, flags, viewport, data.
struct VideoAccessUnit {
  static constexpr MessageKind kind = MessageKind::VideoAccessUnit;
  Bytes data;
  std::uint64_t sequence = 0;
  std::uint64_t timestamp_ns = 0;
  WireRect viewport;
  VideoCodec codec = VideoCodec::Hevc;
  std::uint8_t flags = 0;  // kVideoFlag*; other bits are carried unchecked
  friend bool operator==(const VideoAccessUnit&, const VideoAccessUnit&) = default;
};

// Kind 20, tablet to host, empty.
struct KeyframeRequest {
  static constexpr MessageKind kind = MessageKind::KeyframeRequest;
  friend bool operator==(const KeyframeRequest&, const KeyframeRequest&) = default;
};

// Kind 32, tablet to host: one pencil sample (44 bytes).
struct PencilEvent {
  static constexpr MessageKind kind = MessageKind::PencilEvent;
  PencilEventType event_type{};
  std::uint64_t timestamp_ns = 0;
  std::uint64_t sequence = 0;
  float x = 0;         // 0..1 across the viewport
  float y = 0;
  float pressure = 0;  // 0..1
  float altitude = 0;  // radians
  float azimuth = 0;   // radians
  float roll = 0;      // radians
  PencilToolType tool_type{};
  std::uint16_t flags = 0;
  friend bool operator==(const PencilEvent&, const PencilEvent&) = default;
};

// Kind 33, tablet to host (10 bytes).
struct PencilAction {
  static constexpr MessageKind kind = MessageKind::PencilAction;
  PencilActionKind action = PencilActionKind::Squeeze;
  ActionPhase phase{};
  std::uint64_t value = 0;
  friend bool operator==(const PencilAction&, const PencilAction&) = default;
};

// Kind 48, both directions: set (0) or reset (3) the shown part of a display.
struct ViewportCommand {
  static constexpr MessageKind kind = MessageKind::ViewportCommand;
  ViewportCommandKind command = ViewportCommandKind::Set;
  std::string display_id;
  WireRect viewport;
  friend bool operator==(const ViewportCommand&, const ViewportCommand&) = default;
};

// Kind 50, host to tablet: the foreground application.
struct ActiveAppChanged {
  static constexpr MessageKind kind = MessageKind::ActiveAppChanged;
  std::string bundle_id;
  std::string display_name;
  friend bool operator==(const ActiveAppChanged&, const ActiveAppChanged&) = default;
};

// Kind 51, both directions (12 bytes, or 13 with the mirror fit mode).
struct DisplaySettings {
  static constexpr MessageKind kind = MessageKind::DisplaySettings;
  DisplayMode display_mode = DisplayMode::Mirror;
  QualityMode quality_mode = QualityMode::Balanced;
  ColorProfile color_profile = ColorProfile::SRgb;
  bool line_preview_enabled = false;
  LinePreviewColorPreset line_preview_color = LinePreviewColorPreset::SubtleGraphite;
  float line_preview_width_pt = 0;
  std::uint16_t line_preview_fade_ms = 0;
  bool hide_cursor_while_drawing = false;
  // Mirror fit mode: false fit, true fill; absent in 12-byte payloads.
  std::optional<bool> mirror_fill;
  friend bool operator==(const DisplaySettings&, const DisplaySettings&) = default;
};

// Kind 52, both directions: the workspace as JSON text, kept as raw bytes
// (the workspace JSON reader validates it).
struct WorkspaceConfigMessage {
  static constexpr MessageKind kind = MessageKind::WorkspaceConfigMessage;
  Bytes json;
  friend bool operator==(const WorkspaceConfigMessage&, const WorkspaceConfigMessage&) = default;
};

// Kind 53, tablet to host (7 bytes); every value is carried unchecked.
struct KeyEvent {
  static constexpr MessageKind kind = MessageKind::KeyEvent;
  std::uint16_t key_code = 0xFFFF;  // macOS virtual key code, 0xFFFF for none
  std::uint32_t modifiers = 0;      // Command 1, Shift 2, Option 4, Control 8, Space 16
  std::uint8_t phase = 0;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// Kind 54, tablet to host.
struct TextInput {
  static constexpr MessageKind kind = MessageKind::TextInput;
  std::string text;
  friend bool operator==(const TextInput&, const TextInput&) = default;
};

// Kind 55, tablet to host (14 bytes). Phase and gesture kind are unchecked.
struct Gesture {
  static constexpr MessageKind kind = MessageKind::Gesture;
  std::uint8_t phase = 0;
  float dx = 0;
  float dy = 0;
  float scale = 1;
  std::uint8_t gesture_kind = 0;
  friend bool operator==(const Gesture&, const Gesture&) = default;
};

// Kind 64, tablet to host.
struct Ping {
  static constexpr MessageKind kind = MessageKind::Ping;
  std::uint64_t sequence = 0;
  std::uint64_t tablet_value = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};

// Kind 65, host to tablet: the Ping's values repeated plus the host's clock.
struct Pong {
  static constexpr MessageKind kind = MessageKind::Pong;
  std::uint64_t sequence = 0;
  std::uint64_t tablet_value = 0;
  std::uint64_t host_time_ns = 0;
  friend bool operator==(const Pong&, const Pong&) = default;
};

// The names the session side uses for two of them.
using WorkspaceUpdate = WorkspaceConfigMessage;
using GestureEvent = Gesture;

using ControlMessage =
    std::variant<Goodbye, StreamActive, StandbyHello, StandbyNotice, Identity, VideoAccessUnit,
                 KeyframeRequest, PencilEvent, PencilAction, ViewportCommand, ActiveAppChanged,
                 DisplaySettings, WorkspaceConfigMessage, KeyEvent, TextInput, Gesture, Ping, Pong>;

MessageKind message_kind(const ControlMessage& message) noexcept;

// One complete wire frame (header and payload). Fails only with PayloadTooLarge.
Result<Bytes, WireError> encode_message(const ControlMessage& message);

// The frame header and the fields of a video access unit in front of its
// data: what a writer sends before the data, which then goes out from where
// it lies. encode_message writes these same bytes. Fails only with
// PayloadTooLarge.
inline constexpr std::size_t kVideoHeadSize = kFrameHeaderSize + kVideoFieldsSize;
using VideoHead = std::array<std::uint8_t, kVideoHeadSize>;
Result<VideoHead, WireError> encode_video_head(const VideoAccessUnit& unit);

// Decodes a frame's payload by its kind. Trailing bytes after the last field
// are ignored.
Result<ControlMessage, WireError> decode_message(const Frame& frame);
// Same result; a video access unit takes over the frame's payload buffer
// instead of copying its data into a new one.
Result<ControlMessage, WireError> decode_message(Frame&& frame);
Result<ControlMessage, WireError> decode_message(MessageKind kind, std::span<const std::uint8_t> payload);

// Host time for a Pong: nanoseconds on a monotonic clock counted from an
// instant fixed the first time it is read in this process; never 0.
std::uint64_t pong_host_time_ns();

// The answer to a Ping: both values repeated, the host time added.
Pong pong_reply(const Ping& ping);

}  // namespace slatewing::protocol
