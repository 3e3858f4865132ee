#pragma once
// The in-process stand-in for the framework and the operating system. It
// serves the framework and IddCx functions of wdf_iddcx.hpp, calls the
// driver's callbacks the way Windows would (device add, D0 entry, adapter
// initialisation finished, mode queries and commits on arrival, swap-chain
// assignment, clean-up on removal), records every call and can fail any of
// them. One Os object plays the system at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/framework/wdf_iddcx.hpp"

namespace idd_layer {

enum class Call {
  DriverCreate,
  DeviceInitConfig,
  DeviceCreate,
  DeviceInitialize,
  AdapterInitAsync,
  AdapterSetRenderAdapter,
  MonitorCreate,
  MonitorArrival,
  MonitorDeparture,
  ObjectDelete,
  ObjectReference,
  ObjectDereference,
  RequestComplete,
  SwapChainSetDevice,
  SwapChainReleaseAndAcquireBuffer,
  SwapChainFinishedProcessingFrame,
  // callbacks of the driver, as the system invokes them
  CleanupCallback,
};

struct Record {
  Call call;
  void* handle;
  std::int32_t result;
};

// What the system learnt from the driver's mode callbacks when the monitor arrived.
struct ArrivalView {
  NTSTATUS default_status = 0;
  std::vector<IDDCX_MONITOR_MODE> default_modes;
  UINT preferred_index = NO_PREFERRED_MODE;
  NTSTATUS target_status = 0;
  std::vector<IDDCX_TARGET_MODE> target_modes;
};

struct AdapterView {
  IDDCX_ADAPTER_CAPS caps{};
  std::wstring friendly_name, model_name, manufacturer;
  IDDCX_ENDPOINT_VERSION hardware{}, firmware{};
};

struct SwapChainView {
  bool deleted = false;
  int references = 0;
  int set_device = 0;
  int acquired = 0;
  int finished = 0;
};

class Os {
 public:
  Os();
  ~Os();  // removes devices still present
  Os(const Os&) = delete;
  Os& operator=(const Os&) = delete;
  static Os* current();

  // ---- driver and devices
  NTSTATUS load_driver();  // through FxDriverEntryUm
  NTSTATUS add_device(WDFDEVICE* out = nullptr);
  // EvtDeviceD0Entry; with AfterReturn also finishes a pending adapter initialisation.
  NTSTATUS power_up(WDFDEVICE device);
  enum class CleanupOrder { DeviceFirst, ChildrenFirst };
  void remove_device(WDFDEVICE device, CleanupOrder order = CleanupOrder::DeviceFirst);
  NTSTATUS io_control(WDFDEVICE device, ULONG code);  // the status the request was completed with
  const IDD_CX_CLIENT_CONFIG* client_config(WDFDEVICE device) const;
  bool d0_callback_set(WDFDEVICE device) const;

  // ---- adapter initialisation: when IddCx reports it finished
  enum class InitFinish { BeforeReturn, AfterReturn, Manual };
  void set_init_finish(InitFinish when, NTSTATUS status = STATUS_SUCCESS);
  NTSTATUS finish_adapter_init(IDDCX_ADAPTER adapter, NTSTATUS status);
  IDDCX_ADAPTER adapter_of(WDFDEVICE device) const;
  std::vector<IDDCX_ADAPTER> adapters_of(WDFDEVICE device) const;
  AdapterView adapter_view(IDDCX_ADAPTER adapter) const;
  void set_function_available(const std::string& name, bool available);

  // ---- monitors
  // Path the system commits after a monitor arrives; none: it commits nothing.
  void set_commit_on_arrival(std::optional<DISPLAYCONFIG_VIDEO_SIGNAL_INFO> path);
  NTSTATUS commit(IDDCX_ADAPTER adapter, const std::vector<IDDCX_PATH>& paths);
  std::vector<IDDCX_MONITOR> arrived_monitors() const;  // arrived and not departed
  IDDCX_MONITOR_INFO monitor_info(IDDCX_MONITOR monitor) const;
  ArrivalView arrival_view(IDDCX_MONITOR monitor) const;
  NTSTATUS query_default_modes(IDDCX_MONITOR monitor, UINT count, IDDCX_MONITOR_MODE* modes,
                               IDARG_OUT_GETDEFAULTDESCRIPTIONMODES* out);
  NTSTATUS query_target_modes(IDDCX_MONITOR monitor, UINT count, IDDCX_TARGET_MODE* modes,
                              IDARG_OUT_QUERYTARGETMODES* out);
  NTSTATUS parse_description(IDARG_OUT_PARSEMONITORDESCRIPTION* out);

  // ---- swap chains
  // Assigns a new swap chain; `status` receives the callback's result.
  IDDCX_SWAPCHAIN assign_swap_chain(IDDCX_MONITOR monitor, LUID luid, bool with_event = true,
                                    NTSTATUS* status = nullptr);
  NTSTATUS unassign_swap_chain(IDDCX_MONITOR monitor);
  // The next ReleaseAndAcquireBuffer returns `hr` (S_OK: a frame); signals the surface event.
  void queue_acquire(IDDCX_SWAPCHAIN swap_chain, HRESULT hr);
  SwapChainView swap_chain_view(IDDCX_SWAPCHAIN swap_chain) const;
  // Polls until `done` holds or the time runs out (for work on driver threads).
  static bool eventually(const std::function<bool()>& done, int timeout_ms = 5000);

  // ---- faults and the journal
  void fail_next(Call call, std::int32_t code);
  // Runs `hook` when `call` happens (before it takes effect), on the caller's thread.
  void on_call(Call call, std::function<void(void* handle)> hook);
  std::vector<Record> journal() const;
  int count(Call call) const;

  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

}  // namespace idd_layer
