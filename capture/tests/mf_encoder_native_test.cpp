// The access-unit packaging on real x264/x265 output: every fixture stream,
// cut into the access units an encoder hands out, packaged, and turned back
// into Annex B, decodes with ffmpeg to the very same pictures, now with the
// colour description the tablet needs.

#include <gtest/gtest.h>

#include "base/testing/ffmpeg_tools.hpp"
#include "capture/hevc_vui.hpp"
#include "capture/mf_encoder.hpp"
#include "capture/tests/annexb_units.hpp"

namespace slatewing::capture::mf {
namespace {

namespace t = slatewing::testing;
using protocol::VideoCodec;

class RealStreams : public ::testing::TestWithParam<std::filesystem::path> {
 protected:
  void SetUp() override { ASSERT_TRUE(t::have_ffmpeg()) << "ffmpeg missing: run scripts/setup"; }
  bool h264() const { return GetParam().extension() == ".h264"; }
  VideoCodec codec() const { return h264() ? VideoCodec::H264 : VideoCodec::Hevc; }
};

TEST_P(RealStreams, PackagedUnitsDecodeToTheSamePicturesWithTheWantedColour) {
  const auto stream = t::read_file(GetParam());
  const auto units = testing::split_access_units(h264(), stream);
  ASSERT_GE(units.size(), 4u);
  for (bool p3 : {false, true}) {
    SCOPED_TRACE(p3 ? "display_p3" : "srgb");
    AccessUnitPackager packager(codec(), p3);
    testing::Bytes rebuilt;
    std::size_t keys = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      auto unit = packager.package(units[i], {i * 1000, protocol::kFullViewport, nullptr});
      ASSERT_TRUE(unit) << unit.error().message();
      EXPECT_EQ(unit->sequence, i + 1);
      keys += unit->flags & protocol::kAccessUnitKeyframe;
      const auto annexb = testing::to_annexb(unit->flags, unit->data);
      ASSERT_FALSE(annexb.empty());
      rebuilt.insert(rebuilt.end(), annexb.begin(), annexb.end());
    }
    EXPECT_GE(keys, 1u);
    t::TempFile original(stream, GetParam().extension().string());
    t::TempFile packaged(rebuilt, GetParam().extension().string());
    EXPECT_EQ(t::framemd5(packaged.path()), t::framemd5(original.path()));
    EXPECT_EQ(t::probe_colour(packaged.path()),
              std::string("color_range=pc\ncolor_space=bt709\ncolor_transfer=bt709\ncolor_primaries=") +
                  (p3 ? "smpte432" : "bt709") + "\n");
  }
}

// An encoder that sends its parameter sets only with the first key frame:
// every later key frame gets the cached (rewritten) sets, so a decoder that
// joins there still decodes it.
TEST_P(RealStreams, KeyFramesWithoutSetsGetTheCachedOnes) {
  const auto stream = t::read_file(GetParam());
  auto units = testing::split_access_units(h264(), stream);
  AccessUnitPackager packager(codec(), false);
  std::vector<EncodedAccessUnit> out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto input = i == 0 ? units[i] : testing::without_parameter_sets(h264(), units[i]);
    auto unit = packager.package(input, {});
    ASSERT_TRUE(unit) << unit.error().message();
    out.push_back(std::move(*unit));
  }
  std::size_t later_keys = 0;
  for (std::size_t i = 1; i < out.size(); ++i) {
    const bool key = out[i].flags & protocol::kAccessUnitKeyframe;
    EXPECT_EQ(bool(out[i].flags & protocol::kAccessUnitParameterSets), key) << "unit " << i;
    if (!key || later_keys++) continue;
    // Decode from this key frame on, alone.
    testing::Bytes tail;
    for (std::size_t j = i; j < out.size(); ++j) {
      const auto annexb = testing::to_annexb(out[j].flags, out[j].data);
      tail.insert(tail.end(), annexb.begin(), annexb.end());
    }
    t::TempFile file(tail, GetParam().extension().string());
    const std::string frames = t::framemd5(file.path());
    EXPECT_EQ(frames.rfind("ffmpeg failed", 0), std::string::npos) << frames;
    EXPECT_NE(frames, "");
    EXPECT_EQ(t::probe_colour(file.path()).find("color_range=pc"), 0u);
  }
  EXPECT_GE(later_keys, 1u) << "the fixture has a second key frame";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealStreams, ::testing::ValuesIn(t::bitstream_fixtures()), t::fixture_name);

}  // namespace
}  // namespace slatewing::capture::mf
