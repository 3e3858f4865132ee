/*
 * Turns control messages into framed bytes and payload bytes back into messages. A tuple of member
 * pointers for each message type drives field_size, write_field and read_field, so size, encoding
 * and decoding follow the same field order. Encoding computes the size first, puts it in the frame
 * header and then writes the fields; decoding picks the variant alternative by its kind and reads
 * fields until one fails. Video access units have a second path each way, which handles the
 * leading fields apart from the data. Apart from the clock origin in pong_host_time_ns, no state
 * outlives a call.
 */
#include "protocol/messages.hpp"

#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace slatewing::protocol {
namespace {

// Unwraps a Result or returns its error from the enclosing decoder.
#define SW_TRY(var, expr)                                        \
  auto var##_result = (expr);                                    \
  if (!var##_result) return fail(std::move(var##_result.error())); \
  auto var = std::move(*var##_result)

// --- enumerations

bool valid(DisplayMode v) { return std::to_underlying(v) <= 1; }
// The bound is the highest byte a decoder accepts, so an enumerator added above it is refused
// until the bound is raised. Encoding does not consult these checks.
bool valid(QualityMode v) { return std::to_underlying(v) <= 2; }
bool valid(ColorProfile v) { return std::to_underlying(v) <= 1; }
bool valid(VideoCodec v) { return std::to_underlying(v) <= 1; }
bool valid(PencilEventType v) { return std::to_underlying(v) <= 6; }
bool valid(PencilToolType v) { return std::to_underlying(v) <= 3; }
bool valid(PencilActionKind v) { return std::to_underlying(v) <= 1; }
bool valid(ActionPhase v) { return std::to_underlying(v) <= 3; }
// Compares with the two named values instead of a range, so it holds whatever numbers they have.
bool valid(ViewportCommandKind v) {
  return v == ViewportCommandKind::Set || v == ViewportCommandKind::Reset;
}
bool valid(LinePreviewColorPreset v) { return std::to_underlying(v) <= 3; }

// Left without a definition, so an enumeration read from the wire needs a specialization below
// before it builds.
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

// The error names the type and the raw byte: 9 for a VideoCodec gives "invalid VideoCodec 9".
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

// --- layouts: each message's fields in wire order, described once for its
// size, its encoding and its decoding. A field is a bool, an integer, an f32,
// a one-byte enumeration, a length-prefixed text or byte string, a record
// with a layout of its own, or a trailing optional (read when its whole
// fixed-size encoding remains, else absent).

template <class T>
struct Layout;

// True once Layout is specialized for T. The specialization must come before the first test for
// that type, because the answer may not change later in the program.
template <class T>
concept HasLayout = requires { Layout<T>::fields; };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The argument order is the wire order, so moving a member here changes the format for both
// directions. The alias M only shortens the member pointers.
#define SW_LAYOUT(Type, ...)                                 \
  template <>                                                \
  struct Layout<Type> {                                      \
    using M = Type;                                          \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  }

#define SW_EMPTY_LAYOUT(Type)                \
  template <>                                \
  struct Layout<Type> {                      \
    static constexpr std::tuple<> fields{}; \
  }

SW_LAYOUT(WireRect, &M::x, &M::y, &M::width, &M::height);
SW_LAYOUT(IdentitySize, &M::width, &M::height);

SW_EMPTY_LAYOUT(Goodbye);
SW_EMPTY_LAYOUT(StandbyHello);
SW_EMPTY_LAYOUT(StandbyNotice);
SW_EMPTY_LAYOUT(KeyframeRequest);
SW_LAYOUT(StreamActive, &M::active);
SW_LAYOUT(Identity, &M::name, &M::size);
// The video fields in front of the data, also read on their own when the
// data stays in the frame's buffer.
constexpr auto kVideoHead = std::tuple{&VideoAccessUnit::sequence, &VideoAccessUnit::timestamp_ns,
                                       &VideoAccessUnit::codec, &VideoAccessUnit::flags, &VideoAccessUnit::viewport};
template <>
struct Layout<VideoAccessUnit> {
  // Built from kVideoHead, so the whole-payload path and the split path cannot drift apart in
  // field order.
  static constexpr auto fields = std::tuple_cat(kVideoHead, std::tuple{&VideoAccessUnit::data});
};
SW_LAYOUT(PencilEvent, &M::event_type, &M::timestamp_ns, &M::sequence, &M::x, &M::y, &M::pressure, &M::altitude,
          &M::azimuth, &M::roll, &M::tool_type, &M::flags);
SW_LAYOUT(PencilAction, &M::action, &M::phase, &M::value);
SW_LAYOUT(ViewportCommand, &M::command, &M::display_id, &M::viewport);
SW_LAYOUT(ActiveAppChanged, &M::bundle_id, &M::display_name);
SW_LAYOUT(DisplaySettings, &M::display_mode, &M::quality_mode, &M::color_profile, &M::line_preview_enabled,
          &M::line_preview_color, &M::line_preview_width_pt, &M::line_preview_fade_ms, &M::hide_cursor_while_drawing,
          &M::mirror_fill);
SW_LAYOUT(WorkspaceConfigMessage, &M::json);
SW_LAYOUT(KeyEvent, &M::key_code, &M::modifiers, &M::phase);
SW_LAYOUT(TextInput, &M::text);
SW_LAYOUT(Gesture, &M::phase, &M::dx, &M::dy, &M::scale, &M::gesture_kind);
SW_LAYOUT(Ping, &M::sequence, &M::tablet_value);
SW_LAYOUT(Pong, &M::sequence, &M::tablet_value, &M::host_time_ns);

#undef SW_LAYOUT
#undef SW_EMPTY_LAYOUT

template <class T>
constexpr bool kIsScalar = std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t> ||
                           std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
                           std::is_same_v<T, std::uint64_t> || std::is_same_v<T, float> ||
                           (std::is_enum_v<T> && sizeof(T) == 1);

// Must equal the number of bytes write_field appends for the same value, because encode_message
// puts this size in the header before the payload exists. A 3-character text counts 4 + 3 = 7.
template <class T>
std::size_t field_size(const T& v) {
  if constexpr (HasLayout<T>) {
    // The leading zero gives the fold a value for an empty layout, whose payload is 0 bytes.
    return std::apply([&](auto... f) { return (std::size_t{0} + ... + field_size(v.*f)); }, Layout<T>::fields);
  } else if constexpr (IsOptional<T>::value) {
    return v ? field_size(*v) : 0;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
    return 4 + v.size();
  } else {
    static_assert(kIsScalar<T>);
    return sizeof(T);
  }
}

template <class T>
void write_field(Bytes& out, const T& v) {
  if constexpr (HasLayout<T>) {
    // The comma fold runs left to right, which is what puts the members on the wire in layout
    // order.
    std::apply([&](auto... f) { (write_field(out, v.*f), ...); }, Layout<T>::fields);
  } else if constexpr (IsOptional<T>::value) {
    // An absent value leaves no marker on the wire. A field written after it would be read in its
    // place, so optionals belong at the end and are filled from the front.
    if (v) write_field(out, *v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_string(out, v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    write_bytes(out, v);
  } else if constexpr (std::is_enum_v<T>) {
    write_u8(out, std::to_underlying(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    write_bool(out, v);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    write_u8(out, v);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    write_u16(out, v);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    write_u32(out, v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    write_u64(out, v);
  } else {
    // A field type that none of the branches handles stops the build here instead of being written
    // in a wrong form.
    static_assert(std::is_same_v<T, float>);
    write_f32(out, v);
  }
}

template <class T>
Result<T, WireError> read_scalar(PayloadCursor& c) {
  if constexpr (std::is_same_v<T, std::string>) return c.read_string();
  else if constexpr (std::is_same_v<T, Bytes>) return c.read_bytes();
  else if constexpr (std::is_enum_v<T>) return read_enum<T>(c);
  else if constexpr (std::is_same_v<T, bool>) return c.read_bool();
  else if constexpr (std::is_same_v<T, std::uint8_t>) return c.read_u8();
  else if constexpr (std::is_same_v<T, std::uint16_t>) return c.read_u16();
  else if constexpr (std::is_same_v<T, std::uint32_t>) return c.read_u32();
  else if constexpr (std::is_same_v<T, std::uint64_t>) return c.read_u64();
  else {
    static_assert(std::is_same_v<T, float>);
    return c.read_f32();
  }
}

// Declared ahead because read_fields and read_field call each other: a record's member can be a
// record with its own layout.
template <class T>
Status<WireError> read_field(PayloadCursor& c, T& v);

// Reads the listed members in order, stopping at the first error.
template <class T, class Fields>
Status<WireError> read_fields(PayloadCursor& c, T& v, const Fields& fields) {
  Status<WireError> done;
  // The && fold skips the remaining members after a failed read, and done keeps that error. With
  // no members nothing is read and the initial success is returned.
  std::apply([&](auto... f) { (void)((done = read_field(c, v.*f)) && ...); }, fields);
  return done;
}

template <class T>
Status<WireError> read_field(PayloadCursor& c, T& v) {
  if constexpr (HasLayout<T>) {
    return read_fields(c, v, Layout<T>::fields);
  } else if constexpr (IsOptional<T>::value) {
    using U = typename T::value_type;
    static_assert(!std::is_same_v<U, std::string> && !std::is_same_v<U, Bytes>, "a trailing optional has a fixed size");
    // Too few bytes means absent, not an error: with 3 bytes left, a 4-byte optional is reset and
    // decoding goes on. This lets a shorter payload that ends before the field still decode.
    if (c.remaining() < field_size(U{})) {
      v.reset();
      return {};
    }
    U inner{};
    // Once enough bytes remain, the value must be valid: a bad enumeration byte inside it fails
    // the whole message.
    if (auto done = read_field(c, inner); !done) return done;
    v = std::move(inner);
    return {};
  } else {
    SW_TRY(value, read_scalar<T>(c));
    v = std::move(value);
    return {};
  }
}

template <class M>
Result<ControlMessage, WireError> decode_as(PayloadCursor& c) {
  // An empty Identity payload is an identity without a name.
  if constexpr (std::is_same_v<M, Identity>) {
    // Must come before the general read, which would fail on the missing length prefix of the
    // name.
    if (c.remaining() == 0) return Identity{};
  }
  M m{};
  // Bytes left in the cursor after the last field are not an error; a payload longer than its
  // layout decodes and the rest is ignored.
  if (auto done = read_field(c, m); !done) return fail(std::move(done.error()));
  return m;
}

// The message type whose kind is `kind`, decoded from the cursor.
template <std::size_t I = 0>
Result<ControlMessage, WireError> decode_kind(MessageKind kind, PayloadCursor& c) {
  if constexpr (I == std::variant_size_v<ControlMessage>) {
    return fail(WireError::unknown_message_type(std::to_underlying(kind)));
  } else {
    using M = std::variant_alternative_t<I, ControlMessage>;
    // Tries the variant's alternatives in order and takes the first match, so two message types
    // must not share a kind. Adding a type to the variant, with its kind and layout, is enough for
    // it to be decoded here.
    if (kind == M::kind) return decode_as<M>(c);
    return decode_kind<I + 1>(kind, c);
  }
}

// --- whole payloads

std::size_t payload_size(const ControlMessage& message) {
  return std::visit([](const auto& m) { return field_size(m); }, message);
}

void write_payload(Bytes& out, const ControlMessage& message) {
  std::visit([&](const auto& m) { write_field(out, m); }, message);
}

// Everything of a video access unit but its data, from the fields a frame
// reader split off; returns the data's length, checked against the `data`
// bytes that followed the fields. The same checks in the same order as the
// whole payload's decoding.
Result<std::uint32_t, WireError> decode_video_fields(const VideoFields& fields, std::size_t data,
                                                    VideoAccessUnit& m) {
  PayloadCursor c(fields);
  if (auto done = read_fields(c, m, kVideoHead); !done) return fail(done.error());
  SW_TRY(length, c.read_u32());
  // Tested before the comparison with the bytes at hand, so an oversized length is reported as too
  // large even when the data is also short.
  if (length > kMaxPayloadSize) return fail(WireError::payload_too_large(length));
  // More data than announced is accepted: a length of 10 with 12 bytes present returns 10, and the
  // callers drop the last 2.
  if (data < length) return fail(WireError::truncated_frame());
  return length;
}

}  // namespace

// Works on the numeric values. Of the types that valid accepts, 2, 5 and 6 give false.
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

// Produces everything that precedes the data, including the data's own length word, so the data
// can follow from its own buffer without being copied here.
Result<VideoHead, WireError> encode_video_head(const VideoAccessUnit& unit) {
  // kVideoFieldsSize has to cover the kVideoHead fields and the 4-byte data length, since the
  // header's payload size comes from it and not from field_size.
  const std::size_t size = kVideoFieldsSize + unit.data.size();
  if (size > kMaxPayloadSize) return fail(WireError::payload_too_large(size));
  Bytes out;
  out.reserve(kVideoHeadSize);
  write_u32(out, kFrameMagic);
  write_u8(out, kProtocolVersion);
  write_u8(out, std::to_underlying(VideoAccessUnit::kind));
  write_u32(out, static_cast<std::uint32_t>(size));
  std::apply([&](auto... f) { (write_field(out, unit.*f), ...); }, kVideoHead);
  write_u32(out, static_cast<std::uint32_t>(unit.data.size()));
  VideoHead head;
  // Copies a fixed number of bytes, so the writes above must add up to at least head.size(); a
  // change to kVideoHead needs the size constants changed with it.
  std::memcpy(head.data(), out.data(), head.size());
  return head;
}

Result<Bytes, WireError> encode_message(const ControlMessage& message) {
  // Video data is appended in one block behind the ready-made head; the bytes must match what the
  // general path below would give for the same unit.
  if (const auto* unit = std::get_if<VideoAccessUnit>(&message)) {
    SW_TRY(head, encode_video_head(*unit));
    Bytes out;
    out.reserve(head.size() + unit->data.size());
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), unit->data.begin(), unit->data.end());
    return out;
  }
  const std::size_t size = payload_size(message);
  // Refused before the buffer is reserved and before the size is narrowed to 32 bits for the
  // header.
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
  // Without split-off fields the payload is complete, so the general decoder reads it from its
  // first byte.
  if (!frame.video_fields) return decode_message(frame.kind, frame.payload);
  VideoAccessUnit m;
  SW_TRY(length, decode_video_fields(*frame.video_fields, frame.payload.size(), m));
  // The end iterator stays within the payload because decode_video_fields has already refused a
  // length above its size.
  m.data.assign(frame.payload.begin(), frame.payload.begin() + length);
  return m;
}

Result<ControlMessage, WireError> decode_message(Frame&& frame) {
  if (!frame.video_fields) return decode_message(frame.kind, frame.payload);
  VideoAccessUnit m;
  // Checked before the payload is moved out, so a failed decode leaves the caller's frame as it
  // was.
  SW_TRY(length, decode_video_fields(*frame.video_fields, frame.payload.size(), m));
  // The data already starts the frame's buffer; only trailing bytes are dropped.
  m.data = std::move(frame.payload);
  // Can only shrink the buffer, as length is at most the payload's size, so no zero bytes are
  // added.
  m.data.resize(length);
  return m;
}

Result<ControlMessage, WireError> decode_message(MessageKind kind, std::span<const std::uint8_t> payload) {
  PayloadCursor c(payload);
  return decode_kind(kind, c);
}

std::uint64_t pong_host_time_ns() {
  using clock = std::chrono::steady_clock;
  // Set once, on the first call, so the times count from that call and mean nothing to another
  // process.
  static const clock::time_point reference = clock::now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - reference).count();
  // The first call can measure 0 ns; it then returns 1, so the result is never 0.
  return elapsed <= 0 ? 1 : static_cast<std::uint64_t>(elapsed);
}

Pong pong_reply(const Ping& ping) {
  return Pong{ping.sequence, ping.tablet_value, pong_host_time_ns()};
}

#undef SW_TRY

}  // namespace slatewing::protocol
