#include "protocol/wire.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/bytes.hpp"
#include "base/utf8.hpp"

namespace slatewing::protocol {
namespace {

// Compaction and give-back thresholds of the frame reader.
constexpr std::size_t kCompactAfter = 0xFFFF;
constexpr std::size_t kShrinkAbove = 0x40000;
constexpr std::size_t kShrinkTo = 0x10000;
// Payloads at least this large that are still arriving are collected in their
// own buffer instead of passing through the reader's buffer first.
constexpr std::uint32_t kDirectPayloadMin = 0x10000;

using bytes::load_u32_le;
using bytes::load_u64_le;

struct Header {
  std::uint32_t magic;
  std::uint8_t version;
  std::uint8_t kind;
  std::uint32_t length;
};

Header parse_header(const std::uint8_t* p) noexcept {
  return Header{load_u32_le(p), p[4], p[5], load_u32_le(p + 6)};
}

// The header checks in the order the reader reports them.
std::optional<WireError> check_header(const Header& h) {
  if (h.magic != kFrameMagic) return WireError::invalid_magic(h.magic);
  if (h.version != kProtocolVersion) return WireError::unsupported_version(h.version);
  if (!is_known_message_kind(h.kind)) return WireError::unknown_message_type(h.kind);
  if (h.length > kMaxPayloadSize) return WireError::payload_too_large(h.length);
  return std::nullopt;
}

}  // namespace

bool is_known_message_kind(std::uint8_t kind) noexcept {
  switch (static_cast<MessageKind>(kind)) {
    case MessageKind::Goodbye:
    case MessageKind::StreamActive:
    case MessageKind::StandbyHello:
    case MessageKind::StandbyNotice:
    case MessageKind::Identity:
    case MessageKind::VideoAccessUnit:
    case MessageKind::KeyframeRequest:
    case MessageKind::PencilEvent:
    case MessageKind::PencilAction:
    case MessageKind::ViewportCommand:
    case MessageKind::ActiveAppChanged:
    case MessageKind::DisplaySettings:
    case MessageKind::WorkspaceConfigMessage:
    case MessageKind::KeyEvent:
    case MessageKind::TextInput:
    case MessageKind::Gesture:
    case MessageKind::Ping:
    case MessageKind::Pong:
      return true;
  }
  return false;
}

// --- WireError

namespace {

WireError with_value(WireErrorKind kind, std::uint32_t value) {
  WireError e;
  e.kind = kind;
  e.value = value;
  return e;
}

}  // namespace

WireError WireError::invalid_magic(std::uint32_t magic) { return with_value(WireErrorKind::InvalidMagic, magic); }
WireError WireError::unsupported_version(std::uint8_t version) {
  return with_value(WireErrorKind::UnsupportedVersion, version);
}
WireError WireError::unknown_message_type(std::uint8_t kind) {
  return with_value(WireErrorKind::UnknownMessageType, kind);
}
WireError WireError::payload_too_large(std::uint32_t length) {
  return with_value(WireErrorKind::PayloadTooLarge, length);
}
WireError WireError::payload_too_large(std::size_t length) {
  constexpr std::size_t cap = std::numeric_limits<std::uint32_t>::max();
  return payload_too_large(static_cast<std::uint32_t>(std::min(length, cap)));
}
WireError WireError::truncated_frame() { return with_value(WireErrorKind::TruncatedFrame, 0); }
WireError WireError::invalid_payload(std::string_view detail) {
  WireError e = with_value(WireErrorKind::InvalidPayload, 0);
  std::size_t n = std::min(detail.size(), kDetailCapacity);
  // Never end inside a character: back off continuation bytes at the cut.
  if (n < detail.size()) {
    while (n > 0 && (static_cast<unsigned char>(detail[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(e.detail_.data(), detail.data(), n);
  e.detail_size_ = static_cast<std::uint8_t>(n);
  return e;
}

std::string_view wire_error_kind_name(WireErrorKind kind) noexcept {
  switch (kind) {
    case WireErrorKind::InvalidMagic: return "InvalidMagic";
    case WireErrorKind::UnsupportedVersion: return "UnsupportedVersion";
    case WireErrorKind::UnknownMessageType: return "UnknownMessageType";
    case WireErrorKind::PayloadTooLarge: return "PayloadTooLarge";
    case WireErrorKind::TruncatedFrame: return "TruncatedFrame";
    case WireErrorKind::InvalidPayload: return "InvalidPayload";
  }
  return "WireError";
}

std::string WireError::message() const {
  switch (kind) {
    case WireErrorKind::InvalidMagic: return fmt::format("invalid magic 0x{:08x}", value);
    case WireErrorKind::UnsupportedVersion: return fmt::format("unsupported protocol version {}", value);
    case WireErrorKind::UnknownMessageType: return fmt::format("unknown message type 0x{:02x}", value);
    case WireErrorKind::PayloadTooLarge: return fmt::format("payload too large: {} bytes", value);
    case WireErrorKind::TruncatedFrame: return "truncated frame";
    case WireErrorKind::InvalidPayload: return fmt::format("invalid payload: {}", detail());
  }
  return "wire error";
}

std::string WireError::debug() const {
  const std::string_view name = wire_error_kind_name(kind);
  switch (kind) {
    case WireErrorKind::TruncatedFrame: return std::string(name);
    case WireErrorKind::InvalidPayload: return fmt::format("{}({})", name, utf8::quoted(detail()));
    default: return fmt::format("{}({})", name, value);
  }
}

// --- frames

Result<Bytes, WireError> encode_frame(MessageKind kind, std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxPayloadSize) return fail(WireError::payload_too_large(payload.size()));
  Bytes out;
  out.reserve(kFrameHeaderSize + payload.size());
  write_u32(out, kFrameMagic);
  write_u8(out, kProtocolVersion);
  write_u8(out, static_cast<std::uint8_t>(kind));
  write_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

namespace {

bool splits_video_fields(MessageKind kind, std::uint32_t length) noexcept {
  return kind == MessageKind::VideoAccessUnit && length >= kVideoFieldsSize;
}

}  // namespace

std::size_t FrameReader::buffered() const noexcept {
  std::size_t n = buffer_.size() - pos_;
  if (pending_) n += kFrameHeaderSize + pending_received_;
  return n;
}

void FrameReader::reset() {
  Bytes().swap(buffer_);
  pos_ = 0;
  pending_ = false;
  pending_length_ = 0;
  pending_received_ = 0;
  Bytes().swap(pending_payload_);
}

void FrameReader::append_to_buffer(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Takes what `bytes` holds of the pending payload, the video fields first.
// Returns the number of bytes taken.
std::size_t FrameReader::collect_pending(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min<std::size_t>(pending_length_ - pending_received_, bytes.size());
  std::size_t taken = 0;
  if (pending_split_ && pending_received_ < kVideoFieldsSize) {
    taken = std::min(n, kVideoFieldsSize - pending_received_);
    std::memcpy(pending_fields_.data() + pending_received_, bytes.data(), taken);
  }
  pending_payload_.insert(pending_payload_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(taken),
                          bytes.begin() + static_cast<std::ptrdiff_t>(n));
  pending_received_ += n;
  return n;
}

// When the frame at the read position is large and not yet complete, takes its
// header (from the buffer and/or `bytes`) and switches to collecting the
// payload in its own buffer. Consumes the header bytes it took from `bytes`.
bool FrameReader::start_direct_payload(std::span<const std::uint8_t>& bytes) {
  const std::size_t unread = buffer_.size() - pos_;
  if (unread + bytes.size() < kFrameHeaderSize) return false;

  std::uint8_t raw[kFrameHeaderSize];
  const std::size_t from_buffer = std::min(unread, kFrameHeaderSize);
  if (from_buffer > 0) std::memcpy(raw, buffer_.data() + pos_, from_buffer);
  if (from_buffer < kFrameHeaderSize) {
    std::memcpy(raw + from_buffer, bytes.data(), kFrameHeaderSize - from_buffer);
  }
  const Header h = parse_header(raw);
  // Bad headers are left for decode_frame to report.
  if (check_header(h) || h.length < kDirectPayloadMin) return false;
  const std::size_t held_payload = unread > kFrameHeaderSize ? unread - kFrameHeaderSize : 0;
  if (held_payload >= h.length) return false;  // already complete in the buffer

  pending_ = true;
  pending_kind_ = static_cast<MessageKind>(h.kind);
  pending_length_ = h.length;
  pending_received_ = 0;
  pending_split_ = splits_video_fields(pending_kind_, h.length);
  pending_payload_.clear();
  pending_payload_.reserve(h.length - (pending_split_ ? kVideoFieldsSize : 0));  // checked against the limit above
  if (held_payload > 0) collect_pending(std::span(buffer_).subspan(pos_ + kFrameHeaderSize));
  bytes = bytes.subspan(kFrameHeaderSize - from_buffer);
  // Everything held belonged to this frame.
  pos_ = buffer_.size();
  tidy_after_frame();
  return true;
}

void FrameReader::append(std::span<const std::uint8_t> bytes) {
  if (!pending_ && !start_direct_payload(bytes)) {
    append_to_buffer(bytes);
    return;
  }
  if (pending_) bytes = bytes.subspan(collect_pending(bytes));
  // Whatever follows the large frame waits in the buffer behind it.
  append_to_buffer(bytes);
}

void FrameReader::tidy_after_frame() {
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = 0;
    if (buffer_.capacity() > kShrinkAbove) {
      Bytes().swap(buffer_);
      buffer_.reserve(kShrinkTo);
    }
  } else if (pos_ > kCompactAfter) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
  }
}

Result<std::optional<Frame>, WireError> decode_frame(FrameReader& r) {
  if (r.pending_) {
    if (r.pending_received_ < r.pending_length_) return std::optional<Frame>{};
    Frame frame{kProtocolVersion, r.pending_kind_, std::move(r.pending_payload_), std::nullopt};
    if (r.pending_split_) frame.video_fields = r.pending_fields_;
    r.pending_payload_ = Bytes();
    r.pending_ = false;
    r.pending_length_ = 0;
    r.pending_received_ = 0;
    return std::optional<Frame>{std::move(frame)};
  }

  const std::size_t available = r.buffer_.size() - r.pos_;
  if (available < kFrameHeaderSize) return std::optional<Frame>{};
  const std::uint8_t* p = r.buffer_.data() + r.pos_;
  const Header h = parse_header(p);
  if (auto error = check_header(h)) {
    r.reset();
    return fail(*error);
  }
  if (available < kFrameHeaderSize + h.length) return std::optional<Frame>{};

  const std::uint8_t* body = p + kFrameHeaderSize;
  const std::uint8_t* end = body + h.length;
  Frame frame{h.version, static_cast<MessageKind>(h.kind), {}, std::nullopt};
  if (splits_video_fields(frame.kind, h.length)) {
    frame.video_fields.emplace();
    std::memcpy(frame.video_fields->data(), body, kVideoFieldsSize);
    body += kVideoFieldsSize;
  }
  frame.payload.assign(body, end);
  r.pos_ += kFrameHeaderSize + h.length;
  r.tidy_after_frame();
  return std::optional<Frame>{std::move(frame)};
}

// --- payload cursor

Result<std::uint8_t, WireError> PayloadCursor::read_u8() noexcept {
  if (remaining() < 1) return fail(WireError::truncated_frame());
  return data_[pos_++];
}

Result<bool, WireError> PayloadCursor::read_bool() {
  auto b = read_u8();
  if (!b) return fail(std::move(b.error()));
  if (*b > 1) return fail(WireError::invalid_payload(fmt::format("invalid boolean byte {}", *b)));
  return *b == 1;
}

Result<std::uint16_t, WireError> PayloadCursor::read_u16() noexcept {
  if (remaining() < 2) return fail(WireError::truncated_frame());
  const std::uint16_t v = bytes::load_u16_le(data_.data() + pos_);
  pos_ += 2;
  return v;
}

Result<std::uint32_t, WireError> PayloadCursor::read_u32() noexcept {
  if (remaining() < 4) return fail(WireError::truncated_frame());
  const std::uint32_t v = load_u32_le(data_.data() + pos_);
  pos_ += 4;
  return v;
}

Result<std::uint64_t, WireError> PayloadCursor::read_u64() noexcept {
  if (remaining() < 8) return fail(WireError::truncated_frame());
  const std::uint64_t v = load_u64_le(data_.data() + pos_);
  pos_ += 8;
  return v;
}

Result<float, WireError> PayloadCursor::read_f32() {
  auto bits = read_u32();
  if (!bits) return fail(std::move(bits.error()));
  if ((*bits & 0x7F800000u) == 0x7F800000u) return fail(WireError::invalid_payload("non-finite float"));
  float value;
  std::memcpy(&value, &*bits, sizeof value);
  return value;
}

Result<Bytes, WireError> PayloadCursor::read_bytes() {
  auto length = read_u32();
  if (!length) return fail(std::move(length.error()));
  if (*length > kMaxPayloadSize) return fail(WireError::payload_too_large(*length));
  if (remaining() < *length) return fail(WireError::truncated_frame());
  const std::uint8_t* p = data_.data() + pos_;
  pos_ += *length;
  return Bytes(p, p + *length);
}

Result<std::string, WireError> PayloadCursor::read_string() {
  auto length = read_u32();
  if (!length) return fail(std::move(length.error()));
  if (*length > kMaxPayloadSize) return fail(WireError::payload_too_large(*length));
  if (remaining() < *length) return fail(WireError::truncated_frame());
  std::string text(reinterpret_cast<const char*>(data_.data() + pos_), *length);
  pos_ += *length;
  if (!utf8::is_valid(text)) return fail(WireError::invalid_payload("invalid UTF-8 string"));
  return text;
}

// --- writers

void write_u8(Bytes& out, std::uint8_t value) { out.push_back(value); }

void write_bool(Bytes& out, bool value) { out.push_back(value ? 1 : 0); }

void write_u16(Bytes& out, std::uint16_t value) { bytes::append_u16_le(out, value); }

void write_u32(Bytes& out, std::uint32_t value) { bytes::append_u32_le(out, value); }

void write_u64(Bytes& out, std::uint64_t value) { bytes::append_u64_le(out, value); }

void write_f32(Bytes& out, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  write_u32(out, bits);
}

void write_bytes(Bytes& out, std::span<const std::uint8_t> bytes) {
  write_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_string(Bytes& out, std::string_view text) {
  write_bytes(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace slatewing::protocol
