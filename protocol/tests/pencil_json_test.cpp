// The file, value and catalog forms of the pencil shortcuts.

#include "protocol/pencil_json.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "protocol/pencil_catalog.hpp"
#include "protocol/tests/pencil_catalog_fixture.hpp"

namespace slatewing::protocol {
namespace {

using ::testing::HasSubstr;
using testing::alternate;
using testing::expected_builtin_catalog;
using testing::key;

// Every member present somewhere, absent members elsewhere; the exact text the
// writer must produce.
constexpr std::string_view kFullDocument = R"({
  "version": 1,
  "squeeze": {
    "type": "builtin",
    "action": "toggleSidebar"
  },
  "doubleTap": {
    "type": "alternate",
    "keys": [
      {
        "keyCode": 14,
        "modifiers": 0
      },
      {
        "keyCode": 35,
        "modifiers": 9
      }
    ]
  },
  "scenarios": [
    {
      "id": "x.full",
      "name": "Caf\u00e9 \"Pro\" \\ \u65e5\u672c",
      "kind": "app",
      "enabled": false,
      "patterns": [],
      "winExe": [],
      "legacyPrefix": false,
      "squeeze": {
        "type": "builtin",
        "action": "disabled"
      },
      "doubleTap": {
        "type": "key",
        "keys": [
          {
            "keyCode": 16,
            "modifiers": 1
          }
        ]
      }
    },
    {
      "id": "x.bare",
      "name": "Bare",
      "kind": "web",
      "enabled": true,
      "patterns": [
        "Miro"
      ]
    }
  ]
})";

// The writer keeps UTF-8 as is; the fixture above spells it with escapes.
std::string full_document_as_written() {
  std::string text(kFullDocument);
  const auto replace = [&](std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
  };
  replace("\\u00e9", "\xC3\xA9");
  replace("\\u65e5\\u672c", "\xE6\x97\xA5\xE6\x9C\xAC");
  return text;
}

TEST(PencilFile, RoundTripsExactlyInPrettyFormAndKeyOrder) {
  const auto doc = parse_pencil_shortcuts(kFullDocument);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->scenarios.at(0).name, "Caf\xC3\xA9 \"Pro\" \\ \xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(doc->scenarios.at(0).win_exe, std::vector<std::string>{}) << "an empty list is not none";
  EXPECT_EQ(doc->scenarios.at(0).legacy_prefix, false);
  EXPECT_FALSE(doc->scenarios.at(1).win_exe.has_value());

  const std::string written = write_pencil_shortcuts(*doc);
  EXPECT_EQ(written, full_document_as_written());
  const auto again = parse_pencil_shortcuts(written);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *doc);
}

TEST(PencilFile, DefaultsRoundTrip) {
  const PencilShortcuts defaults = default_pencil_shortcuts();
  const auto back = parse_pencil_shortcuts(write_pencil_shortcuts(defaults));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, defaults);
}

TEST(PencilFile, ReadsLenientlyAboutMembers) {
  struct Case {
    const char* what;
    std::string_view text;
    PencilBinding expected;
  };
  const PencilBinding only_builtin{PencilBindingType::builtin, std::nullopt, std::nullopt};
  const Case cases[] = {
      {"chord without modifiers", R"({"type": "key", "keys": [{"keyCode": 14}]})", key(14)},
      {"enum as one-key object", R"({"type": {"builtin": null}})", only_builtin},
      {"only the type", R"({"type": "builtin"})", only_builtin},
      {"null optionals", R"({"type": "builtin", "action": null, "keys": null})", only_builtin},
      {"unknown members skipped", R"({"x": {"y": [1, {"z": null}]}, "type": "key", "keys": [[14]], "w": 1.5})",
       key(14)},
      {"positional forms", R"(["alternate", null, [[14, 0], {"keyCode": 35}]])", alternate({14, 0}, {35, 0})},
      {"short positional form", R"(["builtin"])", only_builtin},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string(R"({"version": 1, "squeeze": )") + std::string(c.text) +
                            R"(, "doubleTap": {"type": "builtin"}, "scenarios": []})";
    const auto read = parse_pencil_shortcuts(doc);
    ASSERT_TRUE(read) << c.what << ": " << read.error().message();
    EXPECT_EQ(read->squeeze, c.expected) << c.what;
  }
  const auto bound = parse_pencil_shortcuts(
      R"({"version": 1, "squeeze": {"type": "key", "keys": [{"keyCode": 14}]}, "doubleTap": ["builtin"], "scenarios": []})");
  ASSERT_TRUE(bound);
  EXPECT_TRUE(valid_pencil_binding(bound->squeeze));
}

TEST(PencilFile, ReadsScenarioDefaultsAndPositionalScenarios) {
  const auto doc = parse_pencil_shortcuts(R"(
    [1, ["builtin", "undo"], {"type": "builtin", "action": {"redo": null}}, [
      {"id": "a", "name": "A", "kind": "app", "enabled": true, "future": {"k": [1, 2]}},
      ["b", "B", "web", false],
      ["c", "C", "app", true, ["p"], null, null, null, null],
      {"id": "d", "name": "D", "kind": {"app": null}, "enabled": true, "winExe": null, "legacyPrefix": true}
    ]]   )");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->squeeze, builtin_binding(PencilBuiltinAction::undo));
  EXPECT_EQ(doc->double_tap, builtin_binding(PencilBuiltinAction::redo));
  ASSERT_EQ(doc->scenarios.size(), 4u);
  PencilScenario a;
  a.id = "a";
  a.name = "A";
  EXPECT_EQ(doc->scenarios[0], a) << "missing optionals are absent, patterns empty";
  EXPECT_EQ(doc->scenarios[1].kind, PencilScenarioKind::web);
  EXPECT_FALSE(doc->scenarios[1].enabled);
  EXPECT_EQ(doc->scenarios[2].patterns, std::vector<std::string>{"p"});
  EXPECT_EQ(doc->scenarios[3].legacy_prefix, true);
  EXPECT_FALSE(doc->scenarios[3].win_exe);
}

TEST(PencilFile, RejectsBadDocumentsNamingTheField) {
  const std::string good_binding = R"({"type": "builtin", "action": "undo"})";
  const auto doc = [&](std::string_view squeeze, std::string_view scenario = R"({"id": "a", "name": "A", "kind": "app", "enabled": true})") {
    return std::string(R"({"version": 1, "squeeze": )") + std::string(squeeze) + R"(, "doubleTap": )" +
           good_binding + R"(, "scenarios": [)" + std::string(scenario) + "]}";
  };
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"version": 1, "squeeze": {"type": "builtin"}, "doubleTap": {"type": "builtin"}})",
       "missing field `scenarios`"},
      {R"({"version": 1, "squeeze": {"type": "builtin"}, "DoubleTap": {"type": "builtin"}, "scenarios": []})",
       "missing field `doubleTap`"},
      {doc(R"({"action": "undo"})"), "missing field `type`"},
      {doc(good_binding, R"({"id": "a", "name": "A", "kind": "app"})"), "missing field `enabled`"},
      {doc(R"({"type": "key", "keys": [{"modifiers": 1}]})"), "missing field `keyCode`"},
      {doc(R"({"type": "builtin", "action": null, "action": "undo"})"), "duplicate field `action`"},
      {doc(good_binding, R"({"id": "a", "id": "b", "name": "A", "kind": "app", "enabled": true})"),
       "duplicate field `id`"},
      {doc(good_binding, R"({"id": "a", "name": "A", "kind": "App", "enabled": true})"),
       "unknown variant `App`, expected `app` or `web`"},
      {doc(R"({"type": "builtin", "action": "erase"})"), "unknown variant `erase`, expected one of `toggleEraserBrush`"},
      {doc(R"({"type": {"builtin": 1}})"), "invalid type: integer `1`"},
      {doc(R"({"type": {"builtin": null, "key": null}})"), "expected value"},
      {doc(R"({"type": 1})"), "expected value"},
      {doc("null"), "invalid type: null, expected struct PencilBinding"},
      {doc(R"({"type": "key", "keys": [{"keyCode": 14, "modifiers": null}]})"), "invalid type: null, expected u32"},
      {doc(R"({"type": "key", "keys": [{"keyCode": 70000}]})"), "invalid value: integer `70000`, expected u16"},
      {doc(R"({"type": "key", "keys": [{"keyCode": -1}]})"), "invalid value: integer `-1`, expected u16"},
      {doc(R"({"type": "key", "keys": [{"keyCode": 14.0}]})"), "invalid type: floating point"},
      {doc(R"({"type": "key", "keys": [[]]})"), "invalid length 0, expected struct PencilChord with 2 elements"},
      {doc(R"({"type": "key", "keys": [[14, 0, 1]]})"), "trailing"},
      {doc(good_binding, R"(["a", "A", "app"])"), "invalid length 3, expected struct PencilScenario with 9 elements"},
      {doc(good_binding, R"({"id": "a", "name": "A", "kind": "app", "enabled": true, "patterns": null})"),
       "invalid type: null, expected a sequence"},
      {doc(good_binding, R"({"id": "a", "name": "A", "kind": "app", "enabled": 1})"), "invalid type: integer `1`"},
      {doc(good_binding, R"({"id": "a", "name": "A", "kind": "app", "enabled": true, "legacyPrefix": "yes"})"),
       "invalid type: string"},
      {R"({"version": -1, "squeeze": {"type": "builtin"}, "doubleTap": {"type": "builtin"}, "scenarios": []})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"version": 1.5, "squeeze": {"type": "builtin"}, "doubleTap": {"type": "builtin"}, "scenarios": []})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"version": 1e0, "squeeze": {"type": "builtin"}, "doubleTap": {"type": "builtin"}, "scenarios": []})",
       "invalid type: floating point"},
      {R"("pencil")", "invalid type: string \"pencil\", expected struct PencilShortcuts"},
  };
  for (const auto& c : cases) {
    const auto read = parse_pencil_shortcuts(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_THAT(read.error().reason, HasSubstr(c.message)) << c.text;
  }
}

TEST(PencilFile, RejectsTextThatIsNotOneCleanDocument) {
  const std::string good = write_pencil_shortcuts(default_pencil_shortcuts());
  EXPECT_TRUE(parse_pencil_shortcuts(" \t\r\n" + good + "\n\n "));
  EXPECT_FALSE(parse_pencil_shortcuts("\xEF\xBB\xBF" + good)) << "byte-order mark";
  EXPECT_FALSE(parse_pencil_shortcuts(good + "x"));
  EXPECT_FALSE(parse_pencil_shortcuts(good + good));
  EXPECT_FALSE(parse_pencil_shortcuts(good.substr(0, good.size() - 1)));
  EXPECT_FALSE(parse_pencil_shortcuts(""));

  std::string bad_utf8 = good;
  bad_utf8.replace(bad_utf8.find("Krita"), 5, "Kr\xFFta");
  EXPECT_FALSE(parse_pencil_shortcuts(bad_utf8));

  const auto nested = [](std::size_t depth) {
    return R"({"version": 1, "x": )" + std::string(depth, '[') + std::string(depth, ']') +
           R"(, "squeeze": ["builtin"], "doubleTap": ["builtin"], "scenarios": []})";
  };
  // 128 levels with the document itself read; one more does not.
  EXPECT_TRUE(parse_pencil_shortcuts(nested(127)));
  for (std::size_t depth : {128, 5000}) {
    const auto deep = parse_pencil_shortcuts(nested(depth));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().reason, "recursion limit exceeded");
  }
}

TEST(PencilFile, ReadsWithoutValidating) {
  const auto doc = parse_pencil_shortcuts(
      R"({"version": 2, "squeeze": {"type": "key"}, "doubleTap": {"type": "key", "keys": [{"keyCode": 65535, "modifiers": 4294967295}]},
          "scenarios": [{"id": "a", "name": "A", "kind": "web", "enabled": true}, {"id": "a", "name": " ", "kind": "app", "enabled": true}]})");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->version, 2u);
  EXPECT_EQ(doc->double_tap.keys->at(0), (PencilChord{65535, 4294967295u}));
  EXPECT_FALSE(validate_pencil_shortcuts_builtin(*doc));
}

TEST(PencilFile, WriterLeavesOutAbsentMembers) {
  PencilShortcuts doc;
  doc.squeeze = PencilBinding{PencilBindingType::key, std::nullopt, std::nullopt};
  doc.double_tap = builtin_binding(PencilBuiltinAction::eyedropper);
  PencilScenario s;
  s.id = "a";
  s.name = "A";
  doc.scenarios = {s};
  EXPECT_EQ(write_pencil_shortcuts(doc), R"({
  "version": 1,
  "squeeze": {
    "type": "key"
  },
  "doubleTap": {
    "type": "builtin",
    "action": "eyedropper"
  },
  "scenarios": [
    {
      "id": "a",
      "name": "A",
      "kind": "app",
      "enabled": true,
      "patterns": []
    }
  ]
})");
}

TEST(PencilCatalogText, EmbeddedCatalogIsTheProductCatalog) {
  const std::string_view text = builtin_pencil_catalog_text();
  ASSERT_FALSE(text.empty()) << "the catalog file was not compiled in";
  const auto catalog = parse_pencil_catalog_text(text);
  ASSERT_TRUE(catalog) << catalog.error().message();
  EXPECT_EQ(*catalog, expected_builtin_catalog());
  EXPECT_EQ(parse_pencil_catalog(), expected_builtin_catalog());
  for (const auto& list : {catalog->defaults, catalog->templates}) {
    for (const auto& s : list) EXPECT_TRUE(validate_pencil_scenario(s)) << s.id;
  }
}

TEST(PencilCatalogText, ReadsAndRejectsLikeTheFile) {
  const auto empty = parse_pencil_catalog_text(R"({"defaults": [], "templates": [], "version": 3})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PencilCatalog{});
  const auto missing = parse_pencil_catalog_text(R"({"defaults": []})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().reason, "missing field `templates`");
  const auto positional = parse_pencil_catalog_text(R"([[]])");
  ASSERT_FALSE(positional);
  EXPECT_EQ(positional.error().reason, "invalid length 1, expected struct PencilCatalog with 2 elements");
}

TEST(PencilDefaults, AreTheCatalogDefaultsWithGlobalBindings) {
  const PencilShortcuts defaults = default_pencil_shortcuts();
  EXPECT_EQ(defaults.version, 1u);
  EXPECT_EQ(defaults.squeeze, builtin_binding(PencilBuiltinAction::toggleSidebar));
  EXPECT_EQ(defaults.double_tap, builtin_binding(PencilBuiltinAction::toggleEraserBrush));
  EXPECT_EQ(defaults.scenarios, expected_builtin_catalog().defaults);
  EXPECT_TRUE(validate_pencil_shortcuts_builtin(defaults));

  PencilShortcuts without_miro = defaults;
  std::erase_if(without_miro.scenarios, [](const PencilScenario& s) { return s.id == "builtin.web.miro"; });
  ASSERT_EQ(without_miro.scenarios.size(), defaults.scenarios.size() - 1);
  EXPECT_FALSE(validate_pencil_shortcuts_builtin(without_miro));
  EXPECT_TRUE(validate_pencil_shortcuts(without_miro, PencilCatalog{}));

  PencilShortcuts miro_off = defaults;
  for (auto& s : miro_off.scenarios) s.enabled = s.id != "builtin.web.miro";
  EXPECT_TRUE(validate_pencil_shortcuts_builtin(miro_off));
}

TEST(PencilValues, ReadThePagesValuesByTheSameRules) {
  const auto doc = pencil_shortcuts_from_json(kFullDocument);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(*doc, *parse_pencil_shortcuts(kFullDocument));

  const auto chord = pencil_chord_from_json(R"({"keyCode": 14})");
  ASSERT_TRUE(chord);
  EXPECT_EQ(*chord, (PencilChord{14, 0}));
  EXPECT_FALSE(pencil_chord_from_json(R"({"keyCode": 14, "modifiers": null})"));
  EXPECT_FALSE(pencil_chord_from_json(R"({"keyCode": 1.5})"));
  EXPECT_FALSE(pencil_binding_from_json(R"({"type": "Key"})"));
  const auto scenario = pencil_scenario_from_json(R"(["s", "S", "web", true, ["Miro"], null, null, ["builtin", "undo"]])");
  ASSERT_TRUE(scenario) << scenario.error().message();
  EXPECT_EQ(scenario->squeeze, builtin_binding(PencilBuiltinAction::undo));

  std::string not_utf8(kFullDocument);
  not_utf8.replace(not_utf8.find("Bare"), 4, "Kr\xFFta");
  EXPECT_FALSE(pencil_shortcuts_from_json(not_utf8));
}

TEST(PencilValues, WriteCompactTextWithTheFilesOmissions) {
  const auto doc = parse_pencil_shortcuts(kFullDocument);
  ASSERT_TRUE(doc);
  const std::string scenarios =
      R"([{"id":"x.full","name":"Café \"Pro\" \\ 日本","kind":"app","enabled":false,"patterns":[],"winExe":[],)"
      R"("legacyPrefix":false,"squeeze":{"type":"builtin","action":"disabled"},)"
      R"("doubleTap":{"type":"key","keys":[{"keyCode":16,"modifiers":1}]}},)"
      R"({"id":"x.bare","name":"Bare","kind":"web","enabled":true,"patterns":["Miro"]}])";
  const std::string text = pencil_shortcuts_to_json(*doc);
  EXPECT_EQ(text, R"({"version":1,"squeeze":{"type":"builtin","action":"toggleSidebar"},)"
                  R"("doubleTap":{"type":"alternate","keys":[{"keyCode":14,"modifiers":0},{"keyCode":35,"modifiers":9}]},)"
                  R"("scenarios":)" + scenarios + "}");
  EXPECT_EQ(pencil_shortcuts_from_json(text), *doc);

  EXPECT_EQ(scenarios_to_json(doc->scenarios), scenarios);
  EXPECT_EQ(pencil_binding_to_json(doc->squeeze), R"({"type":"builtin","action":"toggleSidebar"})");
  EXPECT_EQ(parse_pencil_catalog_text(pencil_catalog_to_json(expected_builtin_catalog())), expected_builtin_catalog());

  const RunningApp apps[] = {{"Krita", {"krita.exe"}}, {"Notes", {}}};
  EXPECT_EQ(running_apps_to_json(apps), R"([{"name":"Krita","winExe":["krita.exe"]},{"name":"Notes","winExe":[]}])");
}

}  // namespace
}  // namespace slatewing::protocol
