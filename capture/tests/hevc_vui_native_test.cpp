// rewrite_vui on real x264/x265 output, checked by ffprobe and by decoding.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "base/testing/ffmpeg_tools.hpp"
#include "capture/hevc_vui.hpp"
#include "protocol/bitstream.hpp"

namespace slatewing::capture {
namespace {

namespace fs = std::filesystem;
using B = std::vector<std::uint8_t>;
using slatewing::testing::TempFile;

// Rewrites the colour description of encoded fixture streams for sRGB and Display P3, then checks
// that nothing else changed. Each stream is split into NAL units, passed through rewrite_vui and
// joined again; ffprobe must then report the wanted colour, and the decoded frames must hash as
// before. An SPS is recognised by its first byte, type 7 in the low five bits for H.264 (0x67) or
// type 33 in the six bits above the lowest for HEVC (0x42), so a unit must not be empty.
bool is_sps(bool h264, const B& nal) {
  return h264 ? (nal[0] & 0x1F) == 7 : ((nal[0] >> 1) & 0x3F) == 33;
}

// Splits at the first '='; lines without one are dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> parse_keys(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

struct Rewritten {
  B stream;
  int sps_count = 0;
  int rewritten = 0;
  // Also true when there was no SPS at all, so it tells something only with sps_count above zero.
  bool identical = true;  // every SPS came back byte for byte
};

Rewritten rewrite_stream(bool h264, const B& original, bool p3) {
  Rewritten out;
  for (auto unit : protocol::split_annexb(original)) {
    B nal(unit.begin(), unit.end());
    if (is_sps(h264, nal)) {
      ++out.sps_count;
      auto r = rewrite_vui(h264, nal, p3);
      EXPECT_TRUE(r.vui);
      if (r.vui) {
        EXPECT_EQ(r.vui->full_range, 1u);
        // 12 stands for the Display P3 primaries and 1 for BT.709; the transfer and matrix stay 1
        // for both.
        EXPECT_EQ(r.vui->primaries, p3 ? 12u : 1u);
        EXPECT_EQ(r.vui->transfer, 1u);
        EXPECT_EQ(r.vui->matrix, 1u);
      }
      if (r.rewritten) ++out.rewritten;
      if (r.nal != nal) out.identical = false;
      EXPECT_EQ(r.rewritten, r.nal != nal);
      // Rewriting what was rewritten changes nothing.
      auto again = rewrite_vui(h264, r.nal, p3);
      EXPECT_FALSE(again.rewritten);
      EXPECT_EQ(again.nal, r.nal);
      nal = std::move(r.nal);
    } else {
      auto r = rewrite_vui(h264, nal, p3);
      EXPECT_EQ(r.nal, nal);
      EXPECT_FALSE(r.rewritten);
      EXPECT_FALSE(r.vui);
    }
    // Every unit gets a four-byte start code, whatever length the original used.
    out.stream.insert(out.stream.end(), {0, 0, 0, 1});
    out.stream.insert(out.stream.end(), nal.begin(), nal.end());
  }
  return out;
}

class RealStream : public ::testing::TestWithParam<fs::path> {};

TEST_P(RealStream, RewrittenStreamDeclaresWantedColourAndDecodesTheSame) {
  ASSERT_TRUE(slatewing::testing::have_ffmpeg()) << "ffmpeg and ffprobe are needed (scripts/setup)";
  const fs::path& path = GetParam();
  const bool h264 = path.extension() == ".h264";
  const std::string name = path.stem().string();
  const B original = slatewing::testing::read_file(path);
  ASSERT_FALSE(original.empty());
  const std::string frames = slatewing::testing::framemd5(path);
  // Keeps two listings without frames from passing as equal below.
  ASSERT_NE(frames.find(','), std::string::npos) << frames;

  for (bool p3 : {false, true}) {
    SCOPED_TRACE(p3 ? "display p3" : "srgb");
    const Rewritten r = rewrite_stream(h264, original, p3);
    ASSERT_GT(r.sps_count, 0);
    // The file name tells which target a fixture already meets; it is still rewritten for the
    // other one.
    const bool already = name.find(p3 ? "wanted_p3" : "wanted_bt709") != std::string::npos;
    if (already) {
      EXPECT_TRUE(r.identical);
      EXPECT_EQ(r.rewritten, 0);
    } else {
      EXPECT_EQ(r.rewritten, r.sps_count);
    }

    TempFile file(r.stream, path.extension().string());
    auto colour = parse_keys(slatewing::testing::probe_colour(file.path()));
    EXPECT_EQ(colour["color_range"], "pc");
    EXPECT_EQ(colour["color_primaries"], p3 ? "smpte432" : "bt709");
    EXPECT_EQ(colour["color_transfer"], "bt709");
    EXPECT_EQ(colour["color_space"], "bt709");
    // The VUI only describes the colour, so the decoded samples must not change.
    EXPECT_EQ(slatewing::testing::framemd5(file.path()), frames);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealStream, ::testing::ValuesIn(slatewing::testing::bitstream_fixtures()),
                         slatewing::testing::fixture_name);

}  // namespace
}  // namespace slatewing::capture
