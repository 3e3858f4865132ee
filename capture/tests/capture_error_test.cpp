#include "capture/capture_error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace slatewing::capture;
using slatewing::protocol::Viewport;

namespace slatewing::capture {
void PrintTo(const CropRect& r, std::ostream* os) {
  *os << r.left << "," << r.top << " " << r.width << "x" << r.height;
}
}  // namespace slatewing::capture

TEST(CaptureError, MessagesNameTheKind) {
  EXPECT_EQ(CaptureError::display_not_found("win-display-primary").message(), "display not found: win-display-primary");
  EXPECT_EQ(CaptureError::init("x").message(), "capture initialization failed: x");
  EXPECT_EQ(CaptureError::device_lost("x").message(), "graphics device lost or reset: x");
  EXPECT_EQ(CaptureError::encoder("x").message(), "encoder error: x");
  EXPECT_EQ(fmt::format("{}", CaptureError::encoder("y")), "encoder error: y");
}

TEST(CaptureError, HresultKindFollowsDeviceLoss) {
  struct Case {
    std::uint32_t hr;
    CaptureErrorKind kind;
  } cases[] = {{0x887A0005, CaptureErrorKind::DeviceLost},
               {0x887A0007, CaptureErrorKind::DeviceLost},
               {0x80070005, CaptureErrorKind::Init},
               {0x887A0026, CaptureErrorKind::Init}};
  for (auto c : cases) {
    const CaptureError e = hresult_error("D3D11CreateDevice", static_cast<std::int32_t>(c.hr));
    EXPECT_EQ(e.kind, c.kind) << std::hex << c.hr;
    EXPECT_TRUE(e.detail.starts_with("D3D11CreateDevice: ")) << e.detail;
    EXPECT_NE(e.detail.find(fmt::format("HRESULT 0x{:08X}", c.hr)), std::string::npos) << e.detail;
  }
}

TEST(CropRect, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Viewport viewport;
    std::uint32_t w, h;
    CropRect want;
  } cases[] = {
      {{0, 0, 1, 1}, 1920, 1080, {0, 0, 1920, 1080}},
      // A 10% viewport of a 100-pixel side still crops 16 pixels.
      {{0, 0, 0.1, 0.1}, 100, 100, {0, 0, 16, 16}},
      // NaN width and x: the full width from the left edge.
      {{nan, 0.25, nan, 0.5}, 1920, 1080, {0, 270, 1920, 540}},
      {{0.5, 0.5, inf, -0.3}, 1920, 1080, {0, 540, 1920, 16}},
      {{0.5, 0.5, 0.5, -inf}, 1920, 1080, {960, 0, 960, 1080}},
      // x past the room the width leaves is pulled back in.
      {{0.9, 0, 0.5, 1}, 1000, 100, {500, 0, 500, 100}},
      // Halves round away from zero: 0.25 x 2 = 0.5 -> 1; 0.5 x 1001 = 500.5 -> 501.
      {{0.5, 0, 0.5, 1}, 1001, 16, {501, 0, 500, 16}},
      // Tiny frames: at least 2 by 2, inside the frame.
      {{0, 0, 1, 1}, 0, 1, {0, 0, 2, 2}},
      {{0.9, 0.9, 0.01, 0.01}, 3, 3, {0, 0, 3, 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crop_rect(c.viewport, c.w, c.h), c.want) << c.viewport.x << "," << c.viewport.y << " " << c.viewport.width
                                                       << "x" << c.viewport.height << " of " << c.w << "x" << c.h;
  }
}
