#include "driver/adapter.hpp"

#include <limits>

#include "driver/swap_chain.hpp"

namespace slatewing::idd {
namespace {

IDDCX_ENDPOINT_VERSION g_hardware_version{sizeof(IDDCX_ENDPOINT_VERSION), 1, 0, 0, 0};
IDDCX_ENDPOINT_VERSION g_firmware_version{sizeof(IDDCX_ENDPOINT_VERSION), 1, 0, 0, 0};
constexpr wchar_t kEndpointName[] = L"Slatewing Orlen Virtual Display";
constexpr wchar_t kManufacturer[] = L"Vantor Studio LLC";

bool gone_monitor_status(NTSTATUS s) {
  return s == STATUS_INVALID_PARAMETER || s == STATUS_NO_SUCH_DEVICE || s == STATUS_INVALID_DEVICE_STATE ||
         s == STATUS_DEVICE_REMOVED;
}

void set_current(IddDevice& d, const ModeEntry& m) {
  d.current_width = m.width;
  d.current_height = m.height;
  d.current_refresh = m.refresh_hz;
}

void clear_current(IddDevice& d) { d.current_width = d.current_height = d.current_refresh = 0; }

IddDevice* device_of_monitor(IDDCX_MONITOR monitor, std::shared_ptr<MonitorContext>& ctx) {
  ctx = find_monitor_context(monitor);
  return ctx ? ctx->device : nullptr;
}

// A copy of the modes of the monitor's device, taken under its lock.
std::optional<std::vector<ModeEntry>> monitor_modes(IDDCX_MONITOR monitor) {
  std::shared_ptr<MonitorContext> ctx;
  IddDevice* d = device_of_monitor(monitor, ctx);
  if (!d) return std::nullopt;
  std::lock_guard g(d->state_lock);
  return d->modes;
}

// Fills a caller's mode buffer, one cleared and sized entry per mode; no
// buffer (or an empty one) only asks for the count given already.
template <class Out, class Describe>
NTSTATUS fill_modes(const std::vector<ModeEntry>& modes, UINT capacity, Out* buffer, Describe describe) {
  if (capacity == 0 || !buffer) return STATUS_SUCCESS;
  if (capacity < modes.size()) return STATUS_BUFFER_TOO_SMALL;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    Out& out = buffer[i];
    out = {};
    out.Size = sizeof(out);
    describe(out, modes[i]);
  }
  return STATUS_SUCCESS;
}

}  // namespace

std::optional<std::size_t> preferred_index(const std::vector<ModeEntry>& modes) noexcept {
  if (modes.empty()) return std::nullopt;
  for (std::size_t i = 0; i < modes.size(); ++i)
    if (modes[i].flags & display_pipe::kModePreferred) return i;
  return 0;
}

DISPLAYCONFIG_VIDEO_SIGNAL_INFO signal_info(const ModeEntry& m, std::uint32_t vsync_divider) noexcept {
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO s{};
  s.pixelRate = std::uint64_t{m.refresh_hz} * m.width * m.height;
  s.hSyncFreq = {m.refresh_hz * m.height, 1};
  s.vSyncFreq = {m.refresh_hz, 1};
  s.activeSize = {m.width, m.height};
  s.totalSize = {m.width, m.height};
  s.AdditionalSignalInfo.videoStandard = 255;
  s.AdditionalSignalInfo.vSyncFreqDivider = vsync_divider;
  s.scanLineOrdering = DISPLAYCONFIG_SCANLINE_ORDERING_PROGRESSIVE;
  return s;
}

std::uint32_t committed_refresh(const DISPLAYCONFIG_VIDEO_SIGNAL_INFO& info) noexcept {
  std::uint64_t divider = info.AdditionalSignalInfo.vSyncFreqDivider;
  if (divider == 0) divider = 1;
  std::uint64_t divisor = std::uint64_t{info.vSyncFreq.Denominator} * divider;
  if (divisor == 0) return 60;
  std::uint64_t hz = (std::uint64_t{info.vSyncFreq.Numerator} + divisor / 2) / divisor;
  if (hz == 0 || hz > std::numeric_limits<std::uint32_t>::max()) return 60;
  return static_cast<std::uint32_t>(hz);
}

IDDCX_ADAPTER_CAPS adapter_caps() noexcept {
  IDDCX_ADAPTER_CAPS caps{};
  caps.Size = sizeof(caps);
  caps.Flags = IDDCX_ADAPTER_FLAGS_NONE;
  caps.MaxDisplayPipelineRate = 0;
  caps.MaxMonitorsSupported = 1;
  caps.StaticDesktopReencodeFrameCount = 0;
  auto& diag = caps.EndPointDiagnostics;
  diag.Size = sizeof(diag);
  diag.TransmissionType = IDDCX_TRANSMISSION_TYPE_OTHER;
  diag.pEndPointFriendlyName = kEndpointName;
  diag.pEndPointModelName = kEndpointName;
  diag.pEndPointManufacturerName = kManufacturer;
  diag.pHardwareVersion = &g_hardware_version;
  diag.pFirmwareVersion = &g_firmware_version;
  diag.GammaSupport = IDDCX_FEATURE_IMPLEMENTATION_NONE;
  return caps;
}

NTSTATUS adapter_init(IddDevice& d) {
  bool has_adapter;
  {
    std::lock_guard g(d.state_lock);
    has_adapter = d.adapter != nullptr;
    if (!has_adapter) d.adapter_init_failed = false;
  }
  if (has_adapter) {
    // Later D0 entries only make sure the server runs.
    start_pipe_server(d);
    return STATUS_SUCCESS;
  }
  IDDCX_ADAPTER_CAPS caps = adapter_caps();
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, AdapterContextWrapper);
  attributes.EvtCleanupCallback = adapter_cleanup;

  add_pending_adapter(&d);
  IDARG_IN_ADAPTER_INIT in{d.device, &caps, &attributes};
  IDARG_OUT_ADAPTER_INIT out{};
  NTSTATUS status = IddCxAdapterInitAsync(&in, &out);
  if (!NT_SUCCESS(status)) {
    register_adapter(nullptr, &d);
    return status;
  }
  register_adapter(out.AdapterObject, &d);
  {
    std::lock_guard g(d.state_lock);
    if (!d.adapter_init_failed) d.adapter = out.AdapterObject;
  }
  start_pipe_server(d);
  return STATUS_SUCCESS;
}

NTSTATUS adapter_init_finished(IDDCX_ADAPTER Adapter, const IDARG_IN_ADAPTER_INIT_FINISHED* pInArgs) {
  return guarded([&]() -> NTSTATUS {
    IddDevice* d = find_device_for_adapter(Adapter);
    if (!d || !pInArgs) return STATUS_SUCCESS;
    bool ok = NT_SUCCESS(pInArgs->AdapterInitStatus);
    if (ok && IDD_IS_FUNCTION_AVAILABLE(IddCxAdapterSetRenderAdapter)) {
      if (auto luid = pick_render_adapter()) {
        IDARG_IN_ADAPTERSETRENDERADAPTER args{*luid};
        IddCxAdapterSetRenderAdapter(Adapter, &args);
      }
    }
    {
      std::lock_guard g(d->state_lock);
      d->adapter = ok ? Adapter : nullptr;
      d->adapter_ready = ok;
      d->adapter_init_failed = !ok;
    }
    if (ok) {
      if (d->adapter_ready_event) d->adapter_ready_event->set();
      start_pipe_server(*d);
    }
    return STATUS_SUCCESS;
  });
}

NTSTATUS commit_modes(IDDCX_ADAPTER Adapter, const IDARG_IN_COMMITMODES* pInArgs) {
  return guarded([&]() -> NTSTATUS {
    IddDevice* d = find_device_for_adapter(Adapter);
    if (!d) return STATUS_SUCCESS;
    std::lock_guard g(d->state_lock);
    if (pInArgs && pInArgs->PathCount > 0 && pInArgs->pPaths &&
        (pInArgs->pPaths[0].Flags & IDDCX_PATH_FLAGS_ACTIVE)) {
      const auto& s = pInArgs->pPaths[0].TargetVideoSignalInfo;
      d->current_width = s.activeSize.cx;
      d->current_height = s.activeSize.cy;
      d->current_refresh = committed_refresh(s);
    } else {
      clear_current(*d);
    }
    return STATUS_SUCCESS;
  });
}

NTSTATUS connect_monitor(IddDevice& d, std::uint64_t connection_id, const ConnectRequest& request,
                         ConnectResult& result) {
  if (request.format != display_pipe::kPayloadFormat) return STATUS_REVISION_MISMATCH;
  if (request.reserved0 != 0 || request.mode_count == 0 || request.mode_count > display_pipe::kMaxModes)
    return STATUS_INVALID_PARAMETER;
  std::vector<ModeEntry> modes(request.modes.begin(), request.modes.begin() + request.mode_count);
  for (const auto& m : modes)
    if (!mode_in_limits(m)) return STATUS_INVALID_PARAMETER;
  const ModeEntry preferred = modes[*preferred_index(modes)];

  bool ready;
  {
    std::lock_guard g(d.state_lock);
    ready = d.adapter_ready && d.adapter;
  }
  if (!ready && d.adapter_ready_event) {
    HANDLE waits[2] = {d.adapter_ready_event->native(), d.pipe_stop_event ? d.pipe_stop_event->native() : nullptr};
    os::wait_any(waits, waits[1] ? 2 : 1, kConnectAdapterWaitMs);
  }

  std::lock_guard command(d.command_lock);
  IDDCX_ADAPTER adapter;
  bool connected;
  {
    std::lock_guard g(d.state_lock);
    if (!d.adapter_ready || !d.adapter) return STATUS_DEVICE_NOT_READY;
    adapter = d.adapter;
    connected = d.monitor_connected;
  }
  if (connected) {
    // A monitor that could not be departed stays recorded: replacing it
    // would leave it on the desktop with nobody able to remove it.
    NTSTATUS departed = disconnect_monitor(d);
    if (!NT_SUCCESS(departed)) return departed;
  }
  {
    std::lock_guard g(d.state_lock);
    d.modes = std::move(modes);
    set_current(d, preferred);
  }

  IDDCX_MONITOR_INFO info{};
  info.Size = sizeof(info);
  info.MonitorType = DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI;
  info.ConnectorIndex = 0;
  info.MonitorDescription.Size = sizeof(info.MonitorDescription);
  info.MonitorDescription.Type = IDDCX_MONITOR_DESCRIPTION_TYPE_EDID;
  info.MonitorDescription.DataSize = 0;
  info.MonitorDescription.pData = nullptr;
  info.MonitorContainerId = kMonitorContainerId;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, MonitorContextWrapper);
  attributes.EvtCleanupCallback = monitor_cleanup;
  IDARG_IN_MONITORCREATE in{&attributes, &info};
  IDARG_OUT_MONITORCREATE out{};
  NTSTATUS status = IddCxMonitorCreate(adapter, &in, &out);
  if (!NT_SUCCESS(status)) return status;
  IDDCX_MONITOR monitor = out.MonitorObject;

  try {
    auto ctx = std::make_shared<MonitorContext>(&d);
    if (auto* wrapper = monitor_context(monitor)) wrapper->context = ctx.get();
    put_monitor_context(monitor, std::move(ctx));
  } catch (const std::bad_alloc&) {
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(monitor));
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  IDARG_OUT_MONITORARRIVAL arrival{};
  status = IddCxMonitorArrival(monitor, &arrival);
  if (!NT_SUCCESS(status)) {
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(monitor));
    return status;
  }

  std::lock_guard g(d.state_lock);
  d.monitor = monitor;
  d.owner = connection_id;
  d.monitor_connected = true;
  if (d.current_width == 0 || d.current_height == 0) set_current(d, preferred);
  result = ConnectResult{1, 0, d.current_width, d.current_height};
  return STATUS_SUCCESS;
}

NTSTATUS disconnect_monitor(IddDevice& d) {
  IDDCX_MONITOR monitor;
  {
    std::lock_guard g(d.state_lock);
    monitor = d.monitor;
    if (!monitor) {
      d.owner = 0;
      d.monitor_connected = false;
      clear_current(d);
      return STATUS_SUCCESS;
    }
  }
  if (auto ctx = find_monitor_context(monitor)) stop_monitor(*ctx);
  NTSTATUS status = IddCxMonitorDeparture(monitor);
  if (!NT_SUCCESS(status) && !gone_monitor_status(status)) return status;
  std::lock_guard g(d.state_lock);
  if (d.monitor == monitor) d.monitor = nullptr;
  d.owner = 0;
  d.monitor_connected = false;
  clear_current(d);
  return STATUS_SUCCESS;
}

NTSTATUS parse_monitor_description(const IDARG_IN_PARSEMONITORDESCRIPTION*, IDARG_OUT_PARSEMONITORDESCRIPTION* pOutArgs) {
  return guarded([&]() -> NTSTATUS {
    if (pOutArgs) {
      pOutArgs->MonitorModeBufferOutputCount = 0;
      pOutArgs->PreferredMonitorModeIdx = NO_PREFERRED_MODE;
    }
    return STATUS_SUCCESS;
  });
}

NTSTATUS get_default_description_modes(IDDCX_MONITOR Monitor, const IDARG_IN_GETDEFAULTDESCRIPTIONMODES* pInArgs,
                                       IDARG_OUT_GETDEFAULTDESCRIPTIONMODES* pOutArgs) {
  return guarded([&]() -> NTSTATUS {
    auto modes = monitor_modes(Monitor);
    if (!modes) return STATUS_INVALID_DEVICE_STATE;
    auto preferred = preferred_index(*modes);
    if (pOutArgs) {
      pOutArgs->DefaultMonitorModeBufferOutputCount = static_cast<UINT>(modes->size());
      pOutArgs->PreferredMonitorModeIdx = preferred ? static_cast<UINT>(*preferred) : NO_PREFERRED_MODE;
    }
    if (!pInArgs) return STATUS_SUCCESS;
    return fill_modes(*modes, pInArgs->DefaultMonitorModeBufferInputCount, pInArgs->pDefaultMonitorModes,
                      [](IDDCX_MONITOR_MODE& out, const ModeEntry& m) {
                        out.Origin = IDDCX_MONITOR_MODE_ORIGIN_DRIVER;
                        out.MonitorVideoSignalInfo = signal_info(m, 0);
                      });
  });
}

NTSTATUS query_target_modes(IDDCX_MONITOR Monitor, const IDARG_IN_QUERYTARGETMODES* pInArgs,
                            IDARG_OUT_QUERYTARGETMODES* pOutArgs) {
  return guarded([&]() -> NTSTATUS {
    auto modes = monitor_modes(Monitor);
    if (!modes) return STATUS_INVALID_DEVICE_STATE;
    if (pOutArgs) pOutArgs->TargetModeBufferOutputCount = static_cast<UINT>(modes->size());
    if (!pInArgs) return STATUS_SUCCESS;
    return fill_modes(*modes, pInArgs->TargetModeBufferInputCount, pInArgs->pTargetModes,
                      [](IDDCX_TARGET_MODE& out, const ModeEntry& m) {
                        out.TargetVideoSignalInfo.targetVideoSignalInfo = signal_info(m, 1);
                        out.RequiredBandwidth = 0;
                      });
  });
}

}  // namespace slatewing::idd
