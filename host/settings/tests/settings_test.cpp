/*
 * Tests how host settings are read from and written to settings.json, with pencil shortcuts in a
 * file of their own beside it. Most tests take the default record's text, alter one member with
 * with_member() or without_member(), then load or parse it and compare the result with a
 * HostSettings. Loading yields a usable record even from a corrupt file, after copying the bad
 * bytes to a backup, while parse_host_settings() returns the error itself. Saving works on one
 * file at a time and leaves the caller's record unchanged. A flag set by a failed pencil load
 * later blocks the pencil save. The last test checks how the data folder is chosen from
 * LOCALAPPDATA.
 */
#include "host/settings/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <vector>

#include "base/log.hpp"
#include "host/settings/atomic_write.hpp"
#include "protocol/pencil_catalog.hpp"
#include "protocol/pencil_json.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace fs = std::filesystem;
using namespace slatewing;
using namespace slatewing::host;

namespace {

// Gives a test its own settings path below the temporary folder, plus helpers that edit settings
// text member by member.
class SettingsStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep tests running in parallel processes out of each other's
    // folder.
    root_ = fs::temp_directory_path() /
            ("slatewing-settings-" + std::to_string(atomic_write_process_id()) + "-" + info->name());
    // Clears what an earlier run with the same process id may have left. The folder is not created
    // again, since one test checks that loading a missing file makes no folder.
    fs::remove_all(root_);
    dir_ = root_ / "SlatewingOrlen";
    path_ = dir_ / "settings.json";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw on a filesystem error, so a file that cannot be removed
    // does not fail a test that has passed.
    fs::remove_all(root_, ec);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void put(const fs::path& p, std::string_view bytes) {
    // Makes the parent folders first because SetUp() leaves them absent, and an ofstream does not
    // create folders.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Loads while collecting what the store logged.
  HostSettings load_logged(std::vector<std::string>& lines) {
    // Guards lines in case records arrive from more than one thread.
    std::mutex m;
    log::Capture cap([&](const log::Record& r) {
      // Other parts of the program may log during the load; counting their lines would break the
      // tests that expect an exact number.
      if (r.target != "slatewing_orlen::settings") return;
      std::lock_guard lock(m);
      lines.push_back(r.message);
    });
    // cap lives until the result has been built, so the capture spans the whole load.
    return load_settings(path_);
  }
  // The top-level members of a pretty settings text, in order.
  using Members = std::vector<std::pair<std::string, std::string>>;
  // Splits by layout, not by parsing JSON: a newline, exactly two spaces and a quote start a
  // top-level member, while nested members are indented further and stay inside the value. It
  // therefore works only on text laid out like the writer's. In "{\n  \"a\": 1,\n  \"b\": 2\n}"
  // the first match is at 1, the key runs from 5 to 6, the value starts at 9, and the next match
  // at 11 ends it at 10, before the comma.
  static Members members_of(const std::string& text) {
    Members out;
    std::size_t at = text.find("\n  \"");
    while (at != std::string::npos) {
      auto key_end = text.find('"', at + 4);
      auto value_start = key_end + 3;  // past "\": "
      auto next = text.find("\n  \"", value_start);
      // The last member has no comma after it, so its value runs up to the newline before the
      // closing brace.
      auto value_end = next == std::string::npos ? text.rfind("\n}") : next - 1;  // before the comma
      out.emplace_back(text.substr(at + 4, key_end - at - 4), text.substr(value_start, value_end - value_start));
      at = next;
    }
    return out;
  }
  // Puts the members back in the layout that members_of() splits. Values are copied in raw, which
  // lets a test insert malformed JSON, or a second member after a comma.
  static std::string render(const Members& members) {
    std::string text = "{";
    for (std::size_t i = 0; i < members.size(); ++i)
      text += (i ? ",\n  \"" : "\n  \"") + members[i].first + "\": " + members[i].second;
    return text + "\n}";
  }
  // The default text with one member's value replaced (or added before
  // workspaceConfig when the default record does not write it).
  static std::string with_member(std::string_view key, std::string_view value) {
    auto members = members_of(write_host_settings(default_settings()));
    for (auto& m : members)
      if (m.first == key) {
        // Replaces in place, so the order of members stays that of the writer.
        m.second = value;
        return render(members);
      }
    // Inserts before the last member, which is workspaceConfig in the default text. Used for
    // windowBounds and for names the reader does not know.
    members.insert(members.end() - 1, {std::string(key), std::string(value)});
    return render(members);
  }
  // A key that is not present leaves the members as they were, so a misspelt key would make a test
  // check the complete record.
  static std::string without_member(const std::string& text, std::string_view key) {
    auto members = members_of(text);
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
    return render(members);
  }

  fs::path root_, dir_, path_;
};

TEST_F(SettingsStore, DefaultsFollowTheStoreAndMissingFilesWriteNothing) {
  HostSettings d = default_settings();
  EXPECT_EQ(d.display_mode, DisplayMode::Extend);
  EXPECT_EQ(d.quality_mode, QualityMode::Balanced);
  EXPECT_EQ(d.color_profile, ColorProfile::DisplayP3);
  EXPECT_EQ(d.pressure_preset, PressurePreset::Standard);
  // The parentheses around the vector keep its commas from being read as further macro arguments.
  EXPECT_EQ(d.custom_pressure_points, (std::vector<protocol::PressureControlPoint>{
                                          {0, 0}, {0.3, 0.36}, {0.65, 0.72}, {1, 1}}));
  EXPECT_FALSE(d.line_preview_enabled);
  EXPECT_TRUE(d.auto_start_session);
  EXPECT_TRUE(d.automatically_checks);
  EXPECT_FALSE(d.window_bounds);
  EXPECT_EQ(d.workspace_config, protocol::default_profiles());
  EXPECT_EQ(d.pencil_shortcuts, protocol::default_pencil_shortcuts());
  EXPECT_FALSE(d.pencil_shortcuts_load_failed);

  std::vector<std::string> lines;
  HostSettings loaded = load_logged(lines);
  EXPECT_EQ(loaded, d);
  // A missing file is the normal first start, not corruption, so nothing is logged.
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(fs::exists(root_));  // not even the folder
}

TEST_F(SettingsStore, DefaultRecordIsWrittenInTheFileLayoutAndRoundTripsByteExactly) {
  const std::string text = write_host_settings(default_settings());
  // Pins the member order, the indentation and the number format: doubles keep a decimal point
  // (0.0, 2.0), while the fade time is a plain integer.
  const std::string head =
      "{\n"
      "  \"displayMode\": \"Extend\",\n"
      "  \"extendOrientation\": \"auto\",\n"
      "  \"mirrorFitMode\": \"fit\",\n"
      "  \"selectedDisplayUuid\": \"\",\n"
      "  \"qualityMode\": \"Balanced\",\n"
      "  \"colorProfile\": \"DisplayP3\",\n"
      "  \"hideCursorWhileDrawing\": false,\n"
      "  \"pressurePreset\": \"standard\",\n"
      "  \"customPressurePoints\": [\n"
      "    {\n"
      "      \"x\": 0.0,\n"
      "      \"y\": 0.0\n"
      "    },\n"
      "    {\n"
      "      \"x\": 0.3,\n"
      "      \"y\": 0.36\n"
      "    },\n"
      "    {\n"
      "      \"x\": 0.65,\n"
      "      \"y\": 0.72\n"
      "    },\n"
      "    {\n"
      "      \"x\": 1.0,\n"
      "      \"y\": 1.0\n"
      "    }\n"
      "  ],\n"
      "  \"strokeSmoothing\": 0.0,\n"
      "  \"linePreviewEnabled\": false,\n"
      "  \"linePreviewColor\": \"SubtleGraphite\",\n"
      "  \"linePreviewWidthPt\": 2.0,\n"
      "  \"linePreviewFadeMs\": 90,\n"
      "  \"autoStartSession\": true,\n"
      "  \"launchAtLogin\": false,\n"
      "  \"automaticallyChecks\": true,\n"
      "  \"workspaceConfig\": {\n"
      "    \"profiles\": [\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // An unset windowBounds is left out altogether, not written as null.
  EXPECT_EQ(text.find("windowBounds"), std::string::npos);
  EXPECT_EQ(text.find("hostName"), std::string::npos);
  // The text ends with the closing braces of workspaceConfig and of the record, with no newline
  // after them.
  EXPECT_TRUE(text.ends_with("\n  }\n}")) << text.substr(text.size() - 20);

  ASSERT_TRUE(save_settings(path_, default_settings()));
  EXPECT_EQ(read(path_), text);
  HostSettings loaded = load_settings(path_);
  EXPECT_EQ(loaded, default_settings());
  // Saving what was just loaded must give the same bytes, so repeated load and save cycles do not
  // make the file drift.
  ASSERT_TRUE(save_settings(path_, loaded));
  EXPECT_EQ(read(path_), text);
  EXPECT_FALSE(fs::exists(settings_backup_path(path_)));
}

TEST_F(SettingsStore, EveryCorruptFormLoadsDefaultsAndKeepsAnExactBackup) {
  const std::string good = write_host_settings(default_settings());
  // The duplicate row passes a value that carries a second member after a comma. That member's
  // name is an alias of automaticallyChecks, so both fill one field, and the error gives the
  // field's main name.
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // what the warning must name
  } cases[] = {
      {"bad JSON", "{\"displayMode\": \"Extend\",", "EOF while parsing"},
      {"wrong type", with_member("displayMode", "1"), "expected value"},
      {"unknown name", with_member("colorProfile", "\"sRGB\""), "unknown variant `sRGB`, expected `SRgb` or `DisplayP3`"},
      {"empty object", "{}", "missing field `displayMode`"},
      {"missing required", without_member(good, "qualityMode"), "missing field `qualityMode`"},
      {"duplicate", with_member("automaticallyChecks", "true,\n  \"automaticallyChecksForUpdates\": false"),
       "duplicate field `automaticallyChecks`"},
      {"invalid UTF-8 in a string", with_member("selectedDisplayUuid", "\"disp\xff\""), "invalid unicode code point"},
      {"invalid UTF-8 outside strings", with_member("selectedDisplayUuid", "\xFF"), "expected value"},
      {"invalid UTF-8 after the record", good + "\n\xFF", "trailing characters"},
      {"byte-order mark", "\xEF\xBB\xBF" + good, "expected value"},
      {"empty file", "", "EOF while parsing"},
      {"trailing text", good + "\n{}", "trailing characters"},
      // The optional members at 1 and 2 are filled in; position 3 is the first required one missing.
      {"short array", "[\"Mirror\"]", "invalid length 3, expected struct HostSettings with 19 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the backup of the previous row, which could otherwise hide a load that wrote none.
    fs::remove_all(root_);
    put(path_, c.bytes);
    std::vector<std::string> lines;
    HostSettings loaded = load_logged(lines);
    EXPECT_EQ(loaded, default_settings());
    // The backup must hold the original bytes, invalid UTF-8 and byte-order mark included, so it
    // cannot be made from decoded or rewritten text.
    EXPECT_EQ(read(settings_backup_path(path_)), c.bytes);
    EXPECT_EQ(read(path_), c.bytes);  // the corrupt file stays until the next save
    ASSERT_EQ(lines.size(), 1u);
    // The start and end of the warning are compared in full, while the parser's message between
    // them is only searched for c.error.
    const std::string expected_start = "settings file '" + path_.string() + "' failed to deserialize (";
    EXPECT_EQ(lines[0].substr(0, expected_start.size()), expected_start) << lines[0];
    EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("); preserving backup at '" + settings_backup_path(path_).string() + "'"))
        << lines[0];
    // The position is expected in every row, even for the empty file.
    EXPECT_NE(lines[0].find(" at line "), std::string::npos) << lines[0];
  }
}

TEST_F(SettingsStore, BackupFailureIsASecondWarningAndStillDefaults) {
  put(path_, "not json");
  // The settings file is corrupt and its backup path is taken by a folder, so both the read and
  // the backup fail.
  fs::create_directories(settings_backup_path(path_));  // a folder where the backup goes
  std::vector<std::string> lines;
  EXPECT_EQ(load_logged(lines), default_settings());
  ASSERT_EQ(lines.size(), 2u);
  // Stops after the colon because the system's error text that follows differs between platforms.
  const std::string second = "failed to write corrupt settings backup '" + settings_backup_path(path_).string() + "': ";
  EXPECT_EQ(lines[1].substr(0, second.size()), second) << lines[1];
}

TEST_F(SettingsStore, LoadClampsRangesAndDropsTheHostName) {
  // A row changes one member but states all three results, so a clamp that touched a neighbouring
  // value would show up. The unchanged ones stay at 0.0, 2.0 and 90.
  struct Case {
    const char* key;
    const char* value;
    double stroke, width;
    int fade;
  } cases[] = {
      {"strokeSmoothing", "1.5", 1.0, 2.0, 90},   {"strokeSmoothing", "-0.2", 0.0, 2.0, 90},
      {"strokeSmoothing", "1", 1.0, 2.0, 90},     {"strokeSmoothing", "0.25", 0.25, 2.0, 90},
      {"linePreviewWidthPt", "0.5", 0.0, 1.0, 90}, {"linePreviewWidthPt", "9", 0.0, 6.0, 90},
      {"linePreviewFadeMs", "0", 0.0, 2.0, 30},   {"linePreviewFadeMs", "10", 0.0, 2.0, 30},
      {"linePreviewFadeMs", "1000", 0.0, 2.0, 250}, {"linePreviewFadeMs", "65535", 0.0, 2.0, 250},
  };
  // The rows show the limits: smoothing 0 to 1, width 1 to 6, fade 30 to 250. For instance a width
  // of 0.5 loads as 1.0 and one of 9 as 6.0. Smoothing also accepts the integer 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    put(path_, with_member(c.key, c.value));
    HostSettings s = load_settings(path_);
    EXPECT_EQ(s.stroke_smoothing, c.stroke);
    EXPECT_EQ(s.line_preview_width_pt, c.width);
    EXPECT_EQ(s.line_preview_fade_ms, c.fade);
  }
  // An out-of-range number is corrected, not treated as corruption, so no row may have produced a
  // backup.
  EXPECT_FALSE(fs::exists(settings_backup_path(path_)));

  std::string text = write_host_settings(default_settings());
  // The searched text is 20 characters long, so the new member lands just after the opening brace
  // of workspaceConfig.
  text.replace(text.find("\"workspaceConfig\": {") + 20, 0, "\n    \"hostName\": \"Studio PC\",");
  put(path_, text);
  HostSettings s = load_settings(path_);
  // The name is dropped on loading as well as on saving, so one already present in a file does not
  // come back into use.
  EXPECT_FALSE(s.workspace_config.host_name);
  s.workspace_config.host_name = "Studio PC";  // set in memory while running
  ASSERT_TRUE(save_settings(path_, s));
  EXPECT_EQ(read(path_).find("hostName"), std::string::npos);
  EXPECT_EQ(s.workspace_config.host_name, "Studio PC");  // the caller's record keeps it
}

TEST_F(SettingsStore, AliasesAndAbsentOptionalMembers) {
  std::string text = without_member(write_host_settings(default_settings()), "automaticallyChecks");
  for (const char* alias : {"automaticallyCheckForUpdates", "automaticallyChecksForUpdates"}) {
    SCOPED_TRACE(alias);
    std::string aliased = text;
    // Replaces the 22 characters of the launchAtLogin member with the same member plus the alias,
    // because with_member() would start again from the default text, which already has
    // automaticallyChecks.
    aliased.replace(aliased.find("\"launchAtLogin\": false"), 22,
                    "\"launchAtLogin\": false,\n  \"" + std::string(alias) + "\": false");
    put(path_, aliased);
    HostSettings s = load_settings(path_);
    // The default is true, so false can only have come from the alias.
    EXPECT_FALSE(s.automatically_checks);
    ASSERT_TRUE(save_settings(path_, s));
    std::string saved = read(path_);
    EXPECT_NE(saved.find("\"automaticallyChecks\": false"), std::string::npos);
    // Both aliases are longer than the main name or differ from it, so the main name in the saved
    // text cannot match this search.
    EXPECT_EQ(saved.find(alias), std::string::npos);
  }

  // Only the four optional members missing: they take true, auto, fit, none.
  std::string bare = without_member(without_member(text, "extendOrientation"), "mirrorFitMode");
  // Switches to a mode other than the default, which shows that the record was read from the text
  // and not replaced by defaults.
  bare.replace(bare.find("\"Extend\""), 8, "\"Mirror\"");
  auto parsed = parse_host_settings(bare);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_TRUE(parsed->automatically_checks);
  EXPECT_EQ(parsed->extend_orientation, ExtendOrientation::Auto);
  EXPECT_EQ(parsed->mirror_fit_mode, MirrorFitMode::Fit);
  EXPECT_FALSE(parsed->window_bounds);
  EXPECT_EQ(parsed->display_mode, DisplayMode::Mirror);
  EXPECT_EQ(parsed->pencil_shortcuts, protocol::default_pencil_shortcuts());
}

TEST_F(SettingsStore, ReaderAcceptsAndRejectsByTheFileRules) {
  // Rows with an empty error must parse. extendOrientation accepts an unknown string and
  // mirrorFitMode accepts null, but a wrong JSON type fails for both, while displayMode rejects
  // unknown names. The array form fills fields by position: with 16 values, 16
  // (automaticallyChecks) and 17 (windowBounds) are optional and filled in, so the error names 18,
  // the required workspaceConfig.
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {with_member("extendOrientation", "\"Portrait\""), ""},
      {with_member("extendOrientation", "\"portrait\""), ""},
      {with_member("extendOrientation", "2"), "invalid type: integer `2`, expected a string"},
      {with_member("mirrorFitMode", "null"), ""},
      {with_member("mirrorFitMode", "true"), "invalid type: boolean `true`, expected a string"},
      {with_member("displayMode", "\"mirror\""), "unknown variant `mirror`, expected `Mirror` or `Extend`"},
      {with_member("displayMode", "{\"Mirror\": null}"), ""},
      {with_member("displayMode", "null"), "expected value"},
      {with_member("qualityMode", "\"Fast\""),
       "unknown variant `Fast`, expected one of `LowLatency`, `Balanced`, `HighDetail`"},
      {with_member("pressurePreset", "\"Custom\""),
       "unknown variant `Custom`, expected one of `linear`, `light`, `standard`, `firm`, `custom`"},
      {with_member("selectedDisplayUuid", "null"), "invalid type: null, expected a string"},
      {with_member("hideCursorWhileDrawing", "0"), "invalid type: integer `0`, expected a boolean"},
      {with_member("strokeSmoothing", "\"0\""), "expected f64"},
      {with_member("linePreviewFadeMs", "70000"), "invalid value: integer `70000`, expected u16"},
      {with_member("linePreviewFadeMs", "90.0"), "invalid type: floating point `90.0`, expected u16"},
      {with_member("linePreviewFadeMs", "-1"), "invalid value: integer `-1`, expected u16"},
      {with_member("windowBounds", "null"), ""},
      {with_member("windowBounds", "{\"x\": 1, \"y\": 2, \"width\": 3}"), "missing field `height`"},
      {with_member("windowBounds", "[1, 2, 3, 4]"), ""},
      {with_member("windowBounds", "{\"x\": 2147483648, \"y\": 0, \"width\": 1, \"height\": 1}"),
       "invalid value: integer `2147483648`, expected i32"},
      {with_member("workspaceConfig", "null"), "invalid type: null, expected struct WorkspaceConfig"},
      {with_member("workspaceConfig", "{}"), ""},
      {with_member("futureSetting", "{\"any\": [1, null]}"), ""},
      {with_member("customPressurePoints", "[]"), ""},
      // With the record itself: 128 levels read, 129 do not.
      {with_member("futureSetting", std::string(127, '[') + std::string(127, ']')), ""},
      {with_member("futureSetting", std::string(128, '[') + std::string(128, ']')), "recursion limit exceeded"},
      {with_member("customPressurePoints", "[{\"x\": 1}]"), "missing field `y`"},
      {"7", "invalid type: integer `7`, expected struct HostSettings"},
      {"[\"Mirror\", \"auto\", \"fit\", \"\", \"Balanced\", \"SRgb\", false, \"linear\", [], 0, true, \"Cyan\", 2, "
       "90, false, false]",
       "invalid length 18, expected struct HostSettings with 19 elements"},
      {"[\"Mirror\", \"auto\", \"fit\", \"\", \"Balanced\", \"SRgb\", false, \"linear\", [], 0, true, \"Cyan\", 2, "
       "90, false, false, true, null, {}]",
       ""},
      {"[\"Mirror\", \"auto\", \"fit\", \"\", \"Balanced\", \"SRgb\", false, \"linear\", [], 0, true, \"Cyan\", 2, "
       "90, false, false, true, null, {}, 1]",
       "trailing characters"},
  };
  for (const auto& c : cases) {
    auto r = parse_host_settings(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << "\n" << (r ? "" : r.error().message());
    } else {
      // ASSERT leaves the whole test at the first text wrongly accepted, since there would be no
      // error to read on the next line.
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
  }
  // Missing both qualityMode and workspaceConfig names the first in order.
  auto both = parse_host_settings(without_member(without_member(write_host_settings(default_settings()),
                                                                 "qualityMode"),
                                                  "workspaceConfig"));
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().reason, "missing field `qualityMode`");

  auto lenient = parse_host_settings(with_member("extendOrientation", "\"Portrait\""));
  ASSERT_TRUE(lenient);
  // Names are matched with their case: "Portrait" is not "portrait", so the reader falls back to
  // Auto without an error.
  EXPECT_EQ(lenient->extend_orientation, ExtendOrientation::Auto);
  auto bounds = parse_host_settings(with_member("windowBounds", "[-1, 2, 3, 4]"));
  ASSERT_TRUE(bounds);
  // The array gives x, y, width and height in that order; x may be negative.
  EXPECT_EQ(bounds->window_bounds, (WindowBounds{-1, 2, 3, 4}));
}

TEST_F(SettingsStore, FullRecordRoundTripsWithBoundsAndEscapes) {
  HostSettings s = default_settings();
  s.display_mode = DisplayMode::Mirror;
  s.extend_orientation = ExtendOrientation::Portrait;
  s.mirror_fit_mode = MirrorFitMode::Fill;
  s.selected_display_uuid = "q\"b\\t\tend\x01\x1f\b\f\r\n";
  s.quality_mode = QualityMode::HighDetail;
  s.color_profile = ColorProfile::SRgb;
  s.pressure_preset = PressurePreset::Custom;
  // A fraction with 15 digits checks that numbers are written with enough digits to read back as
  // the same double.
  s.custom_pressure_points = {{0, 0.1}, {0.123456789012345, 0.5}, {1, 1}};
  s.stroke_smoothing = 0.35;
  s.line_preview_enabled = true;
  s.line_preview_color = LinePreviewColorPreset::Indigo;
  s.line_preview_width_pt = 4.5;
  // This and the other limited numbers lie within the ranges applied on loading; otherwise the
  // comparison at the end would fail.
  s.line_preview_fade_ms = 250;
  s.auto_start_session = false;
  s.launch_at_login = true;
  s.automatically_checks = false;
  s.window_bounds = WindowBounds{-1920, 40, 1280, 800};
  ASSERT_FALSE(s.workspace_config.profiles.empty());
  // The edits below index the first profile and its first quick key, so both lists must hold
  // something.
  ASSERT_FALSE(s.workspace_config.profiles[0].quick_keys.empty());
  s.workspace_config.profiles[0].quick_keys[0].label = "\xE5\x85\x83\xE3\x81\xAB\xE6\x88\xBB\xE3\x81\x99";  // 元に戻す
  // Unlike windowBounds, a key code without a value is written as null, which is checked in the
  // text below.
  s.workspace_config.profiles[0].brush_key_code.reset();
  s.workspace_config.profiles[0].eraser_key_code.reset();
  s.workspace_config.profiles[0].eyedropper_key_code.reset();
  s.workspace_config.pencil_squeeze = protocol::actions::CustomShortcut{6, 1, ""};
  s.workspace_config.magic_gestures.one_finger_hold_pencil = protocol::actions::HoldModifier{0};

  ASSERT_TRUE(save_settings(path_, s));
  const std::string text = read(path_);
  // Fixes the place of windowBounds between automaticallyChecks and workspaceConfig, the same
  // order that the array form relies on.
  EXPECT_NE(text.find("  \"automaticallyChecks\": false,\n"
                      "  \"windowBounds\": {\n"
                      "    \"x\": -1920,\n"
                      "    \"y\": 40,\n"
                      "    \"width\": 1280,\n"
                      "    \"height\": 800\n"
                      "  },\n"
                      "  \"workspaceConfig\": {"),
            std::string::npos);
  EXPECT_NE(text.find("\"selectedDisplayUuid\": \"q\\\"b\\\\t\\tend\\u0001\\u001f\\b\\f\\r\\n\""), std::string::npos)
      << text.substr(text.find("selectedDisplayUuid"), 60);
  EXPECT_NE(text.find("\xE5\x85\x83\xE3\x81\xAB\xE6\x88\xBB\xE3\x81\x99"), std::string::npos);
  EXPECT_NE(text.find("\"brushKeyCode\": null"), std::string::npos);
  EXPECT_NE(text.find("\"extendOrientation\": \"portrait\""), std::string::npos);
  EXPECT_NE(text.find("\"mirrorFitMode\": \"fill\""), std::string::npos);

  HostSettings back = load_settings(path_);
  // Compares pencil_shortcuts as well; they match because no pencil file was saved and both
  // records hold the defaults.
  EXPECT_EQ(back, s);
}

// JSON has no form for NaN or infinity, and a null in place of a required number would make the
// next load treat the whole file as corrupt.
TEST_F(SettingsStore, NonFiniteNumbersNeverReachTheFile) {
  HostSettings s = default_settings();
  s.stroke_smoothing = std::numeric_limits<double>::quiet_NaN();
  s.line_preview_width_pt = std::numeric_limits<double>::infinity();
  s.line_preview_fade_ms = 5;
  s.custom_pressure_points[1].y = -std::numeric_limits<double>::infinity();
  ASSERT_TRUE(save_settings(path_, s));
  const std::string text = read(path_);
  for (const char* member : {"\"strokeSmoothing\": null", "\"linePreviewWidthPt\": null", "\"x\": null", "\"y\": null"})
    EXPECT_EQ(text.find(member), std::string::npos) << member;
  // The replacement is made on the way to the file, not in the record passed in. isnan is needed
  // because NaN never equals itself.
  EXPECT_TRUE(std::isnan(s.stroke_smoothing));  // the caller's record is left alone

  HostSettings back = load_settings(path_);
  EXPECT_FALSE(fs::exists(settings_backup_path(path_)));
  EXPECT_EQ(back.stroke_smoothing, 0.0);
  // Infinity becomes the default width of 2.0, not the upper limit of 6.0.
  EXPECT_EQ(back.line_preview_width_pt, 2.0);
  // The 5 was finite and so was saved as it stood; the load raised it to the minimum of 30.
  EXPECT_EQ(back.line_preview_fade_ms, 30);
  // A bad coordinate becomes 0.0, not the default curve's 0.72 for this point.
  EXPECT_EQ(back.custom_pressure_points[1].y, 0.0);
}

// The limits are applied by the reader alone, so code that holds a record in memory can still see
// values outside them until the next load.
TEST_F(SettingsStore, SaveWritesOutOfRangeValuesAsGivenAndLoadClampsThem) {
  HostSettings s = default_settings();
  s.stroke_smoothing = 1.5;
  s.line_preview_width_pt = 9;
  s.line_preview_fade_ms = 5;
  s.custom_pressure_points[1] = {1.25, -0.5};
  ASSERT_TRUE(save_settings(path_, s));
  const std::string text = read(path_);
  // The integer 9 was assigned to a double, so it is written as 9.0.
  for (const char* member : {"\"strokeSmoothing\": 1.5", "\"linePreviewWidthPt\": 9.0", "\"linePreviewFadeMs\": 5",
                             "\"x\": 1.25", "\"y\": -0.5"})
    EXPECT_NE(text.find(member), std::string::npos) << member;

  HostSettings back = load_settings(path_);
  EXPECT_EQ(back.stroke_smoothing, 1.0);
  EXPECT_EQ(back.line_preview_width_pt, 6.0);
  EXPECT_EQ(back.line_preview_fade_ms, 30);
  EXPECT_EQ(back.custom_pressure_points[1], (protocol::PressureControlPoint{1.25, -0.5}));  // not clamped by the store
}

TEST_F(SettingsStore, PencilShortcutsLoadAndTheRefusedSaveLeavesTheFile) {
  const auto pencil = pencil_shortcuts_path(path_);
  EXPECT_EQ(pencil, dir_ / "pencil-shortcuts.json");

  // Missing: defaults, and the first save creates the file.
  HostSettings s = load_settings(path_);
  EXPECT_FALSE(s.pencil_shortcuts_load_failed);
  s.pencil_shortcuts.scenarios.front().enabled = false;
  ASSERT_TRUE(save_pencil_shortcuts(path_, s));
  // The pencil file holds exactly what the protocol writer produces, with nothing added by the
  // store.
  EXPECT_EQ(read(pencil), protocol::write_pencil_shortcuts(s.pencil_shortcuts));
  EXPECT_FALSE(fs::exists(path_));  // only the pencil file was written
  HostSettings again = load_settings(path_);
  EXPECT_FALSE(again.pencil_shortcuts_load_failed);
  EXPECT_EQ(again.pencil_shortcuts, s.pencil_shortcuts);

  // An invalid document in memory is refused even with the flag clear.
  HostSettings invalid = again;
  // The load flag is still false here, so the refusal must come from checking the document itself.
  invalid.pencil_shortcuts.version = 2;
  auto refused = save_pencil_shortcuts(path_, invalid);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SettingsError::Kind::PencilShortcutsRefused);

  std::string valid_but_v2 = protocol::write_pencil_shortcuts(s.pencil_shortcuts);
  // Both strings are 12 characters long; the result is well-formed JSON that fails only because of
  // its version.
  valid_but_v2.replace(valid_but_v2.find("\"version\": 1"), 12, "\"version\": 2");
  // The third entry reads the good pencil file before the loop overwrites it, so its byte-order
  // mark is the sole fault.
  const std::string bad_files[] = {valid_but_v2, "{", "\xEF\xBB\xBF" + read(pencil), "{\"version\": 1}"};
  for (const auto& bytes : bad_files) {
    SCOPED_TRACE(bytes.substr(0, 40));
    put(pencil, bytes);
    std::vector<std::string> lines;
    HostSettings loaded = load_logged(lines);
    // A bad pencil file is not reported through the settings log; the flag in the record is what
    // tells the caller.
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(loaded.pencil_shortcuts_load_failed);
    EXPECT_EQ(loaded.pencil_shortcuts, protocol::default_pencil_shortcuts());
    // The loaded record now holds valid default shortcuts, so checking the document alone would
    // let them overwrite the user's damaged file. The flag is what stops that.
    auto r = save_pencil_shortcuts(path_, loaded);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "refusing to overwrite corrupted or invalid pencil shortcuts");
    EXPECT_EQ(read(pencil), bytes);
    // The flag blocks the pencil file only. This save also creates the settings.json that later
    // rounds load.
    EXPECT_TRUE(save_settings(path_, loaded));  // settings still save
  }

#ifndef _WIN32
  // Metadata that cannot be read for a reason other than absence (here a
  // folder name too long to look up): the file may exist, so it is kept safe.
  {
    // A name of 300 characters is beyond the usual limit of 255, so the lookup fails with an error
    // other than "not found".
    fs::path unreachable = root_ / std::string(300, 'n') / "settings.json";
    HostSettings far = load_settings(unreachable);
    EXPECT_TRUE(far.pencil_shortcuts_load_failed);
    EXPECT_FALSE(save_pencil_shortcuts(unreachable, far));
  }
#endif

  // Present but not readable as a file: kept safe the same way.
  fs::remove(pencil);
  fs::create_directories(pencil);
  EXPECT_TRUE(load_settings(path_).pencil_shortcuts_load_failed);
}

TEST_F(SettingsStore, WriteFailureLeavesTheOldFileAndReportsTheError) {
  HostSettings s = default_settings();
  ASSERT_TRUE(save_settings(path_, s));
  const std::string before = read(path_);
  // The file cannot be replaced by a folder of the same name's target...
  fs::path folder_target = dir_ / "folder.json";
  // The child makes the target a folder with content, which also lets the test see that the failed
  // save removed nothing from it.
  fs::create_directories(folder_target / "child");
  auto r = save_settings(folder_target, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SettingsError::Kind::Write);
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_TRUE(fs::is_directory(folder_target / "child"));
  // ...and the good file next to it is untouched, with no temporary left.
  EXPECT_EQ(read(path_), before);
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  // The two entries are settings.json and folder.json; a leftover temporary would be a third.
  EXPECT_EQ(entries, 2u);
}

TEST(DataFolder, FollowsLocalAppDataOrTheTemporaryFolder) {
  using S = fs::path::string_type;
  // A relative path that need not exist: data_folder_for() is given the fallback as an argument
  // and is checked by its returned path alone.
  const fs::path temp = fs::path("tmp-root");
#ifdef _WIN32
  // A low surrogate on its own cannot be turned into Unicode text, so the value must be ignored
  // even though it looks like a path.
  const S invalid = S(L"C:\\x") + wchar_t(0xDC00);
  const S ideographic_blank = L"\x3000\t";
#else
  const S invalid = "/x\xff";
  // U+3000 is a wide space outside ASCII, so a blank test that knew only ASCII spaces would take
  // this value for a folder name.
  const S ideographic_blank = "\xE3\x80\x80\t";
#endif
  // An unset, empty, blank or undecodable value leads to the temporary folder. Blanks matter only
  // when there is nothing else: "  local" is kept with its leading spaces, not trimmed.
  struct Case {
    std::optional<S> value;
    fs::path expected;
  } cases[] = {
      {std::nullopt, temp / "SlatewingOrlen"},
      {S(), temp / "SlatewingOrlen"},
      {fs::path("   ").native(), temp / "SlatewingOrlen"},
      {ideographic_blank, temp / "SlatewingOrlen"},
      {invalid, temp / "SlatewingOrlen"},
      {fs::path("  local").native(), fs::path("  local") / "SlatewingOrlen"},
      {fs::path("data").native(), fs::path("data") / "SlatewingOrlen"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_folder_for(c.value, temp), c.expected) << c.expected;

  // Through the real environment.
  fs::path local = fs::temp_directory_path() / "slatewing-local";
#ifdef _WIN32
  // Changes the environment of the whole test process, so the block must end by removing the
  // variable; tests that run later in this process see it unset.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", local.c_str()));
  EXPECT_EQ(settings_dir(), local / "SlatewingOrlen");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", L" "));
  EXPECT_EQ(settings_dir(), fs::temp_directory_path() / "SlatewingOrlen");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
#else
  // The last argument allows an existing value to be replaced; without it a variable already set
  // would stay and the check would fail.
  ASSERT_EQ(::setenv("LOCALAPPDATA", local.c_str(), 1), 0);
  EXPECT_EQ(settings_dir(), local / "SlatewingOrlen");
  ASSERT_EQ(::setenv("LOCALAPPDATA", " ", 1), 0);
  EXPECT_EQ(settings_dir(), fs::temp_directory_path() / "SlatewingOrlen");
  ASSERT_EQ(::unsetenv("LOCALAPPDATA"), 0);
#endif
  // Both branches have removed the variable by now, so this covers the unset case on either
  // platform.
  EXPECT_EQ(settings_dir(), fs::temp_directory_path() / "SlatewingOrlen");
  EXPECT_EQ(default_settings_path(), fs::temp_directory_path() / "SlatewingOrlen" / "settings.json");
}

}  // namespace
