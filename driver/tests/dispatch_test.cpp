// The pipe's requests as the dispatcher answers them, with the layer playing
// IddCx and Windows.
#include <thread>

#include "driver/tests/driver_fixture.hpp"

using namespace driver_test;
using idd_layer::Call;

namespace {
const std::vector<ModeEntry> kTwoModes = {{1920, 1080, 60, 0}, {2388, 1668, 120, 1}};

DISPLAYCONFIG_VIDEO_SIGNAL_INFO committed(UINT32 w, UINT32 h, UINT32 num, UINT32 den) {
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO s{};
  s.activeSize = {w, h};
  s.vSyncFreq = {num, den};
  return s;
}
}  // namespace

class Dispatch : public DriverFixture {};

TEST_F(Dispatch, StatusOfAFreshDriver) {
  Reply r = status();
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(words(r.payload), (std::vector<std::uint32_t>{1, 1, 0, 0, 0, 0, 0}));
}

TEST_F(Dispatch, MalformedRequestsAreAnsweredAndChangeNothing) {
  struct Case {
    const char* what;
    MessageBuffer request;
    std::uint32_t status;
  } cases[] = {
      {"connect, version 2", make_request(pipe::kConnectMonitor, connect_payload(kTwoModes), 2), 2},
      {"status, version 0", make_request(pipe::kGetStatus, {}, 0), 2},
      {"connect, 271 bytes", make_request(pipe::kConnectMonitor, std::vector<std::uint8_t>(271)), 1},
      {"connect, 273 bytes", make_request(pipe::kConnectMonitor, std::vector<std::uint8_t>(273)), 1},
      {"connect, no payload", make_request(pipe::kConnectMonitor, {}), 1},
      {"status with payload", make_request(pipe::kGetStatus, {0}), 1},
      {"disconnect, 4 bytes", make_request(pipe::kDisconnectMonitor, {1, 0, 0, 0}), 1},
      {"disconnect, version 2", make_request(pipe::kDisconnectMonitor, {2, 0, 0, 0, 0, 0, 0, 0}), 1},
      {"disconnect, reserved set", make_request(pipe::kDisconnectMonitor, {1, 0, 0, 0, 1, 0, 0, 0}), 1},
      {"unknown command 0", make_request(0, {}), 1},
      {"unknown command 4", make_request(4, {}), 1},
      {"connect format 2", make_request(pipe::kConnectMonitor, connect_payload(kTwoModes, 2, 2)), 2},
      {"connect reserved set", make_request(pipe::kConnectMonitor, connect_payload(kTwoModes, 2, 1, 7)), 1},
      {"connect 0 modes", make_request(pipe::kConnectMonitor, connect_payload(kTwoModes, 0)), 1},
      {"connect 17 modes", make_request(pipe::kConnectMonitor, connect_payload(kTwoModes, 17)), 1},
      {"connect 639 wide", make_request(pipe::kConnectMonitor, connect_payload({{639, 1080, 60, 1}})), 1},
      {"connect 7681 high", make_request(pipe::kConnectMonitor, connect_payload({{1920, 7681, 60, 1}})), 1},
      {"connect 29 Hz", make_request(pipe::kConnectMonitor, connect_payload({{1920, 1080, 29, 1}})), 1},
      {"connect 121 Hz", make_request(pipe::kConnectMonitor, connect_payload({{1920, 1080, 121, 1}})), 1},
      {"second mode bad", make_request(pipe::kConnectMonitor, connect_payload({{1920, 1080, 60, 1}, {0, 0, 0, 0}})), 1},
  };
  for (const auto& c : cases) {
    Reply r = dispatch(1, c.request);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(r.payload.empty()) << c.what;
  }
  EXPECT_EQ(os.count(Call::MonitorCreate), 0);
  EXPECT_EQ(record()->modes, std::vector<ModeEntry>{kDefaultMode});
}

TEST_F(Dispatch, ConnectOffersExactlyTheRequestedModes) {
  Reply r = connect(1, kTwoModes);
  ASSERT_EQ(r.status, 0u);
  // Nothing committed during arrival: the preferred mode is reported.
  EXPECT_EQ(words(r.payload), (std::vector<std::uint32_t>{1, 0, 2388, 1668}));

  auto monitors = os.arrived_monitors();
  ASSERT_EQ(monitors.size(), 1u);
  auto view = os.arrival_view(monitors[0]);
  EXPECT_EQ(view.preferred_index, 1u);
  ASSERT_EQ(view.default_modes.size(), 2u);
  ASSERT_EQ(view.target_modes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& dm = view.default_modes[i];
    EXPECT_EQ(dm.Origin, IDDCX_MONITOR_MODE_ORIGIN_DRIVER);
    EXPECT_EQ(dm.MonitorVideoSignalInfo.activeSize.cx, kTwoModes[i].width);
    EXPECT_EQ(dm.MonitorVideoSignalInfo.vSyncFreq.Numerator, kTwoModes[i].refresh_hz);
    EXPECT_EQ(dm.MonitorVideoSignalInfo.AdditionalSignalInfo.vSyncFreqDivider, 0u);
    const auto& tm = view.target_modes[i].TargetVideoSignalInfo.targetVideoSignalInfo;
    EXPECT_EQ(tm.activeSize.cy, kTwoModes[i].height);
    EXPECT_EQ(tm.AdditionalSignalInfo.vSyncFreqDivider, 1u);
    EXPECT_EQ(view.target_modes[i].RequiredBandwidth, 0u);
  }
  auto info = os.monitor_info(monitors[0]);
  EXPECT_EQ(info.MonitorType, DISPLAYCONFIG_OUTPUT_TECHNOLOGY_HDMI);
  EXPECT_EQ(info.MonitorDescription.Type, IDDCX_MONITOR_DESCRIPTION_TYPE_EDID);
  EXPECT_EQ(info.MonitorDescription.DataSize, 0u);
  EXPECT_EQ(info.MonitorContainerId.Data1, 0x7E5A9C12u);
  EXPECT_EQ(info.MonitorContainerId.Data4[7], 0x01);

  EXPECT_EQ(words(status().payload), (std::vector<std::uint32_t>{1, 1, 1, 2388, 1668, 120, 1}));
}

TEST_F(Dispatch, ReplyCarriesTheCommittedMode) {
  os.set_commit_on_arrival(committed(1920, 1080, 60000, 1001));
  Reply r = connect(1, kTwoModes);
  ASSERT_EQ(r.status, 0u);
  EXPECT_EQ(words(r.payload), (std::vector<std::uint32_t>{1, 0, 1920, 1080}));
  EXPECT_EQ(words(status().payload), (std::vector<std::uint32_t>{1, 1, 1, 1920, 1080, 60, 1}));
}

TEST_F(Dispatch, ConnectWithoutFlaggedModePrefersTheFirst) {
  ASSERT_EQ(connect(1, {{1920, 1080, 60, 2}, {1280, 720 + 80, 60, 0}}).status, 0u);
  EXPECT_EQ(os.arrival_view(os.arrived_monitors()[0]).preferred_index, 0u);
}

TEST_F(Dispatch, OwnershipFollowsTheConnection) {
  ASSERT_EQ(connect(1, kTwoModes).status, 0u);
  EXPECT_EQ(dispatch(2, make_request(pipe::kDisconnectMonitor, {})).status, 4u);
  EXPECT_EQ(os.arrived_monitors().size(), 1u);
  EXPECT_EQ(dispatch(1, make_request(pipe::kDisconnectMonitor, {1, 0, 0, 0, 0, 0, 0, 0})).status, 0u);
  EXPECT_TRUE(os.arrived_monitors().empty());
  EXPECT_EQ(words(status().payload), (std::vector<std::uint32_t>{1, 1, 0, 0, 0, 0, 0}));
  // With nothing connected a disconnect succeeds, from anyone.
  EXPECT_EQ(dispatch(2, make_request(pipe::kDisconnectMonitor, {})).status, 0u);
}

TEST_F(Dispatch, SecondConnectReplacesTheMonitor) {
  ASSERT_EQ(connect(1, kTwoModes).status, 0u);
  auto first = os.arrived_monitors();
  ASSERT_EQ(connect(1, {{1280 + 160, 900, 60, 1}}).status, 0u);
  auto second = os.arrived_monitors();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(os.count(Call::MonitorDeparture), 1);
  EXPECT_EQ(os.arrival_view(second[0]).default_modes.size(), 1u);
}

TEST_F(Dispatch, FailedDepartureDoesNotOrphanTheMonitor) {
  ASSERT_EQ(connect(1, kTwoModes).status, 0u);
  auto first = os.arrived_monitors();
  os.fail_next(Call::MonitorDeparture, STATUS_UNSUCCESSFUL);
  Reply r = connect(2, {{1920, 1080, 60, 1}});
  EXPECT_EQ(r.status, 5u);
  EXPECT_EQ(os.count(Call::MonitorCreate), 1);  // no second monitor
  EXPECT_EQ(os.arrived_monitors(), first);
  // Still recorded with its owner, so it can be removed later.
  EXPECT_EQ(words(status().payload)[2], 1u);
  EXPECT_EQ(dispatch(1, make_request(pipe::kDisconnectMonitor, {})).status, 0u);
  EXPECT_TRUE(os.arrived_monitors().empty());
}

TEST_F(Dispatch, DepartureOfAnAlreadyGoneMonitorCountsAsDone) {
  ASSERT_EQ(connect(1, kTwoModes).status, 0u);
  os.fail_next(Call::MonitorDeparture, STATUS_DEVICE_REMOVED);
  EXPECT_EQ(dispatch(1, make_request(pipe::kDisconnectMonitor, {})).status, 0u);
  EXPECT_EQ(words(status().payload)[2], 0u);
}

TEST_F(Dispatch, FailedDepartureKeepsTheMonitor) {
  ASSERT_EQ(connect(1, kTwoModes).status, 0u);
  os.fail_next(Call::MonitorDeparture, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(dispatch(1, make_request(pipe::kDisconnectMonitor, {})).status, 5u);
  EXPECT_EQ(words(status().payload)[2], 1u);
}

TEST_F(Dispatch, CreateAndArrivalFailures) {
  os.fail_next(Call::MonitorCreate, STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(connect(1, kTwoModes).status, 5u);
  os.fail_next(Call::MonitorArrival, STATUS_ACCESS_DENIED);
  EXPECT_EQ(connect(1, kTwoModes).status, 4u);  // mapped like any other result
  EXPECT_EQ(os.count(Call::ObjectDelete), 1);    // the monitor that never arrived
  EXPECT_TRUE(os.arrived_monitors().empty());
  EXPECT_EQ(words(status().payload)[2], 0u);
}

TEST(DispatchStatus, NtStatusMapping) {
  EXPECT_EQ(pipe_status(STATUS_SUCCESS), 0u);
  EXPECT_EQ(pipe_status(0x00000103), 0u);  // any success code
  EXPECT_EQ(pipe_status(STATUS_INVALID_PARAMETER), 1u);
  EXPECT_EQ(pipe_status(STATUS_REVISION_MISMATCH), 2u);
  EXPECT_EQ(pipe_status(STATUS_DEVICE_NOT_READY), 3u);
  EXPECT_EQ(pipe_status(STATUS_ACCESS_DENIED), 4u);
  EXPECT_EQ(pipe_status(STATUS_UNSUCCESSFUL), 5u);
  EXPECT_EQ(pipe_status(STATUS_INSUFFICIENT_RESOURCES), 5u);
}

TEST(DispatchStatus, HeaderRulesAndBytes) {
  EXPECT_TRUE(pipe::header_acceptable({pipe::kMagic, 7, 99, 512}));
  EXPECT_FALSE(pipe::header_acceptable({pipe::kMagic, 1, 3, 513}));
  EXPECT_FALSE(pipe::header_acceptable({0x534C4F59, 1, 3, 0}));
  // The same bytes the host's test pins.
  MessageBuffer b{};
  pipe::write_header(b.data(), {pipe::kMagic, 1, pipe::kGetStatus, 0});
  const std::uint8_t expected[16] = {0x58, 0x4F, 0x4C, 0x53, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(b.data(), expected, 16));
  EXPECT_EQ(pipe::kConnectMonitor, 1u);
  EXPECT_EQ(pipe::kDisconnectMonitor, 2u);
  EXPECT_EQ(pipe::kConnectPayloadSize, 272u);
  EXPECT_EQ(std::wstring(pipe::kPipeName), L"\\\\.\\pipe\\SlatewingOrlen.IddCx.v1");
}

class DispatchNotReady : public ::testing::Test {
 protected:
  void SetUp() override {
    set_pipe_name(test_pipe_name());
    os.set_init_finish(idd_layer::Os::InitFinish::Manual);
    ASSERT_EQ(os.load_driver(), STATUS_SUCCESS);
    ASSERT_EQ(os.add_device(&device), STATUS_SUCCESS);
    ASSERT_EQ(os.power_up(device), STATUS_SUCCESS);
  }
  IddDevice& dev() { return *adapter_context(device)->device; }
  std::uint32_t connect_status() {
    MessageBuffer out{};
    pipe_dispatch(dev(), 1, make_request(pipe::kConnectMonitor, connect_payload(kTwoModes)), out);
    return slatewing::bytes::load_u32_le(out.data() + 8);
  }
  idd_layer::Os os;
  WDFDEVICE device = nullptr;
};

TEST_F(DispatchNotReady, ConnectWaitsForTheAdapter) {
  std::thread finisher([&] {
    // A head start for the connect, so that it is usually already waiting
    // when the adapter finishes; the outcome must be the same either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    os.finish_adapter_init(os.adapter_of(device), STATUS_SUCCESS);
  });
  EXPECT_EQ(connect_status(), 0u);
  finisher.join();
}

TEST_F(DispatchNotReady, ConnectGivesUpWhenTheServerStops) {
  // The stop event ends the wait early, so this does not take the full 2 s.
  dev().pipe_stop_event->set();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(connect_status(), 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
}

TEST_F(DispatchNotReady, StatusReportsTheAdapterNotReady) {
  MessageBuffer out{};
  pipe_dispatch(dev(), 1, make_request(pipe::kGetStatus, {}), out);
  EXPECT_EQ(slatewing::bytes::load_u32_le(out.data() + pipe::kHeaderSize + 4), 0u);
}
