#include "protocol/workspace.hpp"

#include <gtest/gtest.h>

using namespace slatewing::protocol;

namespace {
ShortcutProfile named(std::string id, std::vector<std::string> patterns) {
  ShortcutProfile p;
  p.id = std::move(id);
  p.name = p.id;
  p.bundle_id_patterns = std::move(patterns);
  return p;
}
}  // namespace

TEST(Workspace, DefaultWorkspace) {
  WorkspaceConfig w = default_profiles();
  ASSERT_EQ(w.profiles.size(), 5u);
  const char* ids[] = {"krita", "blender", "photoshop", "csp", "general"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(w.profiles[i].id, ids[i]);
    EXPECT_EQ(w.profiles[i].quick_keys.size(), 9u);
  }
  EXPECT_FALSE(w.host_name);
  EXPECT_EQ(w.magic_gestures.two_finger_tap, MagicGestureBinding{actions::Undo{}});
  EXPECT_EQ(w.magic_gestures.three_finger_tap, MagicGestureBinding{actions::Redo{}});
  EXPECT_TRUE(w.magic_gestures.two_finger_pan_zoom_enabled);
  EXPECT_EQ(w.magic_gestures.one_finger_hold_pencil, FingerHoldAction{actions::HoldModifier{4}});
  EXPECT_EQ(w.magic_gestures.two_finger_hold_pencil, FingerHoldAction{actions::HoldModifier{2}});
  EXPECT_EQ(w.pencil_double_tap, PencilProAction{actions::ToggleEraserBrush{}});
  EXPECT_EQ(w.pencil_squeeze, PencilProAction{actions::ToggleSidebar{}});
  EXPECT_EQ(w.sidebar_button_style, SidebarButtonStyle::IconOnly);
  EXPECT_EQ(w.sidebar_visibility, (SidebarVisibilityConfig{true, true, true, true}));
  EXPECT_EQ(w.sidebar_dock_side, SidebarDockSide::Left);
  EXPECT_FALSE(w.show_performance_overlay);
}

TEST(Workspace, BuiltinProfilesHoldTheirKeys) {
  auto p = builtin_profiles();
  const auto& krita = p[0];
  EXPECT_EQ(krita.bundle_id_patterns, (std::vector<std::string>{"org.krita", "org.kde.krita"}));
  EXPECT_EQ(krita.eraser_switch_mode, EraserSwitchMode{(actions::SingleKeyToggle{14, 0})});
  EXPECT_EQ(krita.quick_keys[1], (QuickKeyAction{"krita.redo", "Redo", "arrow.uturn.forward", 6, 3}));
  EXPECT_EQ(krita.quick_keys[7].symbol_name, "arrow.left.and.right.righttriangle.left.righttriangle.right");
  const auto& blender = p[1];
  EXPECT_EQ(blender.brush_key_code, 5);
  EXPECT_EQ(blender.eraser_key_code, 4);
  EXPECT_FALSE(blender.eyedropper_key_code);
  EXPECT_EQ(blender.eraser_switch_mode, EraserSwitchMode{(actions::DualKeySwap{5, 0, 4, 0})});
  EXPECT_EQ(blender.quick_keys[4], (QuickKeyAction{"blender.strength", "Strength", "dial.medium", 3, 2}));
  EXPECT_EQ(p[2].quick_keys[7], (QuickKeyAction{"ps.fit", "Fit", "arrow.up.left.and.arrow.down.right", 29, 1}));
  EXPECT_EQ(p[3].brush_key_code, 35);
  EXPECT_EQ(p[3].bundle_id_patterns, (std::vector<std::string>{"jp.co.celsys.CLIPSTUDIOPAINT"}));
  const auto& general = p[4];
  EXPECT_TRUE(general.bundle_id_patterns.empty());
  EXPECT_EQ(general.quick_keys[8], (QuickKeyAction{"gen.esc", "Esc", "escape", 53, 0}));
  EXPECT_EQ(general.quick_keys[5], (QuickKeyAction{"gen.zoomIn", "Zoom+", "plus.magnifyingglass", 24, 1}));
  EXPECT_EQ(general.eraser_switch_mode, EraserSwitchMode{(actions::DualKeySwap{11, 0, 14, 0})});
}

TEST(Workspace, BuiltinsAreFreshCopies) {
  auto a = builtin_profiles();
  a[0].quick_keys.clear();
  a.pop_back();
  auto w = default_profiles();
  w.profiles[1].name = "changed";
  EXPECT_EQ(builtin_profiles().size(), 5u);
  EXPECT_EQ(builtin_profiles()[0].quick_keys.size(), 9u);
  EXPECT_EQ(default_profiles().profiles[1].name, "Blender");
}

TEST(Workspace, BuiltinProfileById) {
  ASSERT_TRUE(builtin_profile("csp"));
  EXPECT_EQ(builtin_profile("csp")->name, "CSP");
  EXPECT_FALSE(builtin_profile("CSP"));
  EXPECT_FALSE(builtin_profile("Krita"));
  EXPECT_FALSE(builtin_profile(""));
  EXPECT_FALSE(builtin_profile(std::string_view("csp\0", 4)));
}

TEST(Workspace, LookupProfile) {
  const auto defaults = default_profiles().profiles;
  EXPECT_EQ(lookup_profile("  ORG.KDE.KRITA \t", defaults).id, "krita");
  EXPECT_EQ(lookup_profile("org.kde.krita.nightly", defaults).id, "krita");
  EXPECT_EQ(lookup_profile("com.adobe.photoshop", defaults).id, "photoshop");
  EXPECT_EQ(lookup_profile("com.example.other", defaults).id, "general");
  EXPECT_EQ(lookup_profile("", defaults).id, "general");

  // Exact beats prefix whatever the order.
  const std::vector<ShortcutProfile> nested = {named("outer", {"com.app"}), named("inner", {"com.app.pro"})};
  EXPECT_EQ(lookup_profile("com.app.pro", nested).id, "inner");
  EXPECT_EQ(lookup_profile("com.app.lite", nested).id, "outer");
  EXPECT_EQ(lookup_profile("COM.APP", nested).id, "outer");

  // Patterns are not trimmed.
  const std::vector<ShortcutProfile> spaced = {named("spaced", {"com.app "}), named("general", {})};
  EXPECT_EQ(lookup_profile("com.app", spaced).id, "general");
  EXPECT_EQ(lookup_profile("com.app x", spaced).id, "spaced");

  // Unicode case: an identifier in capitals with accents matches its lower-case pattern.
  const std::vector<ShortcutProfile> accents = {named("accent", {"com.\xC3\xA9" "diteur"})};
  EXPECT_EQ(lookup_profile("COM.\xC3\x89" "DITEUR", accents).id, "accent");
}

TEST(Workspace, LookupFallbacks) {
  std::vector<ShortcutProfile> list = {named("General", {"x"}), named("general", {}), named("general", {"y"})};
  list[1].name = "first general";
  EXPECT_EQ(lookup_profile("   ", list).name, "first general");
  EXPECT_EQ(lookup_profile("unknown", list).name, "first general");
  const std::vector<ShortcutProfile> no_general = {named("General", {"x"})};
  auto built = lookup_profile("", no_general);
  EXPECT_EQ(built, *builtin_profile("general"));
  EXPECT_EQ(built.quick_keys.size(), 9u);
  EXPECT_EQ(lookup_profile("org.kde.krita", {}), *builtin_profile("general"));
}

TEST(Workspace, IsBrowser) {
  struct Case {
    const char* text;
    bool browser;
  } cases[] = {
      {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", true},
      {"CHROME.EXE", true},
      {"  msedge.exe  ", true},
      {"com.google.Chrome.canary", true},
      {"/usr/bin/firefox.exe", true},
      {"company.thebrowser.Browser", true},
      {"arcade.exe", false},
      {"arc.exe", true},
      {"C:\\Tools\\chrome.exe\\", false},
      {"", false},
      {"notepad.exe", false},
      {"org.kde.krita", false},
  };
  for (auto& c : cases) EXPECT_EQ(is_browser(c.text), c.browser) << c.text;
}
