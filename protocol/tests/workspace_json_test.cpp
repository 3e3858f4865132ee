#include "protocol/workspace_json.hpp"

#include <gtest/gtest.h>

using namespace slatewing;
using namespace slatewing::protocol;

namespace {

constexpr std::string_view kDefaultNoProfiles =
    R"({"profiles":[],"magicGestures":{"twoFingerTap":{"undo":{}},"threeFingerTap":{"redo":{}},)"
    R"("twoFingerPanZoomEnabled":true,"oneFingerHoldPencil":{"holdModifier":{"_0":4}},)"
    R"("twoFingerHoldPencil":{"holdModifier":{"_0":2}}},"pencilDoubleTap":{"toggleEraserBrush":{}},)"
    R"("pencilSqueeze":{"toggleSidebar":{}},"sidebarButtonStyle":"iconOnly","sidebarVisibility":)"
    R"({"showSidebar":true,"showHoldModifiers":true,"showQuickKeys":true,"showSoftKeyboard":true},)"
    R"("sidebarDockSide":"left","showPerformanceOverlay":false})";

std::string decode_error(std::string_view text) {
  auto r = decode_workspace_json(text);
  return r ? std::string("<ok>") : r.error().reason;
}

// A workspace text whose only non-default member is `member`.
std::string with(std::string_view member) { return "{" + std::string(member) + "}"; }

std::string profile_text(std::string_view extra) {
  return R"({"profiles":[{"id":"p","name":"P","bundleIDPatterns":[],"quickKeys":[])" + std::string(extra) + "}]}";
}

}  // namespace

TEST(WorkspaceWire, DefaultWorkspaceWithoutProfilesIsTheDocumentedLine) {
  WorkspaceConfig w = default_profiles();
  w.profiles.clear();
  auto bytes = encode_workspace_json(w);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, kDefaultNoProfiles);
}

TEST(WorkspaceWire, DefaultWorkspaceRoundTripsAndEmptyFormsGiveIt) {
  const auto wire = workspace_to_wire(default_profiles());
  auto bytes = encode_workspace_json(default_profiles()).value();
  EXPECT_EQ(decode_workspace_json(bytes).value(), wire);
  EXPECT_EQ(decode_workspace_json("{}").value(), wire);
  EXPECT_EQ(decode_workspace_json(" [ ] \n").value(), wire);
  EXPECT_EQ(workspace_from_wire_json("{}").value(), default_profiles());
  EXPECT_NE(bytes.find(R"("eraserSwitchMode":{"singleKeyToggle":{"keyCode":14,"modifiers":0}})"), std::string::npos);
  EXPECT_NE(bytes.find(R"({"dualKeySwap":{"brushKeyCode":11,"brushModifiers":0,"eraserKeyCode":14,"eraserModifiers":0}})"),
            std::string::npos);
  // Blender has no eyedropper key: no key in the text.
  auto blender = bytes.find(R"("id":"blender")");
  auto photoshop = bytes.find(R"("id":"photoshop")");
  EXPECT_EQ(bytes.substr(blender, photoshop - blender).find("eyedropperKeyCode"), std::string::npos);
}

TEST(WorkspaceWire, EveryBuiltinProfileRoundTripsExactly) {
  for (const auto& p : builtin_profiles()) {
    WorkspaceConfig w;
    w.profiles = {p};
    auto back = workspace_from_wire_json(encode_workspace_json(w).value());
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(back->profiles.size(), 1u);
    EXPECT_EQ(back->profiles[0], p) << p.id;
    // Without its eraser switch mode, a built-in profile is rebuilt exactly.
    auto wire = workspace_to_wire(w).profiles[0];
    wire.eraser_switch_mode.reset();
    EXPECT_EQ(profile_from_wire(wire), p) << p.id;
  }
}

TEST(WorkspaceWire, EveryCaseRoundTrips) {
  WorkspaceConfig w = default_profiles();
  w.host_name = "Studio PC";
  w.sidebar_button_style = SidebarButtonStyle::IconAndText;
  w.sidebar_dock_side = SidebarDockSide::Right;
  w.sidebar_visibility = {false, true, false, true};
  w.show_performance_overlay = true;
  w.magic_gestures = {actions::CustomShortcut{65535, 4294967295u, "\"quoted\" \xE6\x97\xA5"}, actions::Disabled{}, false,
                      actions::HoldKey{53, 8, "Esc"}, actions::Disabled{}};
  const PencilProAction all[] = {actions::ToggleSidebar{}, actions::Undo{}, actions::Redo{}, actions::ToggleEraserBrush{},
                                 actions::Eyedropper{}, actions::ToggleMoveAndZoom{},
                                 actions::CustomShortcut{kNoKey, 0, ""}};
  for (const auto& a : all) {
    w.pencil_double_tap = a;
    w.pencil_squeeze = a;
    auto back = workspace_from_wire_json(encode_workspace_json(w).value());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, w);
  }
  for (MagicGestureBinding b : {MagicGestureBinding{actions::Undo{}}, MagicGestureBinding{actions::Redo{}},
                                MagicGestureBinding{actions::ToggleSidebar{}}}) {
    w.magic_gestures.three_finger_tap = b;
    EXPECT_EQ(workspace_from_wire_json(encode_workspace_json(w).value()).value(), w);
  }
}

TEST(WorkspaceWire, WriterKeyOrderAndOptionalKeys) {
  WorkspaceConfig w;
  ShortcutProfile p;
  p.id = "x";
  p.name = "X";
  p.bundle_id_patterns = {"a.b"};
  p.quick_keys = {QuickKeyAction{"k", "L", "s", 1, 2}};
  p.eraser_key_code = 14;
  w.profiles = {p};
  auto text = encode_workspace_json(w).value();
  EXPECT_NE(text.find(R"({"id":"x","name":"X","bundleIDPatterns":["a.b"],)"
                      R"("quickKeys":[{"id":"k","label":"L","symbolName":"s","keyCode":1,"modifiers":2}],)"
                      R"("eraserKeyCode":14,"eraserSwitchMode":{"dualKeySwap":)"),
            std::string::npos)
      << text;
  SwiftWireWorkspaceConfig wire = workspace_to_wire(w);
  wire.profiles[0].eraser_switch_mode.reset();
  EXPECT_NE(workspace_json(wire).find(R"("eraserKeyCode":14,"eraserSwitchMode":null})"), std::string::npos);
}

TEST(WorkspaceWire, HostNameCleaning) {
  EXPECT_EQ(normalize_host_name(std::nullopt), std::nullopt);
  EXPECT_EQ(normalize_host_name(" \t\x01\x7f  \n"), std::nullopt);
  EXPECT_EQ(normalize_host_name("\xEF\xBB\xBF" "Desk"), "Desk");            // byte-order mark
  EXPECT_EQ(normalize_host_name("\xE2\x80\x8B" "Desk"), "Desk");            // zero-width space
  EXPECT_EQ(normalize_host_name("My\xE2\x80\xAE" " PC"), "My PC");          // right-to-left override
  EXPECT_EQ(normalize_host_name("  My  PC \xE3\x80\x80"), "My  PC");        // ideographic space trimmed
  EXPECT_EQ(normalize_host_name("a\xC2\xAD" "b"), "ab");                    // soft hyphen
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "\xC3\xA9";  // 2 bytes each
  auto cut = normalize_host_name(hundred);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 128u);
  // 63 letters, a space, then more: the cut lands after the space, which the second trim removes.
  std::string spaced = std::string(63, 'x') + " yyyy";
  EXPECT_EQ(normalize_host_name(spaced), std::string(63, 'x'));
  for (const char* s : {"  x  ", "a\x01" "b", "\xE2\x80\x8B \xE2\x80\x8B" "z"}) {
    auto once = normalize_host_name(s);
    EXPECT_EQ(normalize_host_name(once), once);
  }
  EXPECT_TRUE(host_name_is_absent(std::nullopt));
  EXPECT_TRUE(host_name_is_absent("\t"));
  EXPECT_FALSE(host_name_is_absent("a"));
  WorkspaceConfig w;
  set_host_name(w, "  Desk  ");
  EXPECT_EQ(w.host_name, "Desk");
  set_host_name(w, "   ");
  EXPECT_FALSE(w.host_name);
}

TEST(WorkspaceWire, HostNameOnTheWire) {
  WorkspaceConfig w;
  w.host_name = " \x01 ";
  EXPECT_EQ(encode_workspace_json(w).value().find("hostName"), std::string::npos);
  w.host_name = std::string(100, 'h');
  EXPECT_EQ(encode_workspace_json(w).value().rfind(R"({"hostName":")" + std::string(64, 'h') + "\",", 0), 0u);
  EXPECT_EQ(decode_workspace_json(R"({"hostName":"  Desk "})")->host_name, "Desk");
  for (const char* v : {"5", "[1,2]", R"({"a":{}})", "true", "null"})
    EXPECT_FALSE(decode_workspace_json(with(std::string(R"("hostName":)") + v)).value().host_name) << v;
  EXPECT_EQ(decode_error(R"({"hostName":null,"hostName":"x"})"), "duplicate field `hostName`");
  EXPECT_EQ(decode_error(R"({"hostName":[1,}})"), "expected value");
  EXPECT_EQ(decode_workspace_json(R"(["Desk"])")->host_name, "Desk");
  EXPECT_EQ(workspace_from_wire_json(R"({"hostName":"\u0007\u0007"})")->host_name, std::nullopt);
}

TEST(WorkspaceWire, ProfileReading) {
  auto r = decode_workspace_json(profile_text(R"(,"brushKeyCode":null,"eraserKeyCode":4)"));
  ASSERT_TRUE(r) << r.error().message();
  const auto& p = r->profiles.at(0);
  EXPECT_FALSE(p.brush_key_code);
  EXPECT_EQ(p.eraser_key_code, 4);
  EXPECT_FALSE(p.eraser_switch_mode);
  EXPECT_EQ(decode_error(R"({"profiles":[{"id":"p","name":"P","bundleIDPatterns":[]}]})"), "missing field `quickKeys`");
  EXPECT_EQ(decode_error(R"({"profiles":[["p","P",[]]]})"),
            "invalid length 3, expected struct SwiftWireShortcutProfile with 8 elements");
  auto arr = decode_workspace_json(R"({"profiles":[["p","P",["a"],[["k","L","s",1,2]]]]})");
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(arr->profiles[0].quick_keys[0], (QuickKeyAction{"k", "L", "s", 1, 2}));
  EXPECT_EQ(decode_error(R"({"profiles":{}})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(decode_error(R"({"profiles":[{"id":"p","name":"P","bundleIDPatterns":"a","quickKeys":[]}]})"),
            "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(decode_error(profile_text(R"(,"brushKeyCode":65536)")), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(decode_error(profile_text(R"(,"brushKeyCode":-1)")), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(decode_error(R"({"profiles":[1]})"), "invalid type: integer `1`, expected struct SwiftWireShortcutProfile");
  EXPECT_EQ(decode_error(R"({"profiles":[{"id":"p","name":"P","bundleIDPatterns":[],"quickKeys":[{"id":"k"}]}]})"),
            "missing field `label`");
  auto mods = decode_workspace_json(R"({"profiles":[{"id":"p","name":"P","bundleIDPatterns":[],"quickKeys":[)"
                                    R"({"id":"k","label":"L","symbolName":"s","keyCode":65535,"modifiers":4294967295}]}]})");
  ASSERT_TRUE(mods);
  EXPECT_EQ(mods->profiles[0].quick_keys[0].modifiers, 4294967295u);
  EXPECT_TRUE(decode_workspace_json(R"({"profiles":[]})")->profiles.empty());
  EXPECT_TRUE(workspace_from_wire_json(R"({"profiles":[]})")->profiles.empty());
}

TEST(WorkspaceWire, EraserModeFilledInFromKeyCodes) {
  auto profile = [](std::string_view extra) { return workspace_from_wire_json(profile_text(extra)).value().profiles.at(0); };
  auto krita = [](std::string_view extra) {
    return workspace_from_wire_json(R"({"profiles":[{"id":"krita","name":"K","bundleIDPatterns":[],"quickKeys":[])" +
                                    std::string(extra) + "}]}")
        .value()
        .profiles.at(0);
  };
  EXPECT_EQ(krita(R"(,"eraserKeyCode":9)").eraser_switch_mode, EraserSwitchMode{(actions::SingleKeyToggle{9, 0})});
  auto bare = krita("");
  EXPECT_EQ(bare.eraser_switch_mode, EraserSwitchMode{(actions::SingleKeyToggle{14, 0})});
  EXPECT_FALSE(bare.eraser_key_code);
  auto capital = workspace_from_wire_json(R"({"profiles":[{"id":"Krita","name":"K","bundleIDPatterns":[],"quickKeys":[]}]})")
                     .value()
                     .profiles.at(0);
  EXPECT_EQ(capital.eraser_switch_mode, EraserSwitchMode{(actions::DualKeySwap{11, 0, 14, 0})});
  EXPECT_EQ(profile(R"(,"eraserKeyCode":4)").eraser_switch_mode, EraserSwitchMode{(actions::DualKeySwap{11, 0, 4, 0})});
  EXPECT_EQ(profile(R"(,"eraserSwitchMode":{"dualKeySwap":{"brushKeyCode":1,"brushModifiers":2,"eraserKeyCode":3}})")
                .eraser_switch_mode,
            EraserSwitchMode{(actions::DualKeySwap{1, 2, 3, 0})});
  EXPECT_EQ(profile(R"(,"eraserSwitchMode":null)").eraser_switch_mode, EraserSwitchMode{(actions::DualKeySwap{11, 0, 14, 0})});
}

TEST(WorkspaceWire, TaggedEnumerationForms) {
  struct Case {
    std::string member;
    std::string error;
  } cases[] = {
      {R"("pencilSqueeze":"undo")", "invalid type: unit variant, expected struct variant"},
      {R"("pencilSqueeze":"Undo")",
       "unknown variant `Undo`, expected one of `toggleSidebar`, `undo`, `redo`, `toggleEraserBrush`, `eyedropper`, "
       "`toggleMoveAndZoom`, `customShortcut`"},
      {R"("pencilSqueeze":{"undo":{},"redo":{}})", "expected value"},
      {R"("pencilSqueeze":{})", "expected value"},
      {R"("pencilSqueeze":{"undo":null})", "invalid type: null, expected struct variant SwiftWirePencilProAction::Undo"},
      {R"("pencilSqueeze":{"undo":[1]})", "trailing characters"},
      {R"("pencilSqueeze":5)", "invalid type: integer `5`, expected enum SwiftWirePencilProAction"},
      {R"("pencilSqueeze":{"customShortcut":{"keyCode":1,"modifiers":0}})", "missing field `label`"},
      {R"("pencilSqueeze":{"customShortcut":{"key_code":1,"modifiers":0,"label":""}})", "missing field `keyCode`"},
      {R"("pencilSqueeze":{"customShortcut":[1]})",
       "invalid length 1, expected struct variant SwiftWirePencilProAction::CustomShortcut with 3 elements"},
      {R"("pencilSqueeze":{"customShortcut":"x"})",
       "invalid type: string \"x\", expected struct variant SwiftWirePencilProAction::CustomShortcut"},
      {R"("magicGestures":{"threeFingerTap":{"redo":{}},"twoFingerPanZoomEnabled":true,"twoFingerHoldPencil":{"disabled":{}}})",
       "missing field `twoFingerTap`"},
      {R"("magicGestures":[{"undo":{}}])", "invalid length 1, expected struct SwiftWireMagicGestureConfig with 5 elements"},
      {R"("magicGestures":[{"undo":{}},{"undo":{}},true,{"holdModifier":{}},{"disabled":{}}])", "missing field `_0`"},
      {R"("magicGestures":[{"undo":{}},{"undo":{}},true,{"holdModifier":[]},{"disabled":{}}])",
       "invalid length 0, expected struct variant SwiftWireFingerHoldAction::HoldModifier with 1 element"},
      {R"("magicGestures":[{"undo":{}},{"undo":{}},1,{"disabled":{}},{"disabled":{}}])",
       "invalid type: integer `1`, expected a boolean"},
      {R"("magicGestures":null)", "invalid type: null, expected struct SwiftWireMagicGestureConfig"},
      {R"("sidebarDockSide":"top")", "unknown variant `top`, expected `left` or `right`"},
      {R"("sidebarButtonStyle":"icons")", "unknown variant `icons`, expected one of `iconOnly`, `textOnly`, `iconAndText`"},
      {R"("sidebarVisibility":5)", "invalid type: integer `5`, expected struct SidebarVisibilityConfig"},
      {R"("showPerformanceOverlay":"yes")", "invalid type: string \"yes\", expected a boolean"},
  };
  for (auto& c : cases) EXPECT_EQ(decode_error(with(c.member)), c.error) << c.member;
  EXPECT_EQ(decode_workspace_json(with(R"("pencilSqueeze":{"undo":[]})"))->pencil_squeeze, PencilProAction{actions::Undo{}});
  EXPECT_EQ(decode_workspace_json(with(R"("pencilSqueeze":{"undo":{"x":[1,{"y":2}]}})"))->pencil_squeeze,
            PencilProAction{actions::Undo{}});
  EXPECT_EQ(decode_workspace_json(with(R"("pencilSqueeze":{"customShortcut":[65535,0,"none"]})"))->pencil_squeeze,
            PencilProAction{(actions::CustomShortcut{65535, 0, "none"})});
  EXPECT_EQ(decode_workspace_json(with(R"("sidebarDockSide":{"right":null})"))->sidebar_dock_side, SidebarDockSide::Right);
  auto gestures = decode_workspace_json(
      with(R"("magicGestures":[{"disabled":{}},{"toggleSidebar":{}},false,{"holdModifier":[7]},{"holdKey":[1,2,"h"]}])"));
  ASSERT_TRUE(gestures) << gestures.error().message();
  EXPECT_EQ(gestures->magic_gestures.one_finger_hold_pencil, FingerHoldAction{actions::HoldModifier{7}});
  EXPECT_EQ(gestures->magic_gestures.two_finger_hold_pencil, FingerHoldAction{(actions::HoldKey{1, 2, "h"})});
}

TEST(WorkspaceWire, EraserSwitchModeForms) {
  auto mode = [](std::string_view v) {
    return decode_workspace_json(profile_text(std::string(R"(,"eraserSwitchMode":)") + std::string(v)));
  };
  EXPECT_EQ(*mode(R"({"singleKeyToggle":{"keyCode":14}})")->profiles[0].eraser_switch_mode,
            EraserSwitchMode{(actions::SingleKeyToggle{14, 0})});
  EXPECT_EQ(mode(R"({"dualKeySwap":{"brushKeyCode":11}})").error().reason, "missing field `eraserKeyCode`");
  EXPECT_EQ(mode(R"({"dualKeySwap":[11]})").error().reason,
            "invalid length 2, expected struct variant SwiftWireEraserSwitchMode::DualKeySwap with 4 elements");
  EXPECT_EQ(mode(R"({"dualKeySwap":[]})").error().reason,
            "invalid length 0, expected struct variant SwiftWireEraserSwitchMode::DualKeySwap with 4 elements");
  EXPECT_EQ(*mode(R"({"dualKeySwap":[11,0,14]})")->profiles[0].eraser_switch_mode,
            EraserSwitchMode{(actions::DualKeySwap{11, 0, 14, 0})});
  EXPECT_EQ(mode(R"("dualKeySwap")").error().reason, "invalid type: unit variant, expected struct variant");
}

TEST(WorkspaceWire, SidebarVisibilityDefaults) {
  EXPECT_EQ(decode_workspace_json(with(R"("sidebarVisibility":{"showHoldModifier":false})"))->sidebar_visibility,
            (SidebarVisibilityConfig{true, true, true, true}));
  EXPECT_EQ(decode_workspace_json(with(R"("sidebarVisibility":{})"))->sidebar_visibility,
            (SidebarVisibilityConfig{true, true, true, true}));
  EXPECT_EQ(decode_workspace_json(with(R"("sidebarVisibility":[false])"))->sidebar_visibility,
            (SidebarVisibilityConfig{false, true, true, true}));
}

TEST(WorkspaceWire, WholeTextRules) {
  EXPECT_EQ(decode_error("{} x"), "trailing characters");
  EXPECT_EQ(decode_error("{}{}"), "trailing characters");
  EXPECT_TRUE(decode_workspace_json(" \t\r\n{}\n "));
  EXPECT_EQ(decode_error("5"), "invalid type: integer `5`, expected struct SwiftWireWorkspaceConfig");
  EXPECT_EQ(decode_error(""), "EOF while parsing a value");
  EXPECT_EQ(decode_error(R"({"a":1,"b":[{"c":{"d":[null,true,1.5e3,"\u00e9"]}}],"e":{}})"), "<ok>");
  std::string deep = R"({"x":)" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_EQ(decode_error(deep), "<ok>");
  std::string too_deep = R"({"x":)" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(decode_error(too_deep), "recursion limit exceeded");
  auto r = workspace_from_wire_json("{}\n,");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "trailing characters at line 2 column 1");
  auto positioned = decode_workspace_json("{\n  \"profiles\": [\n    {\"id\": \"x\"}\n  ]\n}");
  ASSERT_FALSE(positioned);
  EXPECT_EQ(positioned.error().reason, "missing field `name`");
  EXPECT_EQ(positioned.error().line, 3u);
}
