/*
 * Sends updateSettings commands through dispatch and checks what they leave in the record, in the
 * settings file and in the command's result. A payload is a partial JSON object: each key is read
 * by its own rules, and settings it does not name keep their values. The update then saves, tells
 * the worker and sends a snapshot, whatever the payload held. The tests also follow the side
 * effects of certain keys: zoom and session issue for the capture target, the shortcuts file for
 * pencil gestures, and the login-start value that may have to be taken back.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "host/bridge/settings_update.hpp"
#include "host/bridge/status.hpp"
#include "host/bridge/tests/bridge_fixture.hpp"

namespace slatewing::host {
namespace {

using protocol::PressureControlPoint;
namespace a = protocol::actions;

class SettingsUpdateTest : public testing::BridgeTest {};

// One key at a time, from the default settings: what ends up in memory.
TEST_F(SettingsUpdateTest, KeyTable) {
  // A predicate instead of an expected object lets a row look at just the fields it is about. Rows
  // with refused input expect values such as Extend or a fade of 90, so they depend on the default
  // settings and have to follow when those change.
  struct Case {
    // A value of the wrong JSON type leaves the setting alone: displayMode 1 keeps Extend and the
    // fade "100" keeps 90. Names are case-sensitive, and an unknown name does not always keep the
    // old value: displayMode "Extend" with a capital gives Mirror.
    std::string_view payload;
    // Numbers are clamped, and the fade is rounded to a whole number as well: 100.5 becomes 101,
    // 999.6 ends at 250 and 10 at 30. A width of 0.2 becomes 1.0 and a smoothing of -3 becomes
    // 0.0.
    std::function<bool(const HostSettings&)> holds;
  } cases[] = {
      {R"({"displayMode":"extend"})", [](auto& s) { return s.display_mode == protocol::DisplayMode::Extend; }},
      {R"({"displayMode":"Extend"})", [](auto& s) { return s.display_mode == protocol::DisplayMode::Mirror; }},
      {R"({"displayMode":1})", [](auto& s) { return s.display_mode == protocol::DisplayMode::Extend; }},
      {R"({"extendOrientation":"portrait"})", [](auto& s) { return s.extend_orientation == ExtendOrientation::Portrait; }},
      {R"({"extendOrientation":"sideways"})", [](auto& s) { return s.extend_orientation == ExtendOrientation::Auto; }},
      {R"({"mirrorFitMode":"fill"})", [](auto& s) { return s.mirror_fit_mode == MirrorFitMode::Fill; }},
      {R"({"selectedDisplayUUID":""})", [](auto& s) { return s.selected_display_uuid.empty(); }},
      {R"({"qualityMode":"ultra"})", [](auto& s) { return s.quality_mode == protocol::QualityMode::Balanced; }},
      {R"({"qualityMode":"highDetail"})", [](auto& s) { return s.quality_mode == protocol::QualityMode::HighDetail; }},
      {R"({"colorProfile":"srgb"})", [](auto& s) { return s.color_profile == protocol::ColorProfile::DisplayP3; }},
      {R"({"colorProfile":"sRGB"})", [](auto& s) { return s.color_profile == protocol::ColorProfile::SRgb; }},
      {R"({"hideCursorWhileDrawing":true})", [](auto& s) { return s.hide_cursor_while_drawing; }},
      {R"({"hideCursorWhileDrawing":1})", [](auto& s) { return !s.hide_cursor_while_drawing; }},
      {R"({"linePreviewFadeMs":10})", [](auto& s) { return s.line_preview_fade_ms == 30; }},
      {R"({"linePreviewFadeMs":999.6})", [](auto& s) { return s.line_preview_fade_ms == 250; }},
      {R"({"linePreviewFadeMs":100.5})", [](auto& s) { return s.line_preview_fade_ms == 101; }},
      {R"({"linePreviewFadeMs":"100"})", [](auto& s) { return s.line_preview_fade_ms == 90; }},
      {R"({"linePreviewWidthPt":0.2})", [](auto& s) { return s.line_preview_width_pt == 1.0; }},
      {R"({"linePreviewWidthPt":3})", [](auto& s) { return s.line_preview_width_pt == 3.0; }},
      {R"({"strokeSmoothing":-3})", [](auto& s) { return s.stroke_smoothing == 0.0; }},
      {R"({"strokeSmoothing":0.35})", [](auto& s) { return s.stroke_smoothing == 0.35; }},
      {R"({"linePreviewColor":"coral"})", [](auto& s) { return s.line_preview_color == protocol::LinePreviewColorPreset::Coral; }},
      {R"({"linePreviewColor":"pink"})", [](auto& s) { return s.line_preview_color == protocol::LinePreviewColorPreset::SubtleGraphite; }},
      {R"({"pressurePreset":"firm"})",
       [](auto& s) {
         // Choosing a preset also replaces the custom points with its curve, so both fields are
         // checked. In the point lists below, (2, -1) is clamped to (1, 0), while the entry
         // without y and the string "p" are dropped, which leaves two points. A list with a single
         // valid point is refused and the four old ones stay.
         return s.pressure_preset == PressurePreset::Firm &&
                s.custom_pressure_points == std::vector<PressureControlPoint>{{0, 0}, {0.4, 0.18}, {0.75, 0.55}, {1, 1}};
       }},
      {R"({"pressurePreset":"custom"})",
       [](auto& s) { return s.pressure_preset == PressurePreset::Custom && s.custom_pressure_points.size() == 4; }},
      {R"({"pressurePreset":"heavy"})", [](auto& s) { return s.pressure_preset == PressurePreset::Standard; }},
      {R"({"customPressurePoints":[{"x":2,"y":-1},{"x":0.5},{"x":0.5,"y":0.5},"p"]})",
       [](auto& s) { return s.custom_pressure_points == std::vector<PressureControlPoint>{{1, 0}, {0.5, 0.5}}; }},
      {R"({"customPressurePoints":[{"x":0.5,"y":0.5}]})", [](auto& s) { return s.custom_pressure_points.size() == 4; }},
      {R"({"sidebarButtonStyle":"textOnly"})",
       [](auto& s) { return s.workspace_config.sidebar_button_style == protocol::SidebarButtonStyle::TextOnly; }},
      {R"({"showQuickKeys":false,"showSoftKeyboard":false})",
       [](auto& s) {
         // The third switch is checked as well: changing two of them must not reset the one that
         // the payload leaves out.
         return !s.workspace_config.sidebar_visibility.show_quick_keys &&
                !s.workspace_config.sidebar_visibility.show_soft_keyboard && s.workspace_config.sidebar_visibility.show_sidebar;
       }},
      {R"({"twoFingerTap":"redo","threeFingerTap":"bogus"})",
       [](auto& s) {
         // One bad value does not reject the payload: twoFingerTap is applied although its
         // neighbour is bogus, and threeFingerTap is left at Redo.
         return s.workspace_config.magic_gestures.two_finger_tap == protocol::MagicGestureBinding{a::Redo{}} &&
                s.workspace_config.magic_gestures.three_finger_tap == protocol::MagicGestureBinding{a::Redo{}};
       }},
      {R"({"oneFingerHoldPencil":"space"})",
       [](auto& s) { return s.workspace_config.magic_gestures.one_finger_hold_pencil == protocol::FingerHoldAction{a::HoldModifier{16}}; }},
      {R"({"oneFingerHoldPencil":"alt"})",
       [](auto& s) { return s.workspace_config.magic_gestures.one_finger_hold_pencil == protocol::FingerHoldAction{a::HoldModifier{4}}; }},
      {R"({"twoFingerHoldPencil":"disabled"})",
       [](auto& s) { return s.workspace_config.magic_gestures.two_finger_hold_pencil == protocol::FingerHoldAction{a::Disabled{}}; }},
      {R"({"twoFingerPanZoomEnabled":false})", [](auto& s) { return !s.workspace_config.magic_gestures.two_finger_pan_zoom_enabled; }},
      {R"({"autoStartSession":true,"showPerformanceOverlay":true})",
       [](auto& s) { return s.auto_start_session && s.workspace_config.show_performance_overlay; }},
      {R"({"pencilDoubleTap":"Undo"})",
       [](auto& s) { return s.workspace_config.pencil_double_tap == protocol::PencilProAction{a::ToggleEraserBrush{}}; }},
      {R"({"pencilDoubleTap":"disabled"})",
       [](auto& s) { return s.workspace_config.pencil_double_tap == protocol::PencilProAction{a::ToggleEraserBrush{}}; }},
      {R"({"coalesce":true,"bogus":1})", [](auto& s) { return s == [] { auto d = default_settings(); d.selected_display_uuid = "win-display-primary"; return d; }(); }},
  };
  // The last rows hold two finer points. "disabled" works for a finger hold but not for the pencil
  // double tap, which stays at ToggleEraserBrush. Unknown keys change nothing, so the whole object
  // equals the defaults apart from the selected display, which was already repaired when the
  // record was built.
  for (const auto& c : cases) {
    auto r = make();
    dispatch(r, "updateSettings", c.payload);
    EXPECT_TRUE(c.holds(r.settings)) << c.payload;
    // Reading the file back catches a value that is right in memory but lost or altered when
    // saved.
    EXPECT_TRUE(c.holds(stored())) << "stored: " << c.payload;
  }
}

// Steps 5 to 12 run for every update, even an empty one.
TEST_F(SettingsUpdateTest, EveryUpdateSavesTellsTheWorkerAndSnapshots) {
  auto r = make();
  // Read after make(), so that probes made while the record was built stay out of the comparison.
  const int probes = probe_calls;
  auto out = dispatch(r, "updateSettings", "{}");
  EXPECT_TRUE(std::filesystem::exists(settings_path));
  EXPECT_EQ(out.session_request, SessionRequest::SettingsChanged);
  EXPECT_EQ(names(out.events), std::vector<std::string>{"stateSnapshot"});
  EXPECT_EQ(probe_calls, probes + 1);  // the driver is asked again
  // An empty optional means that the window has no login-start value to write. In the same way,
  // the shortcuts file is not created when no pencil gesture was sent.
  EXPECT_FALSE(out.launch_at_login);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "pencil-shortcuts.json"));
  EXPECT_EQ(stored().selected_display_uuid, "win-display-primary");  // the repaired selection is carried
}

TEST_F(SettingsUpdateTest, CaptureTargetAndIssues) {
  auto r = make();
  r.mirror_zoom_factor = 2.0;
  dispatch(r, "updateSettings", R"({"selectedDisplayUUID":"win-display-primary"})");
  EXPECT_EQ(r.mirror_zoom_factor, 2.0);  // the same display: no change
  dispatch(r, "updateSettings", R"({"selectedDisplayUUID":"x"})");
  // A new capture target puts the zoom back to 1.0, so a factor set for one display is not carried
  // over to another.
  EXPECT_EQ(r.mirror_zoom_factor, 1.0);

  // The same mode sent again still clears a fallback; orientation clears only activation failures.
  HostSettings mirror = default_settings();
  mirror.display_mode = protocol::DisplayMode::Mirror;
  r = make(mirror);
  r.session_issue = SessionIssue{SessionIssueKind::MirrorFallback, "no driver"};
  // The record is already in Mirror, so it is the presence of the key that clears the issue, not a
  // change of value.
  dispatch(r, "updateSettings", R"({"displayMode":"mirror"})");
  EXPECT_FALSE(r.session_issue);
  r.session_issue = SessionIssue{SessionIssueKind::MirrorFallback, "no driver"};
  dispatch(r, "updateSettings", R"({"extendOrientation":"portrait"})");
  EXPECT_TRUE(r.session_issue);
  r.session_issue = SessionIssue{SessionIssueKind::DriverActivationFailed, std::nullopt};
  dispatch(r, "updateSettings", R"({"extendOrientation":"landscape"})");
  EXPECT_FALSE(r.session_issue);

  // Extend without the driver replaces a fallback issue with the driver one; Mirror clears it.
  driver_running = false;
  // The record was built while the driver was running. The update notices the loss because it asks
  // the driver again each time.
  r.session_issue = SessionIssue{SessionIssueKind::MirrorFallback, "no driver"};
  auto out = dispatch(r, "updateSettings", R"({"displayMode":"extend"})");
  // ASSERT ends the test here if there is no issue; the next lines dereference the optional, which
  // is undefined when it is empty.
  ASSERT_TRUE(r.session_issue);
  EXPECT_EQ(r.session_issue->kind, SessionIssueKind::ExtendDriverMissing);
  EXPECT_EQ(r.session_issue->detail, std::string(kDriverMissingDetail));
  // In this phase a start is otherwise possible, as the same check in Mirror shows below, so the
  // refusal comes from the missing driver.
  r.session_phase = SessionPhase::IpadReady;
  EXPECT_FALSE(can_start(r));
  dispatch(r, "updateSettings", R"({"displayMode":"mirror"})");
  EXPECT_FALSE(r.session_issue);
  EXPECT_TRUE(can_start(r));
}

TEST_F(SettingsUpdateTest, PencilGesturesFollowTheShortcuts) {
  const auto shortcuts = dir_ / "pencil-shortcuts.json";
  HostSettings s = default_settings();
  // The double tap is bound to undo beforehand, so the first update brings nothing new for the
  // shortcuts.
  s.pencil_shortcuts.double_tap = protocol::builtin_binding(protocol::PencilBuiltinAction::undo);
  auto r = make(s);
  // Already undo: only the settings file.
  dispatch(r, "updateSettings", R"({"pencilDoubleTap":"undo"})");
  EXPECT_EQ(r.settings.workspace_config.pencil_double_tap, protocol::PencilProAction{a::Undo{}});
  EXPECT_FALSE(std::filesystem::exists(shortcuts));
  EXPECT_EQ(r.pencil_shortcuts_revision, 0u);
  // A different binding: the shortcuts are saved and the revision goes up.
  dispatch(r, "updateSettings", R"({"pencilDoubleTap":"redo","pencilSqueeze":"eyedropper"})");
  // Two gestures changed in one update raise the revision once, from 0 to 1.
  EXPECT_EQ(r.pencil_shortcuts_revision, 1u);
  const auto saved = protocol::parse_pencil_shortcuts(read(shortcuts));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->double_tap, protocol::builtin_binding(protocol::PencilBuiltinAction::redo));
  EXPECT_EQ(saved->squeeze, protocol::builtin_binding(protocol::PencilBuiltinAction::eyedropper));

  // Shortcuts that failed to load: only the workspace changes.
  std::filesystem::remove(shortcuts);
  HostSettings failed = default_settings();
  // After a failed load the shortcuts in memory are not the ones in the user's file, and saving
  // them would overwrite that file. The gesture therefore goes to the workspace alone.
  failed.pencil_shortcuts_load_failed = true;
  auto locked = make(failed);
  dispatch(locked, "updateSettings", R"({"pencilSqueeze":"undo"})");
  EXPECT_EQ(locked.settings.workspace_config.pencil_squeeze, protocol::PencilProAction{a::Undo{}});
  EXPECT_EQ(locked.settings.pencil_shortcuts.squeeze, failed.pencil_shortcuts.squeeze);
  // The file was removed before this part, so its absence shows that this update did not write it.
  EXPECT_FALSE(std::filesystem::exists(shortcuts));
  EXPECT_EQ(locked.pencil_shortcuts_revision, 0u);
}

TEST_F(SettingsUpdateTest, FailedSaveKeepsTheValuesInMemory) {
  std::vector<std::string> warnings;
  // The callback holds a reference to warnings, which is declared first so that it outlives the
  // capture.
  log::Capture capture([&](const log::Record& rec) {
    if (rec.level == log::Level::warn) warnings.push_back(rec.message);
  });
  auto r = make();
  // This makes the save fail without relying on file permissions, which an account with full
  // rights could pass.
  std::filesystem::create_directories(settings_path);  // a folder where the file should go
  auto out = dispatch(r, "updateSettings", R"({"strokeSmoothing":0.5})");
  EXPECT_EQ(r.settings.stroke_smoothing, 0.5);
  // The page still gets its snapshot, because the new value is in force for this run even though
  // it was not written.
  EXPECT_EQ(names(out.events), std::vector<std::string>{"stateSnapshot"});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("failed to persist settings: ")) << warnings[0];
}

// The window could not write the login-start value: the setting goes back,
// and settings.json says so too (it used to keep the requested value).
TEST_F(SettingsUpdateTest, LoginStartFailureRevertsTheFileToo) {
  auto r = make();
  auto out = dispatch(r, "updateSettings", R"({"launchAtLogin":true})");
  EXPECT_EQ(out.launch_at_login, true);
  // The file says true before the window has tried to write the login-start value, so a failure
  // there leaves both the record and the file to be put right.
  EXPECT_TRUE(stored().launch_at_login);
  auto event = revert_launch_at_login(r, true);
  EXPECT_FALSE(r.settings.launch_at_login);
  EXPECT_FALSE(stored().launch_at_login);
  EXPECT_EQ(event.name, "stateSnapshot");
  EXPECT_EQ(event.payload.find("launchAtLogin")->as_bool(), false);
  // EXPECT_FALSE on the optional tests that it is empty, not that it holds false. After the revert
  // the setting is already false, so there is nothing for the window to write.
  EXPECT_FALSE(dispatch(r, "updateSettings", R"({"launchAtLogin":false})").launch_at_login);  // unchanged
}

}  // namespace
}  // namespace slatewing::host
