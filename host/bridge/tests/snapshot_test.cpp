/*
 * Checks the JSON objects that the host builds for the page and the diagnostics text, all made
 * from a BridgeRecord. The tests change the record, or the displays and languages that the fixture
 * reports, then build the object anew and compare fields or written text. The default snapshot is
 * compared as a whole with a golden file, so a change in its output shows up there even if no
 * other test looks at that field. Device presence is tested here too, because it sets the phase
 * and the note that these objects show.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "host/bridge/snapshot.hpp"
#include "host/bridge/status.hpp"
#include "host/bridge/tests/bridge_fixture.hpp"

namespace slatewing::host {
namespace {

namespace a = protocol::actions;

class SnapshotTest : public testing::BridgeTest {
 protected:
  // Fixed values for what changes from machine to machine.
  BridgeRecord fixed() {
    HostSettings s = default_settings();
    return make(s);
  }
};

// Every object the host builds has its members in key order.
void expect_sorted(const PageValue& v, const std::string& path = "$") {
  // The order is read from a copy that was written and parsed again, so what counts is the order
  // in the text.
  if (const auto* obj = v.as_object()) {
    auto text = parse_page_value(write_page_value(v));
    ASSERT_TRUE(text);
    const auto* written = text->as_object();
    // The comparison is strict, so a duplicate key fails as well as a wrong order. Objects with no
    // member or just one skip the loop.
    for (std::size_t i = 1; i < written->size(); ++i)
      EXPECT_LT((*written)[i - 1].first, (*written)[i].first) << path;
    for (const auto& [k, child] : *obj) expect_sorted(child, path + "." + k);
  } else if (const auto* arr = v.as_array()) {
    for (std::size_t i = 0; i < arr->size(); ++i) expect_sorted((*arr)[i], path + "[" + std::to_string(i) + "]");
  }
}

TEST_F(SnapshotTest, DefaultSnapshotMatchesTheGoldenFile) {
  auto r = fixed();
  const std::string text = write_page_value(state_snapshot(r), json::Style::Pretty);
  const auto golden = std::filesystem::path(SLATEWING_SOURCE_DIR) / "host/bridge/tests/fixtures/default_snapshot.json";
  // With the variable set, the file is rewritten first and the comparison below then passes
  // whatever the output is, so the new file needs to be read by a person. The temporary stream
  // closes at the end of this statement, before the file is read, and binary mode keeps Windows
  // from changing the line ends.
  if (std::getenv("SLATEWING_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << text;
  EXPECT_EQ(text, read(golden));
  expect_sorted(state_snapshot(r));
}

TEST_F(SnapshotTest, Mutations) {
  auto r = fixed();
  auto& ws = r.settings.workspace_config;
  // None of these three actions is written under a name of its own. The snapshot falls back to
  // "disabled" for the finger gestures and to "toggleEraserBrush" for the pencil squeeze.
  ws.magic_gestures.one_finger_hold_pencil = a::HoldModifier{3};
  ws.magic_gestures.two_finger_tap = a::CustomShortcut{6, 1, "Undo"};
  ws.pencil_squeeze = a::CustomShortcut{6, 1, "x"};
  // JSON has no NaN, so this x is written as null.
  r.settings.custom_pressure_points = {{0, 0}, {NAN, 1}};
  r.session_issue = SessionIssue{SessionIssueKind::MirrorFallback, std::nullopt};
  r.foreground_app = "org.blenderfoundation.blender";
  r.settings.quality_mode = protocol::QualityMode::HighDetail;
  displays.clear();
  r.settings.selected_display_uuid = "gone";
  // The record takes over the emptied monitor list only through this call.
  refresh_displays(r);
  const auto snap = state_snapshot(r);
  const auto& gestures = *snap.find("settings")->find("workspaceConfig")->find("magicGestures");
  EXPECT_EQ(*gestures.find("oneFingerHoldPencil")->as_string(), "disabled");
  EXPECT_EQ(*gestures.find("twoFingerTap")->as_string(), "disabled");
  EXPECT_EQ(*snap.find("settings")->find("workspaceConfig")->find("pencilSqueeze")->as_string(), "toggleEraserBrush");
  EXPECT_EQ(write_page_value(*snap.find("settings")->find("customPressurePoints")), R"([{"x":0.0,"y":0.0},{"x":null,"y":1.0}])");
  // An empty detail leaves its key out, unlike the update state, whose empty fields are written as
  // null.
  EXPECT_EQ(write_page_value(*snap.find("sessionIssue")), R"({"code":"mirror_fallback","severity":"warning"})");
  EXPECT_EQ(*snap.find("matchedProfileID")->as_string(), "blender");
  EXPECT_EQ(write_page_value(*snap.find("activeBitrateMbps")), "65");
  EXPECT_EQ(write_page_value(*snap.find("displays")), "[]");
  EXPECT_EQ(*snap.find("settings")->find("selectedDisplayUUID")->as_string(), "gone");  // kept with no monitors
  EXPECT_EQ(*snap.find("launchAtLoginNote")->as_string(), "");
  EXPECT_EQ(snap.find("hasScreenRecordingPermission")->as_bool(), true);
}

TEST_F(SnapshotTest, BootstrapFallbacks) {
  languages.clear();
  auto r = make();
  EXPECT_EQ(r.preferred_languages, std::vector<std::string>{"en-US"});
  EXPECT_EQ(r.settings.selected_display_uuid, "win-display-primary");
  EXPECT_FALSE(std::filesystem::exists(settings_path));  // repaired, not written
  displays = {{"b", false, 10, 10}, {"c", false, 10, 10}};
  EXPECT_EQ(make().settings.selected_display_uuid, "b");  // no primary: the first
  const auto fresh = update_state_to_json(make().update);
  EXPECT_EQ(write_page_value(fresh),
            R"({"automaticallyChecks":true,"availableVersion":null,"canCheckForUpdates":true,"downloadProgress":null,)"
            R"("errorMessage":null,"lastCheckedAt":null,"status":"idle","supported":true})");
}

TEST_F(SnapshotTest, StatusObject) {
  auto r = fixed();
  auto s = status_object(r);
  // The count is fixed so that a member added or removed fails here even if no line below reads
  // it.
  EXPECT_EQ(s.as_object()->size(), 12u);
  // With no model known the name falls back to plain iPad, while the model itself stays an empty
  // string.
  EXPECT_EQ(*s.find("connectedDeviceName")->as_string(), "iPad · USB-C");
  EXPECT_EQ(*s.find("connectedDeviceModel")->as_string(), "");
  r.connected_device_model = "iPad Pro 13-inch (M4)";
  r.session_phase = SessionPhase::Streaming;
  s = status_object(r);
  EXPECT_EQ(*s.find("connectedDeviceName")->as_string(), "iPad Pro 13-inch (M4) · USB-C");
  EXPECT_EQ(s.find("canStop")->as_bool(), true);
  EXPECT_EQ(s.find("canStart")->as_bool(), false);
}

TEST_F(SnapshotTest, DevicePresence) {
  auto r = fixed();
  // All steps run on one record, and each is judged against what the step before left. A repeated
  // report is no change, but a new model is one, even though phase and note stay the same. In the
  // last step the count of 0 outweighs the model that is still given, so the phase falls back to
  // NoIpad.
  struct Step {
    std::uint64_t count;
    std::optional<std::string> model;
    bool reachable;
    bool changed;
    SessionPhase phase;
    std::string note;
  } steps[] = {
      {0, std::nullopt, false, true, SessionPhase::NoIpad,
       "Apple Devices service (usbmuxd) not running — install Apple Devices or iTunes from Microsoft Store"},
      {0, std::nullopt, false, false, SessionPhase::NoIpad,
       "Apple Devices service (usbmuxd) not running — install Apple Devices or iTunes from Microsoft Store"},
      {1, std::nullopt, true, true, SessionPhase::IpadUsbOnly, "iPad detected over USB-C"},
      {1, std::nullopt, true, false, SessionPhase::IpadUsbOnly, "iPad detected over USB-C"},
      {1, "iPad Air", true, true, SessionPhase::IpadUsbOnly, "iPad detected over USB-C"},
      {0, "iPad Air", true, true, SessionPhase::NoIpad, "Waiting for USB-C iPad…"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(apply_device_presence(r, s.count, s.model, s.reachable), s.changed) << s.note;
    EXPECT_EQ(r.session_phase, s.phase);
    EXPECT_EQ(r.status_note, s.note);
  }
  // While streaming, the session's own status stays.
  r.session_phase = SessionPhase::Streaming;
  r.status_note = "Mirroring active over USB-C";
  r.key_recording_owner = RecordingOwner::Pencil;
  apply_device_presence(r, 1, std::string("iPad Air"), true);
  EXPECT_EQ(r.session_phase, SessionPhase::Streaming);
  EXPECT_EQ(r.status_note, "Mirroring active over USB-C");
  EXPECT_EQ(r.key_recording_owner, RecordingOwner::Pencil);
  // usbmuxd answering again clears its issue; a model that is not UTF-8 is repaired.
  r.session_issue = SessionIssue{SessionIssueKind::UsbmuxUnavailable, std::nullopt};
  // The byte c3 opens a two-byte UTF-8 sequence that never ends, so it is replaced by U+FFFD.
  apply_device_presence(r, 1, std::string("iPad \xc3"), true);
  EXPECT_FALSE(r.session_issue);
  EXPECT_EQ(r.connected_device_model, "iPad \xef\xbf\xbd");
  // The result is dropped: the call itself is the test, showing that a snapshot with the repaired
  // model can be written.
  write_page_value(state_snapshot(r));
}

TEST_F(SnapshotTest, TelemetryAndDiagnostics) {
  auto r = fixed();
  // The values are positional, in an order that differs from the key order of the JSON. They are
  // all different, so two swapped fields would show. The NaN pressure is written as null.
  r.telemetry = {1840, 3, 5120, 12.5, NAN, 0.5f};
  EXPECT_EQ(write_page_value(telemetry_object(r)),
            R"({"droppedVideoFrames":3,"encodedFrameCount":1840,"hasPostEventAccess":true,"isAXTrusted":true,)"
            R"("lastMappedPressure":0.5,"lastPressure":null,"lastRollDeg":12.5,"penPacketCount":5120})");
  r.connected_device_model = "iPad mini";
  r.attached_device_count = 1;
  r.session_issue = SessionIssue{SessionIssueKind::EncoderFailed, "no encoder"};
  // The whole text is compared, so the order of the lines and the \r\n after each one, the last
  // included, are fixed. The Status line shows the detail of the session issue set above.
  EXPECT_EQ(diagnostics_text(r),
            "Slatewing Orlen Diagnostics (Windows 11)\r\n"
            "Version: 1.0.1 (5)\r\n"
            "Connection: disconnected\r\n"
            "SessionPhase: no_ipad\r\n"
            "ExtendDriverInstalled: true\r\n"
            "SessionIssue: encoder_failed\r\n"
            "Ports: 24360 / 24361\r\n"
            "AttachedUSBDevices: 1\r\n"
            "DeviceModel: iPad mini\r\n"
            "DisplayMode: Extend\r\n"
            "ExtendOrientation: auto\r\n"
            "MirrorFitMode: fit\r\n"
            "Quality: Balanced (42 Mbps)\r\n"
            "ColorProfile: DisplayP3\r\n"
            "Displays: 2\r\n"
            "EncodedFrames: 1840\r\n"
            "DroppedFrames: 3\r\n"
            "PenPackets: 5120\r\n"
            "Status: no encoder\r\n");
}

}  // namespace
}  // namespace slatewing::host
