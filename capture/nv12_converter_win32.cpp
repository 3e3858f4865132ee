// The NV12 compute pass on Direct3D 11, and the Windows capture backend.

#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>
#include <wrl/client.h>

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "base/utf8.hpp"
#include "capture/d3d11_surface.hpp"
#include "capture/mf_encoder.hpp"
#include "capture/nv12_converter.hpp"
#include "capture/windows_backend.hpp"

namespace slatewing::capture {
namespace {

using Microsoft::WRL::ComPtr;

// Invalid UTF-8 replaced by U+FFFD, one per bad sequence.
std::string valid_text(std::string_view bytes) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t at = pos;
    if (auto cp = utf8::next(bytes, pos)) {
      utf8::append(out, *cp);
    } else {
      utf8::append(out, U'\uFFFD');
      // A bad sequence may leave pos where it was; stepping over one byte then guarantees that the
      // loop ends.
      if (pos == at) ++pos;
    }
  }
  return out;
}

// One ring texture with a writable view of each NV12 plane. The surface is shared, so a frame
// already handed out keeps its texture alive when a rebuild replaces the ring.
struct Slot {
  std::shared_ptr<D3D11Surface> surface;
  ComPtr<ID3D11UnorderedAccessView> uav_y, uav_uv;
};

// Owns the compute pipeline, the ring of output textures and one readback texture. The pipeline
// and the ring are built by the first convert, so read_nv12 fails until a convert has compiled the
// shader. Both methods record on the same device context, which places the readback's copy after
// the dispatch that filled the frame.
class D3D11Converter final : public FrameConverter {
 public:
  D3D11Converter(ComPtr<ID3D11Device> device, ComPtr<ID3D11DeviceContext> context)
      : device_(std::move(device)), context_(std::move(context)) {}

  // Validates the request, rebuilds the ring if the size changed, then uploads the parameters,
  // binds, dispatches and unbinds. The frame is returned without waiting for the GPU, so its
  // texture may still be in the making when the caller gets it.
  Result<Nv12Frame, CaptureError> convert(const GpuSurface& source, const ConvertRequest& request) override {
    const auto* surface = dynamic_cast<const D3D11Surface*>(&source);
    if (!surface || !surface->view) return fail(CaptureError::init("NV12 conversion: the source holds no Direct3D 11 view"));
    if (!nv12::valid_frame_size(request.out_width, request.out_height))
      return fail(CaptureError::init(
          fmt::format("invalid NV12 frame dimensions {}x{}", request.out_width, request.out_height)));
    // The first call and each change of output size land here. A failed build leaves the old ring
    // with its old width_ and height_, so the next call at the new size tries again.
    if (!shader_ || ring_.empty() || width_ != request.out_width || height_ != request.out_height) {
      if (auto built = build(request.out_width, request.out_height); !built) return fail(std::move(built.error()));
    }
    if (ring_.empty()) return fail(CaptureError::init("NV12 compute pipeline missing"));
    // The returned frame refers to this slot rather than to a copy. With four slots, its picture
    // is overwritten by the fourth conversion after this one, so a holder must be done with it by
    // then.
    const Slot& slot = ring_[ring_order_.advance()];

    const auto params = nv12::encode(nv12::make_convert_params(request.viewport, request.out_width,
                                                               request.out_height, request.p3));
    // The runtime takes the bytes during the call, so the local array may go away afterwards. The
    // buffer has default usage, which is why it is updated this way and not mapped.
    context_->UpdateSubresource(params_.Get(), 0, nullptr, params.data(), 0, 0);
    context_->CSSetShader(shader_.Get(), nullptr, 0);
    ID3D11ShaderResourceView* srv = surface->view.Get();
    context_->CSSetShaderResources(0, 1, &srv);
    ID3D11SamplerState* sampler = sampler_.Get();
    context_->CSSetSamplers(0, 1, &sampler);
    ID3D11Buffer* cb = params_.Get();
    context_->CSSetConstantBuffers(0, 1, &cb);
    // The order is part of the shader's contract: luma goes to u0 and chroma to u1.
    ID3D11UnorderedAccessView* uavs[2] = {slot.uav_y.Get(), slot.uav_uv.Get()};
    context_->CSSetUnorderedAccessViews(0, 2, uavs, nullptr);
    const nv12::GroupCount groups = nv12::dispatch_groups(request.out_width, request.out_height);
    context_->Dispatch(groups.x, groups.y, groups.z);
    // Direct3D 11 does not let a resource be bound for writing and reading at once. Releasing the
    // slot and the source here lets later work read the NV12 texture and write the desktop surface
    // without a binding conflict.
    ID3D11UnorderedAccessView* no_uavs[2] = {nullptr, nullptr};
    context_->CSSetUnorderedAccessViews(0, 2, no_uavs, nullptr);
    ID3D11ShaderResourceView* no_srv = nullptr;
    context_->CSSetShaderResources(0, 1, &no_srv);
    // Submits the recorded commands now instead of leaving them in the context's buffer; it does
    // not wait for them to finish.
    context_->Flush();
    return Nv12Frame{slot.surface, request.timestamp_ns, request.viewport, request.out_width, request.out_height};
  }

  // Copies the frame into a CPU-readable texture and packs that into tight bytes. This stalls the
  // caller until the GPU has finished the conversion and the copy.
  Result<std::vector<std::uint8_t>, CaptureError> read_nv12(const Nv12Frame& frame) override {
    if (!nv12::valid_frame_size(frame.width, frame.height))
      return fail(CaptureError::init(fmt::format("invalid NV12 frame dimensions {}x{}", frame.width, frame.height)));
    if (!shader_) return fail(CaptureError::init("NV12 compute pipeline not initialized"));
    const auto* surface = dynamic_cast<const D3D11Surface*>(frame.texture.get());
    if (!surface || !surface->texture) return fail(CaptureError::init("read_nv12: the frame holds no Direct3D 11 texture"));
    // The staging texture is kept between calls and replaced only when the size differs, since
    // CopyResource needs both textures to have identical dimensions.
    if (!staging_ || staging_width_ != frame.width || staging_height_ != frame.height) {
      D3D11_TEXTURE2D_DESC d = ring_desc(frame.width, frame.height);
      d.Usage = D3D11_USAGE_STAGING;
      // A staging texture cannot be bound to the pipeline, so the bind flags taken over from the
      // ring description must be cleared or creation fails.
      d.BindFlags = 0;
      d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ComPtr<ID3D11Texture2D> staging;
      if (const HRESULT hr = device_->CreateTexture2D(&d, nullptr, &staging); FAILED(hr))
        return fail(hresult_error("CreateTexture2D staging NV12", hr));
      if (!staging) return fail(CaptureError::init("CreateTexture2D staging NV12 null"));
      staging_ = std::move(staging);
      staging_width_ = frame.width;
      staging_height_ = frame.height;
    }
    context_->CopyResource(staging_.Get(), surface->texture.Get());
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // With no flags given, Map blocks until the copy above has completed.
    if (const HRESULT hr = context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped); FAILED(hr))
      return fail(hresult_error("Map staging NV12", hr));
    // pack_mapped takes width bytes from each row and relies on the pitch being at least that. The
    // texture is unmapped on this path too, as it is reused by the next call.
    if (!mapped.pData || mapped.RowPitch < frame.width) {
      context_->Unmap(staging_.Get(), 0);
      return fail(CaptureError::init(fmt::format("invalid NV12 staging map (pData_null={}, RowPitch={}, width={})",
                                                 mapped.pData == nullptr, mapped.RowPitch, frame.width)));
    }
    std::vector<std::uint8_t> out(nv12::packed_size(frame.width, frame.height));
    nv12::pack_mapped(static_cast<const std::uint8_t*>(mapped.pData), mapped.RowPitch, frame.width, frame.height, out);
    // The mapped pointer dies here, so the packing has to come first.
    context_->Unmap(staging_.Get(), 0);
    return out;
  }

 private:
  // Shared by the ring and the staging texture, which keeps their format, mip count and array size
  // equal, as CopyResource requires.
  static D3D11_TEXTURE2D_DESC ring_desc(UINT w, UINT h) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = DXGI_FORMAT_NV12;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
    return d;
  }

  // Creates the parts that do not depend on the frame size: shader, sampler and constant buffer.
  // They are collected in locals and stored together at the end, so a non-null shader_ means that
  // sampler_ and params_ exist as well.
  Status<CaptureError> compile() {
    const std::string_view source = nv12::shader_source();
    ComPtr<ID3DBlob> code, errors;
    // No include handler is passed, so the shader source must be self-contained.
    const HRESULT hr = ::D3DCompile(source.data(), source.size(), nullptr, nullptr, nullptr, nv12::kShaderEntry,
                                    nv12::kShaderTarget, 0, 0, &code, &errors);
    if (FAILED(hr)) {
      std::string messages;
      if (errors)
        messages = valid_text(
            std::string_view(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize()));
      return fail(CaptureError::init(fmt::format("D3DCompile BGRA->NV12 CS failed: {} {}", hresult_text(hr), messages)));
    }
    if (!code) return fail(CaptureError::init("D3DCompile returned null bytecode"));
    ComPtr<ID3D11ComputeShader> shader;
    if (const HRESULT h = device_->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &shader);
        FAILED(h))
      return fail(CaptureError::init(fmt::format("CreateComputeShader: {}", hresult_text(h))));
    if (!shader) return fail(CaptureError::init("CreateComputeShader returned null"));

    D3D11_SAMPLER_DESC sd{};
    sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    // Clamping keeps bilinear samples at the desktop's edge from blending in pixels of the
    // opposite edge.
    sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sd.MaxAnisotropy = 1;
    sd.ComparisonFunc = D3D11_COMPARISON_NEVER;
    sd.MaxLOD = std::numeric_limits<float>::max();
    ComPtr<ID3D11SamplerState> sampler;
    if (const HRESULT h = device_->CreateSamplerState(&sd, &sampler); FAILED(h))
      return fail(CaptureError::init(fmt::format("CreateSamplerState: {}", hresult_text(h))));
    if (!sampler) return fail(CaptureError::init("CreateSamplerState returned null"));

    D3D11_BUFFER_DESC bd{};
    // Direct3D 11 wants constant buffer sizes in multiples of 16 bytes, so a change to the
    // parameter block must keep to that.
    bd.ByteWidth = nv12::kConvertParamsSize;
    bd.Usage = D3D11_USAGE_DEFAULT;
    bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    ComPtr<ID3D11Buffer> params;
    if (const HRESULT h = device_->CreateBuffer(&bd, nullptr, &params); FAILED(h))
      return fail(CaptureError::init(fmt::format("CreateBuffer ConvertParams: {}", hresult_text(h))));
    if (!params) return fail(CaptureError::init("CreateBuffer returned null"));
    shader_ = std::move(shader);
    sampler_ = std::move(sampler);
    params_ = std::move(params);
    return {};
  }

  // A new ring for the size; on failure the old one stays.
  Status<CaptureError> build(std::uint32_t w, std::uint32_t h) {
    // A resize comes here with the shader already compiled and rebuilds only the textures.
    if (!shader_) {
      if (auto c = compile(); !c) return c;
    }
    std::vector<Slot> ring;
    const D3D11_TEXTURE2D_DESC td = ring_desc(w, h);
    for (std::uint32_t i = 0; i < nv12::kRingSlots; ++i) {
      Slot slot;
      slot.surface = std::make_shared<D3D11Surface>();
      if (const HRESULT hr = device_->CreateTexture2D(&td, nullptr, &slot.surface->texture); FAILED(hr))
        return fail(hresult_error("CreateTexture2D NV12 ring slot", hr));
      if (!slot.surface->texture) return fail(CaptureError::init("CreateTexture2D NV12 returned null"));
      D3D11_UNORDERED_ACCESS_VIEW_DESC ud{};
      ud.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
      // On an NV12 texture the view format selects the plane: R8 is the luma plane at full size,
      // and R8G8 the chroma plane at half size each way, 960x540 for a 1920x1080 frame.
      ud.Format = DXGI_FORMAT_R8_UNORM;
      if (const HRESULT hr = device_->CreateUnorderedAccessView(slot.surface->texture.Get(), &ud, &slot.uav_y); FAILED(hr))
        return fail(hresult_error("CreateUAV NV12 Y", hr));
      if (!slot.uav_y) return fail(CaptureError::init("CreateUAV NV12 Y returned null"));
      ud.Format = DXGI_FORMAT_R8G8_UNORM;
      if (const HRESULT hr = device_->CreateUnorderedAccessView(slot.surface->texture.Get(), &ud, &slot.uav_uv);
          FAILED(hr))
        return fail(hresult_error("CreateUAV NV12 UV", hr));
      if (!slot.uav_uv) return fail(CaptureError::init("CreateUAV NV12 UV returned null"));
      ring.push_back(std::move(slot));
    }
    // Nothing can fail from here on, so ring, order and size change together.
    ring_ = std::move(ring);
    ring_order_.reset();
    // The staging texture was sized for earlier frames; read_nv12 makes a new one when it is next
    // needed.
    staging_.Reset();
    staging_width_ = staging_height_ = 0;
    width_ = w;
    height_ = h;
    return {};
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11ComputeShader> shader_;
  ComPtr<ID3D11SamplerState> sampler_;
  ComPtr<ID3D11Buffer> params_;
  std::vector<Slot> ring_;
  nv12::SlotRing ring_order_;
  ComPtr<ID3D11Texture2D> staging_;
  // Size that staging_ was created for; 0 while there is none.
  std::uint32_t staging_width_ = 0, staging_height_ = 0;
  // Size of the textures in ring_, compared by convert; 0 until the first build, which no accepted
  // frame size matches.
  std::uint32_t width_ = 0, height_ = 0;
};

// Opens the desktop source and builds the other stages on top of it. Converter and encoder both
// get the source's own device, so a converted texture can reach the encoder without crossing
// devices.
class WindowsBackend final : public CaptureBackend {
 public:
  explicit WindowsBackend(Clock& clock) : clock_(clock) {}
  Result<std::unique_ptr<DesktopSource>, CaptureError> open_source(std::string_view display_id) override {
    return open_duplication(display_id, clock_);
  }
  Result<std::unique_ptr<FrameConverter>, CaptureError> create_converter(DesktopSource& source) override {
    return create_d3d11_converter(source);
  }
  Result<std::unique_ptr<VideoEncoder>, CaptureError> create_encoder(DesktopSource& source,
                                                                     const EncoderConfig& config) override {
    return mf::create_encoder(config, source_device(source), clock_);
  }

 private:
  // Held by reference and passed on to the sources and encoders, so the clock must outlive the
  // backend.
  Clock& clock_;
};

}  // namespace

Result<std::unique_ptr<FrameConverter>, CaptureError> create_d3d11_converter(DesktopSource& source) {
  ID3D11Device* device = source_device(source);
  ID3D11DeviceContext* context = source_context(source);
  if (!device || !context) return fail(CaptureError::init("NV12 converter: the source has no Direct3D 11 device"));
  // The ComPtr parameters take their own references to the raw pointers, so the converter keeps
  // the device and context alive by itself.
  return std::unique_ptr<FrameConverter>(std::make_unique<D3D11Converter>(device, context));
}

std::unique_ptr<CaptureBackend> windows_backend(Clock& clock) { return std::make_unique<WindowsBackend>(clock); }

}  // namespace slatewing::capture
