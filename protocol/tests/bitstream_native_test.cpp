// Packing real x264/x265 access units: unpacked and rebuilt, they must
// decode to the same pictures as the encoder's own stream.
#include <gtest/gtest.h>

#include "base/testing/ffmpeg_tools.hpp"
#include "protocol/bitstream.hpp"

namespace slatewing::protocol {
namespace {

namespace fs = std::filesystem;
using slatewing::testing::TempFile;

// Groups a stream's NAL units into access units: a new one starts at the
// first slice of a picture, or at a non-VCL unit (other than a suffix SEI)
// that follows a picture's slices.
std::vector<Bytes> access_units(bool h264, ByteView stream) {
  std::vector<Bytes> aus;
  Bytes current;
  bool has_vcl = false;
  for (ByteView u : split_annexb(stream)) {
    bool vcl, first_slice, suffix = false;
    if (h264) {
      const unsigned type = u[0] & 0x1F;
      vcl = type >= 1 && type <= 5;
      first_slice = vcl && u.size() > 1 && (u[1] & 0x80);  // first_mb_in_slice == 0
    } else {
      const unsigned type = (u[0] >> 1) & 0x3F;
      vcl = type < 32;
      first_slice = vcl && u.size() > 2 && (u[2] & 0x80);  // first_slice_segment_in_pic_flag
      suffix = type == 40;
    }
    if (has_vcl && ((vcl && first_slice) || (!vcl && !suffix))) {
      aus.push_back(std::move(current));
      current.clear();
      has_vcl = false;
    }
    current.insert(current.end(), {0, 0, 0, 1});
    current.insert(current.end(), u.begin(), u.end());
    has_vcl = has_vcl || vcl;
  }
  if (!current.empty()) aus.push_back(std::move(current));
  return aus;
}

class PackedRealStream : public ::testing::TestWithParam<fs::path> {};

TEST_P(PackedRealStream, UnpackedAccessUnitsDecodeToTheSamePictures) {
  ASSERT_TRUE(slatewing::testing::have_ffmpeg()) << "ffmpeg is needed (scripts/setup)";
  const fs::path& path = GetParam();
  const bool h264 = path.extension() == ".h264";
  const Bytes original = slatewing::testing::read_file(path);
  const auto aus = access_units(h264, original);
  ASSERT_GE(aus.size(), 4u);

  Bytes rebuilt;
  int keyframes = 0;
  for (std::size_t i = 0; i < aus.size(); ++i) {
    auto packed = pack_access_unit(h264, aus[i]);
    ASSERT_TRUE(packed) << packed.error().message();
    ASSERT_FALSE(packed->data.empty());
    EXPECT_EQ(packed->flags & ~3, 0);
    if (i == 0) {
      EXPECT_EQ(packed->flags, 3) << "the first access unit is a key frame with its sets";
    }
    keyframes += packed->flags & 1;

    auto back = unpack_access_unit(packed->flags, packed->data);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->parameter_sets.empty(), (packed->flags & 2) == 0);
    // Repacking what came out gives the same bytes.
    auto picture = length_prefix_nal_units(std::span<const Bytes>(back->nal_units));
    auto repacked = pack_parameter_sets(std::span<const Bytes>(back->parameter_sets), picture);
    ASSERT_TRUE(repacked);
    EXPECT_EQ(*repacked, packed->data);

    for (const auto* list : {&back->parameter_sets, &back->nal_units}) {
      for (const Bytes& nal : *list) {
        rebuilt.insert(rebuilt.end(), {0, 0, 0, 1});
        rebuilt.insert(rebuilt.end(), nal.begin(), nal.end());
      }
    }
  }
  EXPECT_GE(keyframes, 1);

  TempFile file(rebuilt, path.extension().string());
  const std::string frames = slatewing::testing::framemd5(path);
  ASSERT_NE(frames.find(','), std::string::npos) << frames;
  EXPECT_EQ(slatewing::testing::framemd5(file.path()), frames);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PackedRealStream, ::testing::ValuesIn(slatewing::testing::bitstream_fixtures()),
                         slatewing::testing::fixture_name);

}  // namespace
}  // namespace slatewing::protocol
