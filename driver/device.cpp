#include "driver/device.hpp"

#include <algorithm>
#include <unordered_map>

#include "driver/adapter.hpp"
#include "driver/pipe_server.hpp"
#include "driver/swap_chain.hpp"

namespace slatewing::idd {
namespace {

// Process-wide: the host process may hold more than one device.
struct Registries {
  std::mutex lock;  // devices, pending, adapters
  std::vector<IddDevice*> devices;
  std::vector<IddDevice*> pending;
  std::unordered_map<IDDCX_ADAPTER, IddDevice*> adapters;

  std::mutex monitor_lock;
  std::unordered_map<IDDCX_MONITOR, std::shared_ptr<MonitorContext>> monitors;
};

Registries& registries() {
  static Registries r;
  return r;
}

template <class V>
void erase_value(V& v, IddDevice* d) {
  v.erase(std::remove(v.begin(), v.end(), d), v.end());
}

IddDevice* device_of(WDFDEVICE device) {
  auto* ctx = adapter_context(device);
  return ctx ? ctx->device : nullptr;
}

}  // namespace

IddDevice::IddDevice(WDFDEVICE d) : device(d), modes{kDefaultMode} {
  adapter_ready_event = os::Event::create();
  pipe_stop_event = os::Event::create();
  auto& r = registries();
  std::lock_guard g(r.lock);
  if (std::find(r.devices.begin(), r.devices.end(), this) == r.devices.end()) r.devices.push_back(this);
}

IddDevice::~IddDevice() = default;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  return guarded([&] {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, driver_device_add);
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    return WdfDriverCreate(DriverObject, RegistryPath, &attributes, &config, nullptr);
  });
}

NTSTATUS driver_device_add(WDFDRIVER, PWDFDEVICE_INIT DeviceInit) {
  return guarded([&]() -> NTSTATUS {
    WDF_PNPPOWER_EVENT_CALLBACKS power;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&power);
    power.EvtDeviceD0Entry = device_d0_entry;
    WdfDeviceInitSetPnpPowerEventCallbacks(DeviceInit, &power);

    IDD_CX_CLIENT_CONFIG config;
    IDD_CX_CLIENT_CONFIG_INIT(&config);
    config.EvtIddCxDeviceIoControl = device_io_control;
    config.EvtIddCxParseMonitorDescription = parse_monitor_description;
    config.EvtIddCxAdapterInitFinished = adapter_init_finished;
    config.EvtIddCxAdapterCommitModes = commit_modes;
    config.EvtIddCxMonitorGetDefaultDescriptionModes = get_default_description_modes;
    config.EvtIddCxMonitorQueryTargetModes = query_target_modes;
    config.EvtIddCxMonitorAssignSwapChain = assign_swap_chain;
    config.EvtIddCxMonitorUnassignSwapChain = unassign_swap_chain;
    NTSTATUS status = IddCxDeviceInitConfig(DeviceInit, &config);
    if (!NT_SUCCESS(status)) return status;

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, AdapterContextWrapper);
    attributes.EvtCleanupCallback = device_cleanup;
    WDFDEVICE device = nullptr;
    status = WdfDeviceCreate(&DeviceInit, &attributes, &device);
    if (!NT_SUCCESS(status)) return status;

    auto* record = new (std::nothrow) IddDevice(device);
    if (!record) return STATUS_INSUFFICIENT_RESOURCES;
    adapter_context(device)->device = record;
    return IddCxDeviceInitialize(device);
  });
}

NTSTATUS device_d0_entry(WDFDEVICE Device, WDF_POWER_DEVICE_STATE) {
  return guarded([&]() -> NTSTATUS {
    IddDevice* d = device_of(Device);
    if (!d) return STATUS_INVALID_DEVICE_STATE;
    return adapter_init(*d);
  });
}

IddDevice* find_device_for_adapter(IDDCX_ADAPTER Adapter) {
  if (!Adapter) return nullptr;
  auto& r = registries();
  std::lock_guard g(r.lock);
  if (auto it = r.adapters.find(Adapter); it != r.adapters.end()) return it->second;
  auto* ctx = adapter_context(Adapter);
  if (ctx && ctx->device) {
    r.adapters[Adapter] = ctx->device;
    return ctx->device;
  }
  IddDevice* d = nullptr;
  if (!r.pending.empty())
    d = r.pending.front();
  else if (r.devices.size() == 1)
    d = r.devices.front();
  if (!d) return nullptr;
  r.adapters[Adapter] = d;
  if (ctx) ctx->device = d;
  return d;
}

void register_adapter(IDDCX_ADAPTER Adapter, IddDevice* device) {
  auto& r = registries();
  std::lock_guard g(r.lock);
  if (Adapter && device) {
    r.adapters[Adapter] = device;
    if (auto* ctx = adapter_context(Adapter)) ctx->device = device;
  }
  erase_value(r.pending, device);
}

void add_pending_adapter(IddDevice* device) {
  auto& r = registries();
  std::lock_guard g(r.lock);
  if (std::find(r.pending.begin(), r.pending.end(), device) == r.pending.end()) r.pending.push_back(device);
}

void unregister_device(IddDevice* device) {
  auto& r = registries();
  std::lock_guard g(r.lock);
  erase_value(r.devices, device);
  erase_value(r.pending, device);
  std::erase_if(r.adapters, [&](const auto& e) { return e.second == device; });
}

std::size_t live_device_count() {
  auto& r = registries();
  std::lock_guard g(r.lock);
  return r.devices.size();
}

std::shared_ptr<MonitorContext> find_monitor_context(IDDCX_MONITOR monitor) {
  auto& r = registries();
  std::lock_guard g(r.monitor_lock);
  auto it = r.monitors.find(monitor);
  return it == r.monitors.end() ? nullptr : it->second;
}

void put_monitor_context(IDDCX_MONITOR monitor, std::shared_ptr<MonitorContext> context) {
  auto& r = registries();
  std::lock_guard g(r.monitor_lock);
  r.monitors[monitor] = std::move(context);
}

void adapter_cleanup(WDFOBJECT Object) {
  guarded_void([&] {
    auto adapter = reinterpret_cast<IDDCX_ADAPTER>(Object);
    {
      auto& r = registries();
      std::lock_guard g(r.lock);
      r.adapters.erase(adapter);
    }
    if (auto* ctx = adapter_context(Object)) ctx->device = nullptr;
  });
}

void monitor_cleanup(WDFOBJECT Object) {
  guarded_void([&] {
    if (auto* ctx = monitor_context(Object)) ctx->context = nullptr;
    std::shared_ptr<MonitorContext> dropped;
    {
      auto& r = registries();
      std::lock_guard g(r.monitor_lock);
      auto it = r.monitors.find(reinterpret_cast<IDDCX_MONITOR>(Object));
      if (it != r.monitors.end()) {
        dropped = std::move(it->second);
        r.monitors.erase(it);
      }
    }
    // The context may stop a worker thread: do that outside the map's lock.
    dropped.reset();
  });
}

void device_io_control(WDFDEVICE, WDFREQUEST Request, size_t, size_t, ULONG) {
  guarded_void([&] { WdfRequestComplete(Request, STATUS_INVALID_DEVICE_REQUEST); });
}

void start_pipe_server(IddDevice& d) {
  std::lock_guard g(d.thread_lock);
  if (d.pipe_thread) {
    if (d.pipe_thread->running()) return;
    d.pipe_thread.reset();
  }
  if (!d.pipe_stop_event) return;
  d.pipe_stop_event->reset();
  IddDevice* dp = &d;
  d.pipe_thread = os::Thread::start([dp] { return pipe_server_main(*dp); });
}

void device_cleanup(WDFOBJECT Object) {
  guarded_void([&] {
    auto* ctx = adapter_context(Object);
    if (!ctx || !ctx->device) return;
    IddDevice* d = ctx->device;

    std::unique_ptr<os::Thread> thread;
    {
      std::lock_guard g(d->thread_lock);
      if (d->pipe_stop_event) d->pipe_stop_event->set();
      thread = std::move(d->pipe_thread);
    }
    if (thread) thread->join();
    thread.reset();

    unregister_device(d);
    {
      std::lock_guard g(d->command_lock);
      disconnect_monitor(*d);
    }
    delete d;
    ctx->device = nullptr;
  });
}

}  // namespace slatewing::idd
