#pragma once
// Driver entry, the per-device record and the process-wide registries that
// map framework handles to it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "driver/framework/os_sync.hpp"
#include "driver/framework/wdf_iddcx.hpp"

namespace SlatewingIdd {

// Same layout in memory and on the pipe. Bit 0 of flags marks the preferred mode.
struct ModeEntry {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t refresh;
  std::uint32_t flags;
  friend bool operator==(const ModeEntry&, const ModeEntry&) = default;
};
static_assert(sizeof(ModeEntry) == 16);

inline constexpr ModeEntry kDefaultMode{2388, 1668, 60, 1};

struct MonitorContext;

// One per framework device. Lock order: commandLock before stateLock;
// threadLock is never held with the others; nothing waits under stateLock.
struct IddDevice {
  explicit IddDevice(WDFDEVICE device);
  ~IddDevice();
  IddDevice(const IddDevice&) = delete;
  IddDevice& operator=(const IddDevice&) = delete;

  const WDFDEVICE device;
  IDDCX_ADAPTER adapter = nullptr;  // stateLock
  IDDCX_MONITOR monitor = nullptr;  // stateLock
  std::uint64_t owner = 0;          // stateLock
  std::unique_ptr<os::Event> adapterReadyEvent;
  std::unique_ptr<os::Event> pipeStopEvent;
  std::unique_ptr<os::Thread> pipeThread;  // threadLock
  std::mutex threadLock;
  std::mutex commandLock;
  std::mutex stateLock;
  bool adapterReady = false;       // stateLock
  bool adapterInitFailed = false;  // stateLock
  bool monitorConnected = false;   // stateLock
  std::uint32_t currentWidth = 0, currentHeight = 0, currentRefresh = 0;  // stateLock
  std::vector<ModeEntry> modes;                                          // stateLock
};

struct AdapterContextWrapper {
  IddDevice* device;
};
struct MonitorContextWrapper {
  MonitorContext* context;
};

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(AdapterContextWrapper, adapter_context)
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(MonitorContextWrapper, monitor_context)

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

NTSTATUS driver_device_add(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit);
NTSTATUS device_d0_entry(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState);
void device_cleanup(WDFOBJECT Object);
void adapter_cleanup(WDFOBJECT Object);
void monitor_cleanup(WDFOBJECT Object);
void device_io_control(WDFDEVICE Device, WDFREQUEST Request, size_t OutputBufferLength, size_t InputBufferLength,
                       ULONG IoControlCode);

IddDevice* find_device_for_adapter(IDDCX_ADAPTER Adapter);
void register_adapter(IDDCX_ADAPTER Adapter, IddDevice* device);
void unregister_device(IddDevice* device);
void add_pending_adapter(IddDevice* device);
void start_pipe_server(IddDevice& device);

// Monitor map: handle -> shared ownership of its context.
std::shared_ptr<MonitorContext> find_monitor_context(IDDCX_MONITOR monitor);
void put_monitor_context(IDDCX_MONITOR monitor, std::shared_ptr<MonitorContext> context);

// Live devices (the device list), for inspection.
std::size_t live_device_count();

// Every framework and IddCx callback runs its body through this: nothing
// escapes into the framework.
template <class F>
NTSTATUS guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return STATUS_INSUFFICIENT_RESOURCES;
  } catch (...) {
    return STATUS_UNSUCCESSFUL;
  }
}

template <class F>
void guarded_void(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace SlatewingIdd
