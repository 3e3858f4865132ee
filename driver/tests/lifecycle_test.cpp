// Driver entry, devices, registries and clean-up order, with the layer
// playing the framework.
#include "driver/swap_chain.hpp"
#include "driver/tests/driver_fixture.hpp"

using namespace driver_test;
using idd_layer::Call;

class Lifecycle : public DriverFixture {};

TEST_F(Lifecycle, RegistersItsCallbacks) {
  // The layer copied this configuration when the device was created, so it shows what the driver
  // registered by then.
  const IDD_CX_CLIENT_CONFIG* c = os.client_config(device);
  EXPECT_EQ(c->EvtIddCxDeviceIoControl, &device_io_control);
  EXPECT_EQ(c->EvtIddCxParseMonitorDescription, &parse_monitor_description);
  EXPECT_EQ(c->EvtIddCxAdapterInitFinished, &adapter_init_finished);
  EXPECT_EQ(c->EvtIddCxAdapterCommitModes, &commit_modes);
  EXPECT_EQ(c->EvtIddCxMonitorGetDefaultDescriptionModes, &get_default_description_modes);
  EXPECT_EQ(c->EvtIddCxMonitorQueryTargetModes, &query_target_modes);
  EXPECT_EQ(c->EvtIddCxMonitorAssignSwapChain, &assign_swap_chain);
  EXPECT_EQ(c->EvtIddCxMonitorUnassignSwapChain, &unassign_swap_chain);
  // The D0 callback is registered through the power callbacks, not through the IddCx
  // configuration, so it is checked apart.
  EXPECT_TRUE(os.d0_callback_set(device));
  // Until a client connects, the mode list holds just the default mode.
  EXPECT_EQ(record()->modes, std::vector<ModeEntry>{kDefaultMode});
}

TEST_F(Lifecycle, AdapterDescribesItself) {
  // The view was filled during the adapter init call and holds copies of the names, so it does not
  // depend on the driver's strings.
  auto v = os.adapter_view(os.adapter_of(device));
  EXPECT_EQ(v.caps.MaxMonitorsSupported, 1u);
  EXPECT_EQ(v.caps.Flags, IDDCX_ADAPTER_FLAGS_NONE);
  EXPECT_EQ(v.caps.MaxDisplayPipelineRate, 0u);
  EXPECT_EQ(v.caps.StaticDesktopReencodeFrameCount, 0u);
  EXPECT_EQ(v.caps.EndPointDiagnostics.TransmissionType, 3u);
  EXPECT_EQ(v.caps.EndPointDiagnostics.GammaSupport, IDDCX_FEATURE_IMPLEMENTATION_NONE);
  EXPECT_EQ(v.friendly_name, L"Slatewing Orlen Virtual Display");
  EXPECT_EQ(v.model_name, L"Slatewing Orlen Virtual Display");
  EXPECT_EQ(v.manufacturer, L"Vantor Studio LLC");
  EXPECT_EQ(v.hardware.MajorVer, 1u);
  EXPECT_EQ(v.firmware.MinorVer, 0u);
  EXPECT_EQ(v.firmware.SKU, 0u);
}

TEST_F(Lifecycle, RepeatedD0EntriesKeepOneAdapterAndOneServer) {
  auto* first_thread = record()->pipe_thread.get();
  ASSERT_NE(first_thread, nullptr);
  // SetUp has already powered the device up once, so these are the second and third D0 entries.
  // The same thread pointer shows that the server was not restarted.
  EXPECT_EQ(os.power_up(device), STATUS_SUCCESS);
  EXPECT_EQ(os.power_up(device), STATUS_SUCCESS);
  EXPECT_EQ(os.count(Call::AdapterInitAsync), 1);
  EXPECT_EQ(record()->pipe_thread.get(), first_thread);
}

TEST_F(Lifecycle, IoControlsAreRefused) {
  // io_control gives a pending status when the driver leaves the request open, so equality here
  // also proves that the request was completed.
  EXPECT_EQ(os.io_control(device, 0x222003), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(os.io_control(device, 0), STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(Lifecycle, ParseReportsNoModes) {
  // Starting from 5 makes sure that the values checked below were written by the callback.
  IDARG_OUT_PARSEMONITORDESCRIPTION out{5, 5};
  EXPECT_EQ(os.parse_description(&out), STATUS_SUCCESS);
  EXPECT_EQ(out.MonitorModeBufferOutputCount, 0u);
  EXPECT_EQ(out.PreferredMonitorModeIdx, NO_PREFERRED_MODE);
}

TEST_F(Lifecycle, ModeQueriesSizeRules) {
  // Flag 1 on the second mode makes index 1 the preferred one, although it is not first.
  ASSERT_EQ(connect(1, {{1920, 1080, 60, 0}, {2388, 1668, 120, 1}, {800, 800, 30, 0}}).status, 0u);
  IDDCX_MONITOR m = os.arrived_monitors().at(0);

  IDARG_OUT_GETDEFAULTDESCRIPTIONMODES dout{};
  IDDCX_MONITOR_MODE modes[3]{};
  // A marker that would be overwritten if the driver wrote to the buffer despite the count of 0.
  modes[0].Size = 0xABCD;
  EXPECT_EQ(os.query_default_modes(m, 0, modes, &dout), STATUS_SUCCESS);  // size query: nothing written
  EXPECT_EQ(dout.DefaultMonitorModeBufferOutputCount, 3u);
  EXPECT_EQ(dout.PreferredMonitorModeIdx, 1u);
  EXPECT_EQ(modes[0].Size, 0xABCDu);
  // A null buffer is treated as a size query even when the count is large enough.
  EXPECT_EQ(os.query_default_modes(m, 3, nullptr, &dout), STATUS_SUCCESS);
  // Room for two of three modes is refused; the list is not cut short to fit.
  EXPECT_EQ(os.query_default_modes(m, 2, modes, &dout), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(os.query_default_modes(m, 3, modes, &dout), STATUS_SUCCESS);
  EXPECT_EQ(modes[2].MonitorVideoSignalInfo.activeSize.cx, 800u);

  IDARG_OUT_QUERYTARGETMODES tout{};
  IDDCX_TARGET_MODE targets[4]{};
  EXPECT_EQ(os.query_target_modes(m, 0, nullptr, &tout), STATUS_SUCCESS);
  EXPECT_EQ(tout.TargetModeBufferOutputCount, 3u);
  EXPECT_EQ(os.query_target_modes(m, 1, targets, &tout), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(os.query_target_modes(m, 4, targets, &tout), STATUS_SUCCESS);
  // Refresh times width times height: 120 * 2388 * 1668 = 477982080.
  EXPECT_EQ(targets[1].TargetVideoSignalInfo.targetVideoSignalInfo.pixelRate, 120ull * 2388 * 1668);
  EXPECT_EQ(targets[3].Size, 0u);  // beyond the list: untouched

  // An unknown monitor has no modes to offer.
  auto* unknown = reinterpret_cast<IDDCX_MONITOR>(record());
  // The input arguments are null, so the monitor lookup has to fail before they are read. The
  // handle is really the device record and must be compared, not followed.
  EXPECT_EQ(get_default_description_modes(unknown, nullptr, &dout), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(query_target_modes(unknown, nullptr, &tout), STATUS_INVALID_DEVICE_STATE);
}

TEST_F(Lifecycle, CommitOfNoActivePathClearsTheMode) {
  ASSERT_EQ(connect(1, {{1920, 1080, 60, 1}}).status, 0u);
  IDDCX_PATH inactive{};
  // Changed but not active, so this path must count as no path.
  inactive.Flags = IDDCX_PATH_FLAGS_CHANGED;
  EXPECT_EQ(os.commit(os.adapter_of(device), {inactive}), STATUS_SUCCESS);
  EXPECT_EQ(record()->current_width, 0u);
  IDDCX_PATH active{};
  active.Flags = IDDCX_PATH_FLAGS_ACTIVE;
  active.TargetVideoSignalInfo.activeSize = {1920, 1080};
  // With denominator 0 there is no rate to compute, and committed_refresh gives 60.
  active.TargetVideoSignalInfo.vSyncFreq = {60, 0};
  EXPECT_EQ(os.commit(os.adapter_of(device), {active}), STATUS_SUCCESS);
  EXPECT_EQ(record()->current_refresh, 60u);
  // An empty path list clears the mode as well. The active commit before it is what gives this
  // check something to clear.
  EXPECT_EQ(os.commit(os.adapter_of(device), {}), STATUS_SUCCESS);
  EXPECT_EQ(record()->current_height, 0u);
}

TEST_F(Lifecycle, RemovalStopsTheServerThenDepartsThenFrees) {
  ASSERT_EQ(connect(1, {{1920, 1080, 60, 1}}).status, 0u);
  IDDCX_MONITOR m = os.arrived_monitors().at(0);
  // Taken before the removal, because record() returns null afterwards.
  IddDevice* d = record();
  bool server_stopped_first = false;
  // The hook runs at the start of the departure call, while the record still exists. A running
  // server at that point could still dispatch requests against the departing monitor.
  os.on_call(Call::MonitorDeparture, [&](void*) { server_stopped_first = d->pipe_thread == nullptr; });
  os.remove_device(device);
  EXPECT_TRUE(server_stopped_first);
  EXPECT_EQ(os.count(Call::MonitorDeparture), 1);
  // The layer keeps objects and their contexts after clean-up, so the context can still be read
  // here.
  EXPECT_EQ(adapter_context(device)->device, nullptr);
  EXPECT_EQ(live_device_count(), 0u);
  IDARG_OUT_GETDEFAULTDESCRIPTIONMODES out{};
  EXPECT_EQ(get_default_description_modes(m, nullptr, &out), STATUS_INVALID_DEVICE_STATE);
}

TEST_F(Lifecycle, RemovalAfterTheChildrenWentIsClean) {
  ASSERT_EQ(connect(1, {{1920, 1080, 60, 1}}).status, 0u);
  // Monitor and adapter are cleaned up before the device, so the driver's device clean-up meets
  // children that are already gone and must cope with that.
  os.remove_device(device, idd_layer::Os::CleanupOrder::ChildrenFirst);
  EXPECT_EQ(live_device_count(), 0u);
  EXPECT_EQ(adapter_context(device)->device, nullptr);
}

TEST(LifecycleAdapters, InitFinishedBeforeReturnFindsThePendingDevice) {
  set_pipe_name(test_pipe_name());
  idd_layer::Os os;
  // The callback now arrives while the driver is still inside the init call and has not been given
  // the adapter handle, so the device must be found by its pending state.
  os.set_init_finish(idd_layer::Os::InitFinish::BeforeReturn);
  ASSERT_EQ(os.load_driver(), STATUS_SUCCESS);
  WDFDEVICE a = nullptr, b = nullptr;
  ASSERT_EQ(os.add_device(&a), STATUS_SUCCESS);
  ASSERT_EQ(os.add_device(&b), STATUS_SUCCESS);
  EXPECT_EQ(live_device_count(), 2u);
  ASSERT_EQ(os.power_up(a), STATUS_SUCCESS);
  ASSERT_EQ(os.power_up(b), STATUS_SUCCESS);
  IddDevice* da = adapter_context(a)->device;
  IddDevice* db = adapter_context(b)->device;
  ASSERT_NE(da, db);
  EXPECT_TRUE(da->adapter_ready);
  EXPECT_TRUE(db->adapter_ready);
  // Each handle must lead to its own device, even though both went through the pending lookup.
  EXPECT_EQ(find_device_for_adapter(os.adapter_of(a)), da);
  EXPECT_EQ(find_device_for_adapter(os.adapter_of(b)), db);
  // Two devices, none pending: a handle nobody knows finds nothing.
  auto* stranger = reinterpret_cast<IDDCX_ADAPTER>(&os);
  EXPECT_EQ(find_device_for_adapter(stranger), nullptr);
  EXPECT_EQ(find_device_for_adapter(nullptr), nullptr);
  IDARG_IN_ADAPTER_INIT_FINISHED args{STATUS_SUCCESS};
  // A report for an adapter nobody knows is accepted and changes neither device.
  EXPECT_EQ(adapter_init_finished(stranger, &args), STATUS_SUCCESS);
}

TEST(LifecycleAdapters, FailedInitIsRetriedOnTheNextD0) {
  set_pipe_name(test_pipe_name());
  idd_layer::Os os;
  // The init call itself succeeds and the failure arrives in the later callback, which is why
  // power_up below still returns success.
  os.set_init_finish(idd_layer::Os::InitFinish::AfterReturn, STATUS_UNSUCCESSFUL);
  ASSERT_EQ(os.load_driver(), STATUS_SUCCESS);
  WDFDEVICE dev = nullptr;
  ASSERT_EQ(os.add_device(&dev), STATUS_SUCCESS);
  ASSERT_EQ(os.power_up(dev), STATUS_SUCCESS);
  IddDevice* d = adapter_context(dev)->device;
  EXPECT_FALSE(d->adapter_ready);
  EXPECT_TRUE(d->adapter_init_failed);
  EXPECT_EQ(d->adapter, nullptr);
  os.set_init_finish(idd_layer::Os::InitFinish::AfterReturn, STATUS_SUCCESS);
  ASSERT_EQ(os.power_up(dev), STATUS_SUCCESS);
  // Unlike after a successful init, the second D0 entry starts a new one.
  EXPECT_EQ(os.count(Call::AdapterInitAsync), 2);
  EXPECT_TRUE(d->adapter_ready);
}

TEST(LifecycleAdapters, FrameworkFailuresAreReturned) {
  set_pipe_name(test_pipe_name());
  idd_layer::Os os;
  ASSERT_EQ(os.load_driver(), STATUS_SUCCESS);
  // A queued fault is used up by one call, so each failed add_device meets its own.
  os.fail_next(Call::DeviceInitConfig, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(os.add_device(), STATUS_INSUFFICIENT_RESOURCES);
  os.fail_next(Call::DeviceCreate, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(os.add_device(), STATUS_UNSUCCESSFUL);
  // Neither failed attempt may leave a device record behind.
  EXPECT_EQ(live_device_count(), 0u);
  WDFDEVICE dev = nullptr;
  ASSERT_EQ(os.add_device(&dev), STATUS_SUCCESS);
  os.fail_next(Call::AdapterInitAsync, STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(os.power_up(dev), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(adapter_context(dev)->device->pipe_thread, nullptr);  // no server without an adapter
}
