#pragma once
// A stand-in hardware encoder transform for the encoder's tests under Wine,
// which has no video encoder at all. It is a real COM object (IMFTransform,
// IMFMediaEventGenerator, ICodecAPI) registered for the process with
// MFTRegisterLocal, so the encoder finds it through the real MFTEnumEx and
// ActivateObject, and it works with Wine's own samples, buffers, media types
// and event queue. It plays a script and records what it was told.
//
// Pictures in, real access units out: the i-th picture taken comes back as
// the i-th unit of `units` (x264/x265 output), once `latency` more pictures
// have come in. Asynchronous events are either posted by the stand-in the
// way a pipelined encoder posts them (`auto_events`), or by the test, which
// then also says when each held picture is done (`finish`).

#include <windows.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture/mf_guids.hpp"
#include "protocol/messages.hpp"

namespace slatewing::capture::testing {

using Microsoft::WRL::ComPtr;

struct StandinScript {
  std::wstring name = L"Stand-in encoder";
  protocol::VideoCodec codec = protocol::VideoCodec::H264;
  bool async = true;
  bool d3d11_aware = false;
  bool provides_samples = false;
  bool codec_api = true;
  HRESULT set_output_type = S_OK;  // what SetOutputType answers at opening
  std::vector<std::vector<std::uint8_t>> units;
  unsigned latency = 0;            // pictures held before the oldest one's output
  unsigned stream_changes = 0;     // MF_E_TRANSFORM_STREAM_CHANGE answers before the first output
  bool auto_events = true;         // asynchronous only
  unsigned start_need_inputs = 1;  // NeedInput events at the start of the stream (auto_events)
};

// What the stand-in saw. Shared between the test and every transform made
// from one registration.
struct StandinLog {
  struct Input {
    LONGLONG time = 0, duration = 0;
    bool forced_key = false;   // CODECAPI_AVEncVideoForceKeyFrame was set before it
    bool dxgi_buffer = false;  // the sample carries a Direct3D surface buffer
    DWORD length = 0;          // bytes of a system-memory buffer
  };
  std::vector<Input> inputs;
  std::vector<std::string> messages;          // ProcessMessage and type calls, in order
  std::map<std::string, std::uint64_t> codec;  // CODECAPI name -> last value (booleans 1/0)
  std::vector<ComPtr<IMFMediaType>> output_types, input_types;
  unsigned max_held = 0;
  bool manager_attached = false;
  int transforms_alive = 0;
  int transforms_made = 0;
};

inline std::string codec_api_name(const GUID& g) {
  if (g == CODECAPI_AVEncCommonRateControlMode) return "RateControlMode";
  if (g == CODECAPI_AVEncCommonMeanBitRate) return "MeanBitRate";
  if (g == CODECAPI_AVEncCommonMaxBitRate) return "MaxBitRate";
  if (g == CODECAPI_AVEncMPVDefaultBPictureCount) return "DefaultBPictureCount";
  if (g == CODECAPI_AVLowLatencyMode) return "LowLatencyMode";
  if (g == CODECAPI_AVEncMPVGOPSize) return "GOPSize";
  if (g == CODECAPI_AVEncVideoForceKeyFrame) return "ForceKeyFrame";
  return "other";
}

class StandinTransform final : public IMFTransform, public IMFMediaEventGenerator, public ICodecAPI {
 public:
  StandinTransform(std::shared_ptr<const StandinScript> script, std::shared_ptr<StandinLog> log)
      : script_(std::move(script)), log_(std::move(log)) {
    ::MFCreateAttributes(&attributes_, 4);
    if (script_->async) attributes_->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    if (script_->d3d11_aware) attributes_->SetUINT32(MF_SA_D3D11_AWARE, 1);
    ::MFCreateEventQueue(&queue_);
    ++log_->transforms_alive;
    ++log_->transforms_made;
  }
  ~StandinTransform() {
    if (queue_) queue_->Shutdown();
    --log_->transforms_alive;
  }

  // Posts an event as the transform would (tests choreographing the
  // asynchronous protocol themselves).
  void post(MediaEventType type, HRESULT status = S_OK) {
    queue_->QueueEventParamVar(type, GUID_NULL, status, nullptr);
  }
  // Manual mode: `n` more held pictures are encoded and may be taken.
  void finish(unsigned n) { finished_ += n; }

  // ---- IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMFTransform) {
      *out = static_cast<IMFTransform*>(this);
    } else if (iid == IID_IMFMediaEventGenerator && script_->async) {
      *out = static_cast<IMFMediaEventGenerator*>(this);
    } else if (iid == IID_ICodecAPI && script_->codec_api) {
      *out = static_cast<ICodecAPI*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  // ---- IMFTransform
  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* a, DWORD* b, DWORD* c, DWORD* d) override {
    *a = *b = *c = *d = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* in, DWORD* out) override {
    *in = *out = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO* info) override {
    *info = {};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
    *info = {};
    info->dwFlags = script_->provides_samples ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
    info->cbSize = 4096;  // the encoder allocates at least 512 KiB anyway
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override {
    *out = attributes_.Get();
    (*out)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD index, IMFMediaType** out) override {
    if (index > 0 || log_->output_types.empty()) return MF_E_NO_MORE_TYPES;
    // The negotiated type as the transform would offer it after a change:
    // same subtype and size, without the caller's rate and colour.
    ComPtr<IMFMediaType> type;
    ::MFCreateMediaType(&type);
    GUID subtype{};
    UINT64 size = 0;
    log_->output_types.back()->GetGUID(MF_MT_SUBTYPE, &subtype);
    log_->output_types.back()->GetUINT64(MF_MT_FRAME_SIZE, &size);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, size);
    *out = type.Detach();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType* type, DWORD) override {
    log_->messages.push_back("SetInputType");
    log_->input_types.push_back(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
    log_->messages.push_back("SetOutputType");
    if (FAILED(script_->set_output_type)) return script_->set_output_type;
    log_->output_types.push_back(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD* flags) override {
    *flags = MFT_INPUT_STATUS_ACCEPT_DATA;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override {
    switch (message) {
      case MFT_MESSAGE_SET_D3D_MANAGER:
        log_->messages.push_back(param ? "SET_D3D_MANAGER" : "SET_D3D_MANAGER(null)");
        log_->manager_attached = param != 0;
        return script_->d3d11_aware ? S_OK : E_NOTIMPL;
      case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: log_->messages.push_back("BEGIN_STREAMING"); break;
      case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        log_->messages.push_back("START_OF_STREAM");
        if (script_->async && script_->auto_events)
          for (unsigned i = 0; i < script_->start_need_inputs; ++i) post(METransformNeedInput);
        break;
      case MFT_MESSAGE_NOTIFY_END_OF_STREAM: log_->messages.push_back("END_OF_STREAM"); break;
      case MFT_MESSAGE_COMMAND_FLUSH: log_->messages.push_back("FLUSH"); break;
      default: log_->messages.push_back("message " + std::to_string(message)); break;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample* sample, DWORD) override {
    StandinLog::Input in;
    sample->GetSampleTime(&in.time);
    sample->GetSampleDuration(&in.duration);
    in.forced_key = std::exchange(force_key_, false);
    ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer))) {
      ComPtr<IMFDXGIBuffer> dxgi;
      in.dxgi_buffer = SUCCEEDED(buffer.As(&dxgi));
      buffer->GetCurrentLength(&in.length);
    }
    log_->inputs.push_back(in);
    held_.push_back(sample);  // a real encoder reads the picture later
    log_->max_held = std::max<unsigned>(log_->max_held, static_cast<unsigned>(held_.size()));
    if (script_->async && script_->auto_events) post(output_ready() ? METransformHaveOutput : METransformNeedInput);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* out, DWORD* status) override {
    *status = 0;
    if (count != 1) return E_INVALIDARG;
    if (!output_ready()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (stream_changes_done_ < script_->stream_changes) {
      ++stream_changes_done_;
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    const auto& unit = script_->units[produced_ % script_->units.size()];
    ComPtr<IMFSample> sample;
    if (script_->provides_samples) {
      if (out->pSample) return E_INVALIDARG;
      ::MFCreateSample(&sample);
      ComPtr<IMFMediaBuffer> buffer;
      ::MFCreateMemoryBuffer(static_cast<DWORD>(unit.size()), &buffer);
      sample->AddBuffer(buffer.Get());
    } else {
      if (!out->pSample) return E_INVALIDARG;
      sample = out->pSample;
    }
    ComPtr<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(0, &buffer);
    BYTE* data = nullptr;
    DWORD max = 0;
    buffer->Lock(&data, &max, nullptr);
    if (max < unit.size()) {
      buffer->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    std::memcpy(data, unit.data(), unit.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(unit.size()));
    LONGLONG time = 0;
    held_.front()->GetSampleTime(&time);
    sample->SetSampleTime(time);
    if (script_->provides_samples) out->pSample = sample.Detach();
    held_.pop_front();
    ++produced_;
    if (finished_ > 0) --finished_;
    if (script_->async && script_->auto_events) post(METransformNeedInput);
    return S_OK;
  }

  // ---- IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
    return queue_->GetEvent(flags, event);
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* cb, IUnknown* state) override {
    return queue_->BeginGetEvent(cb, state);
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
    return queue_->EndGetEvent(result, event);
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID ext, HRESULT status,
                                       const PROPVARIANT* value) override {
    return queue_->QueueEventParamVar(type, ext, status, value);
  }

  // ---- ICodecAPI
  HRESULT WINAPI IsSupported(const GUID*) override { return S_OK; }
  HRESULT WINAPI IsModifiable(const GUID*) override { return S_OK; }
  HRESULT WINAPI GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT WINAPI GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
  HRESULT WINAPI GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT WINAPI GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT WINAPI SetValue(const GUID* api, VARIANT* value) override {
    const std::string name = codec_api_name(*api);
    log_->codec[name] = value->vt == VT_BOOL ? (value->boolVal == VARIANT_TRUE ? 1 : 0) : value->ulVal;
    if (*api == CODECAPI_AVEncVideoForceKeyFrame) force_key_ = value->ulVal != 0;
    return S_OK;
  }
  HRESULT WINAPI RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
  HRESULT WINAPI UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
  HRESULT WINAPI SetAllDefaults() override { return E_NOTIMPL; }
  HRESULT WINAPI SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override { return E_NOTIMPL; }
  HRESULT WINAPI SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
  HRESULT WINAPI GetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT WINAPI SetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT WINAPI SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

 private:
  bool output_ready() const {
    if (script_->async && !script_->auto_events) return finished_ > 0 && !held_.empty();
    return held_.size() > script_->latency;
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<const StandinScript> script_;
  std::shared_ptr<StandinLog> log_;
  ComPtr<IMFAttributes> attributes_;
  ComPtr<IMFMediaEventQueue> queue_;
  std::deque<ComPtr<IMFSample>> held_;
  std::size_t produced_ = 0;
  unsigned stream_changes_done_ = 0;
  unsigned finished_ = 0;
  bool force_key_ = false;
};

// Registers a stand-in for this process while alive; every transform that
// Media Foundation activates from it plays the same script and writes the
// same log. `last()` is the transform made most recently.
class StandinRegistration final : public IClassFactory {
 public:
  explicit StandinRegistration(StandinScript script)
      : script_(std::make_shared<const StandinScript>(std::move(script))), log_(std::make_shared<StandinLog>()) {
    const MFT_REGISTER_TYPE_INFO in{MFMediaType_Video, MFVideoFormat_NV12};
    const MFT_REGISTER_TYPE_INFO out{MFMediaType_Video, script_->codec == protocol::VideoCodec::H264
                                                            ? MFVideoFormat_H264
                                                            : MFVideoFormat_HEVC};
    const UINT32 flags = MFT_ENUM_FLAG_HARDWARE | (script_->async ? MFT_ENUM_FLAG_ASYNCMFT : MFT_ENUM_FLAG_SYNCMFT);
    registered_ = ::MFTRegisterLocal(this, MFT_CATEGORY_VIDEO_ENCODER, script_->name.c_str(), flags, 1, &in, 1, &out);
  }
  ~StandinRegistration() { unregister(); }
  // Wine 8 compares every registration in front of this one with a null
  // CLSID and faults, so a test with several stand-ins removes them in the
  // order it made them.
  void unregister() {
    if (SUCCEEDED(registered_)) ::MFTUnregisterLocal(this);
    registered_ = E_FAIL;
  }
  StandinRegistration(const StandinRegistration&) = delete;
  StandinRegistration& operator=(const StandinRegistration&) = delete;

  HRESULT result() const { return registered_; }
  StandinLog& log() { return *log_; }
  StandinTransform* last() const { return last_; }

  // ---- IClassFactory (lives on the test's stack; Media Foundation's
  // references do not own it)
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* t = new StandinTransform(script_, log_);
    const HRESULT hr = t->QueryInterface(iid, out);
    t->Release();
    if (SUCCEEDED(hr)) last_ = t;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<const StandinScript> script_;
  std::shared_ptr<StandinLog> log_;
  HRESULT registered_ = E_FAIL;
  StandinTransform* last_ = nullptr;
};

}  // namespace slatewing::capture::testing
