/*
 * Exercises the framed byte stream in both directions. encode_frame puts a ten-byte header before
 * a payload; on the other side FrameReader collects bytes in whatever pieces they arrive, and
 * decode_frame takes out one frame per call, reports nothing while a frame is incomplete, or
 * returns a WireError and empties the reader. Inside a payload, the write functions append fields
 * that PayloadCursor reads back in the same order, moving its position along. Several reader tests
 * also watch its position and capacity, because they pin down when storage is moved, kept or
 * released.
 */
#include "protocol/wire.hpp"

#include <gtest/gtest.h>

#include "base/testing/hex.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace slatewing::protocol {

// GoogleTest finds this through the namespace of WireError, so it has to stay outside the
// anonymous namespace below. Inside it, argument-dependent lookup would not see it and failures
// would not print the debug text.
void PrintTo(const WireError& e, std::ostream* os) { *os << e.debug(); }

namespace {

using slatewing::testing::hex;

// The header is written field by field because encode_frame could not produce a wrong magic,
// version or length. The length is not tied to any payload, so a header may announce bytes that
// never follow.
Bytes header(std::uint8_t kind, std::uint32_t length, std::uint32_t magic = kFrameMagic,
             std::uint8_t version = 1) {
  Bytes out;
  write_u32(out, magic);
  write_u8(out, version);
  write_u8(out, kind);
  write_u32(out, length);
  return out;
}

Bytes frame_bytes(MessageKind kind, const Bytes& payload) {
  auto f = encode_frame(kind, payload);
  // EXPECT is used because ASSERT cannot return from a function with a result. On failure the
  // caller gets empty bytes and its own checks fail too.
  EXPECT_TRUE(f.has_value());
  return f.value_or(Bytes{});
}

// Since 31 is odd, the values repeat only after 256 bytes, so shifted or lost bytes show up. The
// salt tells frames apart: pattern(3, 2) gives 2, 33, 64.
Bytes pattern(std::size_t n, std::uint8_t salt = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + salt);
  return out;
}

// The payload as it was on the wire: a video frame's split-off fields, then the rest.
Bytes wire_payload(const Frame& f) {
  Bytes out;
  // Without split-off fields the payload is already complete, so both kinds of frame can be
  // compared with the bytes that were sent.
  if (f.video_fields) out.assign(f.video_fields->begin(), f.video_fields->end());
  out.insert(out.end(), f.payload.begin(), f.payload.end());
  return out;
}

// Drains the reader, expecting no error.
std::vector<Frame> drain(FrameReader& r) {
  std::vector<Frame> frames;
  for (;;) {
    // There are three outcomes: an error, an empty optional when more bytes are needed, or a
    // frame.
    auto next = decode_frame(r);
    // The streamed text is evaluated only when the expectation fails, so error() is not called on
    // a successful result.
    EXPECT_TRUE(next.has_value()) << next.error().debug();
    // An error also ends the loop, and the frames read so far are returned.
    if (!next || !*next) return frames;
    frames.push_back(std::move(**next));
  }
}

TEST(WireError, DisplayAndDebugTexts) {
  struct Case {
    WireError error;
    const char* display;
    const char* debug;
  };
  // The display text shows magic and kind in hexadecimal, padded to eight and two digits, while
  // the debug text uses decimal: 0x1234 appears as 0x00001234 and as 4660.
  const Case cases[] = {
      {WireError::invalid_magic(0x1234), "invalid magic 0x00001234", "InvalidMagic(4660)"},
      {WireError::invalid_magic(0xDEADBEEF), "invalid magic 0xdeadbeef", "InvalidMagic(3735928559)"},
      {WireError::unsupported_version(2), "unsupported protocol version 2", "UnsupportedVersion(2)"},
      {WireError::unknown_message_type(0x08), "unknown message type 0x08", "UnknownMessageType(8)"},
      {WireError::unknown_message_type(0xAB), "unknown message type 0xab", "UnknownMessageType(171)"},
      {WireError::payload_too_large(std::uint32_t{16777217}), "payload too large: 16777217 bytes",
       "PayloadTooLarge(16777217)"},
      {WireError::truncated_frame(), "truncated frame", "TruncatedFrame"},
      {WireError::invalid_payload("non-finite float"), "invalid payload: non-finite float",
       "InvalidPayload(\"non-finite float\")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(fmt::format("{}", c.error), c.display);
  }
  // Lengths past 32 bits saturate.
  EXPECT_EQ(WireError::payload_too_large(std::size_t{1} << 40).message(), "payload too large: 4294967295 bytes");
}

TEST(WireError, LongDetailIsCutAtACharacterBoundary) {
  constexpr std::size_t cap = WireError::kDetailCapacity;
  const std::string fits(cap, 'a');
  struct Case {
    std::string detail;
    std::string kept;
  };
  // With cap - 1 letters and a two-byte character, a plain cut at the capacity would keep half of
  // that character. The text therefore ends one byte early, at cap - 1.
  const Case cases[] = {
      {fits, fits},
      {fits + "b", fits},
      // "é" (2 bytes) and "€" (3 bytes) straddling the cut go whole.
      {std::string(cap - 1, 'a') + "\xc3\xa9", std::string(cap - 1, 'a')},
      {std::string(cap - 2, 'a') + "\xe2\x82\xac" + "tail", std::string(cap - 2, 'a')},
      // Ending exactly at the capacity on a whole character keeps it.
      {std::string(cap - 2, 'a') + "\xc3\xa9" + "tail", std::string(cap - 2, 'a') + "\xc3\xa9"},
      {std::string(400, 'x'), std::string(cap, 'x')},
  };
  for (const Case& c : cases) {
    const WireError e = WireError::invalid_payload(c.detail);
    EXPECT_EQ(e.detail(), c.kept) << c.detail.size();
    EXPECT_EQ(e.message(), "invalid payload: " + c.kept);
    // Equality covers the kept text, so a copy equals both its source and a new error built from
    // the same long detail.
    const WireError copy = e;
    EXPECT_EQ(copy, e);
    EXPECT_EQ(copy, WireError::invalid_payload(c.detail));
  }
  EXPECT_NE(WireError::invalid_payload("non-finite float"), WireError::invalid_payload("non-finite floats"));
  // The kind takes part in equality as well: having no detail does not make two errors equal.
  EXPECT_NE(WireError::invalid_payload(""), WireError::truncated_frame());
  EXPECT_EQ(WireError::invalid_magic(1).detail(), "");
}

TEST(EncodeFrame, WritesHeaderThenPayload) {
  auto f = encode_frame(MessageKind::Ping, hex("01 02 03"));
  ASSERT_TRUE(f);
  // Magic and length are little-endian. After the four magic bytes come version 01, kind 40 and
  // the length 3 as 03 00 00 00.
  EXPECT_EQ(*f, hex("50 44 4c 53 01 40 03 00 00 00 01 02 03"));
  auto empty = encode_frame(MessageKind::Goodbye, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, hex("50 44 4c 53 01 03 00 00 00 00"));
}

TEST(EncodeFrame, LimitIsSixteenMebibytes) {
  // Exactly 0x1000000 bytes are still accepted. The single byte added below makes 16777217, and
  // the error carries that size.
  Bytes payload(kMaxPayloadSize);
  auto ok = encode_frame(MessageKind::VideoAccessUnit, payload);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), kFrameHeaderSize + kMaxPayloadSize);

  payload.push_back(0);
  auto too_large = encode_frame(MessageKind::VideoAccessUnit, payload);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), WireError::payload_too_large(std::uint32_t{0x1000001}));
  EXPECT_EQ(too_large.error().message(), "payload too large: 16777217 bytes");
}

TEST(FrameReader, NineHeaderBytesWaitTheTenthCompletesAnEmptyFrame) {
  FrameReader r;
  const Bytes h = header(0x03, 0);
  r.append(std::span(h).first(9));
  auto none = decode_frame(r);
  // The outer value says that nothing went wrong and the empty inner one says to wait. An
  // incomplete header must not be reported as truncated.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  r.append(std::span(h).subspan(9));
  auto one = decode_frame(r);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->kind, MessageKind::Goodbye);
  EXPECT_EQ((*one)->version, 1);
  EXPECT_TRUE((*one)->payload.empty());
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(FrameReader, HeaderErrorsEmptyTheReader) {
  struct Case {
    Bytes bytes;
    WireError error;
    const char* text;
  };
  const Case cases[] = {
      {hex("34 12 00 00 01 03 00 00 00 00"), WireError::invalid_magic(0x1234), "invalid magic 0x00001234"},
      {header(0x03, 0, kFrameMagic, 2), WireError::unsupported_version(2), "unsupported protocol version 2"},
      {header(0x03, 0, kFrameMagic, 0), WireError::unsupported_version(0), "unsupported protocol version 0"},
      {header(0x08, 0), WireError::unknown_message_type(8), "unknown message type 0x08"},
      {header(0x00, 0), WireError::unknown_message_type(0), "unknown message type 0x00"},
      {header(0xFF, 0), WireError::unknown_message_type(0xFF), "unknown message type 0xff"},
      {header(0x10, 0x1000001), WireError::payload_too_large(std::uint32_t{0x1000001}),
       "payload too large: 16777217 bytes"},
      {header(0x10, 0xFFFFFFFF), WireError::payload_too_large(std::uint32_t{0xFFFFFFFF}),
       "payload too large: 4294967295 bytes"},
      // Magic is checked before everything else.
      {header(0x08, 0x1000001, 0x534C4451, 9), WireError::invalid_magic(0x534C4451), "invalid magic 0x534c4451"},
      // Version before kind, kind before length.
      {header(0x08, 0x1000001, kFrameMagic, 2), WireError::unsupported_version(2), "unsupported protocol version 2"},
      {header(0x08, 0x1000001), WireError::unknown_message_type(8), "unknown message type 0x08"},
  };
  for (const Case& c : cases) {
    FrameReader r;
    Bytes bytes = c.bytes;
    // Extra bytes follow each bad header. A reader that skipped only the header would still hold
    // 50 of them, so a count of zero proves that everything was dropped.
    const Bytes trailing = pattern(50);
    bytes.insert(bytes.end(), trailing.begin(), trailing.end());
    r.append(bytes);
    auto result = decode_frame(r);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(result.error().message(), c.text);
    EXPECT_EQ(r.buffered(), 0u);
    EXPECT_EQ(r.capacity(), 0u);  // storage released

    // The reader starts afresh afterwards.
    r.append(frame_bytes(MessageKind::Ping, pattern(16)));
    auto frames = drain(r);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].payload, pattern(16));
  }
}

TEST(FrameReader, ErrorComesAfterTheGoodFramesBeforeIt) {
  FrameReader r;
  Bytes stream = frame_bytes(MessageKind::TextInput, pattern(5));
  const Bytes bad = header(0x08, 0);
  stream.insert(stream.end(), bad.begin(), bad.end());
  // Both frames are in the buffer before the first call. The bad header must not be reported
  // early, because an error empties the reader and the good frame would be lost.
  r.append(stream);
  auto first = decode_frame(r);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->kind, MessageKind::TextInput);
  auto second = decode_frame(r);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), WireError::unknown_message_type(8));
}

TEST(FrameReader, MaximumLengthIsAcceptedAndWaitsForPayload) {
  FrameReader r;
  // The largest permitted length arrives without its payload. It has to leave the reader waiting
  // with the ten header bytes, not produce an error.
  r.append(header(0x10, 0x1000000));
  auto waiting = decode_frame(r);
  ASSERT_TRUE(waiting);
  EXPECT_FALSE(*waiting);
  EXPECT_EQ(r.buffered(), 10u);

  // The whole 16 MiB payload arrives in pieces.
  const Bytes payload = pattern(0x1000000, 7);
  std::span<const std::uint8_t> rest(payload);
  while (!rest.empty()) {
    // Pieces of 1 MiB make sixteen rounds. The first fifteen must give no frame and the last one
    // must complete it.
    const std::size_t n = std::min<std::size_t>(rest.size(), 1 << 20);
    r.append(rest.first(n));
    rest = rest.subspan(n);
    auto next = decode_frame(r);
    ASSERT_TRUE(next);
    if (!rest.empty()) {
      EXPECT_FALSE(*next);
    } else {
      ASSERT_TRUE(*next);
      EXPECT_EQ((*next)->kind, MessageKind::VideoAccessUnit);
      // Comparing inside EXPECT_TRUE keeps a failure from printing 16 MiB of bytes.
      EXPECT_TRUE(wire_payload(**next) == payload);
    }
  }
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(FrameReader, TwoFramesInOneAppendComeOutInOrder) {
  FrameReader r;
  // The first frame takes 26 bytes, and the second starts right behind it with no separator.
  // Decoding must consume exactly the announced length to find it.
  Bytes stream = frame_bytes(MessageKind::Ping, pattern(16, 1));
  const Bytes second = frame_bytes(MessageKind::TextInput, pattern(9, 2));
  stream.insert(stream.end(), second.begin(), second.end());
  r.append(stream);
  auto frames = drain(r);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, MessageKind::Ping);
  EXPECT_EQ(frames[0].payload, pattern(16, 1));
  EXPECT_EQ(frames[1].kind, MessageKind::TextInput);
  EXPECT_EQ(frames[1].payload, pattern(9, 2));
}

// Small and large frames (large ones take the direct path) fed in every chunk
// size come out whole, in order, each exactly once the last byte has arrived.
// Video payloads with room for the fixed fields come out split.
TEST(FrameReader, ChunkedStreamsYieldTheSameFrames) {
  // Video payloads of kVideoFieldsSize - 1 and kVideoFieldsSize bytes sit on either side of the
  // split; at the exact size nothing is left for the payload. The last Ping is long enough to be
  // split but is of the wrong kind, so it must come out whole.
  const std::vector<std::pair<MessageKind, std::size_t>> shape = {
      {MessageKind::Ping, 16},     {MessageKind::VideoAccessUnit, 200000}, {MessageKind::Goodbye, 0},
      {MessageKind::TextInput, 3}, {MessageKind::VideoAccessUnit, 0x10000}, {MessageKind::VideoAccessUnit, 70000},
      {MessageKind::KeyEvent, 7},  {MessageKind::VideoAccessUnit, kVideoFieldsSize - 1},
      {MessageKind::VideoAccessUnit, kVideoFieldsSize}, {MessageKind::VideoAccessUnit, 500},
      {MessageKind::Ping, kVideoFieldsSize + 1},
  };
  Bytes stream;
  std::vector<std::size_t> frame_ends;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // The index serves as salt, so frames swapped or mixed up with a neighbour would differ in
    // content.
    const Bytes f = frame_bytes(shape[i].first, pattern(shape[i].second, static_cast<std::uint8_t>(i)));
    stream.insert(stream.end(), f.begin(), f.end());
    frame_ends.push_back(stream.size());
  }

  // Sizes 9, 10 and 11 fall around the header length, and 65546 is a 64 KiB payload plus its
  // header. The largest one delivers the whole stream in a single append.
  for (std::size_t chunk : {1u, 3u, 9u, 10u, 11u, 4096u, 8192u, 65535u, 65546u, 1000000u}) {
    SCOPED_TRACE(chunk);
    FrameReader r;
    std::vector<Frame> frames;
    std::size_t fed = 0;
    while (fed < stream.size()) {
      const std::size_t n = std::min(chunk, stream.size() - fed);
      r.append(std::span(stream).subspan(fed, n));
      fed += n;
      for (Frame& f : drain(r)) frames.push_back(std::move(f));
      // Exactly the frames whose last byte has arrived are out.
      std::size_t complete = 0;
      while (complete < frame_ends.size() && frame_ends[complete] <= fed) ++complete;
      ASSERT_EQ(frames.size(), complete);
      // What remains buffered is everything fed after the last complete frame. With chunks of
      // 4096, the first append completes the 26-byte Ping and leaves 4070 bytes.
      EXPECT_EQ(r.buffered(), fed - (complete ? frame_ends[complete - 1] : 0));
    }
    ASSERT_EQ(frames.size(), shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const Bytes sent = pattern(shape[i].second, static_cast<std::uint8_t>(i));
      // This restates the splitting rule: the kind must be video and the payload at least as long
      // as the fixed fields.
      const bool split = shape[i].first == MessageKind::VideoAccessUnit && sent.size() >= kVideoFieldsSize;
      EXPECT_EQ(frames[i].kind, shape[i].first);
      ASSERT_EQ(frames[i].video_fields.has_value(), split) << i;
      EXPECT_TRUE(wire_payload(frames[i]) == sent) << i;
    }
  }
}

TEST(FrameReader, ResetDropsAPartlyReceivedFrame) {
  // One size is small and the other large, so the reset is checked for both.
  for (std::size_t size : {std::size_t{100}, std::size_t{300000}}) {
    FrameReader r;
    const Bytes f = frame_bytes(MessageKind::VideoAccessUnit, pattern(size));
    r.append(std::span(f).first(f.size() / 2));
    EXPECT_EQ(r.buffered(), f.size() / 2);
    r.reset();
    EXPECT_EQ(r.buffered(), 0u);
    EXPECT_EQ(r.capacity(), 0u);
    // Had the half frame survived, these bytes would be taken as its continuation and no Ping
    // would come out.
    r.append(frame_bytes(MessageKind::Ping, pattern(16)));
    auto frames = drain(r);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, MessageKind::Ping);
  }
}

TEST(FrameReader, CompactsOnlyAfterMoreThan64KiBConsumed) {
  // Frames of 1000-byte payloads; one append holds 70 of them plus half a frame.
  const Bytes f = frame_bytes(MessageKind::TextInput, pattern(1000));
  Bytes stream;
  for (int i = 0; i < 70; ++i) stream.insert(stream.end(), f.begin(), f.end());
  stream.insert(stream.end(), f.begin(), f.begin() + 500);

  FrameReader r;
  r.append(stream);
  std::size_t total = 0;
  // This counter mirrors the read position the reader should have. A frame takes 1010 bytes, so 64
  // frames make 64640 and the 65th brings the count to 65650, past 0xFFFF. Unread data is
  // therefore moved once, at i = 64.
  std::size_t since_compaction = 0;
  for (int i = 0; i < 70; ++i) {
    auto next = decode_frame(r);
    ASSERT_TRUE(next && *next);
    total += f.size();
    since_compaction += f.size();
    if (since_compaction > 0xFFFF) {
      // Unread bytes moved to the front.
      EXPECT_EQ(r.read_position(), 0u) << i;
      since_compaction = 0;
    } else {
      EXPECT_EQ(r.read_position(), since_compaction) << i;
    }
    // The unread amount must not depend on whether data was moved. After the last whole frame it
    // is 500, and that half frame keeps the reader from counting as drained.
    EXPECT_EQ(r.held() - r.read_position(), stream.size() - total);
  }
  // The half frame survived compaction intact.
  r.append(std::span(f).subspan(500));
  auto frames = drain(r);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload, pattern(1000));
  EXPECT_EQ(r.held(), 0u);
}

TEST(FrameReader, GivesMemoryBackOnlyWhenDrainedAndLarge) {
  const Bytes f = frame_bytes(MessageKind::TextInput, pattern(1000));
  auto fill = [&](FrameReader& r, int count) {
    Bytes stream;
    for (int i = 0; i < count; ++i) stream.insert(stream.end(), f.begin(), f.end());
    r.append(stream);
  };

  FrameReader big;
  // 300 frames of 1010 bytes are 303000, above the 0x40000 threshold of 262144. Once everything
  // has been read, the capacity falls to 64 KiB.
  fill(big, 300);  // ~300 KiB held
  ASSERT_GT(big.capacity(), 0x40000u);
  EXPECT_EQ(drain(big).size(), 300u);
  EXPECT_EQ(big.held(), 0u);
  EXPECT_EQ(big.capacity(), 0x10000u);

  FrameReader small;
  fill(small, 100);  // ~100 KiB: kept for the next frames
  // The capacity is noted before draining. At about 101000 bytes it lies under the threshold, so
  // giving it back would only force a new allocation for the next frames.
  const std::size_t capacity = small.capacity();
  EXPECT_EQ(drain(small).size(), 100u);
  EXPECT_EQ(small.held(), 0u);
  EXPECT_EQ(small.capacity(), capacity);
}

TEST(FrameReader, AppendAfterFullConsumptionStartsAtTheFront) {
  FrameReader r;
  // An incomplete small header left behind keeps the position; a complete drain resets it.
  r.append(frame_bytes(MessageKind::Ping, pattern(16)));
  ASSERT_EQ(drain(r).size(), 1u);
  EXPECT_EQ(r.read_position(), 0u);
  EXPECT_EQ(r.held(), 0u);
  const std::size_t capacity = r.capacity();
  r.append(frame_bytes(MessageKind::Ping, pattern(16)));
  // Ten header bytes and sixteen of payload: the count includes nothing from the earlier frame, so
  // writing started again at the front.
  EXPECT_EQ(r.held(), 26u);
  EXPECT_EQ(r.capacity(), capacity);  // the same storage is reused
}

// --- primitives

TEST(PayloadCursor, ReadsLittleEndianIntegers) {
  const Bytes b = hex("01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
  PayloadCursor c(b);
  EXPECT_EQ(c.read_u8().value(), 0x01);
  // Each read starts where the previous one stopped. The widths 1, 2, 4 and 8 add up to the final
  // position of 15.
  EXPECT_EQ(c.read_u16().value(), 0x0302);
  EXPECT_EQ(c.read_u32().value(), 0x07060504u);
  EXPECT_EQ(c.read_u64().value(), 0x0f0e0d0c0b0a0908ull);
  EXPECT_EQ(c.position(), 15u);
  EXPECT_EQ(c.remaining(), 0u);
}

TEST(PayloadCursor, ShortReadsAreTruncated) {
  const Bytes b = hex("01 02 03");
  // Every read uses a new cursor, so each one sees all three bytes and the failures do not
  // influence one another.
  EXPECT_EQ(PayloadCursor(b).read_u32().error(), WireError::truncated_frame());
  EXPECT_EQ(PayloadCursor(b).read_u64().error(), WireError::truncated_frame());
  PayloadCursor empty(std::span<const std::uint8_t>{});
  EXPECT_EQ(empty.read_u8().error().message(), "truncated frame");
  EXPECT_EQ(empty.read_bool().error().message(), "truncated frame");
  EXPECT_EQ(empty.read_f32().error().message(), "truncated frame");
  // A byte string starts with a four-byte length, so an empty payload already fails at that
  // length.
  EXPECT_EQ(empty.read_bytes().error().message(), "truncated frame");
  PayloadCursor one(std::span<const std::uint8_t>(b).first(1));
  EXPECT_EQ(one.read_u16().error().message(), "truncated frame");
}

TEST(PayloadCursor, BooleansAreZeroOrOne) {
  const Bytes b = hex("00 01 07 02 ff");
  PayloadCursor c(b);
  EXPECT_EQ(c.read_bool().value(), false);
  EXPECT_EQ(c.read_bool().value(), true);
  // A rejected byte is consumed all the same. The next call therefore reports 2 and then 255
  // instead of 7 again.
  EXPECT_EQ(c.read_bool().error().message(), "invalid payload: invalid boolean byte 7");
  EXPECT_EQ(c.read_bool().error().message(), "invalid payload: invalid boolean byte 2");
  EXPECT_EQ(c.read_bool().error().message(), "invalid payload: invalid boolean byte 255");
}

TEST(PayloadCursor, FloatsMustBeFinite) {
  struct Case {
    const char* bytes;
    bool finite;
  };
  // Infinities and NaNs have all exponent bits set. Read as little-endian, 00 00 80 7f is
  // 0x7F800000, and the largest finite value, 0x7F7FFFFF, lies just below it. Subnormals and
  // negative zero must pass.
  const Case cases[] = {
      {"00 00 80 7f", false},  // +inf
      {"00 00 80 ff", false},  // -inf
      {"00 00 c0 7f", false},  // quiet NaN
      {"01 00 80 7f", false},  // signalling NaN
      {"ff ff 7f 7f", true},   // largest finite
      {"01 00 00 00", true},   // smallest subnormal
      {"00 00 00 80", true},   // -0
      {"00 00 80 3f", true},   // 1.0
  };
  for (const Case& c : cases) {
    const Bytes b = hex(c.bytes);
    PayloadCursor cursor(b);
    auto r = cursor.read_f32();
    EXPECT_EQ(cursor.position(), 4u) << c.bytes;  // moved past the float either way
    if (c.finite) {
      ASSERT_TRUE(r) << c.bytes;
      EXPECT_TRUE(std::isfinite(*r));
    } else {
      ASSERT_FALSE(r) << c.bytes;
      EXPECT_EQ(r.error().message(), "invalid payload: non-finite float");
    }
  }
  const Bytes one = hex("00 00 80 3f");
  EXPECT_EQ(PayloadCursor(one).read_f32().value(), 1.0f);
}

TEST(PayloadCursor, ByteStringsCheckTheirLengthBeforeCopying) {
  {
    const Bytes b = hex("03 00 00 00 aa bb cc dd");
    PayloadCursor c(b);
    // The length prefix says 3, so the cursor takes four bytes and then three. The dd behind them
    // stays unread for the next field.
    EXPECT_EQ(c.read_bytes().value(), hex("aa bb cc"));
    EXPECT_EQ(c.remaining(), 1u);
  }
  {
    const Bytes b = hex("00 00 00 00");
    EXPECT_EQ(PayloadCursor(b).read_bytes().value(), Bytes{});
  }
  {
    const Bytes b = hex("04 00 00 00 aa bb cc");
    // Four bytes are announced but three are there; the read fails and does not return a shorter
    // string.
    EXPECT_EQ(PayloadCursor(b).read_bytes().error(), WireError::truncated_frame());
  }
  {
    const Bytes b = hex("01 00 00");
    EXPECT_EQ(PayloadCursor(b).read_bytes().error(), WireError::truncated_frame());
  }
  {
    // An announced length over the limit fails as too large even though the
    // bytes are not there, and nothing of that size is allocated.
    const Bytes b = hex("01 00 00 01 aa");
    EXPECT_EQ(PayloadCursor(b).read_bytes().error().message(), "payload too large: 16777217 bytes");
    EXPECT_EQ(PayloadCursor(b).read_string().error().message(), "payload too large: 16777217 bytes");
    const Bytes huge = hex("ff ff ff ff");
    // Even the largest 32-bit length is reported as too large, not as truncated, so the limit is
    // tested before the bytes that are present.
    EXPECT_EQ(PayloadCursor(huge).read_bytes().error(), WireError::payload_too_large(std::uint32_t{0xFFFFFFFF}));
  }
}

TEST(PayloadCursor, StringsMustBeValidUtf8) {
  struct Case {
    const char* bytes;
    bool valid;
  };
  // Overlong forms, surrogates and values above U+10FFFF follow the pattern of lead and
  // continuation bytes but are not valid UTF-8. Checking that pattern alone would let them
  // through.
  const Case cases[] = {
      {"ff fe", false},           // not UTF-8 at all
      {"c0 af", false},           // overlong '/'
      {"e0 80 80", false},        // overlong NUL
      {"ed a0 80", false},        // surrogate U+D800
      {"f4 90 80 80", false},     // above U+10FFFF
      {"e2 82", false},           // cut short
      {"80", false},              // lone continuation
      {"41 c3 a9 e2 82 ac f0 9f 96 8a", true},  // "Aé€🖊"
      {"", true},
      {"00", true},               // NUL is a valid code point
  };
  for (const Case& c : cases) {
    const Bytes text = hex(c.bytes);
    Bytes b;
    // write_bytes adds the same length prefix that read_string expects but takes raw bytes, so
    // malformed text can be put on the wire.
    write_bytes(b, text);
    auto r = PayloadCursor(b).read_string();
    if (c.valid) {
      ASSERT_TRUE(r) << c.bytes;
      // Building the string from iterators keeps an embedded NUL, which a C string would end at.
      EXPECT_EQ(*r, std::string(text.begin(), text.end()));
    } else {
      ASSERT_FALSE(r) << c.bytes;
      EXPECT_EQ(r.error().message(), "invalid payload: invalid UTF-8 string");
    }
  }
}

TEST(Writers, AppendLittleEndianFields) {
  Bytes out;
  write_u8(out, 0xAB);
  write_bool(out, true);
  write_bool(out, false);
  write_u16(out, 0x1234);
  write_u32(out, 0x12345678);
  write_u64(out, 0x0102030405060708ull);
  // -2.5 is 0xC0200000, so it appears as 00 00 20 c0 in the expected bytes.
  write_f32(out, -2.5f);
  write_bytes(out, hex("de ad"));
  // The prefix counts bytes, not characters: these two characters take three bytes, hence 03 00 00
  // 00.
  write_string(out, "hé");
  EXPECT_EQ(out, hex("ab 01 00 34 12 78 56 34 12 08 07 06 05 04 03 02 01 00 00 20 c0"
                     " 02 00 00 00 de ad 03 00 00 00 68 c3 a9"));

  // The stream holds no type information, so the reads must repeat the order of the writes.
  // Nothing left over at the end confirms that the widths agree on both sides.
  PayloadCursor c(out);
  EXPECT_EQ(c.read_u8().value(), 0xAB);
  EXPECT_TRUE(c.read_bool().value());
  EXPECT_FALSE(c.read_bool().value());
  EXPECT_EQ(c.read_u16().value(), 0x1234);
  EXPECT_EQ(c.read_u32().value(), 0x12345678u);
  EXPECT_EQ(c.read_u64().value(), 0x0102030405060708ull);
  EXPECT_EQ(c.read_f32().value(), -2.5f);
  EXPECT_EQ(c.read_bytes().value(), hex("de ad"));
  EXPECT_EQ(c.read_string().value(), "hé");
  EXPECT_EQ(c.remaining(), 0u);
}

TEST(MessageKinds, OnlyTheListedKindsAreKnown) {
  // Every other byte value must be refused, including gaps such as 8 and 49. A new kind has to be
  // added here as well, or its own value fails the loop.
  const std::vector<int> known = {3, 4, 5, 6, 7, 16, 20, 32, 33, 48, 50, 51, 52, 53, 54, 55, 64, 65};
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int k = 0; k < 256; ++k) {
    const bool expected = std::find(known.begin(), known.end(), k) != known.end();
    EXPECT_EQ(is_known_message_kind(static_cast<std::uint8_t>(k)), expected) << k;
  }
}

}  // namespace
}  // namespace slatewing::protocol
