/*
 * Tests how control messages become frames and are read back. Sample messages go through encoding,
 * a frame reader and decoding, and must come out equal, while pinned byte strings fix the wire
 * layout independently of the decoder. Hand-built payloads then cover error texts, optional tails,
 * enum ranges and the size limit. The last tests compare decoding from copied, moved and
 * reader-made frames, check that video data keeps its buffer, and check pencil activity and the
 * pong clock. The helpers at the top, such as the sample list and the payload extractor, are
 * shared by several tests.
 */
#include "protocol/messages.hpp"

#include <gtest/gtest.h>

#include "base/testing/hex.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace slatewing::protocol {

// gtest finds this printer by argument-dependent lookup, so it has to stay outside the unnamed
// namespace below.
void PrintTo(const WireError& e, std::ostream* os) { *os << e.debug(); }

namespace {

using slatewing::testing::hex;

// Gives the characters alone, with no terminator or length prefix.
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Encodes, then reads the frame back through a frame reader and decodes it.
Result<ControlMessage, WireError> round_trip(const ControlMessage& m) {
  auto bytes = encode_message(m);
  if (!bytes) return fail(bytes.error());
  FrameReader reader;
  reader.append(*bytes);
  auto frame = decode_frame(reader);
  if (!frame) return fail(frame.error());
  // An empty optional means the reader wants more bytes. After a complete frame was appended that
  // is a failure, so it is reported as an error like the others.
  if (!*frame) return fail(WireError::truncated_frame());
  // The header's length must cover the frame exactly; a length that is too small would leave bytes
  // behind.
  EXPECT_EQ(reader.buffered(), 0u);
  return decode_message(**frame);
}

// Returns the encoded message without its frame header. ASSERT cannot be used in a function that
// returns a value, so a failed encoding is recorded with EXPECT and yields an empty payload.
Bytes payload_of(const ControlMessage& m) {
  auto bytes = encode_message(m);
  EXPECT_TRUE(bytes);
  if (!bytes) return {};
  return Bytes(bytes->begin() + kFrameHeaderSize, bytes->end());
}

// Supplies the messages for several tests. Each alternative of the variant needs at least one
// entry, or the coverage check in the round-trip test fails. Kinds with optional fields appear
// both with and without them, and several fields hold their largest value.
std::vector<ControlMessage> samples() {
  VideoAccessUnit video;
  video.data = hex("00 00 00 01 40 01 0c");
  video.sequence = 1;
  video.timestamp_ns = 123456789012ull;
  video.viewport = {0.25f, 0.5f, 0.5f, 0.25f};
  video.codec = VideoCodec::H264;
  // 0x80 is added to the named flags to show that the whole byte survives, not just those bits.
  video.flags = kVideoFlagKeyframe | kVideoFlagParameterSets | 0x80;

  PencilEvent pencil;
  pencil.event_type = PencilEventType{6};
  pencil.timestamp_ns = 0xFFFFFFFFFFFFFFFFull;
  pencil.sequence = 42;
  pencil.x = 0.125f;
  pencil.y = 0.875f;
  pencil.pressure = 0.5f;
  pencil.altitude = 1.25f;
  pencil.azimuth = -3.0f;
  pencil.roll = -0.0f;
  pencil.tool_type = PencilToolType{3};
  pencil.flags = 0xBEEF;

  DisplaySettings settings{.display_mode = DisplayMode::Extend,
                           .quality_mode = QualityMode::HighDetail,
                           .color_profile = ColorProfile::DisplayP3,
                           .line_preview_enabled = true,
                           .line_preview_color = LinePreviewColorPreset::Indigo,
                           .line_preview_width_pt = 2.5f,
                           .line_preview_fade_ms = 120,
                           .hide_cursor_while_drawing = true,
                           .mirror_fill = true};
  // The optional fit mode has three states on the wire: true, false and absent. Each gets its own
  // sample, since absent must not come back as false.
  DisplaySettings settings_no_fill = settings;
  settings_no_fill.mirror_fill.reset();
  DisplaySettings settings_fit = settings;
  settings_fit.mirror_fill = false;

  return {
      Goodbye{},
      StreamActive{true},
      StreamActive{false},
      StandbyHello{},
      StandbyNotice{},
      Identity{"iPad14,5", IdentitySize{2732, 2048}},
      Identity{"iPad13,1", std::nullopt},
      Identity{},
      video,
      VideoAccessUnit{},
      KeyframeRequest{},
      pencil,
      PencilEvent{},
      PencilAction{PencilActionKind::DoubleTap, ActionPhase{2}, 0x0102030405060708ull},
      ViewportCommand{ViewportCommandKind::Reset, "\\\\?\\DISPLAY#SLW0001", {0.f, 0.f, 1.f, 1.f}},
      ViewportCommand{ViewportCommandKind::Set, "", {0.1f, 0.2f, 0.3f, 0.4f}},
      ActiveAppChanged{"com.adobe.photoshop", "Adobe Photoshop 2024 — ✎"},
      settings,
      settings_no_fill,
      settings_fit,
      WorkspaceConfigMessage{text_bytes(R"({"profiles":[]})")},
      WorkspaceConfigMessage{hex("ff fe 00")},  // carried as bytes, not checked as text
      KeyEvent{0xFFFF, 0xFFFFFFFFu, 3},
      KeyEvent{12, 1 | 2, 0},
      TextInput{"Grüße 👋"},
      TextInput{""},
      Gesture{1, -12.5f, 3.0f, 1.05f, 1},
      Ping{7, 99},
      Pong{7, 99, 1},
  };
}

TEST(ControlMessages, EveryKindRoundTrips) {
  std::set<std::size_t> covered;
  for (const ControlMessage& m : samples()) {
    // Collects the index of the variant alternative, so several samples of one kind count once.
    covered.insert(m.index());
    auto back = round_trip(m);
    ASSERT_TRUE(back) << "kind " << int(std::to_underlying(message_kind(m))) << ": " << back.error().debug();
    EXPECT_TRUE(*back == m) << "kind " << int(std::to_underlying(message_kind(m)));
  }
  // A new alternative in ControlMessage without an entry in samples() makes this fail.
  EXPECT_EQ(covered.size(), std::variant_size_v<ControlMessage>);
}

TEST(ControlMessages, FramesCarryTheMessageKind) {
  for (const ControlMessage& m : samples()) {
    auto bytes = encode_message(m);
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), kFrameHeaderSize);
    // The kind follows five leading bytes, and the four bytes after it hold the payload length,
    // lowest byte first.
    EXPECT_EQ((*bytes)[5], std::to_underlying(message_kind(m)));
    // The top byte is widened to an unsigned 32-bit value before the shift, because as an int it
    // could be shifted into the sign bit. Bytes 10 00 00 00 give 16.
    const std::uint32_t length =
        (*bytes)[6] | (*bytes)[7] << 8 | (*bytes)[8] << 16 | std::uint32_t{(*bytes)[9]} << 24;
    EXPECT_EQ(length, bytes->size() - kFrameHeaderSize);
  }
}

// Fixed bytes catch a layout change made to the encoder and decoder alike, which a round trip
// would not notice.
TEST(ControlMessages, PinnedBytes) {
  struct Case {
    ControlMessage message;
    const char* frame;
  };
  // Integers are written lowest byte first, so the ping value 0x0102 appears as 02 01. The length
  // in the "iPad" frame is 10 hex, or 16: a 4-byte string length, 4 characters and two 4-byte
  // dimensions.
  const Case cases[] = {
      {Goodbye{}, "50 44 4c 53 01 03 00 00 00 00"},
      {StreamActive{true}, "50 44 4c 53 01 04 01 00 00 00 01"},
      {Ping{7, 0x0102}, "50 44 4c 53 01 40 10 00 00 00 07 00 00 00 00 00 00 00 02 01 00 00 00 00 00 00"},
      {Pong{1, 2, 3},
       "50 44 4c 53 01 41 18 00 00 00 01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00"
       " 03 00 00 00 00 00 00 00"},
      {Identity{"iPad", IdentitySize{2, 3}},
       "50 44 4c 53 01 07 10 00 00 00 04 00 00 00 69 50 61 64 02 00 00 00 03 00 00 00"},
      {PencilAction{PencilActionKind::Squeeze, ActionPhase{2}, 5},
       "50 44 4c 53 01 21 0a 00 00 00 00 02 05 00 00 00 00 00 00 00"},
      {KeyEvent{0x0031, 0x9, 1}, "50 44 4c 53 01 35 07 00 00 00 31 00 09 00 00 00 01"},
      {DisplaySettings{.display_mode = DisplayMode::Mirror,
                       .quality_mode = QualityMode::Balanced,
                       .color_profile = ColorProfile::SRgb,
                       .line_preview_enabled = true,
                       .line_preview_color = LinePreviewColorPreset::Coral,
                       .line_preview_width_pt = 2.0f,
                       .line_preview_fade_ms = 120,
                       .hide_cursor_while_drawing = false,
                       .mirror_fill = true},
       "50 44 4c 53 01 33 0d 00 00 00 00 01 00 01 02 00 00 00 40 78 00 00 01"},
      {ViewportCommand{ViewportCommandKind::Reset, "A", {0.f, 0.f, 1.f, 1.f}},
       "50 44 4c 53 01 30 16 00 00 00 03 01 00 00 00 41 00 00 00 00 00 00 00 00 00 00 80 3f 00 00 80 3f"},
      {Gesture{1, 1.0f, -1.0f, 2.0f, 0},
       "50 44 4c 53 01 37 0e 00 00 00 01 00 00 80 3f 00 00 80 bf 00 00 00 40 00"},
  };
  for (const Case& c : cases) {
    auto bytes = encode_message(c.message);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, hex(c.frame)) << c.frame;
  }

  // Fields not set here are expected as zero bytes, so this also pins their defaults. The 1.0f of
  // x is 00 00 80 3f, and the flags 0x0102 end the payload as 02 01.
  PencilEvent pencil;
  pencil.event_type = PencilEventType{1};
  pencil.timestamp_ns = 2;
  pencil.sequence = 3;
  pencil.x = 1.0f;
  pencil.tool_type = PencilToolType{1};
  pencil.flags = 0x0102;
  EXPECT_EQ(payload_of(pencil), hex("01 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"
                                    " 00 00 80 3f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                                    " 01 02 01"));
  // 1 type byte, 8 for the time, 8 for the sequence, six 4-byte floats, 1 for the tool and 2 for
  // the flags.
  EXPECT_EQ(payload_of(pencil).size(), 44u);

  VideoAccessUnit video;
  video.data = hex("aa bb");
  video.sequence = 1;
  video.timestamp_ns = 2;
  video.codec = VideoCodec::H264;
  video.flags = 3;
  video.viewport = {0.f, 0.f, 1.f, 1.f};
  EXPECT_EQ(payload_of(video), hex("01 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 03"
                                   " 00 00 00 00 00 00 00 00 00 00 80 3f 00 00 80 3f 02 00 00 00 aa bb"));
  // The fixed part is 8 + 8 for sequence and time, 1 + 1 for codec and flags, 16 for the viewport
  // and 4 for the data length, which makes 38; the data follows.
  EXPECT_EQ(payload_of(video).size(), 38u + 2u);
}

// Payloads that must fail, with the text the reader logs.
TEST(ControlMessages, InvalidPayloads) {
  const Bytes fill_ok = hex("00 01 00 01 02 00 00 00 40 78 00 00");  // 12 valid DisplaySettings bytes
  struct Case {
    MessageKind kind;
    Bytes payload;
    const char* text;
  };
  // Takes the first part by value, so a shared base such as fill_ok is not changed by the cases
  // built on it.
  auto with = [](Bytes b, std::string_view more) {
    const Bytes m = hex(more);
    b.insert(b.end(), m.begin(), m.end());
    return b;
  };
  // Fields are checked in wire order and the first problem decides the error. A lone 07 for a
  // pencil event is therefore an invalid type, while a lone 00 passes that check and is then
  // truncated. The video length 01 00 00 01 reads as 16777217 and is refused for its size before
  // the missing data matters. The text bytes ed a0 80 would encode a surrogate, which UTF-8 does
  // not allow.
  const std::vector<Case> cases = {
      {MessageKind::StreamActive, {}, "truncated frame"},
      {MessageKind::StreamActive, hex("02"), "invalid payload: invalid boolean byte 2"},
      {MessageKind::Identity, hex("05 00 00 00 69 50"), "truncated frame"},
      {MessageKind::Identity, hex("02 00 00 00 ff fe"), "invalid payload: invalid UTF-8 string"},
      {MessageKind::VideoAccessUnit, Bytes(16, 0), "truncated frame"},
      {MessageKind::VideoAccessUnit, with(Bytes(16, 0), "02 00"), "invalid payload: invalid VideoCodec 2"},
      {MessageKind::VideoAccessUnit, with(Bytes(16, 0), "00 00 00 00 c0 7f"), "invalid payload: non-finite float"},
      {MessageKind::VideoAccessUnit, with(Bytes(16, 0), "00 00"), "truncated frame"},
      {MessageKind::VideoAccessUnit, with(Bytes(34, 0), "05 00 00 00 aa"), "truncated frame"},
      {MessageKind::VideoAccessUnit, with(Bytes(34, 0), "01 00 00 01"), "payload too large: 16777217 bytes"},
      {MessageKind::PencilEvent, hex("07"), "invalid payload: invalid PencilEventType 7"},
      {MessageKind::PencilEvent, with(Bytes(1, 7), std::string(86, '0')), "invalid payload: invalid PencilEventType 7"},
      {MessageKind::PencilEvent, {}, "truncated frame"},
      {MessageKind::PencilEvent, hex("00"), "truncated frame"},
      {MessageKind::PencilEvent, hex("00 00 00 00 00 00 00 00"), "truncated frame"},
      {MessageKind::PencilEvent, with(Bytes(1 + 16 + 8, 0), "00 00 80 7f"), "invalid payload: non-finite float"},
      {MessageKind::PencilEvent, with(Bytes(1 + 16 + 24, 0), "04 00 00"), "invalid payload: invalid PencilToolType 4"},
      {MessageKind::PencilEvent, with(Bytes(1 + 16 + 24, 0), "00 00"), "truncated frame"},
      {MessageKind::PencilAction, hex("02 00 00 00 00 00 00 00 00 00"), "invalid payload: invalid PencilActionKind 2"},
      {MessageKind::PencilAction, hex("01 04 00 00 00 00 00 00 00 00"), "invalid payload: invalid ActionPhase 4"},
      {MessageKind::PencilAction, hex("01 02 00 00 00"), "truncated frame"},
      {MessageKind::ViewportCommand, hex("01 00 00 00 00"), "invalid payload: invalid ViewportCommandKind 1"},
      {MessageKind::ViewportCommand, hex("02 00 00 00 00"), "invalid payload: invalid ViewportCommandKind 2"},
      {MessageKind::ViewportCommand, hex("04 00 00 00 00"), "invalid payload: invalid ViewportCommandKind 4"},
      {MessageKind::ViewportCommand, hex("00 00 00 00 00 00 00 00 00 00 00 80 ff"), "invalid payload: non-finite float"},
      {MessageKind::ViewportCommand, hex("00 00 00 00 00 00 00 00 00"), "truncated frame"},
      {MessageKind::ActiveAppChanged, hex("01 00 00 00 41 01 00 00 00 c3"), "invalid payload: invalid UTF-8 string"},
      {MessageKind::ActiveAppChanged, hex("01 00 00 00 41"), "truncated frame"},
      {MessageKind::DisplaySettings, hex("02"), "invalid payload: invalid DisplayMode 2"},
      {MessageKind::DisplaySettings, hex("00 03"), "invalid payload: invalid QualityMode 3"},
      {MessageKind::DisplaySettings, hex("00 00 02"), "invalid payload: invalid ColorProfile 2"},
      {MessageKind::DisplaySettings, hex("00 00 00 05"), "invalid payload: invalid boolean byte 5"},
      {MessageKind::DisplaySettings, hex("00 00 00 00 04"), "invalid payload: invalid LinePreviewColorPreset 4"},
      {MessageKind::DisplaySettings, hex("00 00 00 00 00 00 00 80 7f 00 00 00"), "invalid payload: non-finite float"},
      {MessageKind::DisplaySettings, hex("00 00 00 00 00 00 00 00 00 00 00 02"), "invalid payload: invalid boolean byte 2"},
      {MessageKind::DisplaySettings, with(fill_ok, "02"), "invalid payload: invalid boolean byte 2"},
      {MessageKind::DisplaySettings, Bytes(fill_ok.begin(), fill_ok.end() - 1), "truncated frame"},
      {MessageKind::WorkspaceConfigMessage, hex("05 00 00 00 7b 7d"), "truncated frame"},
      {MessageKind::WorkspaceConfigMessage, hex("01 00 00"), "truncated frame"},
      {MessageKind::KeyEvent, hex("00 00 00 00 00 00"), "truncated frame"},
      {MessageKind::TextInput, hex("02 00 00 00 ff fe"), "invalid payload: invalid UTF-8 string"},
      {MessageKind::TextInput, hex("03 00 00 00 ed a0 80"), "invalid payload: invalid UTF-8 string"},
      {MessageKind::TextInput, {}, "truncated frame"},
      {MessageKind::Gesture, hex("01 00 00 00"), "truncated frame"},
      {MessageKind::Gesture, hex("01 00 00 c0 7f"), "invalid payload: non-finite float"},
      {MessageKind::Gesture, hex("01 00 00 00 00 00 00 00 00 00 00 80 7f 00"), "invalid payload: non-finite float"},
      {MessageKind::Gesture, hex("01 00 00 00 00 00 00 00 00 00 00 80 3f"), "truncated frame"},
      {MessageKind::Ping, Bytes(15, 0), "truncated frame"},
      {MessageKind::Pong, Bytes(16, 0), "truncated frame"},
      {MessageKind::Pong, Bytes(23, 0), "truncated frame"},
      {static_cast<MessageKind>(8), {}, "unknown message type 0x08"},
  };
  for (const Case& c : cases) {
    auto r = decode_message(c.kind, c.payload);
    // Stops at an accepted payload, since reading error() below needs a failed result.
    ASSERT_FALSE(r) << "kind " << int(std::to_underlying(c.kind)) << " expected " << c.text;
    EXPECT_EQ(r.error().message(), c.text) << "kind " << int(std::to_underlying(c.kind));
  }
}

// Decodes a payload that is expected to be valid and to hold a T. On failure it records the
// problem and returns a default T, so the caller's field checks still run; this requires T to be
// default constructible.
template <class T>
T decoded_as(MessageKind kind, const Bytes& payload) {
  auto r = decode_message(kind, payload);
  EXPECT_TRUE(r) << (r ? "" : r.error().debug());
  if (!r) return T{};
  EXPECT_TRUE(std::holds_alternative<T>(*r));
  return std::holds_alternative<T>(*r) ? std::get<T>(*r) : T{};
}

TEST(ControlMessages, ViewportCommandKindsZeroAndThreeDecode) {
  // What follows the command byte: string length 1, the letter A, then the floats 0, 0, 1 and 1.
  const Bytes tail = hex("01 00 00 00 41 00 00 00 00 00 00 00 00 00 00 80 3f 00 00 80 3f");
  for (std::uint8_t kind : {0, 3}) {
    Bytes payload{kind};
    payload.insert(payload.end(), tail.begin(), tail.end());
    const auto m = decoded_as<ViewportCommand>(MessageKind::ViewportCommand, payload);
    // Command values 0 and 3 are accepted although 1 and 2 between them are refused, so the valid
    // values are not a continuous range.
    EXPECT_EQ(std::to_underlying(m.command), kind);
    EXPECT_EQ(m.display_id, "A");
    EXPECT_EQ(m.viewport, (WireRect{0.f, 0.f, 1.f, 1.f}));
  }
}

TEST(ControlMessages, DisplaySettingsFitModeIsOptional) {
  // The bytes map to the fields in order: mode 1, quality 2, profile 1, preview off, color 3, then
  // 00 00 c0 40 for 6.0, fa 00 for 250, and 01 for the hidden cursor.
  const Bytes twelve = hex("01 02 01 00 03 00 00 c0 40 fa 00 01");
  const auto absent = decoded_as<DisplaySettings>(MessageKind::DisplaySettings, twelve);
  EXPECT_FALSE(absent.mirror_fill.has_value());
  EXPECT_EQ(absent.display_mode, DisplayMode::Extend);
  EXPECT_EQ(absent.quality_mode, QualityMode::HighDetail);
  EXPECT_EQ(absent.color_profile, ColorProfile::DisplayP3);
  EXPECT_FALSE(absent.line_preview_enabled);
  EXPECT_EQ(absent.line_preview_color, LinePreviewColorPreset::Indigo);
  EXPECT_EQ(absent.line_preview_width_pt, 6.0f);
  EXPECT_EQ(absent.line_preview_fade_ms, 250);
  EXPECT_TRUE(absent.hide_cursor_while_drawing);

  Bytes thirteen = twelve;
  thirteen.push_back(1);
  EXPECT_EQ(decoded_as<DisplaySettings>(MessageKind::DisplaySettings, thirteen).mirror_fill, true);
  // A thirteenth byte of 0 gives a present false, which is different from the missing value above.
  thirteen.back() = 0;
  EXPECT_EQ(decoded_as<DisplaySettings>(MessageKind::DisplaySettings, thirteen).mirror_fill, false);
  // Encoding writes the thirteenth byte only when the fit mode is present.
  EXPECT_EQ(payload_of(absent), twelve);
}

TEST(ControlMessages, IdentitySizeNeedsEightMoreBytes) {
  // Four bytes remain after the name, too few for width and height. The size is then left out
  // instead of failing the message.
  const auto none = decoded_as<Identity>(MessageKind::Identity, hex("02 00 00 00 41 42 01 00 00 00"));
  EXPECT_EQ(none.name, "AB");
  EXPECT_FALSE(none.size.has_value());

  // ac 0a 00 00 is 0x0aac, or 2732, and 00 08 00 00 is 2048. The ff after them is ignored.
  const auto sized =
      decoded_as<Identity>(MessageKind::Identity, hex("02 00 00 00 41 42 ac 0a 00 00 00 08 00 00 ff"));
  ASSERT_TRUE(sized.size.has_value());
  EXPECT_EQ(sized.size->width, 2732u);
  EXPECT_EQ(sized.size->height, 2048u);

  // Even the name may be missing here, unlike the text of a TextInput, where an empty payload
  // counts as truncated.
  const auto empty = decoded_as<Identity>(MessageKind::Identity, {});
  EXPECT_EQ(empty, Identity{});
}

TEST(ControlMessages, UncheckedFieldsPassThrough) {
  // The phase 9 is kept as it is: these integers have no range check, so code using them must
  // expect values outside the usual ones.
  const auto key = decoded_as<KeyEvent>(MessageKind::KeyEvent, hex("ff ff ff ff ff ff 09"));
  EXPECT_EQ(key.key_code, 0xFFFF);
  EXPECT_EQ(key.modifiers, 0xFFFFFFFFu);
  EXPECT_EQ(key.phase, 9);

  // Phase fe and gesture kind ee are kept unchecked, with the floats 1, 2 and 3 between them;
  // floats still have to be finite.
  const auto gesture =
      decoded_as<Gesture>(MessageKind::Gesture, hex("fe 00 00 80 3f 00 00 00 40 00 00 40 40 ee"));
  EXPECT_EQ(gesture.phase, 0xFE);
  EXPECT_EQ(gesture.gesture_kind, 0xEE);
  EXPECT_EQ(gesture.scale, 3.0f);

  // The zero bytes fill sequence and time, which puts 01 at the codec and fc at the flags.
  Bytes video(16, 0);
  const Bytes rest = hex("01 fc 00 00 00 00 00 00 00 00 00 00 80 3f 00 00 80 3f 00 00 00 00");
  video.insert(video.end(), rest.begin(), rest.end());
  EXPECT_EQ(decoded_as<VideoAccessUnit>(MessageKind::VideoAccessUnit, video).flags, 0xFC);
}

TEST(ControlMessages, EmptyKindsIgnoreTheirPayloadAndTrailingBytesAreIgnored) {
  // These bytes would be bad values for many fields, so a decoder that looked at them would be
  // likely to fail.
  const Bytes junk = hex("ff ff ff");
  EXPECT_TRUE(std::holds_alternative<Goodbye>(*decode_message(MessageKind::Goodbye, junk)));
  EXPECT_TRUE(std::holds_alternative<StandbyHello>(*decode_message(MessageKind::StandbyHello, junk)));
  EXPECT_TRUE(std::holds_alternative<StandbyNotice>(*decode_message(MessageKind::StandbyNotice, junk)));
  EXPECT_TRUE(std::holds_alternative<KeyframeRequest>(*decode_message(MessageKind::KeyframeRequest, junk)));

  Bytes ping = payload_of(Ping{5, 6});
  // A decoder reads the fields it knows and stops, so a longer payload still decodes to the same
  // message.
  ping.insert(ping.end(), junk.begin(), junk.end());
  EXPECT_EQ(decoded_as<Ping>(MessageKind::Ping, ping), (Ping{5, 6}));
  Bytes text = payload_of(TextInput{"hi"});
  text.insert(text.end(), junk.begin(), junk.end());
  EXPECT_EQ(decoded_as<TextInput>(MessageKind::TextInput, text).text, "hi");
}

TEST(ControlMessages, EnumerationRanges) {
  // Describes one enum byte in the middle of an otherwise valid payload; the test puts all 256
  // values in its place.
  struct Range {
    MessageKind kind;
    Bytes prefix;  // bytes before the enum byte
    Bytes suffix;  // a valid remainder
    std::vector<int> valid;
  };
  const Bytes rect = Bytes(16, 0);
  // Everything after the event type: time, sequence and six floats, then one byte for the tool and
  // two for the flags.
  Bytes pencil_suffix(8 + 8 + 24, 0);
  pencil_suffix.insert(pencil_suffix.end(), {0, 0, 0});
  // 41 bytes bring the tested byte to the tool type, since it comes after the event type, time,
  // sequence and floats.
  Bytes tool_prefix(1 + 8 + 8 + 24, 0);
  const std::vector<Range> ranges = {
      {MessageKind::PencilEvent, {}, pencil_suffix, {0, 1, 2, 3, 4, 5, 6}},
      {MessageKind::PencilEvent, tool_prefix, hex("00 00"), {0, 1, 2, 3}},
      {MessageKind::PencilAction, {}, hex("00 00 00 00 00 00 00 00 00"), {0, 1}},
      {MessageKind::PencilAction, hex("00"), hex("00 00 00 00 00 00 00 00"), {0, 1, 2, 3}},
      {MessageKind::DisplaySettings, {}, hex("00 00 00 00 00 00 00 00 00 00 00"), {0, 1}},
      {MessageKind::DisplaySettings, hex("00"), hex("00 00 00 00 00 00 00 00 00 00"), {0, 1, 2}},
      {MessageKind::DisplaySettings, hex("00 00"), hex("00 00 00 00 00 00 00 00 00"), {0, 1}},
      {MessageKind::DisplaySettings, hex("00 00 00 00"), hex("00 00 00 00 00 00 00"), {0, 1, 2, 3}},
      {MessageKind::VideoAccessUnit, Bytes(16, 0), hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
       {0, 1}},
  };
  for (const Range& r : ranges) {
    for (int v = 0; v < 256; ++v) {
      Bytes payload = r.prefix;
      payload.push_back(static_cast<std::uint8_t>(v));
      // With a complete remainder the payload cannot be truncated, so the tested byte alone
      // decides between success and failure.
      payload.insert(payload.end(), r.suffix.begin(), r.suffix.end());
      const bool expected = std::find(r.valid.begin(), r.valid.end(), v) != r.valid.end();
      auto m = decode_message(r.kind, payload);
      EXPECT_EQ(m.has_value(), expected) << "kind " << int(std::to_underlying(r.kind)) << " value " << v;
      if (!m) {
        // The error names the refused value. The leading space keeps a message ending in 12 from
        // passing for the value 2.
        EXPECT_TRUE(m.error().message().ends_with(" " + std::to_string(v))) << m.error().message();
      }
    }
  }
}

TEST(ControlMessages, EncodingFailsOnlyPastSixteenMebibytes) {
  VideoAccessUnit video;
  // 38 is the fixed part of a video payload, so this data fills the limit to the last byte.
  video.data.resize(kMaxPayloadSize - 38);  // payload exactly at the limit
  auto ok = encode_message(video);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), kFrameHeaderSize + kMaxPayloadSize);
  // The limit has to be inclusive in the frame reader and the decoder too, or the largest frame
  // could be sent but not read.
  auto back = round_trip(video);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<VideoAccessUnit>(*back).data.size(), kMaxPayloadSize - 38);

  // One byte more makes the payload 16777216 + 1, which is the number in the error.
  video.data.push_back(0);
  auto too_large = encode_message(video);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "payload too large: 16777217 bytes");

  // The text alone would fit, but its 4-byte length prefix counts as payload and takes it over the
  // limit.
  TextInput text{std::string(kMaxPayloadSize, 'a')};
  EXPECT_EQ(encode_message(text).error(), WireError::payload_too_large(std::uint32_t{kMaxPayloadSize + 4}));
}

TEST(ControlMessages, DecodingAnOwnedFrameGivesTheSameResult) {
  // Holds good and bad frames together; the loop below compares their results with decoding the
  // plain payload, so no expected outcome is listed here.
  std::vector<Frame> frames;
  for (const ControlMessage& m : samples()) {
    Bytes payload = payload_of(m);
    frames.push_back(Frame{1, message_kind(m), payload});
    // Each sample is also added with extra bytes, because a frame that gives away its buffer must
    // drop them just as a copying decoder does.
    payload.insert(payload.end(), {1, 2, 3});  // trailing bytes
    frames.push_back(Frame{1, message_kind(m), payload});
  }
  // 34 zero bytes are the video fields before the data length: 8 + 8 + 1 + 1 + 16.
  const Bytes fields(34, 0);
  auto video = [&](std::string_view tail) {
    Bytes p = fields;
    const Bytes t = hex(tail);
    p.insert(p.end(), t.begin(), t.end());
    return Frame{1, MessageKind::VideoAccessUnit, p};
  };
  frames.push_back(video("05 00 00 00 aa"));        // data cut short
  frames.push_back(video("01 00 00 01"));           // data too large
  frames.push_back(video("00 00"));                 // length cut short
  frames.push_back(video("00 00 00 00"));           // exactly the fields, no data
  Bytes bad_codec = payload_of(VideoAccessUnit{});
  // Offset 16 is the codec, right after the two 8-byte numbers, and 2 is not a valid codec.
  bad_codec[16] = 2;
  frames.push_back(Frame{1, MessageKind::VideoAccessUnit, bad_codec});
  frames.push_back(Frame{1, MessageKind::VideoAccessUnit, Bytes(16, 0)});
  VideoAccessUnit large;
  large.data = Bytes(300000, 0x5A);
  large.sequence = 9;
  frames.push_back(Frame{1, MessageKind::VideoAccessUnit, payload_of(large)});

  for (const Frame& f : frames) {
    SCOPED_TRACE(::testing::Message() << int(std::to_underlying(f.kind)) << " " << f.payload.size());
    // Hand-built and reader-made (video split into fields and data) frames,
    // copied and moved, all decode as the payload itself does.
    const auto reference = decode_message(f.kind, f.payload);
    FrameReader reader;
    reader.append(*encode_frame(f.kind, f.payload));
    auto read = decode_frame(reader);
    ASSERT_TRUE(read && *read);
    // The cast gives both pointers the same const type, which the braced list needs to deduce its
    // element type.
    for (const Frame* source : {&f, static_cast<const Frame*>(&**read)}) {
      const auto copied = decode_message(*source);
      // Moving from a copy leaves the source frame intact and exercises the overload for an owned
      // frame separately from the const one.
      Frame owned = *source;
      const auto moved = decode_message(std::move(owned));
      for (const auto* r : {&copied, &moved}) {
        // Both results must agree on success before either the value or the error is read below.
        ASSERT_EQ(r->has_value(), reference.has_value());
        if (reference) {
          EXPECT_TRUE(**r == *reference);
        } else {
          EXPECT_EQ(r->error(), reference.error());
        }
      }
    }
  }
}

// A video frame from the reader hands its buffer to the message: the access
// unit's bytes are where the reader put them, on the buffered and the direct path.
TEST(ControlMessages, VideoDataStaysInTheReadersBuffer) {
  // An empty unit, one small enough to be buffered, and one large enough for the direct path.
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    VideoAccessUnit unit;
    unit.data.resize(size);
    // Neighbouring bytes differ in this pattern, so data that is shifted by one place would not
    // compare equal.
    for (std::size_t i = 0; i < size; ++i) unit.data[i] = static_cast<std::uint8_t>(i * 7);
    unit.sequence = 4;
    const Bytes bytes = *encode_message(unit);
    FrameReader reader;
    // In two pieces cutting the fields, so that the large frame takes the direct path.
    const std::size_t cut = kFrameHeaderSize + 20;
    reader.append(std::span(bytes).first(cut));
    reader.append(std::span(bytes).subspan(cut));
    auto frame = decode_frame(reader);
    ASSERT_TRUE(frame && *frame);
    ASSERT_TRUE((*frame)->video_fields);
    // Taken before the frame is moved from, since afterwards its payload no longer has to point at
    // this buffer.
    const std::uint8_t* where = (*frame)->payload.data();
    // The move is what allows the buffer to be handed over; a const frame has to keep its payload,
    // so its data would be copied.
    auto message = decode_message(std::move(**frame));
    ASSERT_TRUE(message);
    const auto& back = std::get<VideoAccessUnit>(*message);
    EXPECT_EQ(back, unit);
    // An empty vector's data pointer carries no meaning, so the address is compared for non-empty
    // data alone.
    if (size > 0) EXPECT_EQ(back.data.data(), where);
  }
}

TEST(ControlMessages, PencilActivity) {
  for (int t = 0; t <= 6; ++t) {
    // Types 0, 1, 3 and 4 mark the pencil as active; 2, 5 and 6 do not.
    const bool active = t == 0 || t == 1 || t == 3 || t == 4;
    EXPECT_EQ(marks_pencil_active(PencilEventType(t)), active) << t;
  }
}

TEST(PongClock, RepeatsThePingAndAddsANonZeroMonotonicTime) {
  const Pong first = pong_reply(Ping{7, 0xABCDEF});
  EXPECT_EQ(first.sequence, 7u);
  EXPECT_EQ(first.tablet_value, 0xABCDEFu);
  // The host time starts at 1 at the lowest, so a reply can never carry 0.
  EXPECT_GE(first.host_time_ns, 1u);
  std::uint64_t last = first.host_time_ns;
  for (int i = 0; i < 1000; ++i) {
    const std::uint64_t now = pong_host_time_ns();
    // Equal readings are allowed, because two calls can fall within one tick of the clock.
    EXPECT_GE(now, last);
    last = now;
  }
  EXPECT_GT(last, 0u);
  auto back = round_trip(first);
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<Pong>(*back), first);
}

}  // namespace
}  // namespace slatewing::protocol
