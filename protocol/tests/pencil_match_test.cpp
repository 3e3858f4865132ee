// Scenario matching for the foreground application and gesture resolution.

#include "protocol/pencil_match.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/pencil_catalog.hpp"
#include "protocol/pencil_json.hpp"
#include "protocol/tests/pencil_catalog_fixture.hpp"

namespace slatewing::protocol {
namespace {

using testing::alternate;
using testing::key;

// The resolver treats kind 0 as the squeeze and sends other kinds down the double-tap path. Phase
// 2 is the one that yields a chord and advances an alternation.
constexpr std::uint8_t kSqueeze = 0, kDoubleTap = 1, kActPhase = 2;

// The identifier and executable stay the same across calls, so tests built on this helper vary
// just the title, which is what web scenarios are matched against.
PencilAppContext chrome(std::optional<std::string> title) {
  return {"com.google.Chrome", "Google Chrome", std::move(title), "chrome.exe"};
}

// There is no window title here, so a web entry has nothing to match. The outcome depends on the
// identifier and the executable name.
PencilAppContext app(std::string app_id, std::optional<std::string> exe = std::nullopt) {
  return {std::move(app_id), "Some App", std::nullopt, std::move(exe)};
}

// A null result becomes "none", so a failed expectation prints scenario ids instead of comparing
// pointers.
std::string selected(const PencilShortcuts& shortcuts, const PencilAppContext& ctx) {
  const PencilScenario* s = find_pencil_scenario(shortcuts.scenarios, ctx);
  return s ? s->id : "none";
}

// Squeeze, winExe and legacyPrefix keep their defaults; a test that needs them sets them
// afterwards. The id is copied, not moved, because it also serves as the name.
PencilScenario scenario(std::string id, PencilScenarioKind kind, std::vector<std::string> patterns) {
  PencilScenario s;
  s.id = id;
  s.name = id;
  s.kind = kind;
  s.patterns = std::move(patterns);
  s.double_tap = key(14);
  return s;
}

TEST(PencilMatching, SelectsBuiltinScenariosForBrowsersAndApplications) {
  const PencilShortcuts d = default_pencil_shortcuts();
  struct Case {
    const char* what;
    PencilAppContext ctx;
    const char* expected;
  };
  // The rows pair each rule with its near miss. "Miro" as a title selects the web entry in Chrome
  // but nothing in a notes application, and "org.kde.krita" matches while "org.kde.krita.nightly"
  // does not. Executables are compared by file name without regard to case, so
  // "C:\Apps\Chrome\CHROME.EXE" still counts as chrome.exe.
  const Case cases[] = {
      {"web app in a browser, any case", chrome("Team board \xE2\x80\x93 mIrO - Google Chrome"), "builtin.web.miro"},
      {"browser known only by exe path", {"chrome.exe", "x", "tldraw", "C:\\Apps\\Chrome\\CHROME.EXE"}, "builtin.web.tldraw"},
      {"browser known only by identifier", {"org.mozilla.firefox", "Firefox", "Photopea", std::nullopt},
       "builtin.web.photopea"},
      {"same title outside a browser", {"com.example.notes", "Notes", "Miro", "notes.exe"}, "none"},
      {"browser without a title", chrome(std::nullopt), "none"},
      {"browser with no listed page", chrome("News - Google Chrome"), "none"},
      {"identifier equals a pattern", app("org.kde.krita"), "builtin.native.krita"},
      {"identifier with case and spaces", app("  ORG.KDE.KRITA\t"), "builtin.native.krita"},
      {"identifier only begins with a pattern", app("org.kde.krita.nightly"), "none"},
      {"exe name in any case", app("clipstudiopaint.exe", "clipSTUDIOpaint.EXE"), "builtin.native.csp"},
      {"exe of an unknown app id", app("photo.exe", "Photo.exe"), "builtin.native.affinity"},
      {"exe name taken from a path", app("x", "D:\\Tools\\Blender\\blender.exe"), "builtin.native.blender"},
      {"identifier file name used as exe", app("C:/Office/ONENOTE.exe"), "builtin.native.onenote"},
      {"winExe empty, identifier matches", app("com.goodnotesapp.x"), "builtin.native.goodnotes"},
      {"no foreground application", {"", "General", std::nullopt, std::nullopt}, "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(selected(d, c.ctx), c.expected) << c.what;
}

TEST(PencilMatching, WebEntriesWinWhereverTheyStand) {
  PencilShortcuts s;
  // The web entry stands last, so its win cannot come from list order. The two app patterns differ
  // only in case and both match com.google.Chrome, which leaves their order to decide between
  // them.
  s.scenarios = {scenario("chrome.app", PencilScenarioKind::app, {"com.google.Chrome"}),
                 scenario("other.app", PencilScenarioKind::app, {"com.google.chrome"}),
                 scenario("paint.web", PencilScenarioKind::web, {"\xC3\x96lfarbe"})};  // Ölfarbe
  EXPECT_EQ(selected(s, chrome("\xC3\x96LFARBE Studio")), "paint.web") << "full Unicode lower case of the title";
  EXPECT_EQ(selected(s, chrome("Inbox")), "chrome.app") << "first matching app entry";
  // Disabling the entries one at a time shows the search moving on: chrome.app, then other.app,
  // then nothing. The web entry is still enabled but "Inbox" does not contain its pattern.
  s.scenarios[0].enabled = false;
  EXPECT_EQ(selected(s, chrome("Inbox")), "other.app") << "a disabled entry never matches";
  s.scenarios[1].enabled = false;
  EXPECT_EQ(selected(s, chrome("Inbox")), "none");
}

TEST(PencilMatching, AppRulesForExecutablesAndPrefixes) {
  PencilScenario krita = scenario("k", PencilScenarioKind::app, {"org.kde.krita"});
  // The full path is reduced to krita.exe before the comparison. The second entry ends in a
  // backslash and so has an empty file name, which sets up the check with "dir\" as the executable
  // below.
  krita.win_exe = std::vector<std::string>{"C:\\Program Files\\Krita (x64)\\bin\\krita.exe", "dir\\"};
  EXPECT_TRUE(scenario_matches(krita, app("x", "krita.exe"))) << "winExe entry given as a full path";
  EXPECT_TRUE(scenario_matches(krita, app("org.kde.krita", "other.exe"))) << "winExe not matching: patterns still apply";
  EXPECT_FALSE(scenario_matches(krita, app("x", "dir\\"))) << "empty file names never match";
  // legacyPrefix still has its default here, and the explicit false that follows gives the same
  // answer. Only true widens equality to a prefix test, and that test also trims and ignores case.
  EXPECT_FALSE(scenario_matches(krita, app("org.kde.krita.nightly")));
  krita.legacy_prefix = false;
  EXPECT_FALSE(scenario_matches(krita, app("org.kde.krita.nightly")));
  krita.legacy_prefix = true;
  EXPECT_TRUE(scenario_matches(krita, app("org.kde.krita.nightly")));
  EXPECT_TRUE(scenario_matches(krita, app(" ORG.KDE.Krita.Nightly ")));

  // An empty string is a prefix of every identifier, so with legacyPrefix on, this entry would
  // capture every application if empty patterns were not skipped. The identifier " " covers the
  // other route: trimmed, it would equal the empty pattern.
  PencilScenario empty_pattern = scenario("e", PencilScenarioKind::app, {""});
  empty_pattern.legacy_prefix = true;
  EXPECT_FALSE(scenario_matches(empty_pattern, app("anything")));
  EXPECT_FALSE(scenario_matches(empty_pattern, app(" ")));
}

TEST(PencilTabletBindings, OnlyTheTabletActionsPassThrough) {
  const WorkspaceConfig base = default_profiles();
  const PencilShortcuts d = default_pencil_shortcuts();
  // This is what the tablet receives for a binding it does not carry out itself. In the cases
  // below, everything except toggleSidebar and toggleMoveAndZoom turns into it.
  const actions::CustomShortcut report{kNoKey, 0, ""};

  // Starting from a copy of the base and comparing whole configurations also proves that resolving
  // leaves the other fields alone.
  WorkspaceConfig expected = base;
  expected.pencil_squeeze = actions::ToggleSidebar{};
  expected.pencil_double_tap = report;
  EXPECT_EQ(resolve_pencil_bindings(base, d, app("com.example.none")), expected) << "global bindings";

  // OneNote brings its own squeeze, so the global toggleSidebar must no longer reach the tablet.
  // The double tap is still the report value set above.
  expected.pencil_squeeze = report;
  EXPECT_EQ(resolve_pencil_bindings(base, d, app("com.microsoft.onenote.mac")), expected) << "OneNote";

  // The roles are swapped against the defaults: the double tap is now the tablet's own action and
  // the squeeze is a plain key. This shows the two gestures are translated independently.
  PencilShortcuts moving = d;
  moving.double_tap = builtin_binding(PencilBuiltinAction::toggleMoveAndZoom);
  moving.squeeze = key(14);
  expected.pencil_squeeze = report;
  expected.pencil_double_tap = actions::ToggleMoveAndZoom{};
  EXPECT_EQ(resolve_pencil_bindings(base, moving, app("com.example.none")), expected) << "global move and zoom";
  expected.pencil_double_tap = report;
  EXPECT_EQ(resolve_pencil_bindings(base, moving, app("org.kde.krita")), expected)
      << "Krita's own double tap replaces the global one";
}

TEST(PencilChords, BuiltinActionsUseTheProfile) {
  const auto profiles = builtin_profiles();
  // The profiles are picked by position, so reordering the built-in list breaks the expectations
  // below.
  const ShortcutProfile& krita = profiles.at(0);    // single-key toggle E, eyedropper I
  const ShortcutProfile& blender = profiles.at(1);  // dual-key swap G/H, no eyedropper
  const auto chords = [](PencilBuiltinAction a, const ShortcutProfile& p) {
    return binding_chords(builtin_binding(a), p);
  };
  using C = std::vector<PencilChord>;
  EXPECT_EQ(chords(PencilBuiltinAction::toggleEraserBrush, krita), (C{{14, 0}}));
  // A dual-key profile turns one action into two chords, and gestures then alternate between them.
  // A single-key profile gives one chord, which is repeated.
  EXPECT_EQ(chords(PencilBuiltinAction::toggleEraserBrush, blender), (C{{4, 0}, {5, 0}})) << "eraser first";
  EXPECT_EQ(chords(PencilBuiltinAction::undo, krita), (C{{6, 1}}));
  EXPECT_EQ(chords(PencilBuiltinAction::redo, krita), (C{{6, 3}}));
  // Without an eyedropper key in the profile, the fallback chord {34, 0} is used. Setting the key
  // to 8 replaces it, as the next case shows.
  EXPECT_EQ(chords(PencilBuiltinAction::eyedropper, blender), (C{{34, 0}}));
  ShortcutProfile picker = blender;
  picker.eyedropper_key_code = 8;
  EXPECT_EQ(chords(PencilBuiltinAction::eyedropper, picker), (C{{8, 0}}));
  // None of these types a key: the first two are carried out on the tablet and the third does
  // nothing.
  for (auto a : {PencilBuiltinAction::toggleSidebar, PencilBuiltinAction::toggleMoveAndZoom,
                 PencilBuiltinAction::disabled}) {
    EXPECT_TRUE(chords(a, krita).empty());
  }
  EXPECT_EQ(binding_chords(alternate({1, 2}, {3, 4}), krita), (C{{1, 2}, {3, 4}}));
  // A key binding without keys yields an empty list, so callers can treat it like an action that
  // types nothing.
  EXPECT_TRUE(binding_chords(PencilBinding{PencilBindingType::key, std::nullopt, std::nullopt}, krita).empty());
}

// A session as the controller drives it: one state, one profile list.
struct Session {
  // The state lives across gestures and holds both the remembered context and whose turn it is. A
  // fresh Session therefore starts at the first chord.
  PencilResolverState state;
  PencilShortcuts shortcuts = default_pencil_shortcuts();
  std::vector<ShortcutProfile> profiles = builtin_profiles();
  // This title selects the built-in Miro scenario, whose double tap alternates 14 and 35. It
  // leaves the squeeze to the global binding.
  PencilAppContext ctx = chrome("Miro | Online Whiteboard");
  std::optional<std::uint32_t> pid = 4242;
  std::uint64_t session = 1;

  // The members are passed as they stand at the time of the call, so a test simulates a change by
  // assigning to a member between two gestures.
  std::optional<PencilChord> gesture(std::uint8_t kind, std::uint8_t phase = kActPhase) {
    return resolve_pencil_gesture(state, kind, phase, shortcuts, ctx, pid, session, profiles);
  }
  // A gesture without a chord is recorded as kNoKey, which keeps the result n entries long.
  // Modifiers are lost here, so tests that care about them call gesture directly.
  std::vector<std::uint16_t> taps(std::uint8_t kind, int n) {
    std::vector<std::uint16_t> out;
    for (int i = 0; i < n; ++i) {
      const auto chord = gesture(kind);
      out.push_back(chord ? chord->key_code : kNoKey);
    }
    return out;
  }
};

using Keys = std::vector<std::uint16_t>;

TEST(PencilGestures, AlternateBindingsTakeTurnsPerGesture) {
  Session s;
  EXPECT_EQ(s.taps(kDoubleTap, 3), (Keys{14, 35, 14})) << "Miro in Chrome: E, P, E";
  EXPECT_EQ(s.taps(kSqueeze, 1), (Keys{kNoKey})) << "toggleSidebar is the tablet's";

  // Squeeze and double tap alternate independently.
  s.shortcuts.squeeze = alternate({1, 0}, {2, 0});
  // Editing the shortcuts discarded the old turn: three double taps had left 35 next, yet the
  // double tap below starts at 14. From then on each gesture keeps its own place, giving 1, 14, 2,
  // 35.
  EXPECT_EQ(s.taps(kSqueeze, 1), (Keys{1}));
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{14}));
  EXPECT_EQ(s.taps(kSqueeze, 1), (Keys{2}));
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{35}));
  // Kind 7 shares the double tap's turn as well as its binding. After 14 and 35 the sequence comes
  // round to 14.
  EXPECT_EQ(s.taps(7, 1), (Keys{14})) << "any kind but 0 is a double tap";
}

TEST(PencilGestures, ActsOnlyOnTheActPhase) {
  Session s;
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{14}));
  for (std::uint8_t phase : {0, 1, 3, 255}) {
    EXPECT_FALSE(s.gesture(kDoubleTap, phase)) << int(phase);
  }
  // The name is put back before the next acting gesture. Had phase 1 compared contexts, the turn
  // would have been lost and the last tap would give 14 instead of 35.
  s.ctx.exe_name = "other.exe";  // would reset, but only phase 2 looks
  s.gesture(kDoubleTap, 1);
  s.ctx.exe_name = "chrome.exe";
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{35})) << "the alternation stayed where it was";
}

TEST(PencilGestures, OneNoteAndGlobalBindings) {
  Session s;
  s.ctx = {"com.microsoft.onenote.mac", "Microsoft OneNote", "Notebook", "ONENOTE.EXE"};
  EXPECT_EQ(s.gesture(kSqueeze), (PencilChord{6, 1}));
  EXPECT_EQ(s.gesture(kDoubleTap), (PencilChord{16, 1}));
  EXPECT_EQ(s.gesture(kDoubleTap), (PencilChord{16, 1}));

  // No scenario matches, so the global double tap is resolved through the profile. Its two keys
  // take turns just like an explicit alternate binding.
  s.ctx = app("com.example.none");  // general profile: dual-key swap, eraser E, brush B
  EXPECT_EQ(s.taps(kDoubleTap, 3), (Keys{14, 11, 14}));
  // Krita's scenario has its own double tap, which would hide the global one. With the list
  // emptied, the global eraser toggle meets the Krita profile and yields the same single key each
  // time.
  s.shortcuts.scenarios.clear();
  s.ctx = app("org.kde.krita");  // krita profile: single-key toggle E
  EXPECT_EQ(s.taps(kDoubleTap, 3), (Keys{14, 14, 14}));
}

TEST(PencilGestures, InvalidScenarioBindingTypesNothing) {
  Session s;
  // Two chords are one too many for type key, which makes the binding invalid while it is still
  // present. Presence alone is enough to override the global double tap.
  for (auto& sc : s.shortcuts.scenarios) {
    if (sc.id == "builtin.web.miro") sc.double_tap = PencilBinding{PencilBindingType::key, std::nullopt,
                                                                   std::vector<PencilChord>{{14, 0}, {35, 0}}};
  }
  EXPECT_FALSE(s.gesture(kDoubleTap)) << "the valid global double tap is not tried instead";
  // The Miro scenario sets no squeeze, so a change to the global one reaches this gesture.
  s.shortcuts.squeeze = key(200);
  EXPECT_FALSE(s.gesture(kSqueeze)) << "key code above 127";
  s.shortcuts.squeeze = key(14, 16);
  EXPECT_FALSE(s.gesture(kSqueeze)) << "Space modifier";
}

TEST(PencilGestures, NewContextStartsAtTheFirstChord) {
  struct Change {
    const char* what;
    void (*apply)(Session&);
    std::uint16_t first_chord;
  };
  // Every change comes after one tap, when 35 would be next, so getting 14 proves the turn was
  // forgotten. The remembered executable name is compared exactly, although matching ignores case:
  // "CHROME.EXE" selects the same scenario and still resets. FigJam's own first chord is 51.
  const Change changes[] = {
      {"shortcuts saved", [](Session& s) { s.shortcuts.scenarios.back().name = "renamed"; }, 14},
      {"process", [](Session& s) { s.pid = 4243; }, 14},
      {"process gone", [](Session& s) { s.pid = std::nullopt; }, 14},
      {"exe name", [](Session& s) { s.ctx.exe_name = "CHROME.EXE"; }, 14},
      {"application", [](Session& s) { s.ctx.app_id = "com.google.Chrome.beta"; }, 14},
      {"matched scenario", [](Session& s) { s.ctx.window_title = "FigJam board"; }, 51},
      {"session value", [](Session& s) { s.session = 2; }, 14},
  };
  for (const auto& c : changes) {
    Session s;
    EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{14}));
    c.apply(s);
    EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{c.first_chord})) << c.what << ": the first chord again";
  }

  Session s;
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{14}));
  // The new title still selects the Miro scenario. What counts is the matched scenario, not the
  // title text.
  s.ctx.window_title = "Miro - another board";
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{35})) << "a title change alone keeps the alternation";
  s.state.reset();
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{14})) << "reset";
}

TEST(PencilGestures, ForegroundWatcherForgetsOnlyRealChanges) {
  Session s;
  pencil_context_changed(s.state, s.ctx, s.pid);  // nothing remembered yet: no effect
  EXPECT_FALSE(s.state.context);

  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{14}));
  // The watcher is given a changed copy while the session's own context stays as it was, so the
  // next tap tests the state and not a new context.
  PencilAppContext retitled = s.ctx;
  retitled.window_title = "Miro: planning";
  pencil_context_changed(s.state, retitled, s.pid);
  EXPECT_TRUE(s.state.context) << "same app, same scenario";
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{35}));

  // The call gets no shortcuts list, only the state and the new foreground. Because s.ctx is still
  // Miro, the following tap starts its alternation again at 14.
  pencil_context_changed(s.state, chrome("Excalidraw"), s.pid);
  EXPECT_FALSE(s.state.context) << "another scenario matches now";
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{14}));

  pencil_context_changed(s.state, s.ctx, 99);
  EXPECT_FALSE(s.state.context) << "another process";
  EXPECT_EQ(s.taps(kDoubleTap, 1), (Keys{14}));

  PencilAppContext no_exe = s.ctx;
  // Identifier, title and process are unchanged, so the vanished executable name by itself has to
  // count as a change.
  no_exe.exe_name.reset();
  pencil_context_changed(s.state, no_exe, s.pid);
  EXPECT_FALSE(s.state.context) << "exe name gone";
}

}  // namespace
}  // namespace slatewing::protocol
