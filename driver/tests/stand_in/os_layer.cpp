/*
 * Plays both sides of the framework for the driver under test: the C functions the driver calls,
 * and the Os methods with which a test loads it, adds, powers and removes devices, and sends
 * callbacks. Handles are the addresses of Object records held in the State of the current Os,
 * which the C functions find through g_current. Calls that go through serve run a hook, take a
 * queued fault or do their effect, and end up in the journal. Hooks and clean-up callbacks run
 * without the layer's lock, because they may call back in.
 */
#include "driver/tests/stand_in/os_layer.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "driver/os_sync.hpp"

extern "C" NTSTATUS FxDriverEntryUm(PVOID LoaderInterface, PVOID Context, PVOID DriverObject, PVOID RegistryPath);

namespace idd_layer {

enum class Kind { Driver, Device, Adapter, Monitor, SwapChain, Request };

// One record type serves all kinds of handle; the fields under a heading matter for that kind. The
// driver holds the record's address as its handle, so a record must not move, which is why State
// keeps them by unique_ptr.
struct Object {
  Kind kind;
  // A monitor's parent is its adapter and an adapter's parent is its device; device_of climbs this
  // chain to find the driver's callbacks.
  Object* parent = nullptr;
  PCWDF_OBJECT_CONTEXT_TYPE_INFO type = nullptr;
  // Stays allocated after clean-up, until the Os goes, so tests can look at the context of a
  // removed device.
  std::unique_ptr<std::uint8_t[]> context;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cleanup = nullptr;
  // Set before the clean-up callback runs, so the callback runs at most once. Lookups of children
  // skip cleaned objects.
  bool cleaned = false;
  // device
  IDD_CX_CLIENT_CONFIG config{};
  PFN_WDF_DEVICE_D0_ENTRY d0 = nullptr;
  // Makes a second remove_device do nothing and tells the destructor which devices are left.
  bool removed = false;
  // adapter
  AdapterView adapter;
  // True from the init call until the end of initialisation has been reported to the driver.
  bool init_pending = false;
  // monitor
  IDDCX_MONITOR_INFO monitor_info{};
  bool arrived = false, departed = false;
  ArrivalView arrival;
  Object* swap_chain = nullptr;
  // swap chain
  SwapChainView chain;
  // Results for the coming acquire calls, handed out in the order they were queued.
  std::deque<HRESULT> script;
  std::unique_ptr<slatewing::idd::os::Event> next_surface;
  // request
  std::optional<NTSTATUS> completion;
};

// Collects what the driver registers before its device exists. WdfDeviceCreate copies it into the
// device and leaves the new handle here for add_device.
struct WDFDEVICE_INIT_Impl {
  PFN_WDF_DEVICE_D0_ENTRY d0 = nullptr;
  IDD_CX_CLIENT_CONFIG config{};
  bool configured = false;
  Object* device = nullptr;
};

struct Os::State {
  // Recursive because driver code can be called with the lock held, as in parse_description, and
  // may enter the layer again on the same thread.
  mutable std::recursive_mutex lock;
  // Nothing is erased while the Os lives, so a handle to a cleaned object still points to a valid
  // record.
  std::vector<std::unique_ptr<Object>> objects;
  std::vector<Record> journal;
  std::map<Call, std::deque<std::int32_t>> faults;
  std::map<Call, std::function<void(void*)>> hooks;
  std::map<std::string, bool> available;
  PFN_WDF_DRIVER_DEVICE_ADD device_add = nullptr;
  InitFinish init_finish = InitFinish::AfterReturn;
  NTSTATUS init_status = STATUS_SUCCESS;
  std::optional<DISPLAYCONFIG_VIDEO_SIGNAL_INFO> commit_path;

  // The caller must hold the lock, as the object list is changed here.
  Object* make(Kind kind, Object* parent, const WDF_OBJECT_ATTRIBUTES* attributes) {
    auto o = std::make_unique<Object>();
    o->kind = kind;
    o->parent = parent;
    if (attributes) {
      o->cleanup = attributes->EvtCleanupCallback;
      o->type = attributes->ContextTypeInfo;
      if (o->type) {
        o->context = std::make_unique<std::uint8_t[]>(o->type->ContextSize);
        // Pointers in a new context read as null until the driver fills them in.
        std::memset(o->context.get(), 0, o->type->ContextSize);
      }
    }
    objects.push_back(std::move(o));
    return objects.back().get();
  }
  // Compares addresses and does not read through the handle, so an unknown pointer gives null.
  Object* find(const void* handle) const {
    for (auto& o : objects)
      if (o.get() == handle) return o.get();
    return nullptr;
  }
  void record(Call c, void* h, std::int32_t r) { journal.push_back({c, h, r}); }
  // A queued fault for this call, if any.
  std::optional<std::int32_t> fault(Call c) {
    auto it = faults.find(c);
    if (it == faults.end() || it->second.empty()) return std::nullopt;
    // Each queued code hits one call: two codes queued for the same call fail its next two runs,
    // after which it works again.
    std::int32_t v = it->second.front();
    it->second.pop_front();
    return v;
  }
};

namespace {
// The C functions are given no Os, so they reach it here. The Os created last is the current one.
Os* g_current = nullptr;
std::mutex g_current_lock;

Os::State* st() {
  // The lock covers the lookup alone, so the Os must outlive the calls made with the returned
  // state.
  std::lock_guard g(g_current_lock);
  return g_current ? &g_current->state() : nullptr;
}

// A bare cast without a check, so the handle must have come from this layer. Use State::find where
// it may be unknown.
Object* obj(const void* h) { return static_cast<Object*>(const_cast<void*>(h)); }

// Runs the hook of a call without holding the layer's lock.
void run_hook(Os::State& s, Call c, void* handle) {
  // Copied out under the lock and run after its release, so a hook may use the Os, or even replace
  // itself.
  std::function<void(void*)> hook;
  {
    std::lock_guard g(s.lock);
    auto it = s.hooks.find(c);
    if (it != s.hooks.end()) hook = it->second;
  }
  if (hook) hook(handle);
}

void run_cleanup(Os::State& s, Object* o) {
  PFN_WDF_OBJECT_CONTEXT_CLEANUP cb = nullptr;
  {
    std::lock_guard g(s.lock);
    // Clean-up can be reached twice, for example by a departure and then by the device removal.
    // The test and the mark share one lock, so a single caller gets through.
    if (o->cleaned) return;
    o->cleaned = true;
    cb = o->cleanup;
    s.record(Call::CleanupCallback, o, 0);
  }
  // The driver's clean-up calls back into the layer and may wait for a thread of its own that
  // needs the lock, so the lock must be free here.
  if (cb) cb(reinterpret_cast<WDFOBJECT>(o));
}

// Returns a snapshot, so a caller may clean objects up while it walks the result.
std::vector<Object*> children_of(Os::State& s, Object* parent, Kind kind) {
  std::lock_guard g(s.lock);
  std::vector<Object*> out;
  for (auto& o : s.objects)
    if (o->parent == parent && o->kind == kind && !o->cleaned) out.push_back(o.get());
  return out;
}

// Gives the object itself if it is a device, and null if no device is above it.
Object* device_of(Object* o) {
  while (o && o->kind != Kind::Device) o = o->parent;
  return o;
}
}  // namespace

Os::Os() : state_(std::make_unique<State>()) {
  std::lock_guard g(g_current_lock);
  g_current = this;
}

Os::~Os() {
  // Searches again after each removal, because the lock cannot be held while driver code runs.
  // remove_device marks the device first, so the loop ends.
  for (;;) {
    Object* live = nullptr;
    {
      std::lock_guard g(state_->lock);
      for (auto& o : state_->objects)
        if (o->kind == Kind::Device && !o->removed) live = o.get();
    }
    if (!live) break;
    remove_device(reinterpret_cast<WDFDEVICE>(live));
  }
  // Cleared after the devices are gone, since their clean-up still needs the current Os. A newer
  // Os that has taken over is left in place.
  std::lock_guard g(g_current_lock);
  if (g_current == this) g_current = nullptr;
}

Os* Os::current() {
  std::lock_guard g(g_current_lock);
  return g_current;
}

NTSTATUS Os::load_driver() {
  // Supplies a non-null address; WdfDriverCreate below ignores it.
  static int driver_object_stand_in = 0;
  return FxDriverEntryUm(nullptr, nullptr, &driver_object_stand_in, nullptr);
}

NTSTATUS Os::add_device(WDFDEVICE* out) {
  PFN_WDF_DRIVER_DEVICE_ADD add;
  {
    std::lock_guard g(state_->lock);
    add = state_->device_add;
  }
  // The callback is stored by WdfDriverCreate, so this fails until load_driver has succeeded.
  if (!add) return STATUS_INVALID_DEVICE_STATE;
  WDFDEVICE_INIT_Impl init;
  NTSTATUS status = add(nullptr, reinterpret_cast<PWDFDEVICE_INIT>(&init));
  // Written on failure too, and null if the driver did not get as far as creating a device.
  if (out) *out = reinterpret_cast<WDFDEVICE>(init.device);
  return status;
}

NTSTATUS Os::power_up(WDFDEVICE device) {
  Object* d = obj(device);
  // The status returned is that of the D0 callback. A failed adapter initialisation reported
  // further down does not change it.
  NTSTATUS status = d->d0 ? d->d0(device, WdfPowerDeviceD3Final) : STATUS_SUCCESS;
  InitFinish when;
  {
    std::lock_guard g(state_->lock);
    when = state_->init_finish;
  }
  if (when == InitFinish::AfterReturn) {
    for (Object* a : children_of(*state_, d, Kind::Adapter)) {
      // An adapter whose result has been reported is skipped, so powering up again does not report
      // it twice.
      if (!a->init_pending) continue;
      NTSTATUS init_status;
      {
        std::lock_guard g(state_->lock);
        init_status = state_->init_status;
      }
      finish_adapter_init(reinterpret_cast<IDDCX_ADAPTER>(a), init_status);
    }
  }
  return status;
}

void Os::remove_device(WDFDEVICE device, CleanupOrder order) {
  Object* d = obj(device);
  {
    std::lock_guard g(state_->lock);
    if (d->removed) return;
    d->removed = true;
  }
  // The children are looked up when this runs. With the device cleaned first, monitors that the
  // driver departed meanwhile are already marked and are passed over; monitors go before their
  // adapter.
  auto children = [&] {
    for (Object* a : children_of(*state_, d, Kind::Adapter)) {
      for (Object* m : children_of(*state_, a, Kind::Monitor)) run_cleanup(*state_, m);
      run_cleanup(*state_, a);
    }
  };
  if (order == CleanupOrder::ChildrenFirst) children();
  run_cleanup(*state_, d);
  if (order == CleanupOrder::DeviceFirst) children();
}

NTSTATUS Os::io_control(WDFDEVICE device, ULONG code) {
  Object* d = obj(device);
  Object* r;
  {
    std::lock_guard g(state_->lock);
    // WdfRequestComplete stores its status in this object, which is read back once the callback
    // has returned.
    r = state_->make(Kind::Request, d, nullptr);
  }
  if (d->config.EvtIddCxDeviceIoControl)
    d->config.EvtIddCxDeviceIoControl(device, reinterpret_cast<WDFREQUEST>(r), 0, 0, code);
  std::lock_guard g(state_->lock);
  return r->completion.value_or(static_cast<NTSTATUS>(0x00000103));  // still pending
}

const IDD_CX_CLIENT_CONFIG* Os::client_config(WDFDEVICE device) const { return &obj(device)->config; }
bool Os::d0_callback_set(WDFDEVICE device) const { return obj(device)->d0 != nullptr; }

void Os::set_init_finish(InitFinish when, NTSTATUS status) {
  std::lock_guard g(state_->lock);
  state_->init_finish = when;
  state_->init_status = status;
}

NTSTATUS Os::finish_adapter_init(IDDCX_ADAPTER adapter, NTSTATUS status) {
  Object* a = obj(adapter);
  Object* d;
  {
    std::lock_guard g(state_->lock);
    // Cleared before the callback, so a later power_up does not report this adapter again.
    a->init_pending = false;
    d = a->parent;
  }
  IDARG_IN_ADAPTER_INIT_FINISHED args{status};
  auto cb = d ? d->config.EvtIddCxAdapterInitFinished : nullptr;
  return cb ? cb(adapter, &args) : STATUS_SUCCESS;
}

IDDCX_ADAPTER Os::adapter_of(WDFDEVICE device) const {
  auto all = adapters_of(device);
  // A retried initialisation can leave more than one adapter. Objects stay in order of creation,
  // so the last is the newest.
  return all.empty() ? nullptr : all.back();
}

std::vector<IDDCX_ADAPTER> Os::adapters_of(WDFDEVICE device) const {
  std::vector<IDDCX_ADAPTER> out;
  for (Object* a : children_of(*state_, obj(device), Kind::Adapter)) out.push_back(reinterpret_cast<IDDCX_ADAPTER>(a));
  return out;
}

AdapterView Os::adapter_view(IDDCX_ADAPTER adapter) const {
  std::lock_guard g(state_->lock);
  return obj(adapter)->adapter;
}

void Os::set_function_available(const std::string& name, bool available) {
  std::lock_guard g(state_->lock);
  state_->available[name] = available;
}

void Os::set_commit_on_arrival(std::optional<DISPLAYCONFIG_VIDEO_SIGNAL_INFO> path) {
  std::lock_guard g(state_->lock);
  state_->commit_path = path;
}

NTSTATUS Os::commit(IDDCX_ADAPTER adapter, const std::vector<IDDCX_PATH>& paths) {
  Object* d = device_of(obj(adapter));
  // The driver gets a pointer into the caller's vector, valid for the duration of the callback.
  IDARG_IN_COMMITMODES in{static_cast<UINT>(paths.size()), paths.empty() ? nullptr : paths.data()};
  return d && d->config.EvtIddCxAdapterCommitModes ? d->config.EvtIddCxAdapterCommitModes(adapter, &in)
                                                   : STATUS_SUCCESS;
}

std::vector<IDDCX_MONITOR> Os::arrived_monitors() const {
  std::lock_guard g(state_->lock);
  std::vector<IDDCX_MONITOR> out;
  for (auto& o : state_->objects)
    if (o->kind == Kind::Monitor && o->arrived && !o->departed) out.push_back(reinterpret_cast<IDDCX_MONITOR>(o.get()));
  return out;
}

IDDCX_MONITOR_INFO Os::monitor_info(IDDCX_MONITOR monitor) const {
  std::lock_guard g(state_->lock);
  return obj(monitor)->monitor_info;
}

ArrivalView Os::arrival_view(IDDCX_MONITOR monitor) const {
  std::lock_guard g(state_->lock);
  return obj(monitor)->arrival;
}

NTSTATUS Os::query_default_modes(IDDCX_MONITOR monitor, UINT count, IDDCX_MONITOR_MODE* modes,
                                 IDARG_OUT_GETDEFAULTDESCRIPTIONMODES* out) {
  Object* d = device_of(obj(monitor));
  // Count and buffer are passed on as given, so a test can ask for the size with 0 or null, or
  // offer too little room. The driver must have registered the callback.
  IDARG_IN_GETDEFAULTDESCRIPTIONMODES in{count, modes};
  return d->config.EvtIddCxMonitorGetDefaultDescriptionModes(monitor, &in, out);
}

NTSTATUS Os::query_target_modes(IDDCX_MONITOR monitor, UINT count, IDDCX_TARGET_MODE* modes,
                                IDARG_OUT_QUERYTARGETMODES* out) {
  Object* d = device_of(obj(monitor));
  IDARG_IN_QUERYTARGETMODES in{};
  in.TargetModeBufferInputCount = count;
  in.pTargetModes = modes;
  return d->config.EvtIddCxMonitorQueryTargetModes(monitor, &in, out);
}

NTSTATUS Os::parse_description(IDARG_OUT_PARSEMONITORDESCRIPTION* out) {
  std::lock_guard g(state_->lock);
  // The call names no monitor, so the first device with a parse callback answers.
  for (auto& o : state_->objects)
    if (o->kind == Kind::Device && o->config.EvtIddCxParseMonitorDescription) {
      IDARG_IN_PARSEMONITORDESCRIPTION in{};
      return o->config.EvtIddCxParseMonitorDescription(&in, out);
    }
  return STATUS_INVALID_DEVICE_STATE;
}

IDDCX_SWAPCHAIN Os::assign_swap_chain(IDDCX_MONITOR monitor, LUID luid, bool with_event, NTSTATUS* status) {
  Object* m = obj(monitor);
  Object* sc;
  {
    std::lock_guard g(state_->lock);
    sc = state_->make(Kind::SwapChain, m, nullptr);
    // Without an event the driver receives a null handle and has nothing to wait on.
    if (with_event) sc->next_surface = slatewing::idd::os::Event::create();
    // Stored before the callback, so that a departure during or after it finds the chain to take
    // back.
    m->swap_chain = sc;
  }
  IDARG_IN_SETSWAPCHAIN in{reinterpret_cast<IDDCX_SWAPCHAIN>(sc), sc->next_surface ? sc->next_surface->native() : nullptr,
                           luid};
  Object* d = device_of(m);
  NTSTATUS r = d->config.EvtIddCxMonitorAssignSwapChain(monitor, &in);
  if (status) *status = r;
  // The handle is returned even when the driver refuses the chain; a test that cares reads status.
  return reinterpret_cast<IDDCX_SWAPCHAIN>(sc);
}

NTSTATUS Os::unassign_swap_chain(IDDCX_MONITOR monitor) {
  Object* m = obj(monitor);
  {
    std::lock_guard g(state_->lock);
    // Cleared before the callback, so a later departure does not take the same chain back again.
    m->swap_chain = nullptr;
  }
  Object* d = device_of(m);
  return d->config.EvtIddCxMonitorUnassignSwapChain(monitor);
}

void Os::queue_acquire(IDDCX_SWAPCHAIN swap_chain, HRESULT hr) {
  Object* sc = obj(swap_chain);
  std::lock_guard g(state_->lock);
  // The result is queued before the event is set, so a woken driver finds it. Acquire resets the
  // event under the same lock, so a wake-up cannot be lost between the two.
  sc->script.push_back(hr);
  if (sc->next_surface) sc->next_surface->set();
}

SwapChainView Os::swap_chain_view(IDDCX_SWAPCHAIN swap_chain) const {
  std::lock_guard g(state_->lock);
  return obj(swap_chain)->chain;
}

bool Os::eventually(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is checked at least once, even with a timeout of 0, and then about every 2 ms on
  // the calling thread.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Os::fail_next(Call call, std::int32_t code) {
  std::lock_guard g(state_->lock);
  state_->faults[call].push_back(code);
}

void Os::on_call(Call call, std::function<void(void*)> hook) {
  std::lock_guard g(state_->lock);
  // One hook per call: a later one replaces it, and an empty function turns it off.
  state_->hooks[call] = std::move(hook);
}

std::vector<Record> Os::journal() const {
  std::lock_guard g(state_->lock);
  return state_->journal;
}

int Os::count(Call call) const {
  std::lock_guard g(state_->lock);
  // Counts attempts, including those that failed or were made to fail.
  return static_cast<int>(std::count_if(state_->journal.begin(), state_->journal.end(),
                                        [&](const Record& r) { return r.call == call; }));
}

}  // namespace idd_layer

// ---------------------------------------------------------------------------
// The framework and IddCx functions, served by the current Os.

using idd_layer::Call;
using idd_layer::Object;

namespace {
using idd_layer::obj;
using idd_layer::run_cleanup;
using idd_layer::run_hook;
using idd_layer::st;

// Runs a call: its hook, then a queued fault or the real effect, recorded.
template <class F>
std::int32_t serve(Call call, void* handle, std::int32_t no_system, F&& effect) {
  auto* s = st();
  if (!s) return no_system;
  // The hook comes before the fault is taken, so it can queue a fault for the very call it runs
  // in.
  run_hook(*s, call, handle);
  std::optional<std::int32_t> fault;
  {
    std::lock_guard g(s->lock);
    fault = s->fault(call);
  }
  // A fault replaces the effect altogether, so the call fails without changing the layer's state.
  // Effects take the lock themselves.
  std::int32_t r = fault ? *fault : effect(*s);
  std::lock_guard g(s->lock);
  // Recorded after the effect, so the journal shows calls in the order they finished.
  s->record(call, handle, r);
  return r;
}
}  // namespace

extern "C" {

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo) {
  auto* s = st();
  if (!s || !Handle || !TypeInfo) return nullptr;
  std::lock_guard g(s->lock);
  Object* o = s->find(Handle);
  // Types are matched by their context name, not by the address of the type info. A mismatch gives
  // null, as an unknown handle does.
  if (!o || !o->type || std::strcmp(o->type->ContextName, TypeInfo->ContextName) != 0) return nullptr;
  return o->context.get();
}

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT, PUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES, PWDF_DRIVER_CONFIG DriverConfig,
                         WDFDRIVER* Driver) {
  return serve(Call::DriverCreate, nullptr, STATUS_UNSUCCESSFUL, [&](idd_layer::Os::State& s) -> NTSTATUS {
    std::lock_guard g(s.lock);
    s.device_add = DriverConfig ? DriverConfig->EvtDriverDeviceAdd : nullptr;
    Object* d = s.make(idd_layer::Kind::Driver, nullptr, nullptr);
    if (Driver) *Driver = reinterpret_cast<WDFDRIVER>(d);
    return STATUS_SUCCESS;
  });
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT DeviceInit, PWDF_PNPPOWER_EVENT_CALLBACKS callbacks) {
  auto* init = reinterpret_cast<idd_layer::WDFDEVICE_INIT_Impl*>(DeviceInit);
  // The D0 entry is the one callback kept. This call bypasses serve, so it is not in the journal
  // and cannot be made to fail.
  if (init && callbacks) init->d0 = callbacks->EvtDeviceD0Entry;
}

NTSTATUS IddCxDeviceInitConfig(PWDFDEVICE_INIT DeviceInit, const IDD_CX_CLIENT_CONFIG* Config) {
  return serve(Call::DeviceInitConfig, DeviceInit, STATUS_UNSUCCESSFUL, [&](auto&) -> NTSTATUS {
    auto* init = reinterpret_cast<idd_layer::WDFDEVICE_INIT_Impl*>(DeviceInit);
    if (!init || !Config) return STATUS_INVALID_PARAMETER;
    // Copied, so the driver's structure may go out of scope after the call.
    init->config = *Config;
    init->configured = true;
    return STATUS_SUCCESS;
  });
}

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* DeviceInit, PWDF_OBJECT_ATTRIBUTES DeviceAttributes, WDFDEVICE* Device) {
  return serve(Call::DeviceCreate, nullptr, STATUS_UNSUCCESSFUL, [&](idd_layer::Os::State& s) -> NTSTATUS {
    auto* init = reinterpret_cast<idd_layer::WDFDEVICE_INIT_Impl*>(DeviceInit ? *DeviceInit : nullptr);
    if (!init) return STATUS_INVALID_PARAMETER;
    std::lock_guard g(s.lock);
    // A device has no parent here, which makes it the top of the chain for its adapters and
    // monitors.
    Object* d = s.make(idd_layer::Kind::Device, nullptr, DeviceAttributes);
    d->config = init->config;
    d->d0 = init->d0;
    init->device = d;
    *Device = reinterpret_cast<WDFDEVICE>(d);
    return STATUS_SUCCESS;
  });
}

NTSTATUS IddCxDeviceInitialize(WDFDEVICE Device) {
  return serve(Call::DeviceInitialize, Device, STATUS_UNSUCCESSFUL, [&](auto&) { return STATUS_SUCCESS; });
}

void WdfObjectDelete(WDFOBJECT Object_) {
  auto* s = st();
  if (!s) return;
  Object* o = obj(Object_);
  // Runs the hook and writes the journal entry. The result is ignored, so a queued fault does not
  // stop the deletion.
  serve(Call::ObjectDelete, Object_, 0, [&](idd_layer::Os::State&) { return 0; });
  {
    std::lock_guard g(s->lock);
    if (o->kind == idd_layer::Kind::SwapChain) o->chain.deleted = true;
  }
  run_cleanup(*s, o);
}

void WdfObjectReference(WDFOBJECT Handle) {
  serve(Call::ObjectReference, Handle, 0, [&](idd_layer::Os::State& s) {
    std::lock_guard g(s.lock);
    // Purely a count for tests to compare; the life of the object does not depend on it.
    ++obj(Handle)->chain.references;
    return 0;
  });
}

void WdfObjectDereference(WDFOBJECT Handle) {
  serve(Call::ObjectDereference, Handle, 0, [&](idd_layer::Os::State& s) {
    std::lock_guard g(s.lock);
    --obj(Handle)->chain.references;
    return 0;
  });
}

void WdfRequestComplete(WDFREQUEST Request, NTSTATUS Status) {
  serve(Call::RequestComplete, Request, Status, [&](idd_layer::Os::State& s) {
    std::lock_guard g(s.lock);
    obj(Request)->completion = Status;
    return Status;
  });
}

NTSTATUS IddCxAdapterInitAsync(const IDARG_IN_ADAPTER_INIT* pInArgs, IDARG_OUT_ADAPTER_INIT* pOutArgs) {
  // These are filled in by the effect and used after it, because the finish callback must run
  // without the lock. On a fault the effect is skipped and the function returns before using them.
  Object* adapter = nullptr;
  bool finish_now = false;
  NTSTATUS finish_status = STATUS_SUCCESS;
  NTSTATUS r = serve(Call::AdapterInitAsync, pInArgs ? pInArgs->WdfDevice : nullptr, STATUS_UNSUCCESSFUL,
                     [&](idd_layer::Os::State& s) -> NTSTATUS {
                       if (!pInArgs || !pOutArgs || !pInArgs->pCaps) return STATUS_INVALID_PARAMETER;
                       std::lock_guard g(s.lock);
                       adapter = s.make(idd_layer::Kind::Adapter, obj(pInArgs->WdfDevice), pInArgs->ObjectAttributes);
                       auto& v = adapter->adapter;
                       // Copies the structure but not what it points to, so the names and versions
                       // are copied separately below. Tests should read those rather than the
                       // pointers inside caps.
                       v.caps = *pInArgs->pCaps;
                       const auto& diag = pInArgs->pCaps->EndPointDiagnostics;
                       if (diag.pEndPointFriendlyName) v.friendly_name = diag.pEndPointFriendlyName;
                       if (diag.pEndPointModelName) v.model_name = diag.pEndPointModelName;
                       if (diag.pEndPointManufacturerName) v.manufacturer = diag.pEndPointManufacturerName;
                       if (diag.pHardwareVersion) v.hardware = *diag.pHardwareVersion;
                       if (diag.pFirmwareVersion) v.firmware = *diag.pFirmwareVersion;
                       adapter->init_pending = true;
                       finish_now = s.init_finish == idd_layer::Os::InitFinish::BeforeReturn;
                       finish_status = s.init_status;
                       return STATUS_SUCCESS;
                     });
  if (!NT_SUCCESS(r)) return r;
  // IddCx may report the end of initialisation before this call returns.
  if (finish_now)
    idd_layer::Os::current()->finish_adapter_init(reinterpret_cast<IDDCX_ADAPTER>(adapter), finish_status);
  // In the BeforeReturn case the driver's callback has already run by now, with a handle the
  // driver had not yet been given.
  pOutArgs->AdapterObject = reinterpret_cast<IDDCX_ADAPTER>(adapter);
  return r;
}

NTSTATUS IddCxAdapterSetRenderAdapter(IDDCX_ADAPTER AdapterObject, const IDARG_IN_ADAPTERSETRENDERADAPTER*) {
  return serve(Call::AdapterSetRenderAdapter, AdapterObject, STATUS_UNSUCCESSFUL, [&](auto&) { return STATUS_SUCCESS; });
}

BOOLEAN IddCxIsFunctionAvailable(PCSTR FunctionName) {
  auto* s = st();
  if (!s || !FunctionName) return 0;
  std::lock_guard g(s->lock);
  auto it = s->available.find(FunctionName);
  // A function counts as available unless a test has switched it off by name.
  return it == s->available.end() || it->second ? 1 : 0;
}

NTSTATUS IddCxMonitorCreate(IDDCX_ADAPTER AdapterObject, const IDARG_IN_MONITORCREATE* pInArgs,
                            IDARG_OUT_MONITORCREATE* pOutArgs) {
  return serve(Call::MonitorCreate, AdapterObject, STATUS_UNSUCCESSFUL, [&](idd_layer::Os::State& s) -> NTSTATUS {
    if (!pInArgs || !pOutArgs || !pInArgs->pMonitorInfo) return STATUS_INVALID_PARAMETER;
    std::lock_guard g(s.lock);
    Object* a = s.find(AdapterObject);
    // An adapter that has been cleaned up can take no new monitors, even though its record is
    // still there.
    if (!a || a->cleaned) return STATUS_INVALID_DEVICE_STATE;
    Object* m = s.make(idd_layer::Kind::Monitor, a, pInArgs->ObjectAttributes);
    m->monitor_info = *pInArgs->pMonitorInfo;
    pOutArgs->MonitorObject = reinterpret_cast<IDDCX_MONITOR>(m);
    return STATUS_SUCCESS;
  });
}

NTSTATUS IddCxMonitorArrival(IDDCX_MONITOR MonitorObject, IDARG_OUT_MONITORARRIVAL* pOutArgs) {
  NTSTATUS r = serve(Call::MonitorArrival, MonitorObject, STATUS_UNSUCCESSFUL, [&](idd_layer::Os::State& s) -> NTSTATUS {
    std::lock_guard g(s.lock);
    Object* m = s.find(MonitorObject);
    if (!m || m->cleaned) return STATUS_INVALID_PARAMETER;
    m->arrived = true;
    if (pOutArgs) *pOutArgs = {{0x1234, 0}, 7};
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(r)) return r;

  // As Windows does on arrival: ask for the modes (size query, then the list),
  // then commit a path when one is configured.
  auto* os = idd_layer::Os::current();
  Object* m = obj(MonitorObject);
  idd_layer::ArrivalView view;
  IDARG_OUT_GETDEFAULTDESCRIPTIONMODES dout{};
  view.default_status = os->query_default_modes(MonitorObject, 0, nullptr, &dout);
  // The list is fetched if the size query succeeded and reported modes. A failure is kept in the
  // view for the test and does not fail the arrival.
  if (NT_SUCCESS(view.default_status) && dout.DefaultMonitorModeBufferOutputCount) {
    view.default_modes.resize(dout.DefaultMonitorModeBufferOutputCount);
    view.default_status = os->query_default_modes(MonitorObject, dout.DefaultMonitorModeBufferOutputCount,
                                                 view.default_modes.data(), &dout);
  }
  view.preferred_index = dout.PreferredMonitorModeIdx;
  IDARG_OUT_QUERYTARGETMODES tout{};
  view.target_status = os->query_target_modes(MonitorObject, 0, nullptr, &tout);
  if (NT_SUCCESS(view.target_status) && tout.TargetModeBufferOutputCount) {
    view.target_modes.resize(tout.TargetModeBufferOutputCount);
    view.target_status =
        os->query_target_modes(MonitorObject, tout.TargetModeBufferOutputCount, view.target_modes.data(), &tout);
  }
  std::optional<DISPLAYCONFIG_VIDEO_SIGNAL_INFO> path;
  {
    // The path is copied under the lock and committed after its release, since the commit calls
    // the driver.
    std::lock_guard g(os->state().lock);
    m->arrival = view;
    path = os->state().commit_path;
  }
  if (path) {
    IDDCX_PATH p{};
    p.Size = sizeof(p);
    p.MonitorObject = MonitorObject;
    p.Flags = static_cast<IDDCX_PATH_FLAGS>(IDDCX_PATH_FLAGS_ACTIVE | IDDCX_PATH_FLAGS_CHANGED);
    p.TargetVideoSignalInfo = *path;
    os->commit(reinterpret_cast<IDDCX_ADAPTER>(m->parent), {p});
  }
  return r;
}

NTSTATUS IddCxMonitorDeparture(IDDCX_MONITOR MonitorObject) {
  Object* chain = nullptr;
  NTSTATUS r = serve(Call::MonitorDeparture, MonitorObject, STATUS_UNSUCCESSFUL, [&](idd_layer::Os::State& s) -> NTSTATUS {
    std::lock_guard g(s.lock);
    Object* m = s.find(MonitorObject);
    // Refuses a monitor that has not arrived, has already departed or was cleaned up, so a second
    // departure shows as an error in the journal.
    if (!m || m->cleaned || !m->arrived || m->departed) return STATUS_NO_SUCH_DEVICE;
    m->departed = true;
    // Detached under the lock, so the chain is handed back once even if an unassign comes in at
    // the same time.
    chain = m->swap_chain;
    m->swap_chain = nullptr;
    return STATUS_SUCCESS;
  });
  if (!NT_SUCCESS(r)) return r;
  // Windows takes the swap chain back, then destroys the monitor object.
  auto* s = st();
  Object* m = obj(MonitorObject);
  Object* d = idd_layer::device_of(m);
  // Comes before the clean-up, so the driver can stop using the chain while its monitor context is
  // still intact.
  if (chain && d->config.EvtIddCxMonitorUnassignSwapChain) d->config.EvtIddCxMonitorUnassignSwapChain(MonitorObject);
  run_cleanup(*s, m);
  return r;
}

HRESULT IddCxSwapChainSetDevice(IDDCX_SWAPCHAIN SwapChainObject, const IDARG_IN_SWAPCHAINSETDEVICE* pInArgs) {
  return serve(Call::SwapChainSetDevice, SwapChainObject, E_FAIL, [&](idd_layer::Os::State& s) -> HRESULT {
    // A missing device is refused and not counted, so set_device shows the accepted calls.
    if (!pInArgs || !pInArgs->pDevice) return E_INVALIDARG;
    std::lock_guard g(s.lock);
    ++obj(SwapChainObject)->chain.set_device;
    return S_OK;
  });
}

HRESULT IddCxSwapChainReleaseAndAcquireBuffer(IDDCX_SWAPCHAIN SwapChainObject, IDARG_OUT_RELEASEANDACQUIREBUFFER* pOutArgs) {
  return serve(Call::SwapChainReleaseAndAcquireBuffer, SwapChainObject, E_FAIL, [&](idd_layer::Os::State& s) -> HRESULT {
    std::lock_guard g(s.lock);
    Object* sc = obj(SwapChainObject);
    if (pOutArgs) *pOutArgs = {};
    if (sc->script.empty()) {
      // The event stays set while results remain and is reset when the script is found empty.
      // After one queued result the driver thus gets that result, then E_PENDING, and can wait
      // again.
      if (sc->next_surface) sc->next_surface->reset();
      return E_PENDING;
    }
    HRESULT hr = sc->script.front();
    sc->script.pop_front();
    // Failures are handed out once like other results but do not count as acquired frames.
    if (SUCCEEDED(hr)) ++sc->chain.acquired;
    return hr;
  });
}

HRESULT IddCxSwapChainFinishedProcessingFrame(IDDCX_SWAPCHAIN SwapChainObject) {
  return serve(Call::SwapChainFinishedProcessingFrame, SwapChainObject, E_FAIL, [&](idd_layer::Os::State& s) -> HRESULT {
    std::lock_guard g(s.lock);
    // Tests can compare this with acquired to see whether the driver finished the frames it took.
    ++obj(SwapChainObject)->chain.finished;
    return S_OK;
  });
}

}  // extern "C"
