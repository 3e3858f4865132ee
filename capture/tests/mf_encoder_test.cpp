// The encoder's portable decisions: derived settings, codec order, error
// texts, the queue of picture labels and the access-unit packaging (on
// small hand-made units; the real x264/x265 streams are in
// mf_encoder_native_test.cpp and, through stand-in transforms, in
// mf_encoder_win32_test.cpp).

#include "capture/mf_encoder.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "base/log.hpp"
#include "protocol/bitstream.hpp"

namespace slatewing::capture::mf {
namespace {

using protocol::VideoCodec;
using B = std::vector<std::uint8_t>;

// The mean rate is the requested megabits times 1,000,000, held between 10 and 80 Mbps. The peak
// is one and a half times the mean, and the key frame distance is twice the frame rate, so two
// seconds of pictures.
TEST(MfSettings, DerivedFromTheRequest) {
  struct Row {
    EncoderConfig config;
    std::uint32_t width, height, fps, mean, peak, gop;
    // In units of 100 ns, cut down to a whole number: 10,000,000 / 60 gives 166,666, not 166,667.
    std::uint64_t duration;
  };
  // Row two rounds odd sides down to even ones, as 4:2:0 chroma needs, and lifts 5 Mbps to 10. Row
  // three lowers 100 Mbps to 80 and takes a frame rate of 0 as 1, which keeps the duration finite.
  // Row four lifts sides of 1 and 0 to 2, the smallest even size.
  const Row rows[] = {
      {{1920, 1080, 42, 60, VideoCodec::Hevc, false}, 1920, 1080, 60, 42'000'000, 63'000'000, 120, 166'666},
      {{1921, 1081, 5, 30, VideoCodec::H264, false}, 1920, 1080, 30, 10'000'000, 15'000'000, 60, 333'333},
      {{1280, 720, 100, 0, VideoCodec::Hevc, false}, 1280, 720, 1, 80'000'000, 120'000'000, 2, 10'000'000},
      {{1, 0, 25, 240, VideoCodec::Hevc, false}, 2, 2, 240, 25'000'000, 37'500'000, 480, 41'666},
  };
  for (const Row& r : rows) {
    const EncoderSettings s = derive_settings(r.config);
    EXPECT_EQ(s.width, r.width);
    EXPECT_EQ(s.height, r.height);
    EXPECT_EQ(s.fps, r.fps);
    EXPECT_EQ(s.mean_bitrate, r.mean);
    EXPECT_EQ(s.peak_bitrate, r.peak);
    EXPECT_EQ(s.gop, r.gop);
    EXPECT_EQ(s.frame_duration, r.duration);
    EXPECT_EQ(s.requested_mbps, r.config.bitrate_mbps);
  }
  const EncoderSettings s = derive_settings({1920, 1080, 42, 60});
  // Media Foundation packs a pair into one 64-bit attribute with the first value in the upper
  // half: width over height, numerator over denominator.
  EXPECT_EQ(s.frame_size_attribute(), (std::uint64_t{1920} << 32) | 1080);
  EXPECT_EQ(s.frame_rate_attribute(), (std::uint64_t{60} << 32) | 1);
}

// Rates are held to 1..240. A request for HEVC may end in H.264, but a request for H.264 has
// nothing to fall back to.
TEST(MfSettings, RateAndCodecOrder) {
  EXPECT_EQ(clamp_rate(0), 1u);
  EXPECT_EQ(clamp_rate(1000), 240u);
  EXPECT_EQ(clamp_rate(144), 144u);
  EXPECT_EQ(codec_order(VideoCodec::Hevc), (std::vector{VideoCodec::Hevc, VideoCodec::H264}));
  EXPECT_EQ(codec_order(VideoCodec::H264), (std::vector{VideoCodec::H264}));
  EXPECT_EQ(codec_name(VideoCodec::Hevc), "Hevc");
  EXPECT_EQ(codec_name(VideoCodec::H264), "H264");
}

TEST(MfErrors, DeviceLossIsItsOwnKind) {
  // The literal is larger than the largest int32, so the cast makes it the negative number an
  // HRESULT of this kind is. The text has to show the unsigned hex form again.
  const CaptureError lost = mf_error("ProcessInput", static_cast<std::int32_t>(0x887A0005));
  EXPECT_EQ(lost.kind, CaptureErrorKind::DeviceLost);
  EXPECT_EQ(lost.detail.rfind("ProcessInput: ", 0), 0u) << lost.detail;
  EXPECT_NE(lost.detail.find("0x887A0005"), std::string::npos) << lost.detail;
  EXPECT_EQ(mf_error("GetEvent", static_cast<std::int32_t>(0x80004005)).kind, CaptureErrorKind::Encoder);

  EXPECT_EQ(event_status_error(static_cast<std::int32_t>(0x887A0007)),
            CaptureError::device_lost("async MFT event device lost: 0x887A0007"));
  EXPECT_EQ(event_status_error(static_cast<std::int32_t>(0x8000FFFF)),
            CaptureError::encoder("async MFT event failed with HRESULT 0x8000FFFF"));
}

// Labels leave in the order they came in, which is right as long as the encoder does not reorder
// pictures. An empty queue gives no label instead of failing.
TEST(MfPictureQueue, OutputsTakeTheOldestLabel) {
  PictureQueue q;
  EXPECT_FALSE(q.pop());
  q.push({100, {0, 0, 1, 1}, nullptr});
  q.push({200, {0.5, 0, 0.5, 1}, nullptr});
  EXPECT_EQ(q.in_flight(), 2u);
  EXPECT_EQ(q.pop()->timestamp_ns, 100u);
  const auto second = q.pop();
  EXPECT_EQ(second->timestamp_ns, 200u);
  EXPECT_EQ(second->viewport, (protocol::Viewport{0.5, 0, 0.5, 1}));
  EXPECT_FALSE(q.pop());
}

// H.264: SPS 67 64, PPS 68 EE, IDR 65 88 84 (too short to parse as an SPS,
// so the packing alone decides the bytes).
const B kIdrWithSets = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 0x88, 0x84};
const B kIdrAlone = {0, 0, 1, 0x65, 0x88, 0x84};
const B kNonIdr = {0, 0, 1, 0x41, 0x9A};

TEST(MfPackager, LabelsNumbersAndPacks) {
  AccessUnitPackager p(VideoCodec::H264, false);
  const auto unit = p.package(kIdrWithSets, {1234, {0.25, 0.5, 0.5, 0.5}, nullptr});
  ASSERT_TRUE(unit) << unit.error().message();
  // Key frame is bit 1 and parameter sets in the data is bit 2. A bare key frame, as in the next
  // test, has 1.
  EXPECT_EQ(unit->flags, 3);
  // The first 2 counts the parameter sets. Each set follows its length in four bytes, lowest byte
  // first, while the NAL unit after them has its length highest byte first: 2, 0, 0, 0 against 0,
  // 0, 0, 3. The start codes, three or four bytes long, are gone.
  EXPECT_EQ(unit->data, (B{2, 2, 0, 0, 0, 0x67, 0x64, 2, 0, 0, 0, 0x68, 0xEE, 0, 0, 0, 3, 0x65, 0x88, 0x84}));
  EXPECT_EQ(unit->sequence, 1u);
  EXPECT_EQ(unit->timestamp_ns, 1234u);
  EXPECT_EQ(unit->viewport, (protocol::WireRect{0.25f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(unit->codec, VideoCodec::H264);
  EXPECT_EQ(p.parameter_sets(), (std::vector<B>{{0x67, 0x64}, {0x68, 0xEE}}));
  EXPECT_EQ(p.package(kNonIdr, {})->sequence, 2u);
}

TEST(MfPackager, CachedSetsGoInFrontOfKeyFramesOnly) {
  AccessUnitPackager p(VideoCodec::H264, false);
  // Nothing cached yet: a bare key frame goes as it is.
  EXPECT_EQ(p.package(kIdrAlone, {})->flags, 1);
  // This unit fills the cache, so the same bare key frame that left with flags 1 above now leaves
  // with both sets.
  ASSERT_TRUE(p.package(kIdrWithSets, {}));
  const auto key = p.package(kIdrAlone, {});
  EXPECT_EQ(key->flags, 3);
  EXPECT_EQ(key->data, (B{2, 2, 0, 0, 0, 0x67, 0x64, 2, 0, 0, 0, 0x68, 0xEE, 0, 0, 0, 3, 0x65, 0x88, 0x84}));
  const auto delta = p.package(kNonIdr, {});
  EXPECT_EQ(delta->flags, 0);
  // Without the parameter set flag there is no count byte; the data starts with the length of the
  // NAL unit.
  EXPECT_EQ(delta->data, (B{0, 0, 0, 2, 0x41, 0x9A}));
  // A colour change forgets the sets: the next bare key frame has none to get.
  p.set_display_p3(true);
  // The cached SPS was rewritten for the old colour, so it must not reach a key frame of the new
  // one.
  EXPECT_TRUE(p.parameter_sets().empty());
  EXPECT_EQ(p.package(kIdrAlone, {})->flags, 1);
}

TEST(MfPackager, OutputWithoutAnyNalUnitIsAnError) {
  AccessUnitPackager p(VideoCodec::Hevc, false);
  // In turn: no bytes at all, bytes without a start code, a start code with nothing behind it, and
  // two start codes with nothing between or after them.
  for (const B& bytes : {B{}, B{0x12, 0x34, 0x56}, B{0, 0, 1}, B{0, 0, 0, 1, 0, 0, 1}}) {
    const auto r = p.package(bytes, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CaptureErrorKind::Encoder);
    EXPECT_EQ(r.error().detail.rfind("bitstream pack: ", 0), 0u) << r.error().detail;
  }
  // A failed unit uses up no number, so the sequence has no gap for it.
  EXPECT_EQ(p.sequence(), 0u);
}

TEST(MfPackager, TooManyParameterSetsFailTheBitstreamPack) {
  B bytes;
  // One more set than a single count byte can hold. The "| 1" keeps the last byte from being 0,
  // which would run into the next start code. It also makes neighbours equal (0 and 1 both give
  // 1), so the 256 in the error shows that repeated sets are counted too.
  for (int i = 0; i < 256; ++i) bytes.insert(bytes.end(), {0, 0, 1, 0x68, static_cast<std::uint8_t>(i | 1)});
  AccessUnitPackager p(VideoCodec::H264, false);
  const auto r = p.package(bytes, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CaptureError::encoder("bitstream pack: invalid payload: too many parameter sets: 256"));
}

}  // namespace
}  // namespace slatewing::capture::mf
