// Validation rules and defaults of the pencil-shortcut model.

#include "protocol/pencil.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace slatewing::protocol {
namespace {

using Chords = std::vector<PencilChord>;

// The code and modifiers are not checked here, so tests can also build out-of-range bindings such
// as key 200.
PencilBinding key_binding(std::uint16_t key, std::uint32_t mods = 0) {
  return PencilBinding{PencilBindingType::key, std::nullopt, Chords{{key, mods}}};
}

// The result is valid as it stands, with one pattern to match by and no gesture overrides. Tests
// then break a single property and know what caused the rejection.
PencilScenario app_scenario(std::string id) {
  PencilScenario s;
  s.id = std::move(id);
  s.name = "Some App";
  s.kind = PencilScenarioKind::app;
  s.patterns = {"com.example.app"};
  return s;
}

// The unit is appended whole, so n counts characters even when a unit takes several bytes.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(PencilText, LengthIsCountedInCharactersNotBytes) {
  // The units take 1, 2 and 4 bytes. With the last one, 256 characters are 1024 bytes and still
  // valid, while 257 single-byte letters are too long, so a limit in bytes could not satisfy both.
  for (std::string_view unit : {"a", "\xC3\xA9" /* é */, "\xF0\x9D\x84\x9E" /* U+1D11E */}) {
    SCOPED_TRACE(std::string(unit));
    EXPECT_TRUE(valid_pencil_text(repeat(unit, 256)));
    EXPECT_FALSE(valid_pencil_text(repeat(unit, 257)));
  }
}

TEST(PencilText, RejectsEdgesWhiteSpaceAndControls) {
  struct Case {
    std::string text;
    bool valid;
  };
  // White space is refused at the edges only, whereas control characters are refused anywhere,
  // including those from U+007F to U+009F. The text with a NUL needs its explicit length of 6;
  // built from the literal alone it would end at "Kri" and be valid.
  const Case cases[] = {
      {"Krita", true},
      {"Affinity Photo / Designer 2", true},
      {"", false},
      {" Krita", false},
      {"Krita ", false},
      {"Kri\tta", false},
      {"Kri\nta", false},
      {"Krita\n", false},
      {"\xC2\xA0Krita", false},      // no-break space is white space
      {"Kri\xC2\x85ta", false},      // U+0085
      {"Kri\x7Fta", false},          // U+007F
      {"Kri\xC2\x9Fta", false},      // U+009F
      {"Kri\xC2\xA0ta", true},       // white space inside is fine
      {std::string("Kri\0ta", 6), false},
      {"Kri\xFFta", false},          // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_pencil_text(c.text), c.valid) << '"' << c.text << '"';
  }
}

TEST(PencilText, ListsRejectExactDuplicatesOnly) {
  EXPECT_TRUE(valid_pencil_text_list(std::vector<std::string>{}));
  // Case makes two entries different here even though matching ignores it, so a list may hold both
  // spellings.
  EXPECT_TRUE(valid_pencil_text_list(std::vector<std::string>{"Figma", "figma"}));
  EXPECT_FALSE(valid_pencil_text_list(std::vector<std::string>{"Figma", "Miro", "Figma"}));
  // Each entry must also pass the rules for a single text, and the empty string does not.
  EXPECT_FALSE(valid_pencil_text_list(std::vector<std::string>{"Figma", ""}));
}

TEST(PencilBindingValidity, FollowsTypeActionAndChordRules) {
  const auto builtin = PencilBindingType::builtin;
  const auto key = PencilBindingType::key;
  const auto alternate = PencilBindingType::alternate;
  const auto undo = PencilBuiltinAction::undo;
  struct Case {
    const char* what;
    PencilBinding binding;
    bool valid;
  };
  // The type fixes what must be present: builtin takes an action and no keys, key takes one chord,
  // alternate takes two. An empty key list is not the same as an absent one, so a builtin with
  // Chords{} fails. Code 127 and modifiers 15 are the upper limits, and the second chord is held
  // to them as well.
  const Case cases[] = {
      {"builtin with action", {builtin, undo, std::nullopt}, true},
      {"builtin without action", {builtin, std::nullopt, std::nullopt}, false},
      {"builtin with empty keys", {builtin, undo, Chords{}}, false},
      {"builtin with a chord", {builtin, undo, Chords{{14, 0}}}, false},
      {"key with one chord", {key, std::nullopt, Chords{{14, 0}}}, true},
      {"key without keys", {key, std::nullopt, std::nullopt}, false},
      {"key with an action", {key, undo, Chords{{14, 0}}}, false},
      {"key with two chords", {key, std::nullopt, Chords{{14, 0}, {35, 0}}}, false},
      {"alternate with two chords", {alternate, std::nullopt, Chords{{14, 0}, {35, 0}}}, true},
      {"alternate with one chord", {alternate, std::nullopt, Chords{{14, 0}}}, false},
      {"alternate with three chords", {alternate, std::nullopt, Chords{{1, 0}, {2, 0}, {3, 0}}}, false},
      {"largest key and modifiers", {key, std::nullopt, Chords{{127, 15}}}, true},
      {"key code 128", {key, std::nullopt, Chords{{128, 0}}}, false},
      {"space modifier", {key, std::nullopt, Chords{{14, 16}}}, false},
      {"second chord out of range", {alternate, std::nullopt, Chords{{14, 0}, {65535, 0}}}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_pencil_binding(c.binding), c.valid) << c.what;
  }
}

TEST(PencilScenarioValidity, NeedsSomethingToMatchBy) {
  // One object is changed step by step, so each expectation depends on the assignments before it.
  PencilScenario app = app_scenario("x");
  EXPECT_TRUE(validate_pencil_scenario(app));

  app.patterns.clear();
  EXPECT_FALSE(validate_pencil_scenario(app)) << "no patterns, no winExe";
  app.win_exe = std::vector<std::string>{};
  EXPECT_FALSE(validate_pencil_scenario(app)) << "no patterns, empty winExe";
  app.win_exe = std::vector<std::string>{"krita.exe"};
  EXPECT_TRUE(validate_pencil_scenario(app)) << "winExe alone is enough for an app";

  // The copy carries over krita.exe and the empty pattern list. That was enough for an app, but a
  // web scenario is not accepted on an executable alone.
  PencilScenario web = app;
  web.kind = PencilScenarioKind::web;
  EXPECT_FALSE(validate_pencil_scenario(web)) << "a web scenario needs title patterns";
  web.patterns = {"Miro"};
  EXPECT_TRUE(validate_pencil_scenario(web));
}

TEST(PencilScenarioValidity, ChecksTextsListsAndOverrides) {
  // Each change is applied to a new valid scenario, so cases do not affect one another and a
  // rejection can only come from that change.
  const auto invalid_after = [](auto change) {
    PencilScenario s = app_scenario("x");
    change(s);
    return !validate_pencil_scenario(s);
  };
  EXPECT_TRUE(invalid_after([](PencilScenario& s) { s.id = ""; }));
  EXPECT_TRUE(invalid_after([](PencilScenario& s) { s.name = "Name "; }));
  EXPECT_TRUE(invalid_after([](PencilScenario& s) { s.patterns = {"a", "a"}; }));
  EXPECT_TRUE(invalid_after([](PencilScenario& s) { s.win_exe = std::vector<std::string>{"a.exe", "a.exe"}; }));
  // An override may be absent, but once set it must be a valid binding in its own right.
  EXPECT_TRUE(invalid_after([](PencilScenario& s) { s.squeeze = PencilBinding{}; }));
  EXPECT_TRUE(invalid_after([](PencilScenario& s) { s.double_tap = key_binding(200); }));
  // Neither enabled nor legacyPrefix takes part.
  EXPECT_FALSE(invalid_after([](PencilScenario& s) {
    s.enabled = false;
    s.legacy_prefix = true;
    s.double_tap = key_binding(14);
  }));
}

TEST(PencilShortcutsValidity, ChecksVersionBindingsIdsAndCatalogDefaults) {
  // Entries under defaults must be present in a valid shortcut list, while templates are merely on
  // offer. The base below contains the first id and not the second.
  PencilCatalog catalog;
  catalog.defaults = {app_scenario("builtin.native.one")};
  catalog.templates = {app_scenario("builtin.native.template")};

  PencilShortcuts base;
  base.squeeze = builtin_binding(PencilBuiltinAction::toggleSidebar);
  base.double_tap = key_binding(14);
  base.scenarios = {app_scenario("builtin.native.one"), app_scenario("a"), app_scenario("A")};
  EXPECT_TRUE(validate_pencil_shortcuts(base, catalog)) << "ids compare case-sensitively; templates are not needed";

  // The base is captured by reference but copied for every change, so it stays valid for the next
  // case.
  const auto invalid_after = [&](auto change) {
    PencilShortcuts s = base;
    change(s);
    return !validate_pencil_shortcuts(s, catalog);
  };
  EXPECT_TRUE(invalid_after([](PencilShortcuts& s) { s.version = 2; }));
  EXPECT_TRUE(invalid_after([](PencilShortcuts& s) { s.version = 0; }));
  EXPECT_TRUE(invalid_after([](PencilShortcuts& s) { s.squeeze.keys = Chords{}; }));
  // The base double tap has one chord, and an alternate binding needs two. Changing the type alone
  // is enough to invalidate it.
  EXPECT_TRUE(invalid_after([](PencilShortcuts& s) { s.double_tap.type = PencilBindingType::alternate; }));
  EXPECT_TRUE(invalid_after([](PencilShortcuts& s) { s.scenarios.push_back(app_scenario("a")); }));
  EXPECT_TRUE(invalid_after([](PencilShortcuts& s) { s.scenarios[1].patterns.clear(); }));
  // The first scenario is the catalog's default. Removing it fails, whereas switching it off
  // further down passes, so a user can silence a default but not drop it.
  EXPECT_TRUE(invalid_after([](PencilShortcuts& s) { s.scenarios.erase(s.scenarios.begin()); }));
  EXPECT_FALSE(invalid_after([](PencilShortcuts& s) { s.scenarios[0].enabled = false; }))
      << "disabling a built-in default is allowed";

  PencilShortcuts empty = base;
  // The same empty list fails or passes depending on the catalog, which shows that the demand
  // comes from the catalog defaults and not from a minimum length.
  empty.scenarios.clear();
  EXPECT_FALSE(validate_pencil_shortcuts(empty, catalog));
  EXPECT_TRUE(validate_pencil_shortcuts(empty, PencilCatalog{})) << "an empty catalog demands nothing";
}

TEST(PencilProActions, BecomeGlobalBindings) {
  using A = PencilBuiltinAction;
  EXPECT_EQ(binding_from_pencil_pro_action(actions::ToggleSidebar{}), builtin_binding(A::toggleSidebar));
  EXPECT_EQ(binding_from_pencil_pro_action(actions::Undo{}), builtin_binding(A::undo));
  EXPECT_EQ(binding_from_pencil_pro_action(actions::Redo{}), builtin_binding(A::redo));
  EXPECT_EQ(binding_from_pencil_pro_action(actions::ToggleEraserBrush{}), builtin_binding(A::toggleEraserBrush));
  EXPECT_EQ(binding_from_pencil_pro_action(actions::Eyedropper{}), builtin_binding(A::eyedropper));
  EXPECT_EQ(binding_from_pencil_pro_action(actions::ToggleMoveAndZoom{}), builtin_binding(A::toggleMoveAndZoom));
  // The absent key decides: modifiers of 3 and the label are ignored, and the result is the
  // disabled action, not a key binding with an unusable code.
  EXPECT_EQ(binding_from_pencil_pro_action(actions::CustomShortcut{kNoKey, 3, "None"}), builtin_binding(A::disabled));
  EXPECT_EQ(binding_from_pencil_pro_action(actions::CustomShortcut{6, 1, "Undo"}), key_binding(6, 1))
      << "the label is dropped";
}

}  // namespace
}  // namespace slatewing::protocol
