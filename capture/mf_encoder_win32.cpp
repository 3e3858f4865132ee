// The Media Foundation hardware encoder transform behind VideoEncoder.

#include <windows.h>

#include <d3d11.h>
#include <wrl/client.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/clock.hpp"
#include "capture/d3d11_surface.hpp"
#include "capture/mf_encoder.hpp"
#include "capture/mf_guids.hpp"

namespace slatewing::capture::mf {
namespace {

using Microsoft::WRL::ComPtr;
using namespace std::chrono_literals;

const log::Logger logger{"display_capture::mf_encoder"};

// The longest one step_async call waits with no event available. The timeout error spells out
// 750ms as literal text, so the two have to change together.
constexpr auto kEventDeadline = 750ms;
// A second bound beside the deadline, needed because the deadline is looked at only in rounds that
// find no event. With sleeps of about 1 ms, an idle wait reaches 750 ms after some 750 rounds,
// well before round 1024; a steady stream of events that gives no output runs into this cap
// instead.
constexpr unsigned kMaxEventRounds = 1024;
// Stream changes in a row that drain answers with a new negotiation: the first four are retried,
// the fifth is an error. A successful output sets the count back to zero.
constexpr unsigned kMaxStreamChanges = 4;
// After an event the first four empty polls only yield the thread, to catch a fast transform with
// little delay; from the fifth on, each poll sleeps 1 ms.
constexpr unsigned kYieldingIdleRounds = 4;
// A floor of 512 KiB for the output buffers we allocate. A transform that reports a cbSize of 0 or
// 4096 still gets 524288 bytes, while one that reports 2000000 gets that amount.
constexpr UINT32 kMinOutputBufferSize = 524288;

// ---- process-wide start-up

std::once_flag startup_once;
// Written only inside call_once, which also orders that write before the read of any caller
// returning from it, so no further lock is needed.
std::string startup_error;  // empty: Media Foundation is up

// The outcome of the one attempt is kept for the life of the process: after a failure MFStartup is
// not tried again, and each later call returns the same text.
Status<CaptureError> media_foundation_startup() {
  std::call_once(startup_once, [] {
    const HRESULT hr = ::MFStartup(kMfVersion, MFSTARTUP_LITE);
    if (FAILED(hr)) startup_error = fmt::format("MFStartup: {}", hresult_text(hr));
  });
  if (!startup_error.empty()) return fail(CaptureError::encoder(startup_error));
  return {};
}

// Gives the Encoder kind whatever the HRESULT is. Where a lost device must be told apart from
// other failures, mf_error is used instead, since it maps device removed and reset to DeviceLost.
CaptureError encoder_error(std::string_view what, HRESULT hr) {
  return CaptureError::encoder(fmt::format("{}: {}", what, hresult_text(hr)));
}

// Any codec other than H264 maps to HEVC, so a new enum value would need its own case here. The
// references point at global GUIDs and stay valid.
const GUID& subtype_of(protocol::VideoCodec codec) {
  return codec == protocol::VideoCodec::H264 ? MFVideoFormat_H264 : MFVideoFormat_HEVC;
}

// The four colour values both media types carry; failures are ignored.
void set_colour(IMFMediaType* type) {
  // The same values go on the input and the output type, so the two sides describe the same
  // colours. They stay BT.709 for a Display P3 stream too: that flag goes only to the packager,
  // which declares the primaries in the SPS.
  type->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
  type->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
  type->SetUINT32(MF_MT_VIDEO_PRIMARIES, MFVideoPrimaries_BT709);
  type->SetUINT32(MF_MT_TRANSFER_FUNCTION, MFVideoTransFunc_709);
}

// Best effort: the result of SetValue is dropped, so a transform that does not know a property is
// still used, with its own default for it. The VARIANT type must match the property, hence a
// separate helper for booleans.
void set_codec_value(ICodecAPI* api, const GUID& property, UINT32 value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_UI4;
  v.ulVal = value;
  api->SetValue(&property, &v);
}

void set_codec_flag(ICodecAPI* api, const GUID& property, bool value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BOOL;
  // A VARIANT boolean is a 16-bit value whose true is -1, not 1, so the C++ bool is translated
  // rather than assigned.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  api->SetValue(&property, &v);
}

// Does not fail: a missing, unreadable or empty name gives the fallback text, since the name
// serves only logs, error texts and info().
std::string friendly_name(IMFActivate* activate) {
  WCHAR* name = nullptr;
  UINT32 length = 0;
  std::string out;
  if (SUCCEEDED(activate->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length)) && name)
    out = utf8::from_wide(std::wstring_view(name, length));
  // GetAllocatedString hands over a CoTaskMem string, which is released here after it was copied
  // into the result.
  if (name) ::CoTaskMemFree(name);
  return out.empty() ? std::string("Unknown MF Hardware Encoder") : out;
}

// MFTEnumEx flags: hardware transforms first, then any hardware transform,
// synchronous or not. The search's added flags go into both.
constexpr UINT32 kHardwareFlags = MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER;
// The wider second search adds the synchronous and asynchronous flags to the hardware ones.
constexpr UINT32 kAnyHardwareFlags = MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | kHardwareFlags;

// Returns activation objects only; no transform is created yet. A successful result holds at least
// one entry, because an empty search is turned into an error, so the caller need not handle an
// empty list.
Result<std::vector<ComPtr<IMFActivate>>, CaptureError> enumerate(protocol::VideoCodec codec,
                                                                 const EncoderSearch& search) {
  const MFT_REGISTER_TYPE_INFO input{MFMediaType_Video, MFVideoFormat_NV12};
  const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, subtype_of(codec)};
  auto run = [&](UINT32 flags, std::vector<ComPtr<IMFActivate>>& out) -> HRESULT {
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    const HRESULT hr = ::MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, flags, &input, &output, &array, &count);
    if (SUCCEEDED(hr) && array) {
      for (UINT32 i = 0; i < count; ++i) {
        // Each array entry carries a reference that belongs to us. Attach takes it over without
        // adding another; a plain assignment would leave one reference too many and leak the
        // object.
        if (array[i]) out.emplace_back().Attach(array[i]);
      }
    }
    // Frees the array itself only; the objects it pointed to now belong to the vector.
    if (array) ::CoTaskMemFree(array);
    return hr;
  };
  std::vector<ComPtr<IMFActivate>> found;
  if (const HRESULT hr = run(kHardwareFlags | search.added_enum_flags, found); FAILED(hr))
    return fail(encoder_error(fmt::format("MFTEnumEx({})", codec_name(codec)), hr));
  if (found.empty()) run(kAnyHardwareFlags | search.added_enum_flags, found);  // a failure here is an empty result
  if (found.empty()) return fail(CaptureError::encoder(fmt::format("no hardware MFT found for {}", codec_name(codec))));
  return found;
}

// What open_candidate builds; released (and the transform shut down) unless
// it is handed over to an encoder.
struct Transform {
  std::string name;
  ComPtr<IMFActivate> activate;
  ComPtr<IMFTransform> transform;
  ComPtr<IMFMediaEventGenerator> events;
  ComPtr<ICodecAPI> codec_api;
  ComPtr<IMFDXGIDeviceManager> device_manager;
  bool async = false;
  bool d3d11_aware = false;
  bool provides_samples = false;
  UINT32 output_buffer_size = kMinOutputBufferSize;

  Transform() = default;
  Transform(Transform&&) = default;
  Transform& operator=(Transform&&) = default;
  ~Transform() { release(); }

  // Detaches the device manager and shuts the transform down.
  void release() {
    // The order matters: the transform must let go of the device manager while it can still take
    // messages, so this comes before ShutdownObject. The pointers are reset afterwards, which
    // makes a second release, or the release of a moved-from Transform, do nothing.
    if (transform && device_manager) transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, 0);
    if (activate) activate->ShutdownObject();
    device_manager.Reset();
    codec_api.Reset();
    events.Reset();
    transform.Reset();
    activate.Reset();
  }

  // Reads again what open_candidate read at the start, for use after a stream change. If the query
  // fails, the previous values stay in force.
  void read_stream_info() {
    MFT_OUTPUT_STREAM_INFO info{};
    if (SUCCEEDED(transform->GetOutputStreamInfo(0, &info))) {
      provides_samples = info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
      output_buffer_size = std::max<UINT32>(info.cbSize, kMinOutputBufferSize);
    }
  }
};

// The output type of the stream: subtype, rate, size, and the colour; the
// HEVC profile and colour failures are ignored.
void set_output_extras(IMFMediaType* type, protocol::VideoCodec codec) {
  // Main profile with 8 bits per sample, matching the 8-bit NV12 input. For H.264 no profile is
  // set, which leaves the choice to the transform.
  if (codec == protocol::VideoCodec::Hevc) type->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH265VProfile_Main_420_8);
  set_colour(type);
}

// Takes one candidate from activation to the start of streaming. Every early return destroys t,
// whose destructor detaches the device and shuts the transform down, so a failed candidate leaves
// nothing behind and the caller can go on to the next one.
Result<Transform, CaptureError> open_candidate(ComPtr<IMFActivate> activate, protocol::VideoCodec codec,
                                               const EncoderSettings& s, ID3D11Device* device) {
  Transform t;
  t.name = friendly_name(activate.Get());
  t.activate = std::move(activate);
  HRESULT hr = t.activate->ActivateObject(IID_PPV_ARGS(&t.transform));
  if (FAILED(hr)) return fail(encoder_error(fmt::format("ActivateObject({})", t.name), hr));
  if (!t.transform) return fail(CaptureError::encoder(fmt::format("ActivateObject({}): returned null transform", t.name)));

  ComPtr<IMFAttributes> attributes;
  if (SUCCEEDED(t.transform->GetAttributes(&attributes)) && attributes) {
    UINT32 async = 0;
    if (SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async)) && async) {
      // An asynchronous transform refuses most calls until the client unlocks it, so this has to
      // come before the device manager, the media types and the streaming messages.
      if (hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1); FAILED(hr))
        return fail(encoder_error("MF_TRANSFORM_ASYNC_UNLOCK", hr));
      t.async = true;
    }
    UINT32 aware = 0;
    // Direct3D is optional. If there is no device, or any step below fails, d3d11_aware stays
    // false and the encoder is used with system memory; the candidate is not rejected for it.
    if (device && SUCCEEDED(attributes->GetUINT32(MF_SA_D3D11_AWARE, &aware)) && aware) {
      UINT token = 0;
      ComPtr<IMFDXGIDeviceManager> manager;
      if (SUCCEEDED(::MFCreateDXGIDeviceManager(&token, &manager)) && manager &&
          SUCCEEDED(manager->ResetDevice(device, token)) &&
          SUCCEEDED(t.transform->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER,
                                                reinterpret_cast<ULONG_PTR>(manager.Get())))) {
        // Kept only once the transform has accepted the manager, so release sends the detach
        // message just to transforms that were given one.
        t.device_manager = std::move(manager);
        t.d3d11_aware = true;
      }
    }
  }

  if (SUCCEEDED(t.transform.As(&t.codec_api)) && t.codec_api) {
    ICodecAPI* api = t.codec_api.Get();
    // The codec properties are set before the media types, so that the transform knows them when
    // it sets itself up for the stream.
    set_codec_value(api, CODECAPI_AVEncCommonRateControlMode, eAVEncCommonRateControlMode_CBR);
    set_codec_value(api, CODECAPI_AVEncCommonMeanBitRate, s.mean_bitrate);
    set_codec_value(api, CODECAPI_AVEncCommonMaxBitRate, s.peak_bitrate);
    // Without B pictures the output order equals the input order. PictureQueue depends on this,
    // because it gives each output the oldest waiting label.
    set_codec_value(api, CODECAPI_AVEncMPVDefaultBPictureCount, 0);
    set_codec_flag(api, CODECAPI_AVLowLatencyMode, true);
    set_codec_value(api, CODECAPI_AVEncMPVGOPSize, s.gop);
  }

  // The output type first, then the input type.
  ComPtr<IMFMediaType> out;
  if (hr = ::MFCreateMediaType(&out); FAILED(hr)) return fail(encoder_error("MFCreateMediaType(out)", hr));
  if (hr = out->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video); FAILED(hr)) return fail(encoder_error("out major type", hr));
  if (hr = out->SetGUID(MF_MT_SUBTYPE, subtype_of(codec)); FAILED(hr)) return fail(encoder_error("out subtype", hr));
  if (hr = out->SetUINT32(MF_MT_AVG_BITRATE, s.mean_bitrate); FAILED(hr)) return fail(encoder_error("out bitrate", hr));
  if (hr = out->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive); FAILED(hr))
    return fail(encoder_error("out interlace", hr));
  if (hr = out->SetUINT64(MF_MT_FRAME_SIZE, s.frame_size_attribute()); FAILED(hr))
    return fail(encoder_error("out frame size", hr));
  if (hr = out->SetUINT64(MF_MT_FRAME_RATE, s.frame_rate_attribute()); FAILED(hr))
    return fail(encoder_error("out frame rate", hr));
  set_output_extras(out.Get(), codec);
  // Media Foundation encoders work out the input types they accept from the chosen output type, so
  // SetInputType would typically be refused if it came before this call.
  if (hr = t.transform->SetOutputType(0, out.Get(), 0); FAILED(hr))
    return fail(encoder_error(fmt::format("SetOutputType({})", t.name), hr));

  ComPtr<IMFMediaType> in;
  if (hr = ::MFCreateMediaType(&in); FAILED(hr)) return fail(encoder_error("MFCreateMediaType(in)", hr));
  if (hr = in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video); FAILED(hr)) return fail(encoder_error("in major type", hr));
  if (hr = in->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); FAILED(hr)) return fail(encoder_error("in subtype", hr));
  if (hr = in->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive); FAILED(hr))
    return fail(encoder_error("in interlace", hr));
  if (hr = in->SetUINT64(MF_MT_FRAME_SIZE, s.frame_size_attribute()); FAILED(hr))
    return fail(encoder_error("in frame size", hr));
  if (hr = in->SetUINT64(MF_MT_FRAME_RATE, s.frame_rate_attribute()); FAILED(hr))
    return fail(encoder_error("in frame rate", hr));
  set_colour(in.Get());
  if (hr = t.transform->SetInputType(0, in.Get(), 0); FAILED(hr))
    return fail(encoder_error(fmt::format("SetInputType({})", t.name), hr));

  // Asked only after both types are set, since the buffer size depends on them. Unlike in
  // read_stream_info, a failure here rejects the candidate.
  MFT_OUTPUT_STREAM_INFO info{};
  if (hr = t.transform->GetOutputStreamInfo(0, &info); FAILED(hr))
    return fail(encoder_error(fmt::format("GetOutputStreamInfo({})", t.name), hr));
  t.provides_samples = info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
  t.output_buffer_size = std::max<UINT32>(info.cbSize, kMinOutputBufferSize);

  // Input requests and finished outputs of an asynchronous transform arrive as events, so
  // step_async cannot work without this interface; a synchronous transform is not asked for it.
  if (t.async) {
    if (hr = t.transform.As(&t.events); FAILED(hr) || !t.events)
      return fail(encoder_error("QI IMFMediaEventGenerator", FAILED(hr) ? hr : E_NOINTERFACE));
  }
  if (hr = t.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0); FAILED(hr))
    return fail(encoder_error("NOTIFY_BEGIN_STREAMING", hr));
  // An asynchronous transform sends its first METransformNeedInput only after this message;
  // without it step_async would wait until its deadline.
  if (hr = t.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0); FAILED(hr))
    return fail(encoder_error("NOTIFY_START_OF_STREAM", hr));
  return t;
}

// Feeds pictures to an opened transform and hands back access units. Both encode calls wrap their
// picture in a media buffer and meet in encode_buffer, which goes to step_sync or step_async;
// there submit queues the picture's label, drain pairs it with an output and fills ready_, and
// take_ready returns one unit. An empty optional means the picture was accepted but no output is
// due yet. The class takes no lock, so calls must not overlap.
class MfEncoder final : public VideoEncoder {
 public:
  MfEncoder(Transform t, protocol::VideoCodec codec, const EncoderSettings& s, bool display_p3, Clock& clock)
      : t_(std::move(t)), codec_(codec), settings_(s), packager_(codec, display_p3), clock_(clock) {}
  ~MfEncoder() override { shutdown(); }

  EncodeResult encode_surface(const Nv12Frame& frame, bool repeat) override {
    const auto* surface = dynamic_cast<const D3D11Surface*>(frame.texture.get());
    if (!surface || !surface->texture)
      return fail(CaptureError::encoder("encode_surface: the frame holds no Direct3D 11 texture"));
    ComPtr<IMFMediaBuffer> buffer;
    // Wraps subresource 0 of the texture without copying the pixels, which is why the label has to
    // keep the texture alive.
    if (HRESULT hr = ::MFCreateDXGISurfaceBuffer(__uuidof(ID3D11Texture2D), surface->texture.Get(), 0, FALSE, &buffer);
        FAILED(hr))
      return fail(mf_error("MFCreateDXGISurfaceBuffer", hr));
    // The transform may read the texture until this picture's output comes.
    return encode_buffer(buffer.Get(), {frame.timestamp_ns, frame.viewport, frame.texture}, repeat);
  }

  EncodeResult encode_memory(std::span<const std::uint8_t> nv12, std::uint64_t timestamp_ns,
                             const protocol::Viewport& viewport, bool repeat) override {
    // NV12 has a full-size luma plane and a half-size chroma plane: 1920 x 1080 x 3 / 2 = 3110400
    // bytes, with no padding between rows. A larger span is accepted and its tail ignored.
    // Widening to size_t first keeps the product out of 32-bit arithmetic.
    const std::size_t needed = std::size_t{settings_.width} * settings_.height * 3 / 2;
    if (nv12.size() < needed)
      return fail(CaptureError::encoder(fmt::format("NV12 buffer too small: {} < {}", nv12.size(), needed)));
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = ::MFCreateMemoryBuffer(static_cast<DWORD>(needed), &buffer);
    if (FAILED(hr)) return fail(mf_error("MFCreateMemoryBuffer", hr));
    BYTE* data = nullptr;
    if (hr = buffer->Lock(&data, nullptr, nullptr); FAILED(hr)) return fail(mf_error("IMFMediaBuffer::Lock", hr));
    std::memcpy(data, nv12.data(), needed);
    if (hr = buffer->Unlock(); FAILED(hr)) return fail(mf_error("IMFMediaBuffer::Unlock", hr));
    // A new memory buffer has a current length of 0, so without this the transform would see an
    // empty picture.
    if (hr = buffer->SetCurrentLength(static_cast<DWORD>(needed)); FAILED(hr))
      return fail(mf_error("SetCurrentLength", hr));
    // No texture to hold: the pixels were copied, so the caller may reuse its span as soon as this
    // returns.
    return encode_buffer(buffer.Get(), {timestamp_ns, viewport, nullptr}, repeat);
  }

  void request_keyframe() override { keyframe_pending_ = true; }

  // Changes the rate without opening the transform again: later samples get the new duration and
  // the key frame distance follows, for example 30 fps gives 333333 units and 60 pictures. The
  // bitrate stays, and the media types already set are not touched.
  void set_rate(std::uint32_t fps) override {
    fps = clamp_rate(fps);
    if (fps == settings_.fps) return;
    settings_.fps = fps;
    settings_.frame_duration = frame_duration(fps);
    if (t_.codec_api) set_codec_value(t_.codec_api.Get(), CODECAPI_AVEncMPVGOPSize, 2 * fps);
  }

  void set_display_p3(bool display_p3) override { packager_.set_display_p3(display_p3); }
  bool display_p3() const override { return packager_.display_p3(); }

  // May be called more than once, and the destructor calls it as well. The flush comes before the
  // labels are cleared, so the transform has dropped its pending input by the time the textures
  // are let go. Units still in ready_ are discarded.
  void shutdown() override {
    if (shut_down_) return;
    shut_down_ = true;
    if (t_.transform) {
      t_.transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
      t_.transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    }
    pictures_.clear();
    ready_.clear();
    t_.release();
  }

  EncoderInfo info() const override {
    return {t_.name, codec_ == protocol::VideoCodec::H264, t_.d3d11_aware, t_.async};
  }

 private:
  EncodeResult encode_buffer(IMFMediaBuffer* buffer, PictureLabel label, bool repeat) {
    if (shut_down_) return fail(CaptureError::encoder("encoder is shut down"));
    ComPtr<IMFSample> sample;
    HRESULT hr = ::MFCreateSample(&sample);
    if (FAILED(hr)) return fail(mf_error("MFCreateSample", hr));
    if (hr = sample->AddBuffer(buffer); FAILED(hr)) return fail(mf_error("AddBuffer", hr));
    // Media Foundation counts time in 100-ns units: 16666667 ns becomes 166666. The label keeps
    // the exact nanoseconds, so the access unit is not affected by the rounding.
    if (hr = sample->SetSampleTime(static_cast<LONGLONG>(label.timestamp_ns / 100)); FAILED(hr))
      return fail(mf_error("SetSampleTime", hr));
    if (hr = sample->SetSampleDuration(static_cast<LONGLONG>(settings_.frame_duration)); FAILED(hr))
      return fail(mf_error("SetSampleDuration", hr));
    // A repeated picture is always asked for as a key frame, even when none was requested.
    const bool keyframe = repeat || keyframe_pending_;
    return t_.async ? step_async(sample.Get(), std::move(label), keyframe)
                    : step_sync(sample.Get(), std::move(label), keyframe);
  }

  // The only place where a picture enters the transform. The label is moved and the pending key
  // frame cleared only after ProcessInput has succeeded, so after a failure the request still
  // stands for the next picture and no label waits for an output that cannot come.
  Status<CaptureError> submit(IMFSample* sample, PictureLabel& label, bool keyframe, std::string_view what) {
    // Applies to the next input, so it has to be set before ProcessInput.
    if (keyframe && t_.codec_api) set_codec_value(t_.codec_api.Get(), CODECAPI_AVEncVideoForceKeyFrame, 1);
    if (const HRESULT hr = t_.transform->ProcessInput(0, sample, 0); FAILED(hr)) return fail(mf_error(what, hr));
    if (keyframe) keyframe_pending_ = false;
    pictures_.push(std::move(label));
    return {};
  }

  EncodeResult step_sync(IMFSample* sample, PictureLabel label, bool keyframe) {
    if (auto s = submit(sample, label, keyframe, "ProcessInput(sync)"); !s) return fail(std::move(s.error()));
    if (auto drained = drain(); !drained) return fail(std::move(drained.error()));
    return take_ready();
  }

  // One picture per call. An input request that finds the picture already
  // given is banked for the next call. An output that comes before the
  // picture could be given is kept, and the loop goes on until the picture
  // is in: a picture is never dropped without an error.
  EncodeResult step_async(IMFSample* sample, PictureLabel label, bool keyframe) {
    if (!t_.events) return fail(CaptureError::encoder("async MFT missing IMFMediaEventGenerator"));
    bool submitted = false;
    // A request banked by an earlier call lets the picture in at once, without waiting for an
    // event. The count goes down only after the input was accepted.
    if (banked_need_input_ > 0) {
      if (auto s = submit(sample, label, keyframe, "ProcessInput(banked)"); !s) return fail(std::move(s.error()));
      --banked_need_input_;
      submitted = true;
    }
    const Clock::Instant deadline = clock_.now() + kEventDeadline;
    unsigned idle = 0;
    for (unsigned round = 0; round < kMaxEventRounds; ++round) {
      // Any ready unit will do, also one left from an earlier call; it need not belong to the
      // picture just given. Before the picture is in, ready units wait.
      if (submitted && !ready_.empty()) return take_ready();
      ComPtr<IMFMediaEvent> event;
      const HRESULT hr = t_.events->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
      if (hr == MF_E_NO_EVENTS_AVAILABLE) {
        if (clock_.now() >= deadline)
          return fail(CaptureError::encoder(
              fmt::format("async MFT timed out after 750ms waiting for event (submitted={})", submitted)));
        if (++idle <= kYieldingIdleRounds)
          std::this_thread::yield();
        else
          clock_.sleep_for(1ms);
        continue;
      }
      if (FAILED(hr)) return fail(mf_error("GetEvent", hr));
      idle = 0;
      HRESULT status = S_OK;
      if (SUCCEEDED(event->GetStatus(&status)) && FAILED(status)) return fail(event_status_error(status));
      MediaEventType type = MEUnknown;
      if (const HRESULT th = event->GetType(&type); FAILED(th))
        return fail(encoder_error("IMFMediaEvent::GetType", th));
      switch (type) {
        // Example: on the first call the first request takes the picture; if a second request
        // comes before any output, it is banked and the call returns empty. The next call then
        // submits straight from the bank.
        case METransformNeedInput:
          if (!submitted) {
            if (auto s = submit(sample, label, keyframe, "ProcessInput"); !s) return fail(std::move(s.error()));
            submitted = true;
          } else {
            if (banked_need_input_ < UINT64_MAX) ++banked_need_input_;
            return take_ready();
          }
          break;
        case METransformHaveOutput:
          if (auto drained = drain(); !drained) return fail(std::move(drained.error()));
          break;
        case MEError:
          return fail(CaptureError::encoder("async MFT signaled MEError"));
        default:
          break;
      }
    }
    // An output collected in the very last round has not been seen by the check at the top of the
    // loop, so it is looked for once more.
    if (submitted && !ready_.empty()) return take_ready();
    return fail(CaptureError::encoder("async MFT exceeded maximum event poll iterations without producing output"));
  }

  // Returns the oldest unit, at most one per call; any others stay in order for later calls. An
  // empty queue is a success without a unit, not an error.
  EncodeResult take_ready() {
    if (ready_.empty()) return std::optional<EncodedAccessUnit>{};
    EncodedAccessUnit unit = std::move(ready_.front());
    ready_.pop_front();
    return std::optional<EncodedAccessUnit>(std::move(unit));
  }

  // ProcessOutput until the transform has nothing more for now; each output
  // is packaged with the label of its own picture.
  Status<CaptureError> drain() {
    unsigned stream_changes = 0;
    for (;;) {
      ComPtr<IMFSample> own;
      // Depending on the transform, either it allocates the output sample or we must supply one.
      // Checked on every pass, because a stream change can alter both this and the buffer size.
      if (!t_.provides_samples) {
        HRESULT hr = ::MFCreateSample(&own);
        if (FAILED(hr)) return fail(mf_error("MFCreateSample(out)", hr));
        ComPtr<IMFMediaBuffer> buffer;
        if (hr = ::MFCreateMemoryBuffer(t_.output_buffer_size, &buffer); FAILED(hr))
          return fail(mf_error("MFCreateMemoryBuffer(out)", hr));
        if (hr = own->AddBuffer(buffer.Get()); FAILED(hr)) return fail(mf_error("AddBuffer(out)", hr));
      }
      MFT_OUTPUT_DATA_BUFFER out{};
      out.dwStreamID = 0;
      out.pSample = own.Get();
      DWORD status = 0;
      const HRESULT hr = t_.transform->ProcessOutput(0, 1, &out, &status);
      // A sample the transform allocated is ours to release.
      ComPtr<IMFSample> produced;
      // Attach takes over the reference the transform gave us. When the sample is our own, own
      // already holds it, and attaching it too would release it twice.
      if (out.pSample && out.pSample != own.Get()) produced.Attach(out.pSample);
      if (out.pEvents) out.pEvents->Release();
      // The normal way out of the loop: everything finished so far is in ready_.
      if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return {};
      if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        if (++stream_changes > kMaxStreamChanges)
          return fail(CaptureError::encoder(fmt::format(
              "ProcessOutput exceeded {} consecutive MF_E_TRANSFORM_STREAM_CHANGE retries", kMaxStreamChanges)));
        if (auto s = renegotiate(); !s) return s;
        continue;
      }
      if (FAILED(hr)) return fail(mf_error("ProcessOutput failed", hr));
      stream_changes = 0;
      IMFSample* sample = produced ? produced.Get() : own.Get();
      if (!sample) return fail(CaptureError::encoder("ProcessOutput failed: no output sample"));
      auto bytes = read_sample(sample);
      if (!bytes) return fail(std::move(bytes.error()));
      std::optional<PictureLabel> label = pictures_.pop();
      // With more outputs than pictures there is no label left; the unit is still sent, with
      // timestamp 0 and a default viewport. Otherwise the label, and with it the texture, is let
      // go at the end of this pass.
      auto unit = packager_.package(*bytes, label ? *label : PictureLabel{});
      if (!unit) return fail(std::move(unit.error()));
      ready_.push_back(std::move(*unit));
    }
  }

  Result<protocol::Bytes, CaptureError> read_sample(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(&buffer);
    if (FAILED(hr)) return fail(encoder_error("ConvertToContiguousBuffer", hr));
    BYTE* data = nullptr;
    DWORD length = 0;
    if (hr = buffer->Lock(&data, nullptr, &length); FAILED(hr)) return fail(encoder_error("out buffer Lock", hr));
    // Copied out while the buffer is locked, since the pointer is not valid after Unlock and the
    // sample goes away with this pass of drain.
    protocol::Bytes bytes(data, data + length);
    buffer->Unlock();
    return bytes;
  }

  // Answers a stream change: takes the first type the transform now offers, puts our bitrate,
  // rate, profile and colour on it, and sets it. The frame size stays as offered. The rate is the
  // current one, so an earlier set_rate is included.
  Status<CaptureError> renegotiate() {
    ComPtr<IMFMediaType> type;
    HRESULT hr = t_.transform->GetOutputAvailableType(0, 0, &type);
    if (FAILED(hr)) return fail(mf_error("GetOutputAvailableType after STREAM_CHANGE", hr));
    type->SetUINT32(MF_MT_AVG_BITRATE, settings_.mean_bitrate);
    type->SetUINT64(MF_MT_FRAME_RATE, settings_.frame_rate_attribute());
    set_output_extras(type.Get(), codec_);
    if (hr = t_.transform->SetOutputType(0, type.Get(), 0); FAILED(hr))
      return fail(mf_error("SetOutputType after STREAM_CHANGE", hr));
    // The new type may need larger buffers or change who allocates the samples; drain uses these
    // values on its next pass.
    t_.read_stream_info();
    return {};
  }

  Transform t_;
  protocol::VideoCodec codec_;
  EncoderSettings settings_;
  AccessUnitPackager packager_;
  Clock& clock_;
  PictureQueue pictures_;
  // Finished units not yet returned, oldest first. One drain can add several, while each encode
  // call hands out one at most.
  std::deque<EncodedAccessUnit> ready_;
  // Input requests that arrived when the current picture was already in. Each stands for one
  // ProcessInput the transform will accept without a new event.
  std::uint64_t banked_need_input_ = 0;
  // Starts as true so that the first picture is requested as a key frame, which a decoder needs to
  // begin.
  bool keyframe_pending_ = true;
  bool shut_down_ = false;
};

}  // namespace

Result<std::unique_ptr<VideoEncoder>, CaptureError> create_encoder(const EncoderConfig& config, ID3D11Device* device,
                                                                  Clock& clock, const EncoderSearch& search) {
  if (auto up = media_foundation_startup(); !up) return fail(std::move(up.error()));
  const EncoderSettings s = derive_settings(config);
  std::optional<CaptureError> last;
  // Codecs are tried in order, and within each the candidates in the order found; the first that
  // opens wins. With HEVC requested, H.264 is reached only after every HEVC candidate has failed.
  for (protocol::VideoCodec codec : codec_order(config.codec)) {
    auto candidates = enumerate(codec, search);
    if (!candidates) {
      logger.warn("[encoder] hardware MFT for {} unavailable: {}", codec_name(codec), candidates.error());
      last = std::move(candidates.error());
      continue;
    }
    std::optional<CaptureError> codec_error;
    for (auto& activate : *candidates) {
      auto opened = open_candidate(activate, codec, s, device);
      if (!opened) {
        logger.debug("[encoder] MFT candidate failed: {}", opened.error());
        // Only the last candidate's error is kept for the caller; the earlier ones appear in the
        // debug log alone.
        codec_error = std::move(opened.error());
        continue;
      }
      logger.info(
          "[encoder] Media Foundation hardware MFT active: '{}' (codec={}, {}x{} @ {}fps, {} Mbps, d3d11_aware={}, "
          "async={})",
          opened->name, codec_name(codec), s.width, s.height, s.fps, s.requested_mbps, opened->d3d11_aware,
          opened->async);
      // The transform moves into the encoder, which shuts it down from now on; the moved-from one
      // has only null pointers left and its destructor does nothing. The log line above reads its
      // name, so it must stay before the move.
      return std::unique_ptr<VideoEncoder>(
          std::make_unique<MfEncoder>(std::move(*opened), codec, s, config.display_p3, clock));
    }
    if (!codec_error)
      codec_error = CaptureError::encoder(fmt::format("all hardware MFTs failed for {}", codec_name(codec)));
    logger.warn("[encoder] hardware MFT for {} unavailable: {}", codec_name(codec), *codec_error);
    last = std::move(codec_error);
  }
  // When all codecs failed, the caller gets the error of the last one tried: for an HEVC request
  // that is the H.264 error, and the HEVC one is found in the warnings.
  return fail(last ? std::move(*last) : CaptureError::encoder("no hardware video encoder MFT available"));
}

}  // namespace slatewing::capture::mf
