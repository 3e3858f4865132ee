// The Windows capture paths under Wine: the GDI copy of a painted window,
// and what opening the duplication meets here.

#include <windows.h>

#include <d3dcompiler.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "capture/nv12_converter.hpp"
#include "capture/pipeline.hpp"
#include "capture/windows_backend.hpp"

namespace slatewing::capture {
namespace {

constexpr int kSide = 200;

// The test pattern: every pixel of the client area distinct enough that a
// shifted or mirrored copy cannot pass.
std::uint32_t pattern(int x, int y) {
  const std::uint32_t b = static_cast<std::uint8_t>(x);
  const std::uint32_t g = static_cast<std::uint8_t>(y);
  const std::uint32_t r = static_cast<std::uint8_t>((x * 3 + y * 5) & 0xFF);
  return b | (g << 8) | (r << 16);
}

LRESULT CALLBACK paint_pattern(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = ::BeginPaint(hwnd, &ps);
    std::vector<std::uint32_t> pixels(kSide * kSide);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) pixels[y * kSide + x] = pattern(x, y);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = kSide;
    bi.bmiHeader.biHeight = -kSide;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    ::SetDIBitsToDevice(dc, 0, 0, kSide, kSide, 0, 0, 0, kSide, pixels.data(), &bi, DIB_RGB_COLORS);
    ::EndPaint(hwnd, &ps);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, w, l);
}

void pump() {
  MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
}

TEST(GdiCapture, CopiesThePixelsOfAPaintedWindow) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = paint_pattern;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SlatewingGdiCaptureProbe";
  ASSERT_TRUE(::RegisterClassW(&wc));
  RECT frame{0, 0, kSide, kSide};
  ::AdjustWindowRect(&frame, WS_POPUP, FALSE);
  HWND hwnd = ::CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"probe", WS_POPUP | WS_VISIBLE, 100, 120,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, wc.hInstance,
                                nullptr);
  ASSERT_TRUE(hwnd);
  ::UpdateWindow(hwnd);
  pump();

  // The client area on the screen; compare a region well inside it.
  POINT origin{0, 0};
  ASSERT_TRUE(::ClientToScreen(hwnd, &origin));
  constexpr int kInset = 20, kRegion = kSide - 2 * kInset;
  const int sx = origin.x + kInset, sy = origin.y + kInset;

  // The X server shows the window some time after it was painted: retry the
  // copy until it matches or a generous limit passes.
  std::vector<std::uint8_t> got;
  int mismatches = -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (mismatches != 0 && std::chrono::steady_clock::now() < limit) {
    pump();
    const bool copied = gdi_copy_screen(sx, sy, kRegion, kRegion, [&](std::span<const std::uint8_t> px) {
      got.assign(px.begin(), px.end());
    });
    ASSERT_TRUE(copied);
    ASSERT_EQ(got.size(), std::size_t{kRegion} * kRegion * 4);
    mismatches = 0;
    for (int y = 0; y < kRegion; ++y) {
      for (int x = 0; x < kRegion; ++x) {
        const std::uint32_t want = pattern(x + kInset, y + kInset);
        const std::uint8_t* p = &got[(std::size_t{y} * kRegion + x) * 4];
        if (p[0] != (want & 0xFF) || p[1] != ((want >> 8) & 0xFF) || p[2] != ((want >> 16) & 0xFF)) ++mismatches;
      }
    }
    if (mismatches != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(mismatches, 0) << "first pixel BGR " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]);
  ::DestroyWindow(hwnd);
  ::UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

TEST(GdiCapture, FailedCallsReportFalseWithoutCallingBack) {
  bool called = false;
  // A bitmap this large cannot be made.
  EXPECT_FALSE(gdi_copy_screen(0, 0, 0x7FFFFFF, 0x7FFFFFF, [&](auto) { called = true; }));
  EXPECT_FALSE(called);
}

TEST(WindowsBackend, WhatOpeningTheDuplicationMeetsUnderWine) {
  SystemClock clock;
  auto opened = open_duplication("", clock);
  ASSERT_FALSE(opened) << "Wine grew desktop duplication: the rest of this test is out of date";
  std::cout << "open_duplication: " << opened.error().message() << "\n";
  EXPECT_EQ(opened.error().kind, CaptureErrorKind::Init);
  EXPECT_NE(opened.error().detail.find("DuplicateOutput on adapter='"), std::string::npos);
  EXPECT_NE(opened.error().detail.find("(HRESULT 0x80004001)"), std::string::npos);

  // The pipeline gets the same error through the backend.
  struct NullSink final : AccessUnitSink {
    void send(EncodedAccessUnit) override {}
  } sink;
  auto backend = windows_backend(clock);
  auto pipeline = CapturePipeline::create(CaptureConfig{}, *backend, sink, clock);
  ASSERT_FALSE(pipeline);
  EXPECT_EQ(pipeline.error(), opened.error());
}

// The embedded shader source as D3DCompile gets it. Wine 8's compiler does
// not know the `unorm` modifier of the typed UAVs, so the Direct3D pass
// cannot be built here (the shader is proven on lavapipe instead).
TEST(Nv12Shader, WhatD3DCompileMakesOfItUnderWine) {
  const std::string_view source = nv12::shader_source();
  ASSERT_FALSE(source.empty());
  Microsoft::WRL::ComPtr<ID3DBlob> code, errors;
  const HRESULT hr = ::D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, nv12::kShaderEntry,
                                  nv12::kShaderTarget, 0, 0, &code, &errors);
  std::string messages;
  if (errors) messages.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
  std::cout << "D3DCompile cs_5_0: " << hresult_text(hr) << " " << messages << "\n";
  EXPECT_TRUE(FAILED(hr)) << "Wine compiles the shader now: the converter could be tested here";
  EXPECT_NE(messages.find("12:15"), std::string::npos) << "the RWTexture2D<unorm float> line";
}

}  // namespace
}  // namespace slatewing::capture
