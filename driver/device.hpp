#pragma once
// Driver entry, the per-device record and the process-wide registries that
// map framework handles to it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "driver/os_sync.hpp"
#include "driver/framework/wdf_iddcx.hpp"
#include "protocol/display_pipe.hpp"

namespace slatewing::idd {

// A mode as the host sends it. Bit 0 of flags marks the preferred mode.
using ModeEntry = display_pipe::Mode;

inline constexpr ModeEntry kDefaultMode{2388, 1668, 60, 1};

struct MonitorContext;

// One per framework device. Lock order: command_lock before state_lock;
// thread_lock is never held with the others; nothing waits under state_lock.
struct IddDevice {
  explicit IddDevice(WDFDEVICE device);
  ~IddDevice();
  IddDevice(const IddDevice&) = delete;
  IddDevice& operator=(const IddDevice&) = delete;

  const WDFDEVICE device;
  IDDCX_ADAPTER adapter = nullptr;  // state_lock
  IDDCX_MONITOR monitor = nullptr;  // state_lock
  std::uint64_t owner = 0;          // state_lock
  std::unique_ptr<os::Event> adapter_ready_event;
  std::unique_ptr<os::Event> pipe_stop_event;
  std::unique_ptr<os::Thread> pipe_thread;  // thread_lock
  std::mutex thread_lock;
  std::mutex command_lock;
  std::mutex state_lock;
  bool adapter_ready = false;       // state_lock
  bool adapter_init_failed = false;  // state_lock
  bool monitor_connected = false;   // state_lock
  std::uint32_t current_width = 0, current_height = 0, current_refresh = 0;  // state_lock
  std::vector<ModeEntry> modes;                                          // state_lock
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

}  // namespace slatewing::idd
