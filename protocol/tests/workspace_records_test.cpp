#include "protocol/workspace_records.hpp"

#include <gtest/gtest.h>

using namespace slatewing;
using namespace slatewing::protocol;

namespace {

template <class T>
json::Result<T> read_text(std::string_view text, json::Result<T> (*reader)(json::Reader&)) {
  json::Reader r(text);
  auto v = reader(r);
  if (!v) return v;
  if (auto s = r.finish(); !s) return fail(s.error());
  return v;
}
std::string workspace_error(std::string_view text) {
  auto r = read_text<WorkspaceConfig>(text, &read_workspace_config);
  return r ? std::string("<ok>") : r.error().reason;
}
std::string ws(std::string_view member) { return "{" + std::string(member) + "}"; }

}  // namespace

TEST(WorkspaceRecords, EmptyFormsGiveTheDefaultWorkspace) {
  EXPECT_EQ(read_text<WorkspaceConfig>("{}", &read_workspace_config).value(), default_profiles());
  EXPECT_EQ(read_text<WorkspaceConfig>("[]", &read_workspace_config).value(), default_profiles());
  EXPECT_EQ(workspace_error("null"), "invalid type: null, expected struct WorkspaceConfig");
  EXPECT_TRUE(read_text<WorkspaceConfig>(R"({"profiles":[]})", &read_workspace_config)->profiles.empty());
  auto w = read_text<WorkspaceConfig>(R"({"sidebarDockSide":"right"})", &read_workspace_config).value();
  EXPECT_EQ(w.sidebar_dock_side, SidebarDockSide::Right);
  EXPECT_EQ(w.profiles, builtin_profiles());
}

TEST(WorkspaceRecords, PrettyRoundTripOfEveryBuiltinProfileAndCase) {
  WorkspaceConfig w = default_profiles();
  w.pencil_double_tap = actions::CustomShortcut{6, 1, ""};
  w.magic_gestures.two_finger_tap = actions::CustomShortcut{65535, 0, "tab\t\"q\"\\"};
  w.magic_gestures.one_finger_hold_pencil = actions::HoldModifier{0};
  w.magic_gestures.two_finger_hold_pencil = actions::HoldKey{53, 8, "\xE3\x81\x82"};
  w.profiles[0].eraser_switch_mode = actions::DualKeySwap{65535, 1, 65535, 2};
  w.sidebar_button_style = SidebarButtonStyle::TextOnly;
  const std::string text = json::write(w, json::Style::Pretty);
  auto back = read_text<WorkspaceConfig>(text, &read_workspace_config);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, w);
  for (const auto& p : builtin_profiles()) {
    auto one = read_text<ShortcutProfile>(json::write(p, json::Style::Pretty), &read_shortcut_profile);
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, p);
  }
  // Layout and stored spellings.
  EXPECT_EQ(text.rfind("{\n  \"profiles\": [\n    {\n      \"id\": \"krita\",\n      \"name\": \"Krita\",\n"
                       "      \"bundleIDPatterns\": [\n        \"org.krita\",\n",
                       0),
            0u)
      << text.substr(0, 200);
  EXPECT_NE(text.find("\"pencilDoubleTap\": {\n    \"customShortcut\": {\n      \"keyCode\": 6,\n"), std::string::npos);
  EXPECT_NE(text.find("\"twoFingerTap\": {\n      \"customShortcut\": {\n        \"key_code\": 65535,"), std::string::npos);
  EXPECT_NE(text.find("\"oneFingerHoldPencil\": {\n      \"holdModifier\": 0\n    }"), std::string::npos);
  EXPECT_NE(text.find("\"eyedropperKeyCode\": null,"), std::string::npos);  // blender
  EXPECT_NE(text.find("\"brush_key_code\": 65535,\n          \"brush_modifiers\": 1,"), std::string::npos);
  EXPECT_NE(text.find("\"pencilSqueeze\": \"toggleSidebar\",\n  \"sidebarButtonStyle\": \"textOnly\","), std::string::npos);
  EXPECT_NE(text.find("\"label\": \"tab\\t\\\"q\\\"\\\\\""), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find("hostName"), std::string::npos);
}

TEST(WorkspaceRecords, HostName) {
  auto host = [](std::string_view v) {
    return read_text<WorkspaceConfig>(ws(std::string(R"("hostName":)") + std::string(v)), &read_workspace_config);
  };
  EXPECT_EQ(host(R"("  Desk  ")")->host_name, "Desk");
  for (const char* v : {"5", "null", R"({"a":[1]})", "[true]"}) EXPECT_FALSE(host(v)->host_name) << v;
  EXPECT_FALSE(host("\" \\u0001 \"")->host_name);
  EXPECT_EQ(host(std::string("\"") + std::string(100, 'n') + "\"")->host_name, std::string(64, 'n'));
  EXPECT_EQ(workspace_error(R"({"hostName":null,"hostName":"x"})"), "duplicate field `hostName`");
  WorkspaceConfig w;
  w.host_name = "PC";
  EXPECT_EQ(json::write(w).rfind(R"({"hostName":"PC","profiles":[])", 0), 0u);
}

TEST(WorkspaceRecords, RecordErrors) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {ws(R"("magicGestures":{"threeFingerTap":"redo","twoFingerPanZoomEnabled":true,"oneFingerHoldPencil":"disabled","twoFingerHoldPencil":"disabled"})"),
       "missing field `twoFingerTap`"},
      {ws(R"("magicGestures":["undo"])"), "invalid length 1, expected struct MagicGestureConfig with 5 elements"},
      {ws(R"("profiles":[["p","P",[],[],null,null,null]])"),
       "invalid length 7, expected struct ShortcutProfile with 8 elements"},
      {ws(R"("profiles":[{"id":"p","name":"P","bundleIDPatterns":[],"quickKeys":[]}])"), "missing field `eraserSwitchMode`"},
      {ws(R"("profiles":[{"id":"p","name":"P","bundleIDPatterns":[],"quickKeys":[{"id":"k","label":"l","symbolName":"s","keyCode":70000,"modifiers":0}],"eraserSwitchMode":{"singleKeyToggle":[1,0]}}])"),
       "invalid value: integer `70000`, expected u16"},
      {ws(R"("profiles":[{"id":"p","name":"P","bundleIDPatterns":[],"quickKeys":[{"id":"k","label":"l","symbolName":"s","keyCode":6.0,"modifiers":0}],"eraserSwitchMode":{"singleKeyToggle":[1,0]}}])"),
       "invalid type: floating point `6.0`, expected u16"},
      {ws(R"("pencilSqueeze":"customShortcut")"), "invalid type: unit variant, expected struct variant"},
      {ws(R"("pencilSqueeze":{"customShortcut":{"key_code":1,"modifiers":0,"label":""}})"), "missing field `keyCode`"},
      {ws(R"("magicGestures":{"twoFingerTap":{"customShortcut":{"keyCode":1,"modifiers":0,"label":""}},"threeFingerTap":"redo","twoFingerPanZoomEnabled":true,"oneFingerHoldPencil":"disabled","twoFingerHoldPencil":"disabled"})"),
       "missing field `key_code`"},
      {ws(R"("magicGestures":{"twoFingerTap":{"undo":1},"threeFingerTap":"redo","twoFingerPanZoomEnabled":true,"oneFingerHoldPencil":"disabled","twoFingerHoldPencil":"disabled"})"),
       "invalid type: integer `1`, expected unit"},
      {ws(R"("magicGestures":{"twoFingerTap":{"undo":null,"redo":null},"threeFingerTap":"redo","twoFingerPanZoomEnabled":true,"oneFingerHoldPencil":"disabled","twoFingerHoldPencil":"disabled"})"),
       "expected value"},
      {ws(R"("magicGestures":{"twoFingerTap":"undo","threeFingerTap":"redo","twoFingerPanZoomEnabled":true,"oneFingerHoldPencil":"holdModifier","twoFingerHoldPencil":"disabled"})"),
       "invalid type: unit variant, expected newtype variant"},
      {ws(R"("magicGestures":{"twoFingerTap":"undo","threeFingerTap":"redo","twoFingerPanZoomEnabled":true,"oneFingerHoldPencil":{"holdModifier":null},"twoFingerHoldPencil":"disabled"})"),
       "invalid type: null, expected u32"},
      {ws(R"("pencilSqueeze":null)"), "expected value"},
      {ws(R"("sidebarDockSide":null)"), "expected value"},
      {ws(R"("sidebarDockSide":"Left")"), "unknown variant `Left`, expected `left` or `right`"},
      {ws(R"("sidebarButtonStyle":"icons")"), "unknown variant `icons`, expected one of `iconOnly`, `textOnly`, `iconAndText`"},
      {ws(R"("showPerformanceOverlay":null)"), "invalid type: null, expected a boolean"},
  };
  for (auto& c : cases) EXPECT_EQ(workspace_error(c.text), c.error) << c.text;

  auto ok = read_text<WorkspaceConfig>(
      ws(R"("magicGestures":{"twoFingerTap":{"undo":null},"threeFingerTap":{"customShortcut":{"key_code":1,"modifiers":0,"label":"x"}},"twoFingerPanZoomEnabled":false,"oneFingerHoldPencil":{"holdModifier":16},"twoFingerHoldPencil":{"holdKey":[1,2,"k"]},"future":[1]})"),
      &read_workspace_config);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->magic_gestures.two_finger_tap, MagicGestureBinding{actions::Undo{}});
  EXPECT_EQ(ok->magic_gestures.three_finger_tap, MagicGestureBinding{(actions::CustomShortcut{1, 0, "x"})});
  EXPECT_EQ(ok->magic_gestures.one_finger_hold_pencil, FingerHoldAction{actions::HoldModifier{16}});
  EXPECT_EQ(ok->magic_gestures.two_finger_hold_pencil, FingerHoldAction{(actions::HoldKey{1, 2, "k"})});
}

TEST(WorkspaceRecords, ProfileKeyCodesAndEraserModes) {
  auto p = read_text<ShortcutProfile>(
      R"({"id":"p","name":"P","bundleIDPatterns":["a"],"quickKeys":[],"brushKeyCode":null,"eraserSwitchMode":{"singleKeyToggle":[14,0]}})",
      &read_shortcut_profile);
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_FALSE(p->brush_key_code);
  EXPECT_FALSE(p->eraser_key_code);
  EXPECT_EQ(p->eraser_switch_mode, EraserSwitchMode{(actions::SingleKeyToggle{14, 0})});
  auto arr = read_text<ShortcutProfile>(R"(["p","P",[],[],null,4,null,{"dualKeySwap":[1,2,3,4]}])", &read_shortcut_profile);
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(arr->eraser_key_code, 4);
  EXPECT_EQ(arr->eraser_switch_mode, EraserSwitchMode{(actions::DualKeySwap{1, 2, 3, 4})});
  auto mode = [](std::string_view v) {
    json::Reader r(v);
    auto m = read_eraser_switch_mode(r);
    return m ? std::string("<ok>") : m.error().reason;
  };
  EXPECT_EQ(mode(R"({"singleKeyToggle":[14]})"),
            "invalid length 1, expected struct variant EraserSwitchMode::SingleKeyToggle with 2 elements");
  EXPECT_EQ(mode(R"({"singleKeyToggle":[14,0,1]})"), "trailing characters");
  EXPECT_EQ(mode(R"({"singleKeyToggle":{"key_code":14}})"), "missing field `modifiers`");
  EXPECT_EQ(mode(R"({"singleKeyToggle":{"key_code":1,"key_code":2,"modifiers":0}})"), "duplicate field `key_code`");
  EXPECT_EQ(mode(R"("dualKeySwap")"), "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(mode(R"({"dualKeySwap":5})"), "invalid type: integer `5`, expected struct variant EraserSwitchMode::DualKeySwap");
  EXPECT_EQ(mode(R"({"singleKeyToggle":{"key_code":1,"modifiers":4294967296}})"),
            "invalid value: integer `4294967296`, expected u32");
}

TEST(WorkspaceRecords, SmallRecords) {
  auto point = [](std::string_view v) {
    auto r = read_text<PressureControlPoint>(v, &read_pressure_control_point);
    return r ? std::string("<ok>") : r.error().reason;
  };
  EXPECT_EQ(point(R"({"x":0.5})"), "missing field `y`");
  EXPECT_EQ(point("[1]"), "invalid length 1, expected struct PressureControlPoint with 2 elements");
  EXPECT_EQ(point("[1,2,3]"), "trailing characters");
  EXPECT_EQ(point(R"({"x":1,"x":2,"y":0})"), "duplicate field `x`");
  EXPECT_EQ(point(R"({"x":1,"y":"a"})"), "invalid type: string \"a\", expected f64");
  EXPECT_EQ(read_text<PressureControlPoint>(R"({"x":1,"y":-2.5,"z":9})", &read_pressure_control_point).value(),
            (PressureControlPoint{1, -2.5}));
  auto vis = read_text<SidebarVisibilityConfig>("[false]", &read_sidebar_visibility).value();
  EXPECT_EQ(vis, (SidebarVisibilityConfig{false, true, true, true}));
  EXPECT_EQ(read_text<SidebarVisibilityConfig>(R"({"showHoldModifier":false})", &read_sidebar_visibility).value(),
            SidebarVisibilityConfig{});
  auto key = read_text<QuickKeyAction>(R"(["k","L","s",65535,0])", &read_quick_key_action);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key_code, 65535);
  // A reader stops right after its value.
  json::Reader r(R"([{"x":1,"y":2}, {"x":3,"y":4}])");
  r.next();
  EXPECT_EQ(read_pressure_control_point(r).value(), (PressureControlPoint{1, 2}));
  EXPECT_EQ(read_pressure_control_point(r).value(), (PressureControlPoint{3, 4}));
  EXPECT_EQ(r.next().kind, json::TokenKind::EndArray);
  EXPECT_TRUE(r.finish());
}
