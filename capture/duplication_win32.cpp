// Desktop duplication on Direct3D 11, its GDI fallback, and opening it.

#include <windows.h>

#include <d3d10.h>
#include <d3d11.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "capture/d3d11_surface.hpp"
#include "capture/duplication.hpp"
#include "capture/windows_backend.hpp"

namespace slatewing::capture {
namespace {

using Microsoft::WRL::ComPtr;

const log::Logger logger{"display_capture::dxgi_capture"};

// The scan stops at N, so a field that fills its whole array without a terminating null is still
// read within bounds.
template <std::size_t N>
std::string wide_field(const wchar_t (&field)[N]) {
  return utf8::from_wide(std::wstring_view(field, ::wcsnlen(field, N)));
}

// One recipe for the desktop, working and fallback textures: a single mip and slice in default GPU
// memory, bindable as shader input and render target. The cached and working textures must get the
// same description, because CopyResource needs equal size and format.
D3D11_TEXTURE2D_DESC texture_desc(UINT width, UINT height, DXGI_FORMAT format) {
  D3D11_TEXTURE2D_DESC d{};
  d.Width = width;
  d.Height = height;
  d.MipLevels = 1;
  d.ArraySize = 1;
  d.Format = format;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  return d;
}

// The view covers mip 0 only, matching the one-level textures of texture_desc. A success code with
// a null view is turned into an error, so a caller that gets a value can use it without another
// check.
Result<ComPtr<ID3D11ShaderResourceView>, CaptureError> create_srv(ID3D11Device* device, ID3D11Texture2D* texture,
                                                                  DXGI_FORMAT format) {
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  d.Format = format;
  d.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  d.Texture2D.MostDetailedMip = 0;
  d.Texture2D.MipLevels = 1;
  ComPtr<ID3D11ShaderResourceView> view;
  if (const HRESULT hr = device->CreateShaderResourceView(texture, &d, &view); FAILED(hr))
    return fail(hresult_error("CreateShaderResourceView", hr));
  if (!view) return fail(CaptureError::init("CreateShaderResourceView returned null"));
  return view;
}

// Texture and view travel in one shared object, so a SurfaceRef still held elsewhere keeps both
// alive after the device object replaces its own pointer.
std::shared_ptr<D3D11Surface> surface_of(ComPtr<ID3D11Texture2D> texture, ComPtr<ID3D11ShaderResourceView> view) {
  auto s = std::make_shared<D3D11Surface>();
  s->texture = std::move(texture);
  s->view = std::move(view);
  return s;
}

bool detect_hdr(IDXGIOutput1* output, std::string_view name) {
  ComPtr<IDXGIOutput6> output6;
  if (FAILED(output->QueryInterface(IID_PPV_ARGS(&output6))) || !output6) return false;
  DXGI_OUTPUT_DESC1 desc{};
  if (FAILED(output6->GetDesc1(&desc))) return false;
  const bool hdr = desc.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709 ||
                   desc.ColorSpace == DXGI_COLOR_SPACE_RGB_FULL_G2084_NONE_P2020;
  logger.info("[capture] Output '{}' DXGI ColorSpace=DXGI_COLOR_SPACE_TYPE({}) BitsPerColor={} HDR={}", name,
              static_cast<int>(desc.ColorSpace), desc.BitsPerColor, hdr);
  return hdr;
}

// Built only from a description that GetDesc filled, hence the fixed true for `usable`;
// open_duplication clears it later if IDXGIOutput1 is missing.
dup::OutputFacts output_facts(const DXGI_OUTPUT_DESC& d) {
  return {wide_field(d.DeviceName), d.DesktopCoordinates.left, d.DesktopCoordinates.top, d.DesktopCoordinates.right,
          d.DesktopCoordinates.bottom, d.AttachedToDesktop != FALSE, true};
}

// The mode is not stored here: a non-null duplication_ means DXGI mode, and image() and compose()
// choose their texture by it. The public members are filled by open_duplication before the object
// is handed on, and the methods dereference them without null checks. The cached, working and
// fallback textures outlive a mode change, since release_duplication drops only the frame and the
// duplication.
class D3D11DuplicationDevice final : public dup::DuplicationDevice {
 public:
  ComPtr<IDXGIFactory1> factory;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<IDXGIOutput1> output;
  DisplayInfo display_info;
  std::string adapter;
  bool hdr_ = false;

  // The held frame goes back while the duplication still exists; after the Reset there would be
  // nothing to call ReleaseFrame on.
  ~D3D11DuplicationDevice() override {
    release_frame();
    duplication_.Reset();
  }

  bool factory_is_current() override { return factory->IsCurrent() != FALSE; }

  // duplication_ changes only on success. A failure of DuplicateOutput1 is not reported; the
  // HRESULT the caller sees then comes from DuplicateOutput, so the mode decision rests on that
  // one.
  std::int32_t duplicate() override {
    ComPtr<IDXGIOutputDuplication> dup;
    ComPtr<IDXGIOutput5> output5;
    if (SUCCEEDED(output.As(&output5)) && output5) {
      // With BGRA as the only accepted format, DXGI converts the desktop to it, even when the
      // desktop itself is in another format such as an HDR one. The older DuplicateOutput takes no
      // format list.
      const DXGI_FORMAT formats[] = {DXGI_FORMAT_B8G8R8A8_UNORM};
      if (SUCCEEDED(output5->DuplicateOutput1(device.Get(), 0, 1, formats, &dup)) && dup) {
        duplication_ = std::move(dup);
        return S_OK;
      }
    }
    HRESULT hr = output->DuplicateOutput(device.Get(), &dup);
    // Without this a null duplication would be reported as success, and acquire_next_frame would
    // dereference it.
    if (SUCCEEDED(hr) && !dup) hr = E_POINTER;
    if (SUCCEEDED(hr)) duplication_ = std::move(dup);
    return hr;
  }

  void release_duplication() override {
    release_frame();
    duplication_.Reset();
  }

  void refresh_output() override {
    DXGI_OUTPUT_DESC desc{};
    // When GetDesc fails the previous name and rectangle stay. The name and rectangle matter
    // beyond logging: gdi_capture takes its screen area from display_info.
    if (SUCCEEDED(output->GetDesc(&desc))) display_info = dup::apply_output_desc(display_info, output_facts(desc), adapter);
    hdr_ = detect_hdr(output.Get(), display_info.gdi_name);
  }

  // Needs a held duplication and no frame still held, because DXGI rejects a second
  // AcquireNextFrame before ReleaseFrame. On failure, a timeout included, `info` is left untouched
  // and no frame is marked as held, so a later release_frame makes no DXGI call.
  std::int32_t acquire_next_frame(std::uint32_t timeout_ms, dup::FrameInfo& info) override {
    DXGI_OUTDUPL_FRAME_INFO fi{};
    ComPtr<IDXGIResource> resource;
    const HRESULT hr = duplication_->AcquireNextFrame(timeout_ms, &fi, &resource);
    if (FAILED(hr)) return hr;
    frame_held_ = true;
    acquired_ = std::move(resource);
    info.last_present_time = fi.LastPresentTime.QuadPart;
    info.last_mouse_update_time = fi.LastMouseUpdateTime.QuadPart;
    info.pointer_visible = fi.PointerPosition.Visible != FALSE;
    info.pointer_x = fi.PointerPosition.Position.x;
    info.pointer_y = fi.PointerPosition.Position.y;
    info.shape_buffer_size = fi.PointerShapeBufferSize;
    return hr;
  }

  std::int32_t pointer_shape(std::span<std::uint8_t> buffer, std::uint32_t& required, dup::ShapeInfo& shape) override {
    DXGI_OUTDUPL_POINTER_SHAPE_INFO si{};
    UINT needed = 0;
    const HRESULT hr = duplication_->GetFramePointerShape(static_cast<UINT>(buffer.size()), buffer.data(), &needed, &si);
    // Written on failure too: when the buffer is too small, DXGI reports the needed size here, and
    // the caller can retry with a larger one.
    required = needed;
    shape = {si.Type, si.Width, si.Height, si.Pitch, si.HotSpot.x, si.HotSpot.y};
    return hr;
  }

  // Works between acquire_next_frame and release_frame, as it reads acquired_. The copy lets the
  // frame go back to DXGI soon while the cached desktop stays available to read_pixels and
  // compose.
  Status<CaptureError> take_image() override {
    if (!acquired_) return fail(CaptureError::init("AcquireNextFrame returned null resource"));
    ComPtr<ID3D11Texture2D> texture;
    if (const HRESULT hr = acquired_.As(&texture); FAILED(hr) || !texture)
      return fail(CaptureError::init(fmt::format("QI ID3D11Texture2D: {}", hresult_text(FAILED(hr) ? hr : E_NOINTERFACE))));
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // Logs the first image and then each change of format; a change of size alone is not logged.
    // It must run before desktop_format_ is updated below.
    if (!format_logged_ || desc.Format != desktop_format_) {
      format_logged_ = true;
      logger.info("[capture] Acquired DXGI desktop texture: {}x{} Format=DXGI_FORMAT({})", desc.Width, desc.Height,
                  static_cast<int>(desc.Format));
    }
    // A resolution or format change needs new textures, since CopyResource cannot scale or
    // convert. For example, going from 1920x1080 to 2560x1440 replaces both, while further
    // 2560x1440 frames reuse them.
    if (!cached_ || !working_ || desc.Width != desktop_width_ || desc.Height != desktop_height_ ||
        desc.Format != desktop_format_) {
      const D3D11_TEXTURE2D_DESC td = texture_desc(desc.Width, desc.Height, desc.Format);
      // Both textures and both views are built in locals and stored only when all four exist. A
      // failure halfway leaves the old pair with its matching size and format.
      ComPtr<ID3D11Texture2D> cached, working;
      if (const HRESULT hr = device->CreateTexture2D(&td, nullptr, &cached); FAILED(hr))
        return fail(hresult_error("CreateTexture2D cached desktop BGRA", hr));
      if (!cached) return fail(CaptureError::init("CreateTexture2D cached returned null"));
      if (const HRESULT hr = device->CreateTexture2D(&td, nullptr, &working); FAILED(hr))
        return fail(hresult_error("CreateTexture2D working BGRA", hr));
      if (!working) return fail(CaptureError::init("CreateTexture2D working returned null"));
      auto cached_srv = create_srv(device.Get(), cached.Get(), desc.Format);
      if (!cached_srv) return fail(std::move(cached_srv.error()));
      auto working_srv = create_srv(device.Get(), working.Get(), desc.Format);
      if (!working_srv) return fail(std::move(working_srv.error()));
      cached_ = surface_of(std::move(cached), std::move(*cached_srv));
      working_ = surface_of(std::move(working), std::move(*working_srv));
      desktop_width_ = desc.Width;
      desktop_height_ = desc.Height;
      desktop_format_ = desc.Format;
    }
    context->CopyResource(cached_->texture.Get(), texture.Get());
    return {};
  }

  bool has_cached_image() const override { return cached_ != nullptr; }

  // May be called repeatedly or with no frame held: frame_held_ lets ReleaseFrame run once per
  // successful acquire. The reference to the desktop resource is dropped first, as the image
  // belongs to DXGI again after ReleaseFrame.
  void release_frame() override {
    acquired_.Reset();
    if (frame_held_ && duplication_) duplication_->ReleaseFrame();
    frame_held_ = false;
  }

  std::int32_t device_removed_reason() override { return device->GetDeviceRemovedReason(); }

  Result<bool, CaptureError> gdi_capture() override {
    // Sizes below 2 are raised to 2, so a record with width 0 or 1 still gives a valid texture; 3
    // and above pass unchanged.
    const std::uint32_t w = display_info.width < 3 ? 2 : display_info.width;
    const std::uint32_t h = display_info.height < 3 ? 2 : display_info.height;
    // The callback cannot return a value, so a texture error is carried out through `stored`. It
    // is checked before `copied`, because gdi_copy_screen still reports true when the copy worked
    // but the upload did not.
    Status<CaptureError> stored;
    const bool copied = gdi_copy_screen(display_info.x, display_info.y, w, h, [&](std::span<const std::uint8_t> px) {
      if (!fallback_ || fallback_width_ != w || fallback_height_ != h) {
        const D3D11_TEXTURE2D_DESC td = texture_desc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM);
        ComPtr<ID3D11Texture2D> texture;
        if (const HRESULT hr = device->CreateTexture2D(&td, nullptr, &texture); FAILED(hr)) {
          stored = fail(hresult_error("CreateTexture2D fallback BGRA", hr));
          return;
        }
        if (!texture) {
          stored = fail(CaptureError::init("fallback BGRA texture null"));
          return;
        }
        auto view = create_srv(device.Get(), texture.Get(), DXGI_FORMAT_B8G8R8A8_UNORM);
        if (!view) {
          stored = fail(std::move(view.error()));
          return;
        }
        fallback_ = surface_of(std::move(texture), std::move(*view));
        fallback_width_ = w;
        fallback_height_ = h;
      }
      // The bitmap rows are tightly packed at four bytes per pixel, so the source pitch is w * 4:
      // 7680 bytes for a width of 1920.
      context->UpdateSubresource(fallback_->texture.Get(), 0, nullptr, px.data(), w * 4, 0);
    });
    if (!stored) return fail(std::move(stored.error()));
    return copied;
  }

  // An empty image means that the current mode has no texture yet. The last value is true only for
  // a cached desktop in BGRA; the fallback reports false although its texture is BGRA too, and
  // read_pixels never reads from the fallback.
  DesktopImage image() const override {
    if (duplication_) {
      if (!cached_) return {};
      return {desktop_width_, desktop_height_, desktop_format_ == DXGI_FORMAT_B8G8R8A8_UNORM};
    }
    if (!fallback_) return {};
    return {fallback_width_, fallback_height_, false};
  }

  // Reads the cached desktop in either mode. `rect` has to lie inside that desktop and `out` must
  // hold width * height * 4 bytes; neither is checked here. Map waits until the GPU has finished
  // the copy, so the calling thread can block.
  Status<CaptureError> read_pixels(const PixelRect& rect, std::span<std::uint8_t> out) override {
    if (!cached_) return fail(CaptureError::init("cached desktop BGRA texture missing"));
    // The staging texture is reused while it covers the rectangle in both directions. The floor of
    // 64 avoids remaking it for small differences: a 32x32 request creates 64x64, which then also
    // serves 48x60.
    if (!staging_ || staging_width_ < rect.width || staging_height_ < rect.height) {
      const UINT w = std::max<UINT>(rect.width, 64), h = std::max<UINT>(rect.height, 64);
      D3D11_TEXTURE2D_DESC td = texture_desc(w, h, DXGI_FORMAT_B8G8R8A8_UNORM);
      td.Usage = D3D11_USAGE_STAGING;
      // Direct3D refuses bind flags on a staging texture, so those set by texture_desc are
      // cleared.
      td.BindFlags = 0;
      td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ComPtr<ID3D11Texture2D> staging;
      if (const HRESULT hr = device->CreateTexture2D(&td, nullptr, &staging); FAILED(hr))
        return fail(CaptureError::init(fmt::format("CreateTexture2D cursor staging: {}", hresult_text(hr))));
      if (!staging) return fail(CaptureError::init("cursor staging texture missing"));
      staging_ = std::move(staging);
      staging_width_ = w;
      staging_height_ = h;
    }
    // Right and bottom are exclusive: x = 100 with width 32 gives 100 to 132. The region lands at
    // the staging texture's origin, so the rows below are read from offset 0.
    const D3D11_BOX box{rect.x, rect.y, 0, rect.x + rect.width, rect.y + rect.height, 1};
    context->CopySubresourceRegion(staging_.Get(), 0, 0, 0, 0, cached_->texture.Get(), 0, &box);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (const HRESULT hr = context->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr))
      return fail(hresult_error("Map cursor staging", hr));
    const std::size_t row = std::size_t{rect.width} * 4;
    // A shorter pitch would make the row copies read past the mapped data. The texture is unmapped
    // on this path too, since it has to be unmapped before the GPU can use it again.
    if (!mapped.pData || mapped.RowPitch < row) {
      context->Unmap(staging_.Get(), 0);
      return fail(CaptureError::init(fmt::format("invalid cursor staging map (pData_null={}, RowPitch={}, required={})",
                                                 mapped.pData == nullptr, mapped.RowPitch, row)));
    }
    const auto* src = static_cast<const std::uint8_t*>(mapped.pData);
    // The driver may pad rows, so source and target advance by different steps. With a width of 50
    // a row is 200 bytes; row 3 is read at 3 * RowPitch and written at byte 600.
    for (std::uint32_t y = 0; y < rect.height; ++y) std::memcpy(out.data() + y * row, src + y * mapped.RowPitch, row);
    context->Unmap(staging_.Get(), 0);
    return {};
  }

  // Returns one of the device's own textures, not a fresh one per call, so the picture holds only
  // until the next take_image, gdi_capture or compose writes to it. In GDI mode the overlay is
  // ignored and the fallback returned as it is. `pixels` must be packed BGRA rows of
  // overlay->width * 4 bytes, and the overlay must lie inside the desktop.
  Result<SurfaceRef, CaptureError> compose(const PixelRect* overlay, std::span<const std::uint8_t> pixels) override {
    if (!duplication_) {
      if (!fallback_) return fail(CaptureError::init("fallback BGRA texture missing"));
      return SurfaceRef(fallback_);
    }
    if (!cached_) return fail(CaptureError::init("cached desktop BGRA texture missing"));
    if (!working_) return fail(CaptureError::init("working BGRA texture missing"));
    if (!overlay) return SurfaceRef(cached_);
    // The pointer goes into the copy; the cache keeps the pure desktop.
    context->CopyResource(working_->texture.Get(), cached_->texture.Get());
    const D3D11_BOX box{overlay->x, overlay->y, 0, overlay->x + overlay->width, overlay->y + overlay->height, 1};
    context->UpdateSubresource(working_->texture.Get(), 0, &box, pixels.data(), overlay->width * 4, 0);
    return SurfaceRef(working_);
  }

  const DisplayInfo& display() const override { return display_info; }
  std::string adapter_description() const override { return adapter; }
  bool hdr() const override { return hdr_; }

 private:
  ComPtr<IDXGIOutputDuplication> duplication_;
  ComPtr<IDXGIResource> acquired_;
  bool frame_held_ = false;
  std::shared_ptr<D3D11Surface> cached_, working_, fallback_;
  std::uint32_t desktop_width_ = 0, desktop_height_ = 0;
  DXGI_FORMAT desktop_format_ = DXGI_FORMAT_UNKNOWN;
  bool format_logged_ = false;
  std::uint32_t fallback_width_ = 0, fallback_height_ = 0;
  ComPtr<ID3D11Texture2D> staging_;
  std::uint32_t staging_width_ = 0, staging_height_ = 0;
};

// The source made by open_duplication, so the converter and encoder can find
// its device.
class WindowsSource final : public DesktopSource {
 public:
  // `device` must be the object that `inner` owns; the reference is valid just as long as inner_
  // lives.
  WindowsSource(std::unique_ptr<dup::DuplicationSource> inner, D3D11DuplicationDevice& device)
      : inner_(std::move(inner)), device_(device) {}
  Result<AcquireOutcome, CaptureError> acquire(std::uint32_t timeout_ms, bool discard) override {
    return inner_->acquire(timeout_ms, discard);
  }
  DesktopImage image() const override { return inner_->image(); }
  Status<CaptureError> read_pixels(const PixelRect& rect, std::span<std::uint8_t> out) override {
    return inner_->read_pixels(rect, out);
  }
  Result<SurfaceRef, CaptureError> compose(const PixelRect* overlay, std::span<const std::uint8_t> pixels) override {
    return inner_->compose(overlay, pixels);
  }
  SourceInfo info() const override { return inner_->info(); }
  D3D11DuplicationDevice& device() noexcept { return device_; }

 private:
  std::unique_ptr<dup::DuplicationSource> inner_;
  D3D11DuplicationDevice& device_;
};

// Gathers the display facts anew on each call, so two calls can see different monitor layouts.
std::vector<DisplayInfo> enumerate(bool include_own_virtual) {
  return normalize_display_list(displays_from_facts(gather_display_facts()), include_own_virtual);
}

}  // namespace

// `x` and `y` are virtual desktop coordinates and are negative for a monitor left of or above the
// primary one. `use` runs at most once, before the return and only if BitBlt succeeded. A
// 1920x1080 area gives it 8,294,400 bytes.
bool gdi_copy_screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                     const std::function<void(std::span<const std::uint8_t>)>& use) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = static_cast<LONG>(w);
  bi.bmiHeader.biHeight = -static_cast<LONG>(h);  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = ::GetDC(nullptr);
  if (!screen) return false;
  HDC memory = ::CreateCompatibleDC(screen);
  if (!memory) {
    ::ReleaseDC(nullptr, screen);
    return false;
  }
  // CreateDIBSection points `bits` at memory owned by the bitmap. The bitmap is therefore deleted
  // only after `use` has returned, and the span must not be kept beyond that call.
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = false;
  if (bitmap && bits) {
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ok = ::BitBlt(memory, 0, 0, static_cast<int>(w), static_cast<int>(h), screen, x, y, SRCCOPY) != FALSE;
    ::SelectObject(memory, previous);
  }
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (ok) use(std::span(static_cast<const std::uint8_t*>(bits), std::size_t{w} * h * 4));
  if (bitmap) ::DeleteObject(bitmap);
  return ok;
}

// The process and thread become per-monitor DPI aware before any monitor is listed, so that
// rectangles come in physical pixels and fit what DXGI reports. Then the monitor is chosen,
// matched to an output, and the device created on that output's adapter, which duplication
// requires.
Result<std::unique_ptr<DesktopSource>, CaptureError> open_duplication(std::string_view display_id, Clock& clock) {
  ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  ::SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // An empty id names no monitor, so the list with the own virtual display is not gathered and the
  // choice falls to the second list.
  const DisplayInfo monitor = dup::choose_monitor(display_id, display_id.empty() ? std::vector<DisplayInfo>{} : enumerate(true),
                                                  enumerate(false));

  auto device = std::make_unique<D3D11DuplicationDevice>();
  // The factory is kept in the device object because factory_is_current() later asks this very
  // instance whether the adapters have changed since its creation.
  if (const HRESULT hr = ::CreateDXGIFactory1(IID_PPV_ARGS(&device->factory)); FAILED(hr))
    return fail(CaptureError::init(fmt::format("CreateDXGIFactory1: {}", hresult_text(hr))));

  // The three lists run in parallel, and match_output answers with indices into `facts` that are
  // applied to the other two.
  std::vector<dup::AdapterOutputs> facts;
  std::vector<ComPtr<IDXGIAdapter1>> adapters;
  std::vector<std::vector<ComPtr<IDXGIOutput1>>> outputs;
  for (UINT a = 0;; ++a) {
    ComPtr<IDXGIAdapter1> adapter;
    // Enumeration ends at the first index that fails, normally the one past the last adapter; the
    // output loop ends the same way.
    if (FAILED(device->factory->EnumAdapters1(a, &adapter)) || !adapter) break;
    dup::AdapterOutputs entry;
    DXGI_ADAPTER_DESC1 ad{};
    if (SUCCEEDED(adapter->GetDesc1(&ad))) entry.description = wide_field(ad.Description);
    auto& list = outputs.emplace_back();
    for (UINT o = 0;; ++o) {
      ComPtr<IDXGIOutput> out;
      if (FAILED(adapter->EnumOutputs(o, &out)) || !out) break;
      DXGI_OUTPUT_DESC od{};
      ComPtr<IDXGIOutput1> out1;
      dup::OutputFacts f;
      if (SUCCEEDED(out->GetDesc(&od))) f = output_facts(od);
      else f.usable = false;
      if (FAILED(out.As(&out1)) || !out1) f.usable = false;
      entry.outputs.push_back(std::move(f));
      // Pushed even when null, to keep the positions equal to those in entry.outputs. Skipping one
      // would shift the later outputs and duplicate the wrong monitor.
      list.push_back(std::move(out1));
    }
    facts.push_back(std::move(entry));
    adapters.push_back(std::move(adapter));
  }
  auto match = dup::match_output(monitor, facts);
  if (!match) return fail(std::move(match.error()));
  device->adapter = facts[match->adapter].description;
  device->output = outputs[match->adapter][match->output];
  device->display_info = dup::apply_output_desc(monitor, facts[match->adapter].outputs[match->output], device->adapter);

  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  // With an explicit adapter the driver type must be UNKNOWN; D3D11CreateDevice rejects a hardware
  // type there.
  if (const HRESULT hr = ::D3D11CreateDevice(adapters[match->adapter].Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                                             D3D11_CREATE_DEVICE_BGRA_SUPPORT, levels, 2, D3D11_SDK_VERSION,
                                             &device->device, nullptr, &device->context);
      FAILED(hr))
    return fail(hresult_error("D3D11CreateDevice", hr));
  if (!device->device) return fail(CaptureError::init("D3D11CreateDevice returned null device"));
  if (!device->context) return fail(CaptureError::init("D3D11CreateDevice returned null context"));
  // The encoder works on the same device from its own threads.
  ComPtr<ID3D10Multithread> multithread;
  // The immediate context is not thread-safe by itself; this makes Direct3D serialise the calls on
  // it. A device without the interface is accepted unchanged.
  if (SUCCEEDED(device->device.As(&multithread)) && multithread) multithread->SetMultithreadProtected(TRUE);
  device->hdr_ = detect_hdr(device->output.Get(), device->display_info.gdi_name);

  // Taken before the move. Moving the unique_ptr changes the owner but not the object's address,
  // so the reference still holds for WindowsSource.
  D3D11DuplicationDevice& raw = *device;
  auto opened = dup::DuplicationSource::open(std::move(device), clock);
  if (!opened) return fail(std::move(opened.error()));
  return std::unique_ptr<DesktopSource>(std::make_unique<WindowsSource>(std::move(*opened), raw));
}

// Null for a source of another type. The pointer is borrowed without an added reference, so a
// caller that needs it beyond the source's life must take its own.
ID3D11Device* source_device(DesktopSource& source) {
  auto* windows = dynamic_cast<WindowsSource*>(&source);
  return windows ? windows->device().device.Get() : nullptr;
}

// Borrowed in the same way as the device. It is the immediate context that the capture calls use,
// so state set on it is shared with them.
ID3D11DeviceContext* source_context(DesktopSource& source) {
  auto* windows = dynamic_cast<WindowsSource*>(&source);
  return windows ? windows->device().context.Get() : nullptr;
}

}  // namespace slatewing::capture
