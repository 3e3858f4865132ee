#pragma once
// Wire framing shared with the tablet app: every message on the control and
// video streams is one frame of a 10-byte header and a payload.
//
//   offset 0  u32 magic 0x534C4450 (little-endian)
//   offset 4  u8  version (1)
//   offset 5  u8  message kind (MessageKind)
//   offset 6  u32 payload length, at most 16 MiB
//   offset 10 payload
//
// FrameReader collects bytes from a stream and hands out complete frames.
// PayloadCursor and the write_* functions are the primitives the message
// codec is built from. All integers are little-endian; failures are WireError
// values, nothing here throws or aborts on bad input.

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.hpp"

namespace slatewing::protocol {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kFrameMagic = 0x534C4450;
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 10;
// Limit for a frame's payload and for every byte string inside one.
inline constexpr std::uint32_t kMaxPayloadSize = 0x1000000;

// The kind byte of the frame header. These are the only kinds a frame may carry.
enum class MessageKind : std::uint8_t {
  Goodbye = 3,
  StreamActive = 4,
  StandbyHello = 5,
  StandbyNotice = 6,
  Identity = 7,
  VideoAccessUnit = 16,
  KeyframeRequest = 20,
  PencilEvent = 32,
  PencilAction = 33,
  ViewportCommand = 48,
  ActiveAppChanged = 50,
  DisplaySettings = 51,
  WorkspaceConfigMessage = 52,
  KeyEvent = 53,
  TextInput = 54,
  Gesture = 55,
  Ping = 64,
  Pong = 65,
};

bool is_known_message_kind(std::uint8_t kind) noexcept;

enum class WireErrorKind : std::uint8_t {
  InvalidMagic,        // value: the u32 found
  UnsupportedVersion,  // value: the version byte found
  UnknownMessageType,  // value: the kind byte found
  PayloadTooLarge,     // value: the length
  TruncatedFrame,
  InvalidPayload,      // text: what was wrong
};

// Trivially copyable, so a Result of a scalar stays one on the decode path.
struct WireError {
  // Room for the longest of our own texts; a longer one is cut at a character
  // boundary.
  static constexpr std::size_t kDetailCapacity = 55;

  WireErrorKind kind = WireErrorKind::TruncatedFrame;
  std::uint32_t value = 0;

  static WireError invalid_magic(std::uint32_t magic);
  static WireError unsupported_version(std::uint8_t version);
  static WireError unknown_message_type(std::uint8_t kind);
  static WireError payload_too_large(std::uint32_t length);
  // Lengths beyond 32 bits are reported as 4294967295.
  static WireError payload_too_large(std::size_t length);
  static WireError truncated_frame();
  static WireError invalid_payload(std::string_view detail);

  // InvalidPayload's text, empty for the other kinds.
  std::string_view detail() const noexcept { return {detail_.data(), detail_size_}; }

  // "invalid magic 0x00001234", "truncated frame", "invalid payload: ..."
  std::string message() const;
  // "InvalidMagic(4660)", "TruncatedFrame", "InvalidPayload(\"non-finite float\")"
  std::string debug() const;

  // Unused detail bytes stay zero, so comparing every member is comparing the text.
  friend bool operator==(const WireError&, const WireError&) = default;

 private:
  std::uint8_t detail_size_ = 0;
  std::array<char, kDetailCapacity> detail_{};
};
static_assert(std::is_trivially_copyable_v<WireError>);
static_assert(std::is_trivially_destructible_v<WireError>);

std::string_view wire_error_kind_name(WireErrorKind kind) noexcept;

// The fixed fields at the front of a VideoAccessUnit payload: sequence u64,
// timestamp u64, codec u8, flags u8, viewport 4 x f32, data length u32.
inline constexpr std::size_t kVideoFieldsSize = 8 + 8 + 1 + 1 + 16 + 4;
using VideoFields = std::array<std::uint8_t, kVideoFieldsSize>;

// A decoded frame. The payload is owned by the frame.
//
// The reader splits a VideoAccessUnit payload of at least kVideoFieldsSize
// bytes: its fixed fields go to `video_fields` and `payload` holds only what
// follows them, so the access unit's data starts the buffer and the message
// can take it over without moving it. Every other frame (and a frame built by
// hand) has no `video_fields` and its whole payload in `payload`.
struct Frame {
  std::uint8_t version = kProtocolVersion;
  MessageKind kind = MessageKind::Goodbye;
  Bytes payload;
  std::optional<VideoFields> video_fields;

  friend bool operator==(const Frame&, const Frame&) = default;
};

// Header plus payload in one new buffer of exactly 10 + payload.size() bytes.
Result<Bytes, WireError> encode_frame(MessageKind kind, std::span<const std::uint8_t> payload);

// Incremental reader for one stream. Feed it with append() after every read
// and drain it with decode_frame() until that yields nothing.
//
// It keeps one buffer for the life of the stream: consumed bytes are moved
// out only after more than 64 KiB have been taken, and memory is given back
// (down to 64 KiB) only when the buffer is fully drained and has grown past
// 256 KiB. Large payloads still arriving are collected straight into the
// frame's own buffer, so each payload byte is copied exactly once. A video
// frame comes out split (see Frame).
class FrameReader {
 public:
  FrameReader() = default;

  void append(std::span<const std::uint8_t> bytes);
  // Drops everything held and releases the storage.
  void reset();

  // Bytes appended and not yet handed out as frames.
  std::size_t buffered() const noexcept;
  // Offset of the first unconsumed byte in the buffer, its length and capacity;
  // exposed so the memory rules can be checked.
  std::size_t read_position() const noexcept { return pos_; }
  std::size_t held() const noexcept { return buffer_.size(); }
  std::size_t capacity() const noexcept { return buffer_.capacity(); }

  // A frame, nothing yet (more bytes needed) or a header error. A header
  // error empties the reader.
  friend Result<std::optional<Frame>, WireError> decode_frame(FrameReader& reader);

 private:
  void append_to_buffer(std::span<const std::uint8_t> bytes);
  bool start_direct_payload(std::span<const std::uint8_t>& bytes);
  std::size_t collect_pending(std::span<const std::uint8_t> bytes);
  void tidy_after_frame();

  Bytes buffer_;
  std::size_t pos_ = 0;

  // A large frame whose header has been read and whose payload is being
  // collected in its own buffer (a video frame's fields apart, as in Frame).
  bool pending_ = false;
  MessageKind pending_kind_ = MessageKind::Goodbye;
  std::uint32_t pending_length_ = 0;
  std::size_t pending_received_ = 0;
  bool pending_split_ = false;
  VideoFields pending_fields_{};
  Bytes pending_payload_;
};

Result<std::optional<Frame>, WireError> decode_frame(FrameReader& reader);

// Reads primitives from a payload; the position only grows.
class PayloadCursor {
 public:
  explicit PayloadCursor(std::span<const std::uint8_t> payload) noexcept : data_(payload) {}

  std::size_t position() const noexcept { return pos_; }
  std::size_t remaining() const noexcept { return data_.size() - pos_; }

  Result<std::uint8_t, WireError> read_u8() noexcept;
  Result<bool, WireError> read_bool();          // 0 or 1, else "invalid boolean byte {}"
  Result<std::uint16_t, WireError> read_u16() noexcept;
  Result<std::uint32_t, WireError> read_u32() noexcept;
  Result<std::uint64_t, WireError> read_u64() noexcept;
  Result<float, WireError> read_f32();          // finite only, else "non-finite float"
  Result<Bytes, WireError> read_bytes();        // u32 length + bytes, length <= 16 MiB
  Result<std::string, WireError> read_string(); // read_bytes + strict UTF-8

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Writers append to a growable buffer, fixed widths little-endian.
void write_u8(Bytes& out, std::uint8_t value);
void write_bool(Bytes& out, bool value);
void write_u16(Bytes& out, std::uint16_t value);
void write_u32(Bytes& out, std::uint32_t value);
void write_u64(Bytes& out, std::uint64_t value);
void write_f32(Bytes& out, float value);
// u32 length, then the bytes. Callers keep lengths within the frame limit.
void write_bytes(Bytes& out, std::span<const std::uint8_t> bytes);
void write_string(Bytes& out, std::string_view text);

}  // namespace slatewing::protocol

template <>
struct fmt::formatter<slatewing::protocol::WireError> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const slatewing::protocol::WireError& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
