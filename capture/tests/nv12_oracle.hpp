#pragma once
// The CPU reference of the BGRA -> NV12 shader's maths (bilinear sampling
// with clamped edges, optional sRGB -> Display P3, full-range BT.709), in
// double precision, and the test images it is checked on. An oracle for the
// tests, not a converter: it is written for clarity, not speed.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/nv12_converter.hpp"

namespace slatewing::capture::testing {

struct BgraImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // B, G, R, A rows, tightly packed

  void set(std::uint32_t x, std::uint32_t y, double r, double g, double b) {
    auto code = [](double c) { return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255)); };
    std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
    p[0] = code(b);
    p[1] = code(g);
    p[2] = code(r);
    p[3] = 255;
  }
};

struct Nv12Planes {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> y;   // width x height
  std::vector<std::uint8_t> uv;  // (width / 2) x (height / 2) pairs Cb, Cr
};

struct Rgb {
  double r = 0, g = 0, b = 0;
};

inline Rgb texel(const BgraImage& img, long x, long y) {
  x = std::clamp<long>(x, 0, static_cast<long>(img.width) - 1);
  y = std::clamp<long>(y, 0, static_cast<long>(img.height) - 1);
  const std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 4];
  return {p[2] / 255.0, p[1] / 255.0, p[0] / 255.0};
}

// Linear filtering at normalised (u, v), clamp-to-edge, as a sampler does it.
inline Rgb sample_bilinear(const BgraImage& img, double u, double v) {
  const double x = u * img.width - 0.5, y = v * img.height - 0.5;
  const double x0 = std::floor(x), y0 = std::floor(y);
  const double fx = x - x0, fy = y - y0;
  const long ix = static_cast<long>(x0), iy = static_cast<long>(y0);
  const Rgb a = texel(img, ix, iy), b = texel(img, ix + 1, iy);
  const Rgb c = texel(img, ix, iy + 1), d = texel(img, ix + 1, iy + 1);
  auto mix = [&](double p, double q, double s, double t) {
    return (p * (1 - fx) + q * fx) * (1 - fy) + (s * (1 - fx) + t * fx) * fy;
  };
  return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b)};
}

inline double srgb_to_linear(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline double linear_to_srgb(double c) {
  c = std::clamp(c, 0.0, 1.0);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

inline Rgb srgb_to_display_p3(Rgb c) {
  const double r = srgb_to_linear(c.r), g = srgb_to_linear(c.g), b = srgb_to_linear(c.b);
  return {linear_to_srgb(0.822462 * r + 0.177538 * g), linear_to_srgb(0.033194 * r + 0.966806 * g),
          linear_to_srgb(0.017083 * r + 0.072397 * g + 0.910520 * b)};
}

inline std::uint8_t unorm8(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

inline Nv12Planes reference_nv12(const BgraImage& src, const nv12::ConvertParams& p) {
  Nv12Planes out{p.out_width, p.out_height, std::vector<std::uint8_t>(std::size_t{p.out_width} * p.out_height),
                 std::vector<std::uint8_t>(std::size_t{p.out_width} * (p.out_height / 2))};
  const double cx = p.crop_rect[0], cy = p.crop_rect[1], cw = p.crop_rect[2], ch = p.crop_rect[3];
  auto at = [&](std::uint32_t px, std::uint32_t py) {
    Rgb c = sample_bilinear(src, cx + (px + 0.5) / p.out_width * cw, cy + (py + 0.5) / p.out_height * ch);
    return p.convert_srgb_to_p3 ? srgb_to_display_p3(c) : c;
  };
  for (std::uint32_t by = 0; by < p.out_height / 2; ++by) {
    for (std::uint32_t bx = 0; bx < p.out_width / 2; ++bx) {
      Rgb sum;
      for (std::uint32_t d = 0; d < 4; ++d) {
        const std::uint32_t px = 2 * bx + d % 2, py = 2 * by + d / 2;
        const Rgb c = at(px, py);
        out.y[std::size_t{py} * p.out_width + px] = unorm8(0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b);
        sum.r += c.r / 4;
        sum.g += c.g / 4;
        sum.b += c.b / 4;
      }
      const std::size_t i = (std::size_t{by} * (p.out_width / 2) + bx) * 2;
      out.uv[i] = unorm8(-0.114572 * sum.r - 0.385428 * sum.g + 0.5 * sum.b + 0.5);
      out.uv[i + 1] = unorm8(0.5 * sum.r - 0.454153 * sum.g - 0.045847 * sum.b + 0.5);
    }
  }
  return out;
}

// ---- test images

// Red across, green down, blue along the diagonal.
inline BgraImage gradient(std::uint32_t w, std::uint32_t h) {
  BgraImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      img.set(x, y, double(x) / (w - 1), double(y) / (h - 1), double(x + y) / (w + h - 2));
  return img;
}

// Full-intensity bars on top (white, yellow, cyan, green, magenta, red, blue,
// black), 75% bars below: hard edges and saturated colours.
inline BgraImage colour_bars(std::uint32_t w, std::uint32_t h) {
  BgraImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  static constexpr double bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                        {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
  for (std::uint32_t y = 0; y < h; ++y) {
    const double level = y < h / 2 ? 1.0 : 0.75;
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto& c = bars[std::size_t{x} * 8 / w];
      img.set(x, y, c[0] * level, c[1] * level, c[2] * level);
    }
  }
  return img;
}

// A photo-like field: smooth value noise over three octaves with a little
// per-pixel grain, from a fixed seed.
inline BgraImage noise_field(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / double(1u << 24);
  };
  const std::uint32_t lattice = 64;
  std::vector<double> grid(lattice * lattice * 3);
  for (double& v : grid) v = next();
  auto smooth = [&](double x, double y, int ch) {
    const double fx0 = std::floor(x), fy0 = std::floor(y);
    const std::uint32_t x0 = static_cast<std::uint32_t>(fx0) % lattice, y0 = static_cast<std::uint32_t>(fy0) % lattice;
    const std::uint32_t x1 = (x0 + 1) % lattice, y1 = (y0 + 1) % lattice;
    double tx = x - fx0, ty = y - fy0;
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto g = [&](std::uint32_t gx, std::uint32_t gy) { return grid[(gy * lattice + gx) * 3 + ch]; };
    return (g(x0, y0) * (1 - tx) + g(x1, y0) * tx) * (1 - ty) + (g(x0, y1) * (1 - tx) + g(x1, y1) * tx) * ty;
  };
  BgraImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      double c[3];
      for (int ch = 0; ch < 3; ++ch) {
        double v = 0, amp = 0.55, freq = 1.0 / 24;
        for (int o = 0; o < 3; ++o, amp /= 2, freq *= 2.7) v += amp * smooth(x * freq + 7 * ch, y * freq, ch);
        c[ch] = v + (next() - 0.5) * 0.08;
      }
      img.set(x, y, c[0], c[1], c[2]);
    }
  }
  return img;
}

inline BgraImage solid(std::uint32_t w, std::uint32_t h, double r, double g, double b) {
  BgraImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) img.set(x, y, r, g, b);
  return img;
}

// Largest absolute difference between two planes of the same size, with
// where it is, for messages.
struct PlaneDiff {
  int max = 0;
  std::size_t at = 0;
};
inline PlaneDiff max_diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  PlaneDiff d;
  if (a.size() != b.size()) return {256, 0};
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int e = std::abs(int(a[i]) - int(b[i]));
    if (e > d.max) d = {e, i};
  }
  return d;
}

}  // namespace slatewing::capture::testing
