// Feeds arbitrary bytes through the frame reader in input-chosen chunk sizes
// and decodes every frame as a control message.
//
// Input layout: byte 0 flags, bytes 1..4 seed for the chunk sizes, bytes 5..6
// extra length for the large frame, the rest is the stream. With flag bit 0
// the stream is preceded by a valid frame of 64 KiB or more (its payload cut
// from the stream), so the path for large payloads is reached from small inputs.
//
// Checked: nothing crashes; the chunked reader yields exactly the frames (and
// first error) that one append of the whole stream yields; every frame decodes
// as its payload does; every message that decodes survives encode + decode
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "base/testing/fuzz_limits.hpp"
#include "protocol/messages.hpp"
#include "protocol/wire.hpp"

using namespace slatewing::protocol;

namespace {

struct Outcome {
  std::vector<Frame> frames;
  std::optional<WireError> error;
};

void check(bool ok) {
  if (!ok) std::abort();
}

// Drains the reader; stops at the first error. Returns false after an error.
bool drain(FrameReader& reader, Outcome& out) {
  for (;;) {
    auto next = decode_frame(reader);
    if (!next) {
      check(reader.buffered() == 0);  // a header error empties the reader
      out.error = next.error();
      return false;
    }
    if (!*next) return true;
    out.frames.push_back(std::move(**next));
  }
}

// A frame decodes as its payload as sent does, whether the reader split a
// video frame's fields off or not, copied or moved.
void check_same_as_payload(const Frame& frame, const slatewing::Result<ControlMessage, WireError>& message) {
  Bytes sent;
  if (frame.video_fields) sent.assign(frame.video_fields->begin(), frame.video_fields->end());
  sent.insert(sent.end(), frame.payload.begin(), frame.payload.end());
  const auto reference = decode_message(frame.kind, sent);
  Frame owned = frame;
  const auto moved = decode_message(std::move(owned));
  check(message == reference);
  check(moved == reference);
}

void check_message_round_trip(const Frame& frame) {
  auto message = decode_message(frame);
  check_same_as_payload(frame, message);
  if (!message) {
    check(!message.error().message().empty());
    return;
  }
  check(message_kind(*message) == frame.kind);
  auto bytes = encode_message(*message);
  check(bytes.has_value());
  FrameReader reader;
  reader.append(*bytes);
  auto again = decode_frame(reader);
  check(again && *again);
  auto decoded = decode_message(**again);
  check(decoded && *decoded == *message);
}

std::uint32_t next_random(std::uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

std::size_t chunk_size(std::uint32_t& state) {
  const std::uint32_t r = next_random(state);
  switch (r & 3) {
    case 0: return 1 + (r >> 2) % 16;
    case 1: return 1 + (r >> 2) % 300;
    case 2: return 1 + (r >> 2) % 9000;
    default: return 1 + (r >> 2) % 80000;
  }
}

}  // namespace

// The 7 bytes of settings, then at least one whole frame of the largest size.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  return slatewing::testing::fuzz_limits(argc, argv, 7 + kFrameHeaderSize + kMaxPayloadSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 7) return 0;
  const std::uint8_t flags = data[0];
  std::uint32_t seed = std::uint32_t{data[1]} | std::uint32_t{data[2]} << 8 | std::uint32_t{data[3]} << 16 |
                       std::uint32_t{data[4]} << 24;
  if (seed == 0) seed = 0x9E3779B9u;
  const std::span<const std::uint8_t> tail(data + 7, size - 7);

  Bytes stream;
  if (flags & 1) {
    Bytes payload(0x10000 + (std::size_t{data[5]} | std::size_t{data[6]} << 8));
    for (std::size_t i = 0; i < payload.size() && !tail.empty(); ++i) payload[i] = tail[i % tail.size()];
    auto frame = encode_frame(MessageKind::VideoAccessUnit, payload);
    check(frame.has_value());
    stream = std::move(*frame);
  }
  stream.insert(stream.end(), tail.begin(), tail.end());

  // Reference: the whole stream in one piece.
  Outcome whole;
  {
    FrameReader reader;
    reader.append(stream);
    drain(reader, whole);
  }

  // The same stream in chunks, draining after every append as a stream task does.
  Outcome chunked;
  {
    FrameReader reader;
    std::span<const std::uint8_t> rest(stream);
    bool ok = true;
    while (ok && !rest.empty()) {
      const std::size_t n = std::min(rest.size(), chunk_size(seed));
      reader.append(rest.first(n));
      rest = rest.subspan(n);
      ok = drain(reader, chunked);
    }
    if (flags & 2) {
      reader.reset();
      check(reader.buffered() == 0 && reader.capacity() == 0);
    }
  }

  check(chunked.frames == whole.frames);
  check(chunked.error == whole.error);
  for (const Frame& frame : whole.frames) check_message_round_trip(frame);
  return 0;
}
