// The BGRA -> NV12 shader, run for real: the HLSL text the program hands to
// D3DCompile is compiled by glslangValidator and dispatched on lavapipe
// (Mesa's CPU Vulkan device) with the converter's own parameter block and
// dispatch size, and its planes are checked against the CPU reference.
// The reference itself is checked once against ffmpeg's swscale.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>

#include "base/testing/run_command.hpp"
#include "capture/nv12_converter.hpp"
#include "capture/tests/lavapipe_nv12.hpp"
#include "capture/tests/nv12_oracle.hpp"

namespace slatewing::capture {
namespace {

using testing::BgraImage;
using testing::LavapipeNv12;
using testing::Nv12Planes;

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/slatewing-nv12-XXXXXX";
    path_ = mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// SPIR-V of exactly the text embedded in the program, or the compiler's words.
std::expected<std::vector<std::uint32_t>, std::string> compile_embedded_shader() {
  const std::string_view source = nv12::shader_source();
  if (source.empty()) return std::unexpected("no embedded shader source");
  TempDir dir;
  const auto hlsl = dir.path() / "bgra_to_nv12.hlsl", spv = dir.path() / "bgra_to_nv12.spv";
  write_bytes(hlsl, source);
  int status = 0;
  const std::string out = slatewing::testing::run(std::string("glslangValidator ") + testing::kGlslangOptions +
                                                      " -o '" + spv.string() + "' '" + hlsl.string() + "' 2>&1",
                                                  &status);
  if (status != 0) return std::unexpected("glslangValidator failed: " + out);
  const auto bytes = read_bytes(spv);
  if (bytes.empty() || bytes.size() % 4) return std::unexpected("bad SPIR-V size " + std::to_string(bytes.size()));
  std::vector<std::uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

class Nv12Shader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto spirv = compile_embedded_shader();
    if (!spirv) {
      setup_error_ = spirv.error();
      return;
    }
    auto h = LavapipeNv12::create(*spirv);
    if (!h) {
      setup_error_ = h.error();
      return;
    }
    harness_.emplace(std::move(*h));
  }
  static void TearDownTestSuite() { harness_.reset(); }

  void SetUp() override { ASSERT_TRUE(harness_) << setup_error_; }

  // The converter's parameter block and dispatch size, run on the GPU.
  static Nv12Planes convert(const BgraImage& src, const protocol::Viewport& viewport, std::uint32_t w,
                            std::uint32_t h, bool p3) {
    const auto params = nv12::make_convert_params(viewport, w, h, p3);
    const auto bytes = nv12::encode(params);
    auto out = harness_->run(src, bytes, nv12::dispatch_groups(w, h), w, h);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out ? *out : Nv12Planes{};
  }

  static std::optional<LavapipeNv12> harness_;
  static std::string setup_error_;
};
std::optional<LavapipeNv12> Nv12Shader::harness_;
std::string Nv12Shader::setup_error_;

struct Case {
  const char* name;
  BgraImage (*image)();
  protocol::Viewport viewport;
  std::uint32_t out_w, out_h;
};

const Case kCases[] = {
    {"gradient_same_size", [] { return testing::gradient(256, 144); }, {0, 0, 1, 1}, 256, 144},
    {"gradient_downscaled", [] { return testing::gradient(640, 360); }, {0, 0, 1, 1}, 246, 138},
    {"bars_same_size", [] { return testing::colour_bars(320, 180); }, {0, 0, 1, 1}, 320, 180},
    {"bars_upscaled_odd_crop", [] { return testing::colour_bars(203, 117); }, {0.137, 0.291, 0.613, 0.377}, 298, 94},
    {"noise_same_size", [] { return testing::noise_field(288, 160, 7); }, {0, 0, 1, 1}, 288, 160},
    {"noise_crop_downscaled", [] { return testing::noise_field(517, 301, 11); }, {0.25, 0.1, 0.5, 0.7}, 130, 106},
    {"noise_crop_at_far_edge", [] { return testing::noise_field(333, 217, 3); }, {0.8, 0.9, 0.2, 0.1}, 66, 22},
    {"noise_not_group_multiple", [] { return testing::noise_field(97, 61, 5); }, {0, 0, 1, 1}, 34, 18},
};

TEST_F(Nv12Shader, MatchesTheReferenceWithinOneCode) {
  for (const Case& c : kCases) {
    for (bool p3 : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (p3 ? " display_p3" : " srgb"));
      const BgraImage src = c.image();
      const Nv12Planes gpu = convert(src, c.viewport, c.out_w, c.out_h, p3);
      const Nv12Planes ref =
          testing::reference_nv12(src, nv12::make_convert_params(c.viewport, c.out_w, c.out_h, p3));
      const auto dy = testing::max_diff(gpu.y, ref.y), duv = testing::max_diff(gpu.uv, ref.uv);
      EXPECT_LE(dy.max, 1) << "luma at x=" << dy.at % c.out_w << " y=" << dy.at / c.out_w;
      EXPECT_LE(duv.max, 1) << "chroma byte " << duv.at;
    }
  }
}

TEST_F(Nv12Shader, PrimaryColoursGiveTheirBt709FullRangeCodes) {
  struct Colour {
    const char* name;
    double r, g, b;
    std::uint8_t y, cb, cr;
  };
  const Colour colours[] = {
      {"white", 1, 1, 1, 255, 128, 128},
      {"black", 0, 0, 0, 0, 128, 128},
      {"red", 1, 0, 0, 54, 98, 255},
      {"green", 0, 1, 0, 182, 29, 12},
      {"blue", 0, 0, 1, 18, 255, 116},
  };
  // The mid code is 127.5: either neighbour is the shader's float rounding.
  auto near = [](std::uint8_t got, std::uint8_t want) { return want == 128 ? got == 127 || got == 128 : got == want; };
  for (const Colour& c : colours) {
    SCOPED_TRACE(c.name);
    const Nv12Planes out = convert(testing::solid(8, 8, c.r, c.g, c.b), protocol::kFullViewport, 4, 4, false);
    ASSERT_EQ(out.y.size(), 16u);
    for (std::uint8_t v : out.y) EXPECT_EQ(v, c.y);
    for (std::size_t i = 0; i < out.uv.size(); i += 2) {
      EXPECT_TRUE(near(out.uv[i], c.cb)) << int(out.uv[i]);
      EXPECT_TRUE(near(out.uv[i + 1], c.cr)) << int(out.uv[i + 1]);
    }
  }
}

TEST_F(Nv12Shader, DisplayP3MappingMovesSrgbRedOffThePrimary) {
  // Pure sRGB red lies well inside P3: mapped, it is no longer P3's own red.
  const BgraImage red = testing::solid(8, 8, 1, 0, 0);
  const Nv12Planes srgb = convert(red, protocol::kFullViewport, 2, 2, false);
  const Nv12Planes p3 = convert(red, protocol::kFullViewport, 2, 2, true);
  EXPECT_NE(p3.y, srgb.y);
  EXPECT_NE(p3.uv, srgb.uv);
  const Nv12Planes ref = testing::reference_nv12(red, nv12::make_convert_params(protocol::kFullViewport, 2, 2, true));
  EXPECT_LE(testing::max_diff(p3.y, ref.y).max, 1);
  EXPECT_LE(testing::max_diff(p3.uv, ref.uv).max, 1);
}

TEST_F(Nv12Shader, SmallestFrameUsesOneGroup) {
  EXPECT_EQ(nv12::dispatch_groups(2, 2), (nv12::GroupCount{1, 1, 1}));
  const BgraImage src = testing::gradient(16, 16);
  const Nv12Planes out = convert(src, protocol::kFullViewport, 2, 2, false);
  const Nv12Planes ref = testing::reference_nv12(src, nv12::make_convert_params(protocol::kFullViewport, 2, 2, false));
  EXPECT_LE(testing::max_diff(out.y, ref.y).max, 1);
  EXPECT_LE(testing::max_diff(out.uv, ref.uv).max, 1);
}

// The reference against an independent converter: ffmpeg's swscale with
// full-range BT.709 output. `flags=area` makes its 2:1 chroma reduction the
// plain 2x2 average the shader takes (its default filter is bicubic and
// samples chroma from every other input pixel).
TEST(Nv12Reference, AgreesWithFfmpegWithinTwoCodes) {
  int status = -1;
  slatewing::testing::run("ffmpeg -version >/dev/null 2>&1", &status);
  ASSERT_EQ(status, 0) << "ffmpeg missing: run scripts/setup";
  const BgraImage images[] = {testing::gradient(320, 180), testing::colour_bars(320, 180),
                              testing::noise_field(320, 180, 9)};
  for (const BgraImage& img : images) {
    TempDir dir;
    const auto in = dir.path() / "in.bgra", out = dir.path() / "out.nv12";
    write_bytes(in, {reinterpret_cast<const char*>(img.pixels.data()), img.pixels.size()});
    const std::string size = std::to_string(img.width) + "x" + std::to_string(img.height);
    const std::string cmd = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s " + size + " -i '" +
                            in.string() +
                            "' -vf scale=out_range=full:out_color_matrix=bt709:flags=area -pix_fmt nv12 -f rawvideo '" +
                            out.string() + "' 2>&1";
    const std::string log = slatewing::testing::run(cmd, &status);
    ASSERT_EQ(status, 0) << log;
    const auto bytes = read_bytes(out);
    const std::size_t luma = std::size_t{img.width} * img.height;
    ASSERT_EQ(bytes.size(), luma * 3 / 2);
    const Nv12Planes ref = testing::reference_nv12(
        img, nv12::make_convert_params(protocol::kFullViewport, img.width, img.height, false));
    EXPECT_LE(testing::max_diff(ref.y, {bytes.begin(), bytes.begin() + luma}).max, 2);
    EXPECT_LE(testing::max_diff(ref.uv, {bytes.begin() + luma, bytes.end()}).max, 2);
  }
}

}  // namespace
}  // namespace slatewing::capture
