// The Media Foundation encoder on the real Media Foundation of Wine: found by
// MFTEnumEx, activated, configured and fed through Wine's samples, buffers,
// media types and event queues, with stand-in transforms (Wine has no video
// encoder) that answer with real x264/x265 access units.

#include <windows.h>

#include <d3d11.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/log.hpp"
#include "capture/d3d11_surface.hpp"
#include "capture/hevc_vui.hpp"
#include "capture/mf_encoder.hpp"
#include "capture/tests/annexb_units.hpp"
#include "capture/tests/mf_standin_win32.hpp"
#include "base/testing/virtual_clock.hpp"
#include "protocol/bitstream.hpp"

namespace slatewing::capture::mf {
namespace {

using namespace std::chrono_literals;
using protocol::VideoCodec;
using testing::StandinRegistration;
using testing::StandinScript;

// A file that cannot be opened gives an empty vector, not an error; the callers' checks on the
// units have to notice it. Binary mode matters on Windows, where text mode would change line end
// bytes inside the stream.
std::vector<std::uint8_t> read_fixture(const char* name) {
  std::ifstream in(std::filesystem::path(SLATEWING_SOURCE_DIR) / "capture/tests/fixtures/bitstream" / name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The access units of a real stream, as an encoder hands them out.
std::vector<std::vector<std::uint8_t>> units_of(const char* fixture, bool h264) {
  return testing::split_access_units(h264, read_fixture(fixture));
}

const char kH264Fixture[] = "h264_main_limited_bt709_crop.h264";
const char kHevcFixture[] = "hevc_main_default.hevc";

// COM is started and stopped around each test. The encoders and registrations are locals of the
// test bodies, so they are destroyed before TearDown() leaves COM. Each test also gets its own
// virtual clock, which the encoder takes its waits from.
class MfEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_HRESULT_SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    h264_units_ = units_of(kH264Fixture, true);
    ASSERT_GE(h264_units_.size(), 4u) << "fixture " << kH264Fixture;
  }
  void TearDown() override { ::CoUninitialize(); }

  // The script owns a copy of the units, so a test may change or strip them without touching the
  // fixture's. Tests set further switches, such as latency or auto_events, before the registration
  // is made from it.
  StandinScript h264_script(bool async) {
    StandinScript s;
    s.name = async ? L"Stand-in H.264 (async)" : L"Stand-in H.264 (sync)";
    s.codec = VideoCodec::H264;
    s.async = async;
    s.units = h264_units_;
    return s;
  }

  // The size matches the picture feed() makes, and the clock is the virtual one. A null device
  // leaves the encoder with system memory input.
  Result<std::unique_ptr<VideoEncoder>, CaptureError> open(VideoCodec codec = VideoCodec::H264,
                                                           ID3D11Device* device = nullptr, std::uint32_t fps = 60) {
    // The stand-ins are registered in this process only.
    return create_encoder(EncoderConfig{64, 64, 42, fps, codec, false}, device, clock_,
                          EncoderSearch{MFT_ENUM_FLAG_LOCALMFT});
  }

  // One picture of packed NV12 (64 x 64).
  EncodeResult feed(VideoEncoder& e, std::uint64_t ts, bool repeat = false) {
    const std::vector<std::uint8_t> nv12(64 * 64 * 3 / 2, 0x80);
    return e.encode_memory(nv12, ts, {0.25, 0, 0.5, 1}, repeat);
  }

  slatewing::testing::VirtualClock clock_;
  std::vector<std::vector<std::uint8_t>> h264_units_;
};

// With nothing registered, both codecs are tried in order and each leaves one warning. The error
// returned is that of the last codec tried, which is why it names H264 although HEVC was asked
// for.
TEST_F(MfEncoderTest, WineHasNoEncoderOfItsOwn) {
  std::vector<log::Record> lines;
  // The list is declared before the capture that writes into it, so it outlives the capture.
  log::Capture capture([&](const log::Record& r) { lines.push_back(r); });
  auto e = open(VideoCodec::Hevc);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), CaptureError::encoder("no hardware MFT found for H264"));
  std::vector<std::string> warnings;
  for (const auto& r : lines)
    if (r.level == log::Level::warn) warnings.push_back(r.message);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "[encoder] hardware MFT for Hevc unavailable: encoder error: no hardware MFT found for Hevc",
                          "[encoder] hardware MFT for H264 unavailable: encoder error: no hardware MFT found for H264"}));
}

// The product's own search does not look at transforms registered in the
// process: with a stand-in registered it still finds nothing under Wine,
// and never makes the stand-in's transform.
TEST_F(MfEncoderTest, TheProductSearchLeavesLocalTransformsAlone) {
  StandinRegistration h264(h264_script(false));
  ASSERT_HRESULT_SUCCEEDED(h264.result());
  auto e = create_encoder(EncoderConfig{64, 64, 42, 60, VideoCodec::H264, false}, nullptr, clock_);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), CaptureError::encoder("no hardware MFT found for H264"));
  EXPECT_EQ(h264.log().transforms_made, 0);
  h264.unregister();
}

TEST_F(MfEncoderTest, HevcFallsBackToH264AndFailedCandidatesAreReleased) {
  StandinScript broken;
  broken.name = L"Stand-in HEVC that refuses its output type";
  broken.codec = VideoCodec::Hevc;
  // The transform can be found and activated, and fails only while it is being configured. That
  // covers the path where a candidate already exists and has to be given up.
  broken.set_output_type = E_FAIL;
  broken.units = units_of(kHevcFixture, false);
  StandinRegistration hevc(broken);
  StandinRegistration h264(h264_script(true));
  ASSERT_HRESULT_SUCCEEDED(hevc.result());
  ASSERT_HRESULT_SUCCEEDED(h264.result());

  // The line about a failed candidate is logged at debug level and would not reach the capture
  // under the "info" filter set again below.
  log::set_filter("debug");
  std::vector<log::Record> lines;
  {
    log::Capture capture([&](const log::Record& r) { lines.push_back(r); });
    auto e = open(VideoCodec::Hevc);
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_TRUE((*e)->info().is_h264);
    EXPECT_TRUE((*e)->info().async);
    EXPECT_FALSE((*e)->info().gpu_input);
  }
  log::set_filter("info");
  EXPECT_EQ(hevc.log().transforms_made, 1);
  // Checked after the block above has ended, but the HEVC transform was never part of the opened
  // encoder, so its release is the work of the search itself.
  EXPECT_EQ(hevc.log().transforms_alive, 0) << "the failed candidate is shut down and released";
  // Each flag is gathered over all the lines, so the test does not depend on their order or on
  // other lines between them.
  bool candidate_logged = false, hevc_warned = false, active_logged = false;
  for (const auto& r : lines) {
    candidate_logged |= r.level == log::Level::debug &&
                        r.message.rfind("[encoder] MFT candidate failed: encoder error: SetOutputType(", 0) == 0;
    hevc_warned |= r.level == log::Level::warn && r.message.rfind("[encoder] hardware MFT for Hevc unavailable: ", 0) == 0;
    active_logged |= r.level == log::Level::info &&
                     r.message.find("(codec=H264, 64x64 @ 60fps, 42 Mbps, d3d11_aware=false, async=true)") !=
                         std::string::npos;
  }
  EXPECT_TRUE(candidate_logged);
  EXPECT_TRUE(hevc_warned);
  EXPECT_TRUE(active_logged);

  // H.264 asked for never looks at HEVC.
  {
    auto only = open(VideoCodec::H264);
    ASSERT_TRUE(only);
    // Still the one transform from the first open(): a second attempt at HEVC would have made it
    // 2.
    EXPECT_EQ(hevc.log().transforms_made, 1);
  }
  // In registration order: Wine's MFTUnregisterLocal faults on any entry
  // in front of the one it removes.
  hevc.unregister();
  h264.unregister();
}

TEST_F(MfEncoderTest, OpeningConfiguresTheTransform) {
  StandinScript s;
  s.name = L"Stand-in HEVC";
  s.codec = VideoCodec::Hevc;
  s.async = false;
  s.units = units_of(kHevcFixture, false);
  StandinRegistration reg(s);
  // 30 pictures a second instead of the usual 60, so that the values below can be told from the
  // defaults of open().
  auto e = open(VideoCodec::Hevc, nullptr, 30);
  ASSERT_TRUE(e) << e.error().message();
  // Wine's activation objects for local registrations carry no friendly name.
  const std::string name = (*e)->info().name;
  EXPECT_TRUE(name == "Stand-in HEVC" || name == "Unknown MF Hardware Encoder") << name;
  EXPECT_FALSE((*e)->info().is_h264);
  EXPECT_FALSE((*e)->info().async);

  // A reference, not a copy: the calls of set_rate() at the end of the test show up in it.
  auto& log = reg.log();
  // The order counts. Media Foundation encoders want the output type before the input type, and
  // streaming may begin only when both are set.
  EXPECT_EQ(log.messages,
            (std::vector<std::string>{"SetOutputType", "SetInputType", "BEGIN_STREAMING", "START_OF_STREAM"}));
  // The key frame distance is 2 x 30 = 60 and the peak 1.5 x 42 Mbps = 63 Mbps. No B pictures
  // means that outputs come in input order, which the first-in, first-out picture labels depend
  // on.
  EXPECT_EQ(log.codec, (std::map<std::string, std::uint64_t>{{"DefaultBPictureCount", 0},
                                                              {"GOPSize", 60},
                                                              {"LowLatencyMode", 1},
                                                              {"MaxBitRate", 63'000'000},
                                                              {"MeanBitRate", 42'000'000},
                                                              {"RateControlMode", 0}}));
  ASSERT_EQ(log.output_types.size(), 1u);
  ASSERT_EQ(log.input_types.size(), 1u);
  IMFMediaType* out = log.output_types[0].Get();
  IMFMediaType* in = log.input_types[0].Get();
  GUID g{};
  UINT32 v = 0;
  UINT64 v64 = 0;
  ASSERT_HRESULT_SUCCEEDED(out->GetGUID(MF_MT_SUBTYPE, &g));
  EXPECT_TRUE(g == MFVideoFormat_HEVC);
  ASSERT_HRESULT_SUCCEEDED(in->GetGUID(MF_MT_SUBTYPE, &g));
  EXPECT_TRUE(g == MFVideoFormat_NV12);
  // Both types have to describe the same picture. If only one carried the colour attributes, the
  // transform could assume a conversion between them or describe the stream differently from the
  // pixels it is given.
  for (IMFMediaType* t : {out, in}) {
    ASSERT_HRESULT_SUCCEEDED(t->GetUINT64(MF_MT_FRAME_SIZE, &v64));
    EXPECT_EQ(v64, (UINT64{64} << 32) | 64);
    ASSERT_HRESULT_SUCCEEDED(t->GetUINT64(MF_MT_FRAME_RATE, &v64));
    EXPECT_EQ(v64, (UINT64{30} << 32) | 1);
    ASSERT_HRESULT_SUCCEEDED(t->GetUINT32(MF_MT_INTERLACE_MODE, &v));
    // This and the numbers below are Media Foundation's enum values: progressive, nominal range
    // 0..255, BT.709 matrix, BT.709 primaries and BT.709 transfer function.
    EXPECT_EQ(v, 2u);
    ASSERT_HRESULT_SUCCEEDED(t->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &v));
    EXPECT_EQ(v, 1u);
    ASSERT_HRESULT_SUCCEEDED(t->GetUINT32(MF_MT_YUV_MATRIX, &v));
    EXPECT_EQ(v, 1u);
    ASSERT_HRESULT_SUCCEEDED(t->GetUINT32(MF_MT_VIDEO_PRIMARIES, &v));
    EXPECT_EQ(v, 2u);
    ASSERT_HRESULT_SUCCEEDED(t->GetUINT32(MF_MT_TRANSFER_FUNCTION, &v));
    EXPECT_EQ(v, 5u);
  }
  ASSERT_HRESULT_SUCCEEDED(out->GetUINT32(MF_MT_AVG_BITRATE, &v));
  // The mean rate stands on the output type as well as in the codec settings, and the two have to
  // agree.
  EXPECT_EQ(v, 42'000'000u);
  ASSERT_HRESULT_SUCCEEDED(out->GetUINT32(MF_MT_MPEG2_PROFILE, &v));
  EXPECT_EQ(v, 1u);

  (*e)->set_rate(0);
  // The new rate is clamped first and then doubled: 0 becomes 1 and gives 2, 1000 becomes 240 and
  // gives 480. The running encoder takes the change without being opened again.
  EXPECT_EQ(log.codec["GOPSize"], 2u);
  (*e)->set_rate(1000);
  EXPECT_EQ(log.codec["GOPSize"], 480u);
}

// A synchronous transform answers within the same call, so each feed() has to return a unit. What
// the transform was given is read from its log, what came back from the units.
TEST_F(MfEncoderTest, SynchronousPicturesComeBackLabelledAndKeyFramesAreForced) {
  StandinRegistration reg(h264_script(false));
  auto e = open(VideoCodec::H264, nullptr, 50);
  ASSERT_TRUE(e) << e.error().message();
  VideoEncoder& enc = **e;
  std::vector<EncodedAccessUnit> out;
  for (std::uint64_t i = 0; i < 4; ++i) {
    // Asked for before the third picture and good for that one only. The fourth is forced for
    // another reason, its repeat flag.
    if (i == 2) enc.request_keyframe();
    auto r = feed(enc, 1'000'000 * (i + 1), i == 3);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(*r);
    out.push_back(std::move(**r));
  }
  const auto& inputs = reg.log().inputs;
  ASSERT_EQ(inputs.size(), 4u);
  const bool forced[] = {true, false, true, true};  // first picture, request, repeat
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(inputs[i].forced_key, forced[i]) << i;
    // Sample times are in units of 100 ns: picture 1 at 1,000,000 ns has time 10,000. The duration
    // is 10,000,000 / 50 = 200,000 in the same unit.
    EXPECT_EQ(inputs[i].time, static_cast<LONGLONG>(10'000 * (i + 1)));
    EXPECT_EQ(inputs[i].duration, 200'000);
    EXPECT_EQ(inputs[i].length, 64u * 64 * 3 / 2);
    EXPECT_FALSE(inputs[i].dxgi_buffer);
    EXPECT_EQ(out[i].sequence, i + 1);
    // The unit carries the caller's own nanoseconds, not the sample time turned back, so nothing
    // below 100 ns is lost.
    EXPECT_EQ(out[i].timestamp_ns, 1'000'000 * (i + 1));
    EXPECT_EQ(out[i].viewport, (protocol::WireRect{0.25f, 0, 0.5f, 1}));
    EXPECT_EQ(out[i].codec, VideoCodec::H264);
  }
  EXPECT_EQ(out[0].flags & protocol::kAccessUnitKeyframe, protocol::kAccessUnitKeyframe);
}

// The size is checked before a sample is made, so the transform's log stays empty. 6143 is one
// byte less than 64 x 64 x 3 / 2.
TEST_F(MfEncoderTest, NvBufferOneByteShortFailsBeforeMediaFoundation) {
  StandinRegistration reg(h264_script(false));
  auto e = open();
  ASSERT_TRUE(e);
  const std::vector<std::uint8_t> short_buffer(64 * 64 * 3 / 2 - 1);
  auto r = (*e)->encode_memory(short_buffer, 0, protocol::kFullViewport, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CaptureError::encoder("NV12 buffer too small: 6143 < 6144"));
  EXPECT_TRUE(reg.log().inputs.empty());
}

// A pipelined encoder that hands back each picture three pictures later:
// every output is labelled with its own picture's time stamp and viewport,
// and the transform holds up to three pictures at once.
TEST_F(MfEncoderTest, DelayedOutputsKeepTheirOwnLabels) {
  StandinScript s = h264_script(true);
  // The first two calls return no unit, and the third returns picture 1. Eight pictures in
  // therefore give six out, and the transform holds at most 2 + 1 = 3.
  s.latency = 2;
  StandinRegistration reg(s);
  auto e = open();
  ASSERT_TRUE(e) << e.error().message();
  std::vector<std::uint64_t> stamps;
  for (std::uint64_t i = 1; i <= 8; ++i) {
    // Each picture has a width of its own, 1 / i, so a label taken from a neighbour would show:
    // picture 4 has 0.25, picture 5 has 0.2.
    auto r = (*e)->encode_memory(std::vector<std::uint8_t>(64 * 64 * 3 / 2), i * 100, {0.0, 0.0, 1.0 / i, 1.0}, false);
    ASSERT_TRUE(r) << "picture " << i << ": " << r.error().message();
    // No unit yet is a success with an empty value, not an error. Callers have to check both.
    if (!*r) continue;
    stamps.push_back((*r)->timestamp_ns);
    EXPECT_EQ((*r)->viewport.width, 1.0f / ((*r)->timestamp_ns / 100)) << "viewport of picture " << (*r)->timestamp_ns;
  }
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{100, 200, 300, 400, 500, 600}));
  EXPECT_EQ(reg.log().inputs.size(), 8u);
  EXPECT_EQ(reg.log().max_held, 3u);
}

// Events as a transform may order them: picture 2 is finished only after the
// call that gave it returned, so its output arrives at the start of the next
// call, before the request for picture 3. Picture 3 is still given to the
// transform in that call, and the output keeps picture 2's label.
TEST_F(MfEncoderTest, OutputBeforeInputRequestNeitherDropsNorMislabels) {
  StandinScript s = h264_script(true);
  s.auto_events = false;
  StandinRegistration reg(s);
  auto e = open();
  ASSERT_TRUE(e) << e.error().message();
  testing::StandinTransform* t = reg.last();
  ASSERT_NE(t, nullptr);
  VideoEncoder& enc = **e;

  // 1: taken, and a second request is banked; no output yet.
  t->post(METransformNeedInput);
  // The second request is not needed by this call. The encoder has to keep it for the next
  // picture, as an event that was read does not come again.
  t->post(METransformNeedInput);
  auto r1 = feed(enc, 100);
  ASSERT_TRUE(r1) << r1.error().message();
  EXPECT_FALSE(*r1);
  // 2: given at once on the banked request; picture 1 is done.
  t->finish(1);
  t->post(METransformHaveOutput);
  auto r2 = feed(enc, 200);
  ASSERT_TRUE(r2 && *r2);
  // The unit comes out during the call for picture 2 but belongs to picture 1, so it takes the
  // older label.
  EXPECT_EQ((*r2)->timestamp_ns, 100u);
  // 3: picture 2's output first, the request for 3 after it.
  t->finish(1);
  t->post(METransformHaveOutput);
  // Returning as soon as the output is seen would end the call with picture 3 never submitted. The
  // call has to go on to this request and still hand back picture 2.
  t->post(METransformNeedInput);
  auto r3 = feed(enc, 300);
  ASSERT_TRUE(r3) << r3.error().message();
  ASSERT_TRUE(*r3);
  EXPECT_EQ((*r3)->timestamp_ns, 200u);
  EXPECT_EQ(reg.log().inputs.size(), 3u) << "picture 3 reached the transform";
  // 4: as usual again.
  t->finish(1);
  t->post(METransformNeedInput);
  t->post(METransformHaveOutput);
  auto r4 = feed(enc, 400);
  ASSERT_TRUE(r4 && *r4);
  EXPECT_EQ((*r4)->timestamp_ns, 300u);
  ASSERT_EQ(reg.log().inputs.size(), 4u);
  // Stamps of 100 to 400 ns are sample times 1 to 4, so all four pictures arrived, once each and
  // in order.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(reg.log().inputs[i].time, static_cast<LONGLONG>(i + 1));
}

// The waits run on the virtual clock, so the test does not spend 750 ms for each of them. The
// three parts leave the loop in different ways: no request at all, a request but no output, and
// events that never lead to one.
TEST_F(MfEncoderTest, EventWaitsAreBoundedOnTheClock) {
  StandinScript s = h264_script(true);
  s.auto_events = false;
  StandinRegistration reg(s);
  auto e = open();
  ASSERT_TRUE(e);
  testing::StandinTransform* t = reg.last();

  const auto start = clock_.now();
  auto silent = feed(**e, 1);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), CaptureError::encoder("async MFT timed out after 750ms waiting for event (submitted=false)"));
  EXPECT_GE(clock_.now() - start, 750ms);
  // The upper limit leaves room for two more sleeps of 1 ms and no second wait.
  EXPECT_LE(clock_.now() - start, 752ms);
  for (auto d : clock_.sleeps) EXPECT_EQ(d, 1ms);

  t->post(METransformNeedInput);
  auto taken = feed(**e, 2);
  ASSERT_FALSE(taken);
  // The picture was handed over this time, and the text says so, which tells a transform that
  // takes nothing from one that returns nothing.
  EXPECT_EQ(taken.error(), CaptureError::encoder("async MFT timed out after 750ms waiting for event (submitted=true)"));

  // Events that are neither requests nor outputs count as rounds.
  t->post(METransformNeedInput);
  // With an event always ready there is no sleep and the clock stands still, so the time limit
  // would not end this loop. 1100 events are enough to reach the limit on rounds.
  for (int i = 0; i < 1100; ++i) t->post(MEStreamTick);
  auto busy = feed(**e, 3);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(),
            CaptureError::encoder("async MFT exceeded maximum event poll iterations without producing output"));
}

// A failed event ends its call at once, without the 750 ms wait. The same encoder is fed again
// after each failure, so an error must not leave events or state behind that would change the next
// answer.
TEST_F(MfEncoderTest, FailedEventsEndTheCall) {
  StandinScript s = h264_script(true);
  s.auto_events = false;
  StandinRegistration reg(s);
  auto e = open();
  ASSERT_TRUE(e);
  testing::StandinTransform* t = reg.last();
  // The failure is the status inside the event; the type is still an ordinary request. Looking at
  // the type alone would take it as leave to submit a picture.
  t->post(METransformNeedInput, static_cast<HRESULT>(0x887A0005));
  auto lost = feed(**e, 1);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), CaptureError::device_lost("async MFT event device lost: 0x887A0005"));
  t->post(METransformNeedInput, E_UNEXPECTED);
  EXPECT_EQ(feed(**e, 2).error(), CaptureError::encoder("async MFT event failed with HRESULT 0x8000FFFF"));
  // Here the type itself reports the error, so it counts without a failed status and has its own
  // text.
  t->post(MEError);
  EXPECT_EQ(feed(**e, 3).error(), CaptureError::encoder("async MFT signaled MEError"));
}

// A transform may ask for a new output type instead of giving output. Four such answers in a row
// are followed and the picture still comes out; the fifth ends the call, so a transform that keeps
// asking cannot hold the encoder forever.
TEST_F(MfEncoderTest, StreamChangesAreRenegotiatedFourTimesInARow) {
  for (unsigned changes : {4u, 5u}) {
    SCOPED_TRACE(changes);
    StandinScript s = h264_script(false);
    s.stream_changes = changes;
    StandinRegistration reg(s);
    auto e = open();
    ASSERT_TRUE(e);
    auto r = feed(**e, 7);
    if (changes == 4) {
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_TRUE(*r);
      EXPECT_EQ((*r)->timestamp_ns, 7u);
      // One type from opening the encoder and one more for each of the four changes.
      ASSERT_EQ(reg.log().output_types.size(), 5u);
      UINT32 bitrate = 0, range = 0;
      UINT64 rate = 0;
      // The type agreed last has to carry the bitrate, the frame rate and the full range again, or
      // the stream would go on without them after a change.
      IMFMediaType* t = reg.log().output_types.back().Get();
      EXPECT_HRESULT_SUCCEEDED(t->GetUINT32(MF_MT_AVG_BITRATE, &bitrate));
      EXPECT_HRESULT_SUCCEEDED(t->GetUINT64(MF_MT_FRAME_RATE, &rate));
      EXPECT_HRESULT_SUCCEEDED(t->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &range));
      EXPECT_EQ(bitrate, 42'000'000u);
      EXPECT_EQ(rate, (UINT64{60} << 32) | 1);
      EXPECT_EQ(range, 1u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(),
                CaptureError::encoder("ProcessOutput exceeded 4 consecutive MF_E_TRANSFORM_STREAM_CHANGE retries"));
    }
  }
}

// A real stream whose later key frames come without parameter sets: every
// key frame leaves with the stream's sets, the SPS rewritten to full range,
// and every NAL unit of the encoder's output is still there.
TEST_F(MfEncoderTest, KeyFramesCarryTheRewrittenParameterSets) {
  // Media Foundation lets a transform either fill a sample from its caller or return its own. Both
  // ways have to give the same units.
  for (bool provides_samples : {false, true}) {
    SCOPED_TRACE(provides_samples ? "transform's own samples" : "encoder's samples");
    StandinScript s = h264_script(true);
    s.provides_samples = provides_samples;
    // Starts at 1 because the first unit must keep its sets: they fill the cache that the later
    // key frames are served from.
    for (std::size_t i = 1; i < s.units.size(); ++i) s.units[i] = testing::without_parameter_sets(true, s.units[i]);
    StandinRegistration reg(s);
    auto e = open();
    ASSERT_TRUE(e);
    std::size_t keys = 0;
    for (std::size_t i = 0; i < s.units.size(); ++i) {
      auto r = feed(**e, i);
      ASSERT_TRUE(r && *r) << i;
      const EncodedAccessUnit& unit = **r;
      const bool key = unit.flags & protocol::kAccessUnitKeyframe;
      keys += key;
      // Both directions count: a key frame without sets cannot be decoded by itself, and a picture
      // between key frames should not carry them.
      EXPECT_EQ(bool(unit.flags & protocol::kAccessUnitParameterSets), key) << i;
      auto unpacked = protocol::unpack_access_unit(unit.flags, unit.data);
      ASSERT_TRUE(unpacked);
      if (key) {
        ASSERT_EQ(unpacked->parameter_sets.size(), 2u);
        // The SPS comes first and the PPS second, as in the stream. The range flag is read from
        // the SPS in the unit, so this looks at the rewritten bytes and not at a setting.
        const auto vui = h264_sps_vui(unpacked->parameter_sets[0]);
        ASSERT_TRUE(vui);
        EXPECT_EQ(vui->full_range, 1u);
        EXPECT_EQ(vui->primaries, 1u);
      }
      // The stream's own NAL units without the parameter sets, which travel apart from the others
      // in the packed unit. Comparing whole lists also catches one that is lost, doubled or out of
      // order.
      std::vector<protocol::Bytes> want;
      for (auto nal : protocol::split_annexb(s.units[i]))
        if (!testing::is_parameter_set(true, nal[0])) want.emplace_back(nal.begin(), nal.end());
      EXPECT_EQ(unpacked->nal_units, want) << i;
    }
    // The first key frame brings its own sets, so without a second one the cached sets would not
    // be tested.
    EXPECT_GE(keys, 2u);
  }
}

// Neither call here reports its result: a failure leaves the device or the texture null, and the
// test checks both pointers before it goes on. surface() needs a device that was made.
class D3D11Device {
 public:
  D3D11Device() {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0};
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 1,
                      D3D11_SDK_VERSION, &device, nullptr, nullptr);
  }
  // Wine cannot make NV12 textures; the stand-in reads no pixels, so a BGRA
  // texture of the picture size carries the frame.
  std::shared_ptr<D3D11Surface> surface() const {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = d.Height = 64;
    d.MipLevels = d.ArraySize = 1;
    d.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    // The caller gets the only reference, so a use count above 1 later means that the encoder
    // still holds the texture.
    auto s = std::make_shared<D3D11Surface>();
    device->CreateTexture2D(&d, nullptr, &s->texture);
    return s;
  }
  Microsoft::WRL::ComPtr<ID3D11Device> device;
};

TEST_F(MfEncoderTest, Direct3DAwareTransformsTakeTexturesAndHoldThemUntilTheirOutput) {
  D3D11Device d3d;
  ASSERT_TRUE(d3d.device) << "Wine's D3D11 device";
  StandinScript s = h264_script(true);
  s.d3d11_aware = true;
  // Each output comes one call late, so there is a picture inside the transform when the test
  // looks at the references.
  s.latency = 1;
  StandinRegistration reg(s);
  auto e = open(VideoCodec::H264, d3d.device.Get());
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_TRUE((*e)->info().gpu_input);
  EXPECT_TRUE(reg.log().manager_attached);

  std::vector<std::shared_ptr<D3D11Surface>> surfaces;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    surfaces.push_back(d3d.surface());
    ASSERT_TRUE(surfaces.back()->texture);
    auto r = (*e)->encode_surface(Nv12Frame{surfaces.back(), i, protocol::kFullViewport, 64, 64}, false);
    ASSERT_TRUE(r) << r.error().message();
    // The first call only fills the pipeline; the second returns picture 1 and the third picture
    // 2.
    EXPECT_EQ(r->has_value(), i > 1);
  }
  ASSERT_EQ(reg.log().inputs.size(), 3u);
  // The transform got the textures themselves, with no copy to system memory on the way.
  for (const auto& in : reg.log().inputs) EXPECT_TRUE(in.dxgi_buffer);
  // Pictures 1 and 2 are out; 3 is still the transform's.
  EXPECT_EQ(surfaces[0].use_count(), 1);
  EXPECT_EQ(surfaces[1].use_count(), 1);
  EXPECT_GT(surfaces[2].use_count(), 1);

  (*e)->shutdown();
  (*e)->shutdown();
  // Shutting down gives back a texture whose output never came. The second call has nothing left
  // to do, so the messages below are there once each.
  EXPECT_EQ(surfaces[2].use_count(), 1);
  const auto& m = reg.log().messages;
  EXPECT_EQ(std::count(m.begin(), m.end(), "END_OF_STREAM"), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), "FLUSH"), 1);
  // The Direct3D manager is taken away last, after the flush, when the transform has no more
  // pictures that depend on it.
  EXPECT_EQ(m.back(), "SET_D3D_MANAGER(null)");
  EXPECT_FALSE(reg.log().manager_attached);
}

// A device on offer is not enough; the transform has to say that it is Direct3D aware. Otherwise
// opening still succeeds, no manager is attached, and pictures go in through memory.
TEST_F(MfEncoderTest, TransformsThatIgnoreDirect3DTakeSystemMemory) {
  D3D11Device d3d;
  StandinRegistration reg(h264_script(true));
  auto e = open(VideoCodec::H264, d3d.device.Get());
  ASSERT_TRUE(e);
  EXPECT_FALSE((*e)->info().gpu_input);
  EXPECT_FALSE(reg.log().manager_attached);
}

}  // namespace
}  // namespace slatewing::capture::mf
