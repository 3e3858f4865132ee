#include "protocol/messages.hpp"

#include <chrono>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

namespace slatewing::protocol {
namespace {

// Unwraps a Result or returns its error from the enclosing decoder.
#define SW_TRY(var, expr)                                        \
  auto var##_result = (expr);                                    \
  if (!var##_result) return fail(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// --- enumerations

bool valid(DisplayMode v) { return std::to_underlying(v) <= 1; }
bool valid(QualityMode v) { return std::to_underlying(v) <= 2; }
bool valid(ColorProfile v) { return std::to_underlying(v) <= 1; }
bool valid(VideoCodec v) { return std::to_underlying(v) <= 1; }
bool valid(PencilEventType v) { return std::to_underlying(v) <= 6; }
bool valid(PencilToolType v) { return std::to_underlying(v) <= 3; }
bool valid(PencilActionKind v) { return std::to_underlying(v) <= 1; }
bool valid(ActionPhase v) { return std::to_underlying(v) <= 3; }
bool valid(ViewportCommandKind v) {
  return v == ViewportCommandKind::Set || v == ViewportCommandKind::Reset;
}
bool valid(LinePreviewColorPreset v) { return std::to_underlying(v) <= 3; }

template <class E>
constexpr std::string_view enum_name();
template <> constexpr std::string_view enum_name<DisplayMode>() { return "DisplayMode"; }
template <> constexpr std::string_view enum_name<QualityMode>() { return "QualityMode"; }
template <> constexpr std::string_view enum_name<ColorProfile>() { return "ColorProfile"; }
template <> constexpr std::string_view enum_name<VideoCodec>() { return "VideoCodec"; }
template <> constexpr std::string_view enum_name<PencilEventType>() { return "PencilEventType"; }
template <> constexpr std::string_view enum_name<PencilToolType>() { return "PencilToolType"; }
template <> constexpr std::string_view enum_name<PencilActionKind>() { return "PencilActionKind"; }
template <> constexpr std::string_view enum_name<ActionPhase>() { return "ActionPhase"; }
template <> constexpr std::string_view enum_name<ViewportCommandKind>() { return "ViewportCommandKind"; }
template <> constexpr std::string_view enum_name<LinePreviewColorPreset>() { return "LinePreviewColorPreset"; }

template <class E>
Result<E, WireError> enum_from_byte(std::uint8_t byte) {
  const E value = static_cast<E>(byte);
  if (!valid(value)) {
    return fail(WireError::invalid_payload(fmt::format("invalid {} {}", enum_name<E>(), byte)));
  }
  return value;
}

template <class E>
Result<E, WireError> read_enum(PayloadCursor& c) {
  SW_TRY(byte, c.read_u8());
  return enum_from_byte<E>(byte);
}

Result<WireRect, WireError> read_rect(PayloadCursor& c) {
  SW_TRY(x, c.read_f32());
  SW_TRY(y, c.read_f32());
  SW_TRY(w, c.read_f32());
  SW_TRY(h, c.read_f32());
  return WireRect{x, y, w, h};
}

// --- encoding

constexpr std::size_t kRectSize = 16;

std::size_t payload_size(const ControlMessage& message) {
  return std::visit(
      Overloaded{
          [](const StreamActive&) -> std::size_t { return 1; },
          [](const Identity& m) -> std::size_t { return 4 + m.name.size() + (m.size ? 8 : 0); },
          [](const VideoAccessUnit& m) -> std::size_t { return 8 + 8 + 1 + 1 + kRectSize + 4 + m.data.size(); },
          [](const PencilEvent&) -> std::size_t { return 1 + 8 + 8 + 6 * 4 + 1 + 2; },
          [](const PencilAction&) -> std::size_t { return 1 + 1 + 8; },
          [](const ViewportCommand& m) -> std::size_t { return 1 + 4 + m.display_id.size() + kRectSize; },
          [](const ActiveAppChanged& m) -> std::size_t {
            return 4 + m.bundle_id.size() + 4 + m.display_name.size();
          },
          [](const DisplaySettings& m) -> std::size_t { return 12 + (m.mirror_fill ? 1 : 0); },
          [](const WorkspaceConfigMessage& m) -> std::size_t { return 4 + m.json.size(); },
          [](const KeyEvent&) -> std::size_t { return 2 + 4 + 1; },
          [](const TextInput& m) -> std::size_t { return 4 + m.text.size(); },
          [](const Gesture&) -> std::size_t { return 1 + 3 * 4 + 1; },
          [](const Ping&) -> std::size_t { return 16; },
          [](const Pong&) -> std::size_t { return 24; },
          [](const auto&) -> std::size_t { return 0; },  // the empty messages
      },
      message);
}

void write_rect(Bytes& out, const WireRect& r) {
  write_f32(out, r.x);
  write_f32(out, r.y);
  write_f32(out, r.width);
  write_f32(out, r.height);
}

template <class E>
void write_enum(Bytes& out, E value) {
  write_u8(out, std::to_underlying(value));
}

void write_payload(Bytes& out, const ControlMessage& message) {
  std::visit(Overloaded{
                 [&](const StreamActive& m) { write_bool(out, m.active); },
                 [&](const Identity& m) {
                   write_string(out, m.name);
                   if (m.size) {
                     write_u32(out, m.size->width);
                     write_u32(out, m.size->height);
                   }
                 },
                 [&](const VideoAccessUnit& m) {
                   write_u64(out, m.sequence);
                   write_u64(out, m.timestamp_ns);
                   write_enum(out, m.codec);
                   write_u8(out, m.flags);
                   write_rect(out, m.viewport);
                   write_bytes(out, m.data);
                 },
                 [&](const PencilEvent& m) {
                   write_enum(out, m.event_type);
                   write_u64(out, m.timestamp_ns);
                   write_u64(out, m.sequence);
                   for (float f : {m.x, m.y, m.pressure, m.altitude, m.azimuth, m.roll}) write_f32(out, f);
                   write_enum(out, m.tool_type);
                   write_u16(out, m.flags);
                 },
                 [&](const PencilAction& m) {
                   write_enum(out, m.action);
                   write_enum(out, m.phase);
                   write_u64(out, m.value);
                 },
                 [&](const ViewportCommand& m) {
                   write_enum(out, m.command);
                   write_string(out, m.display_id);
                   write_rect(out, m.viewport);
                 },
                 [&](const ActiveAppChanged& m) {
                   write_string(out, m.bundle_id);
                   write_string(out, m.display_name);
                 },
                 [&](const DisplaySettings& m) {
                   write_enum(out, m.display_mode);
                   write_enum(out, m.quality_mode);
                   write_enum(out, m.color_profile);
                   write_bool(out, m.line_preview_enabled);
                   write_enum(out, m.line_preview_color);
                   write_f32(out, m.line_preview_width_pt);
                   write_u16(out, m.line_preview_fade_ms);
                   write_bool(out, m.hide_cursor_while_drawing);
                   if (m.mirror_fill) write_bool(out, *m.mirror_fill);
                 },
                 [&](const WorkspaceConfigMessage& m) { write_bytes(out, m.json); },
                 [&](const KeyEvent& m) {
                   write_u16(out, m.key_code);
                   write_u32(out, m.modifiers);
                   write_u8(out, m.phase);
                 },
                 [&](const TextInput& m) { write_string(out, m.text); },
                 [&](const Gesture& m) {
                   write_u8(out, m.phase);
                   write_f32(out, m.dx);
                   write_f32(out, m.dy);
                   write_f32(out, m.scale);
                   write_u8(out, m.gesture_kind);
                 },
                 [&](const Ping& m) {
                   write_u64(out, m.sequence);
                   write_u64(out, m.tablet_value);
                 },
                 [&](const Pong& m) {
                   write_u64(out, m.sequence);
                   write_u64(out, m.tablet_value);
                   write_u64(out, m.host_time_ns);
                 },
                 [](const auto&) {},
             },
             message);
}

// --- decoding, one function per kind

Result<ControlMessage, WireError> decode_identity(PayloadCursor& c) {
  if (c.remaining() == 0) return Identity{};
  SW_TRY(name, c.read_string());
  Identity m{.name = std::move(name), .size = std::nullopt};
  if (c.remaining() >= 8) {
    SW_TRY(width, c.read_u32());
    SW_TRY(height, c.read_u32());
    m.size = IdentitySize{width, height};
  }
  return m;
}

// Everything of a video access unit but its data; leaves the cursor at the
// data and returns the data's length, already checked against the payload.
Result<std::uint32_t, WireError> decode_video_fields(PayloadCursor& c, VideoAccessUnit& m) {
  if (c.remaining() < 17) return fail(WireError::truncated_frame());
  m.sequence = *c.read_u64();
  m.timestamp_ns = *c.read_u64();
  SW_TRY(codec, enum_from_byte<VideoCodec>(*c.read_u8()));
  m.codec = codec;
  SW_TRY(flags, c.read_u8());
  m.flags = flags;
  SW_TRY(viewport, read_rect(c));
  m.viewport = viewport;
  SW_TRY(length, c.read_u32());
  if (length > kMaxPayloadSize) return fail(WireError::payload_too_large(length));
  if (c.remaining() < length) return fail(WireError::truncated_frame());
  return length;
}

Result<ControlMessage, WireError> decode_video(PayloadCursor& c, std::span<const std::uint8_t> payload) {
  VideoAccessUnit m;
  SW_TRY(length, decode_video_fields(c, m));
  const std::uint8_t* data = payload.data() + c.position();
  m.data.assign(data, data + length);
  return m;
}

Result<ControlMessage, WireError> decode_pencil_event(PayloadCursor& c) {
  PencilEvent m;
  SW_TRY(type, read_enum<PencilEventType>(c));
  m.event_type = type;
  if (c.remaining() < 8) return fail(WireError::truncated_frame());
  SW_TRY(timestamp, c.read_u64());
  SW_TRY(sequence, c.read_u64());
  m.timestamp_ns = timestamp;
  m.sequence = sequence;
  for (float* f : {&m.x, &m.y, &m.pressure, &m.altitude, &m.azimuth, &m.roll}) {
    SW_TRY(value, c.read_f32());
    *f = value;
  }
  SW_TRY(tool, read_enum<PencilToolType>(c));
  m.tool_type = tool;
  SW_TRY(flags, c.read_u16());
  m.flags = flags;
  return m;
}

Result<ControlMessage, WireError> decode_pencil_action(PayloadCursor& c) {
  SW_TRY(action, read_enum<PencilActionKind>(c));
  SW_TRY(phase, read_enum<ActionPhase>(c));
  SW_TRY(value, c.read_u64());
  return PencilAction{.action = action, .phase = phase, .value = value};
}

Result<ControlMessage, WireError> decode_viewport_command(PayloadCursor& c) {
  SW_TRY(command, read_enum<ViewportCommandKind>(c));
  SW_TRY(display_id, c.read_string());
  SW_TRY(viewport, read_rect(c));
  return ViewportCommand{.command = command, .display_id = std::move(display_id), .viewport = viewport};
}

Result<ControlMessage, WireError> decode_active_app(PayloadCursor& c) {
  SW_TRY(bundle_id, c.read_string());
  SW_TRY(display_name, c.read_string());
  return ActiveAppChanged{.bundle_id = std::move(bundle_id), .display_name = std::move(display_name)};
}

Result<ControlMessage, WireError> decode_display_settings(PayloadCursor& c) {
  DisplaySettings m;
  SW_TRY(display_mode, read_enum<DisplayMode>(c));
  SW_TRY(quality_mode, read_enum<QualityMode>(c));
  SW_TRY(color_profile, read_enum<ColorProfile>(c));
  SW_TRY(preview_enabled, c.read_bool());
  SW_TRY(preview_color, read_enum<LinePreviewColorPreset>(c));
  SW_TRY(width, c.read_f32());
  SW_TRY(fade, c.read_u16());
  SW_TRY(hide_cursor, c.read_bool());
  m.display_mode = display_mode;
  m.quality_mode = quality_mode;
  m.color_profile = color_profile;
  m.line_preview_enabled = preview_enabled;
  m.line_preview_color = preview_color;
  m.line_preview_width_pt = width;
  m.line_preview_fade_ms = fade;
  m.hide_cursor_while_drawing = hide_cursor;
  if (c.remaining() > 0) {
    SW_TRY(fill, c.read_bool());
    m.mirror_fill = fill;
  }
  return m;
}

Result<ControlMessage, WireError> decode_key_event(PayloadCursor& c) {
  if (c.remaining() < 7) return fail(WireError::truncated_frame());
  KeyEvent m;
  m.key_code = *c.read_u16();
  m.modifiers = *c.read_u32();
  m.phase = *c.read_u8();
  return m;
}

Result<ControlMessage, WireError> decode_gesture(PayloadCursor& c) {
  if (c.remaining() < 5) return fail(WireError::truncated_frame());
  Gesture m;
  m.phase = *c.read_u8();
  SW_TRY(dx, c.read_f32());
  SW_TRY(dy, c.read_f32());
  SW_TRY(scale, c.read_f32());
  SW_TRY(gesture_kind, c.read_u8());
  m.dx = dx;
  m.dy = dy;
  m.scale = scale;
  m.gesture_kind = gesture_kind;
  return m;
}

}  // namespace

bool marks_pencil_active(PencilEventType type) noexcept {
  switch (std::to_underlying(type)) {
    case 0:
    case 1:
    case 3:
    case 4:
      return true;
    default:
      return false;
  }
}

MessageKind message_kind(const ControlMessage& message) noexcept {
  return std::visit([](const auto& m) { return std::decay_t<decltype(m)>::kind; }, message);
}

Result<Bytes, WireError> encode_message(const ControlMessage& message) {
  const std::size_t size = payload_size(message);
  if (size > kMaxPayloadSize) return fail(WireError::payload_too_large(size));
  // The frame is built in place: header first, then the payload behind it.
  Bytes out;
  out.reserve(kFrameHeaderSize + size);
  write_u32(out, kFrameMagic);
  write_u8(out, kProtocolVersion);
  write_u8(out, std::to_underlying(message_kind(message)));
  write_u32(out, static_cast<std::uint32_t>(size));
  write_payload(out, message);
  return out;
}

Result<ControlMessage, WireError> decode_message(const Frame& frame) {
  return decode_message(frame.kind, frame.payload);
}

Result<ControlMessage, WireError> decode_message(Frame&& frame) {
  if (frame.kind != MessageKind::VideoAccessUnit) return decode_message(frame.kind, frame.payload);
  PayloadCursor c(frame.payload);
  VideoAccessUnit m;
  SW_TRY(length, decode_video_fields(c, m));
  // Keep the data in the frame's buffer: drop the fields in front of it and
  // anything behind it.
  m.data = std::move(frame.payload);
  m.data.erase(m.data.begin(), m.data.begin() + static_cast<std::ptrdiff_t>(c.position()));
  m.data.resize(length);
  return m;
}

Result<ControlMessage, WireError> decode_message(MessageKind kind, std::span<const std::uint8_t> payload) {
  PayloadCursor c(payload);
  switch (kind) {
    case MessageKind::Goodbye: return Goodbye{};
    case MessageKind::StandbyHello: return StandbyHello{};
    case MessageKind::StandbyNotice: return StandbyNotice{};
    case MessageKind::KeyframeRequest: return KeyframeRequest{};
    case MessageKind::StreamActive: {
      SW_TRY(active, c.read_bool());
      return StreamActive{active};
    }
    case MessageKind::Identity: return decode_identity(c);
    case MessageKind::VideoAccessUnit: return decode_video(c, payload);
    case MessageKind::PencilEvent: return decode_pencil_event(c);
    case MessageKind::PencilAction: return decode_pencil_action(c);
    case MessageKind::ViewportCommand: return decode_viewport_command(c);
    case MessageKind::ActiveAppChanged: return decode_active_app(c);
    case MessageKind::DisplaySettings: return decode_display_settings(c);
    case MessageKind::WorkspaceConfigMessage: {
      SW_TRY(json, c.read_bytes());
      return WorkspaceConfigMessage{std::move(json)};
    }
    case MessageKind::KeyEvent: return decode_key_event(c);
    case MessageKind::TextInput: {
      SW_TRY(text, c.read_string());
      return TextInput{std::move(text)};
    }
    case MessageKind::Gesture: return decode_gesture(c);
    case MessageKind::Ping: {
      if (c.remaining() < 16) return fail(WireError::truncated_frame());
      const std::uint64_t sequence = *c.read_u64();
      return Ping{sequence, *c.read_u64()};
    }
    case MessageKind::Pong: {
      if (c.remaining() < 24) return fail(WireError::truncated_frame());
      const std::uint64_t sequence = *c.read_u64();
      const std::uint64_t tablet_value = *c.read_u64();
      return Pong{sequence, tablet_value, *c.read_u64()};
    }
  }
  return fail(WireError::unknown_message_type(std::to_underlying(kind)));
}

std::uint64_t pong_host_time_ns() {
  using clock = std::chrono::steady_clock;
  static const clock::time_point reference = clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - reference).count();
  return elapsed <= 0 ? 1 : static_cast<std::uint64_t>(elapsed);
}

Pong pong_reply(const Ping& ping) {
  return Pong{ping.sequence, ping.tablet_value, pong_host_time_ns()};
}

#undef SW_TRY

}  // namespace slatewing::protocol
