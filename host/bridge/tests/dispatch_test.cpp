#include <gtest/gtest.h>

#include "base/log.hpp"
#include "host/bridge/snapshot.hpp"
#include "host/bridge/status.hpp"
#include "host/bridge/tests/bridge_fixture.hpp"

namespace slatewing::host {
namespace {

using testing::BridgeTest;

class DispatchTest : public BridgeTest {};

// Action names match exactly: a capital letter or a trailing space makes a name unknown.
TEST_F(DispatchTest, UnknownActionsLogOnceAndDoNothing) {
  auto r = make();
  std::vector<std::string> lines;
  // The messages are expected at debug level, so the filter is opened for the capture and set back
  // by hand afterwards.
  log::set_filter("debug");
  {
    log::Capture capture([&](const log::Record& rec) {
      if (rec.target == "slatewing_orlen::bridge") lines.push_back(rec.message);
    });
    for (std::string_view action : {"Ready", "ready ", "devPreviewReport", ""})
      EXPECT_EQ(dispatch(r, action), ActionOutcome{}) << action;
  }
  log::set_filter("info");
  // Four actions give four lines, so the empty name is logged as well.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "ignoring unknown DesktopUI action 'Ready'");
  EXPECT_EQ(lines[1], "ignoring unknown DesktopUI action 'ready '");
}

TEST_F(DispatchTest, PageMessagesThatAreNotActionsAreDropped) {
  auto r = make();
  // In turn: a bare string, an action that is not a string, broken JSON, an array around a valid
  // message, and empty text.
  for (std::string_view text : {R"("ready")", R"({"action":5})", "{", R"([{"action":"ready"}])", ""})
    EXPECT_FALSE(handle_page_message(r, text)) << text;
  auto message = parse_page_message(R"({"action":"ready"})");
  ASSERT_TRUE(message);
  // A message without a payload gets an empty object, so handlers can look up members without a
  // special case.
  EXPECT_EQ(message->payload, PageValue::object());
  auto outcome = handle_page_message(r, R"({"action":"ready","payload":null})");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->page_ready);
}

TEST_F(DispatchTest, ReadyRefreshesAndSnapshots) {
  HostSettings s = default_settings();
  // This id is not among the fixture's displays, so the refresh has to choose another.
  s.selected_display_uuid = "unplugged";
  auto r = make(s);
  r.key_recording_owner = RecordingOwner::QuickKey;
  // Changed after make, when the driver still answered as running; only a new probe during "ready"
  // can notice it.
  driver_running = false;
  auto out = dispatch(r, "ready");
  EXPECT_TRUE(out.page_ready);
  EXPECT_TRUE(out.reveal);
  EXPECT_EQ(names(out.events), std::vector<std::string>{"stateSnapshot"});
  EXPECT_EQ(r.key_recording_owner, RecordingOwner::None);
  // The unplugged monitor gives way to the primary one, in the snapshot before the file.
  EXPECT_EQ(*out.events[0].payload.find("settings")->find("selectedDisplayUUID")->as_string(), "win-display-primary");
  // The replacement display lives in the record alone: "ready" does not write the settings file.
  EXPECT_FALSE(std::filesystem::exists(settings_path));
  EXPECT_EQ(r.extend_driver_installed, false);
  EXPECT_EQ(r.session_issue->kind, SessionIssueKind::ExtendDriverMissing);
}

TEST_F(DispatchTest, StartAndStopSession) {
  // Mirror starts without the driver, while Extend needs it. Streaming and IpadUsbOnly refuse even
  // with the driver present, because only IpadReady allows a start. A refused row has no request
  // and keeps its phase.
  struct Case {
    SessionPhase phase;
    protocol::DisplayMode mode;
    bool driver;
    std::optional<SessionRequest> request;
    SessionPhase after;
  } cases[] = {
      {SessionPhase::IpadReady, protocol::DisplayMode::Mirror, false, SessionRequest::Start, SessionPhase::Starting},
      {SessionPhase::IpadReady, protocol::DisplayMode::Extend, true, SessionRequest::Start, SessionPhase::Starting},
      {SessionPhase::IpadReady, protocol::DisplayMode::Extend, false, std::nullopt, SessionPhase::IpadReady},
      {SessionPhase::Streaming, protocol::DisplayMode::Mirror, true, std::nullopt, SessionPhase::Streaming},
      {SessionPhase::IpadUsbOnly, protocol::DisplayMode::Mirror, true, std::nullopt, SessionPhase::IpadUsbOnly},
  };
  for (const auto& c : cases) {
    HostSettings s = default_settings();
    s.display_mode = c.mode;
    driver_running = c.driver;
    auto r = make(s);
    // Set by hand, since no worker runs here to bring the record into this phase.
    r.session_phase = c.phase;
    auto out = dispatch(r, "startSession");
    EXPECT_EQ(out.session_request, c.request);
    EXPECT_EQ(r.session_phase, c.after);
    // A refused start also sends the status, so the page is told the state that still holds.
    EXPECT_EQ(names(out.events), std::vector<std::string>{"connectionChanged"});
    if (c.request) {
      EXPECT_EQ(r.status_note, "Connecting to USB-C iPad…");
      EXPECT_EQ(r.connection_state, ConnectionState::Connecting);
      EXPECT_FALSE(r.session_issue);
    }
    // The reason for the refusal travels in the same event, so the page needs no second message to
    // explain it.
    if (c.mode == protocol::DisplayMode::Extend && !c.driver)
      EXPECT_EQ(*out.events[0].payload.find("sessionIssue")->find("code")->as_string(), "extend_driver_missing");
  }

  auto r = make();
  r.session_phase = SessionPhase::Streaming;
  // An open recording shows that stopping the session also closes it.
  r.key_recording_owner = RecordingOwner::Pencil;
  auto out = dispatch(r, "stopSession");
  EXPECT_EQ(out.session_request, SessionRequest::Stop);
  EXPECT_EQ(r.session_phase, SessionPhase::Stopping);
  EXPECT_EQ(r.status_note, "Stopping session…");
  EXPECT_EQ(r.key_recording_owner, RecordingOwner::None);
  out = dispatch(r, "stopSession");  // already stopping: only the status
  EXPECT_FALSE(out.session_request);
  EXPECT_EQ(names(out.events), std::vector<std::string>{"connectionChanged"});
}

// Before the driver's first probe has answered, Extend shows neither the
// driver as missing nor as present; a start waits for the answer.
TEST_F(DispatchTest, DriverNotKnownYet) {
  HostSettings s = default_settings();
  s.display_mode = protocol::DisplayMode::Extend;
  driver_running = std::nullopt;
  auto r = make(s);
  EXPECT_EQ(r.extend_driver_installed, std::nullopt);
  EXPECT_FALSE(r.session_issue);
  r.session_phase = SessionPhase::IpadReady;
  auto snapshot = dispatch(r, "ready");
  ASSERT_EQ(names(snapshot.events), std::vector<std::string>{"stateSnapshot"});
  const PageValue& snap = snapshot.events[0].payload;
  EXPECT_TRUE(snap.find("extendDriverInstalled")->is_null());
  EXPECT_TRUE(snap.find("sessionIssue")->is_null());
  // Unknown does not count as missing, so the page may offer a start; the start itself settles the
  // question.
  EXPECT_EQ(snap.find("canStart")->as_bool(), true);
  EXPECT_EQ(answer_calls, 0);  // only a start waits

  struct Case {
    bool answer;
    std::optional<SessionRequest> request;
  } cases[] = {{true, SessionRequest::Start}, {false, std::nullopt}};
  for (const auto& c : cases) {
    driver_running = std::nullopt;
    driver_after_wait = c.answer;
    auto started = make(s);
    started.session_phase = SessionPhase::IpadReady;
    // The counter runs on across rounds, so each round checks only the difference of one wait.
    const int waits = answer_calls;
    auto out = dispatch(started, "startSession");
    EXPECT_EQ(answer_calls, waits + 1);
    EXPECT_EQ(out.session_request, c.request) << c.answer;
    // The answer is kept in the record whether or not the start goes ahead.
    EXPECT_EQ(started.extend_driver_installed, c.answer);
    ASSERT_EQ(names(out.events), std::vector<std::string>{"connectionChanged"});
    const PageValue& status = out.events[0].payload;
    EXPECT_EQ(status.find("extendDriverInstalled")->as_bool(), c.answer);
    if (!c.answer) {
      EXPECT_EQ(*status.find("sessionIssue")->find("code")->as_string(), "extend_driver_missing");
      EXPECT_EQ(status.find("canStart")->as_bool(), false);
    }
  }
}

TEST_F(DispatchTest, WorkerCommandsForSessionRequests) {
  HostSettings s = default_settings();
  s.stroke_smoothing = 0.5;
  auto start = worker_command_for(SessionRequest::Start, s);
  ASSERT_TRUE(std::holds_alternative<worker_command::StartSession>(start));
  // The start command carries the whole settings object, not only the fields that concern a
  // session.
  EXPECT_EQ(std::get<worker_command::StartSession>(start).settings, s);
  EXPECT_TRUE(std::holds_alternative<worker_command::UpdateSettings>(worker_command_for(SessionRequest::SettingsChanged, s)));
  EXPECT_TRUE(std::holds_alternative<worker_command::StopSession>(worker_command_for(SessionRequest::Stop, s)));
  EXPECT_TRUE(std::holds_alternative<worker_command::ResetMoveAndZoom>(worker_command_for(SessionRequest::ResetMoveAndZoom, s)));
}

TEST_F(DispatchTest, KeyRecording) {
  using O = RecordingOwner;
  // When active is true, a missing or null owner means Pencil, and a new owner replaces the old
  // one. An owner of the wrong type or spelling ("Pencil" with a capital) makes the message void.
  // Turning off works only for the current owner: with Pencil recording, active false for quickKey
  // changes nothing. setPencilKeyRecording ignores the owner member, so "quickKey" there still
  // gives Pencil.
  struct Case {
    O before;
    std::string_view action, payload;
    O after;
  } cases[] = {
      {O::None, "setKeyRecording", R"({"active":true})", O::Pencil},
      {O::None, "setKeyRecording", R"({"active":true,"owner":"quickKey"})", O::QuickKey},
      {O::None, "setKeyRecording", R"({"active":true,"owner":null})", O::Pencil},
      {O::None, "setKeyRecording", R"({"active":true,"owner":5})", O::None},
      {O::None, "setKeyRecording", R"({"active":true,"owner":"Pencil"})", O::None},
      {O::Pencil, "setKeyRecording", R"({"active":false,"owner":"quickKey"})", O::Pencil},
      {O::Pencil, "setKeyRecording", R"({"active":false})", O::None},
      {O::Pencil, "setKeyRecording", R"({"active":"yes"})", O::None},
      {O::Pencil, "setKeyRecording", R"({"active":true,"owner":"quickKey"})", O::QuickKey},
      {O::None, "setPencilKeyRecording", R"({"active":true,"owner":"quickKey"})", O::Pencil},
      {O::Pencil, "recordPencilKey", R"({"active":false})", O::None},
      {O::QuickKey, "recordPencilKey", R"({})", O::QuickKey},
  };
  for (const auto& c : cases) {
    auto r = make();
    r.key_recording_owner = c.before;
    // The page gets no event for any of these, so the record is the only place to see the effect.
    EXPECT_EQ(dispatch(r, c.action, c.payload), ActionOutcome{});
    EXPECT_EQ(r.key_recording_owner, c.after) << c.action << " " << c.payload;
  }
}

TEST_F(DispatchTest, RecordedChordScript) {
  auto r = make();
  // The same key, 15 with modifiers 1, succeeds below; here only the missing owner prevents a
  // script.
  EXPECT_FALSE(recorded_chord_script(r, 15, 1));
  r.key_recording_owner = RecordingOwner::Pencil;
  // One value is too large in each call and the other is 0, so the two limits are tested
  // separately.
  EXPECT_FALSE(recorded_chord_script(r, 128, 0));
  EXPECT_FALSE(recorded_chord_script(r, 0, 16));
  auto script = recorded_chord_script(r, 15, 1);
  ASSERT_TRUE(script);
  // Only the start of the script is compared: the data object with its members in key order, and
  // the owner under its page name.
  EXPECT_TRUE(script->starts_with("(() => { const data = {\"keyCode\":15,\"modifiers\":1,\"owner\":\"pencil\"}, bridge"));
  EXPECT_EQ(r.key_recording_owner, RecordingOwner::Pencil);  // the recording stays open
}

TEST_F(DispatchTest, WindowControl) {
  // The command may come as a member, as the one element of an array, or as an object with a null
  // value, and extra members are ignored. A repeated command member, an unknown name and a bare
  // string are refused. Minimize and Close end a key recording, ToggleMaximize does not, and a
  // refused payload leaves it open.
  struct Case {
    std::string_view payload;
    std::optional<WindowCommand> command;
    RecordingOwner after;
  } cases[] = {
      {R"({"command":"minimize"})", WindowControlCommand::Minimize, RecordingOwner::None},
      {R"({"command":"toggleMaximize","x":1})", WindowControlCommand::ToggleMaximize, RecordingOwner::Pencil},
      {R"(["close"])", WindowControlCommand::Close, RecordingOwner::None},
      {R"({"command":{"close":null}})", WindowControlCommand::Close, RecordingOwner::None},
      {R"({"command":"maximize"})", std::nullopt, RecordingOwner::Pencil},
      {R"({"command":"close","command":"close"})", std::nullopt, RecordingOwner::Pencil},
      {R"({})", std::nullopt, RecordingOwner::Pencil},
      {R"("close")", std::nullopt, RecordingOwner::Pencil},
  };
  for (const auto& c : cases) {
    auto r = make();
    r.key_recording_owner = RecordingOwner::Pencil;
    auto out = dispatch(r, "windowControl", c.payload);
    EXPECT_EQ(out.window_command, c.command) << c.payload;
    EXPECT_EQ(r.key_recording_owner, c.after) << c.payload;
    EXPECT_TRUE(out.events.empty());
  }
  // Through dispatch a bad payload shows only as an absent command, so the error texts are checked
  // on the parser directly.
  EXPECT_EQ(window_control_payload_from_json(value(R"({"command":"maximize"})")).error(),
            "unknown variant `maximize`, expected one of `minimize`, `toggleMaximize`, `close`");
  EXPECT_EQ(window_control_payload_from_json(value("{}")).error(), "missing field `command`");
  auto r = make();
  EXPECT_EQ(dispatch(r, "dragWindow").window_command, WindowCommand{DragWindow{}});
}

TEST_F(DispatchTest, SmallActions) {
  auto r = make();
  // The byte 0xff is not valid UTF-8. The expected output has the replacement character U+FFFD
  // (bytes EF BF BD) in its place, which keeps the JSON valid and the rest of the name readable.
  apps = {{"Rebelle 7", {"Rebelle 7.exe"}}, {"Bad \xff name", {"x.exe"}}};
  auto out = dispatch(r, "runningApps", R"({"id":"editor-1"})");
  ASSERT_EQ(names(out.events), std::vector<std::string>{"runningApps"});
  EXPECT_EQ(write_page_value(out.events[0].payload),
            R"({"apps":[{"name":"Rebelle 7","winExe":["Rebelle 7.exe"]},{"name":"Bad )"
            "\xef\xbf\xbd"
            R"( name","winExe":["x.exe"]}],"id":"editor-1"})");
  // The id must be a string, because the page uses it to match the answer to its request; a number
  // gets no answer at all.
  EXPECT_EQ(dispatch(r, "runningApps", R"({"id":3})"), ActionOutcome{});

  EXPECT_EQ(dispatch(r, "pickApp", R"({"id":"s1"})").pick_application, "s1");
  EXPECT_EQ(dispatch(r, "pickApp", R"({})"), ActionOutcome{});
  // Accepted without effect, even though the payload is well formed.
  EXPECT_EQ(dispatch(r, "syncDragExclusions", R"({"rects":[]})"), ActionOutcome{});

  // This target opens nothing, which the empty list confirms; only then is a target tried that
  // does open a settings page.
  EXPECT_EQ(dispatch(r, "openSystemSettings", R"({"target":"screenRecording"})"), ActionOutcome{});
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(dispatch(r, "openSystemSettings", R"({"target":"displays"})"), ActionOutcome{});
  EXPECT_EQ(opened, std::vector<std::string>{"ms-settings:display"});

  // A zoom other than 1.0 makes the reset visible in the record, next to the request sent to the
  // session.
  r.mirror_zoom_factor = 2.5;
  out = dispatch(r, "resetMoveAndZoom");
  EXPECT_EQ(r.mirror_zoom_factor, 1.0);
  EXPECT_EQ(out.session_request, SessionRequest::ResetMoveAndZoom);
  EXPECT_EQ(names(out.events), std::vector<std::string>{"stateSnapshot"});

  out = dispatch(r, "copyDiagnostics");
  // The text goes straight to the clipboard, so the page gets no event.
  EXPECT_TRUE(out.events.empty());
  EXPECT_EQ(clipboard, diagnostics_text(r));
}

TEST_F(DispatchTest, Telemetry) {
  auto r = make();
  r.telemetry.pen_packet_count = 7;
  auto out = dispatch(r, "setTelemetryActive", R"({"active":true})");
  EXPECT_EQ(out.telemetry, true);
  ASSERT_EQ(names(out.events), std::vector<std::string>{"telemetryTick"});
  // Turning telemetry on sends the current numbers at once, so the page has values before the next
  // regular tick.
  EXPECT_EQ(*out.events[0].payload.find("penPacketCount")->as_unsigned(), 7u);
  EXPECT_EQ(dispatch(r, "setTelemetryActive", R"({"active":true})"), ActionOutcome{});  // once
  out = dispatch(r, "setTelemetryActive", "{}");  // anything but a boolean turns it off, quietly
  EXPECT_EQ(out.telemetry, false);
  EXPECT_TRUE(out.events.empty());
  // Already off, so repeating it asks for nothing, whether the payload is empty or says false.
  EXPECT_EQ(dispatch(r, "setTelemetryActive", "{}"), ActionOutcome{});
  EXPECT_EQ(dispatch(r, "setTelemetryActive", R"({"active":false})"), ActionOutcome{});
}

TEST_F(DispatchTest, QuickKeys) {
  auto r = make();
  // Saturated, zeroed or dropped element by element; order kept.
  auto out = dispatch(r, "updateQuickKeys", R"({"profileID":"krita","quickKeys":[
      {"id":"a","label":"A","symbolName":"s","keyCode":70000,"modifiers":1},
      {"id":"b","label":"B","symbolName":"s","keyCode":-3,"modifiers":2.5},
      {"id":"c","label":"C","symbolName":"s","modifiers":1},
      {"id":"d","label":"D","symbolName":"s","keyCode":"6","modifiers":null},
      {"id":"e","label":"E","symbolName":"s","keyCode":100000000000000000000,"modifiers":1e30},
      {"id":"f","label":5,"symbolName":"s","keyCode":1,"modifiers":1},
      {"id":"g","label":"G","symbolName":"s","keyCode":18446744073709551615,"modifiers":4294967296}]})");
  EXPECT_EQ(names(out.events), std::vector<std::string>{"stateSnapshot"});
  EXPECT_FALSE(out.session_request);
  // Refers into the record's settings, so it must not be used after a later action has changed the
  // profiles.
  const auto& keys = find_profile(r.settings.workspace_config.profiles, "krita")->quick_keys;
  // Key code 70000 is cut to 65535, -3 becomes 0, and the fraction 2.5 becomes 0. Key "c" is
  // dropped because it has no keyCode, and "f" because its label is a number. For "d" the text "6"
  // and the null both count as 0. The oversized numbers of "e" and "g" end at the largest value of
  // each type: 4294967296 is one too many for 32 bits and becomes 4294967295.
  struct Key {
    std::string id;
    std::uint16_t code;
    std::uint32_t mods;
  } want[] = {{"a", 65535, 1}, {"b", 0, 0}, {"d", 0, 0}, {"e", 65535, 4294967295u}, {"g", 65535, 4294967295u}};
  // Must stop the test on a mismatch, since the loop indexes both lists by the same position.
  ASSERT_EQ(keys.size(), std::size(want));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].id, want[i].id);
    EXPECT_EQ(keys[i].key_code, want[i].code) << want[i].id;
    EXPECT_EQ(keys[i].modifiers, want[i].mods) << want[i].id;
  }
  // stored() returns a temporary, so the profile pointer is valid only within this one statement.
  EXPECT_EQ(find_profile(stored().workspace_config.profiles, "krita")->quick_keys.size(), keys.size());

  // An unknown profile still saves and snapshots; an id without a built-in default does nothing.
  std::filesystem::remove(settings_path);
  out = dispatch(r, "updateQuickKeys", R"({"profileID":"nope","quickKeys":[]})");
  EXPECT_EQ(names(out.events), std::vector<std::string>{"stateSnapshot"});
  // The file was removed just before, so its presence proves that this action wrote it.
  EXPECT_TRUE(std::filesystem::exists(settings_path));
  // Without a quickKeys list the action is ignored and does not clear the profile's keys.
  EXPECT_EQ(dispatch(r, "updateQuickKeys", R"({"profileID":"krita"})"), ActionOutcome{});
  EXPECT_EQ(dispatch(r, "resetQuickKeys", R"({"profileID":"nope"})"), ActionOutcome{});
  out = dispatch(r, "resetQuickKeys", R"({"profileID":"krita"})");
  EXPECT_EQ(names(out.events), std::vector<std::string>{"stateSnapshot"});
  // The whole profile is compared, so the reset has to leave every field equal to the built-in
  // one.
  EXPECT_EQ(*find_profile(r.settings.workspace_config.profiles, "krita"), *protocol::builtin_profile("krita"));
}

TEST_F(DispatchTest, PencilShortcutsSaveWithRevision) {
  auto r = make();
  auto doc = protocol::default_pencil_shortcuts();
  doc.squeeze = protocol::builtin_binding(protocol::PencilBuiltinAction::undo);
  const std::string config = protocol::write_pencil_shortcuts(doc);
  // The config goes in as a JSON object, not as a quoted string. The generation number is only
  // echoed in the answer.
  const std::string payload = R"({"revision":0,"generation":7,"config":)" + config + "}";
  auto out = dispatch(r, "savePencilShortcuts", payload);
  // The snapshot with the new revision comes before the save result, so the page already holds
  // revision 1 when it learns that the save succeeded.
  EXPECT_EQ(names(out.events), (std::vector<std::string>{"stateSnapshot", "pencilSaved"}));
  EXPECT_EQ(write_page_value(out.events[1].payload), R"({"generation":7,"saved":true})");
  EXPECT_EQ(out.session_request, SessionRequest::SettingsChanged);
  EXPECT_EQ(r.pencil_shortcuts_revision, 1u);
  EXPECT_EQ(stored().pencil_shortcuts, doc);
  EXPECT_EQ(*out.events[0].payload.find("settings")->find("pencilRevision")->as_unsigned(), 1u);

  // The same old revision again: a stale editor.
  out = dispatch(r, "savePencilShortcuts", payload);
  // The record is at revision 1 and the payload still says 0, so nothing is saved and the session
  // is not told of any change.
  EXPECT_EQ(write_page_value(out.events[1].payload), R"({"generation":7,"saved":false})");
  EXPECT_FALSE(out.session_request);
  EXPECT_EQ(r.pencil_shortcuts_revision, 1u);

  // No row is stale: each one that gives a revision names the current 1, so the refusal has
  // another cause. 1.0 and "1" are refused because the revision must be written as an integer. The
  // answers carry no generation, since no row gives a usable one.
  struct Case {
    std::string payload;
  } refused[] = {
      {R"({"revision":1,"config":{"version":2}})"},
      {R"({"revision":1.0,"config":)" + config + "}"},
      {R"({"revision":"1","config":)" + config + "}"},
      {R"({"revision":1})"},
      {R"({"revision":1,"config":{"version":1,"squeeze":{"type":"builtin","action":"undo"},"doubleTap":{"type":"builtin","action":"undo"},"scenarios":[]},"generation":null})"},
  };
  for (const auto& c : refused) {
    out = dispatch(r, "savePencilShortcuts", c.payload);
    EXPECT_EQ(write_page_value(out.events.back().payload), R"({"saved":false})") << c.payload;
  }
  // The refused payloads have left the first saved document in the file.
  EXPECT_EQ(stored().pencil_shortcuts, doc);

  // Shortcuts that failed to load are never overwritten.
  auto failed = default_settings();
  // A fresh record starts at revision 0, which matches the payload, so only this flag can cause
  // the refusal.
  failed.pencil_shortcuts_load_failed = true;
  auto locked = make(failed);
  out = dispatch(locked, "savePencilShortcuts", R"({"revision":0,"config":)" + config + "}");
  EXPECT_EQ(write_page_value(out.events.back().payload), R"({"saved":false})");
}

TEST_F(DispatchTest, UpdateActions) {
  auto r = make();
  auto out = dispatch(r, "setAutoCheckUpdates", R"({"enabled":false})");
  EXPECT_EQ(out.update_command, UpdateCommand{update_command::AutoCheck{false}});
  // The update state is sent before the snapshot, and the order is part of the check.
  EXPECT_EQ(names(out.events), (std::vector<std::string>{"updateStateChanged", "stateSnapshot"}));
  EXPECT_FALSE(r.update.automatically_checks);
  EXPECT_FALSE(stored().automatically_checks);
  EXPECT_EQ(dispatch(r, "setAutoCheckUpdates", R"({"enabled":"no"})"), ActionOutcome{});

  EXPECT_EQ(dispatch(r, "installUpdate"), ActionOutcome{});  // nothing pending
  r.pending_release = AvailableRelease{"1.0.2", "https://vantorstudio.com/orlen/setup.exe", std::string(64, 'a'), {}, {}};
  r.update.last_checked_at = "2026-12-30T09:12:44Z";
  out = dispatch(r, "checkForUpdates");
  EXPECT_EQ(out.update_command, UpdateCommand{update_command::CheckNow{}});
  // The status changes as soon as the check is requested, which is why a second request finds one
  // running and does nothing.
  EXPECT_EQ(r.update.status, UpdateStatus::Checking);
  EXPECT_FALSE(r.update.can_check_for_updates);
  // The old offer is dropped when a check begins, so an install cannot use it while the new answer
  // is awaited. The time of the last check stays until there is a new one.
  EXPECT_FALSE(r.pending_release);
  EXPECT_EQ(r.update.last_checked_at, "2026-12-30T09:12:44Z");
  EXPECT_EQ(dispatch(r, "checkForUpdates"), ActionOutcome{});  // a check runs

  // Puts the record by hand into the state that a finished check with a new release would leave.
  r.update.status = UpdateStatus::Available;
  r.pending_release = AvailableRelease{"1.0.2", "https://vantorstudio.com/orlen/setup.exe", std::string(64, 'a'), {}, {}};
  EXPECT_EQ(dispatch(r, "installUpdate").update_command,
            UpdateCommand{update_command::Install{"https://vantorstudio.com/orlen/setup.exe"}});
  // The address is judged again at the moment of installing: the same path on another host gives
  // no command.
  r.pending_release->download_url = "https://example.com/orlen/setup.exe";
  EXPECT_EQ(dispatch(r, "installUpdate"), ActionOutcome{});
}

TEST_F(DispatchTest, DismissSessionIssue) {
  auto r = make();
  r.session_issue = SessionIssue{SessionIssueKind::CaptureFailed, "device lost"};
  // Code and detail must both match the current issue: a different detail, a missing detail and a
  // missing code each leave it in place. A late dismissal therefore cannot remove a newer issue
  // that the user has not seen.
  EXPECT_EQ(dispatch(r, "dismissSessionIssue", R"({"code":"capture_failed","detail":"other"})"), ActionOutcome{});
  EXPECT_EQ(dispatch(r, "dismissSessionIssue", R"({"code":"capture_failed"})"), ActionOutcome{});
  EXPECT_EQ(dispatch(r, "dismissSessionIssue", R"({"detail":"device lost"})"), ActionOutcome{});
  auto out = dispatch(r, "dismissSessionIssue", R"({"code":"capture_failed","detail":"device lost"})");
  EXPECT_EQ(names(out.events), std::vector<std::string>{"connectionChanged"});
  EXPECT_FALSE(r.session_issue);
  // The dismissed issue's detail stays readable as the status note.
  EXPECT_EQ(r.status_note, "device lost");

  // This issue has no detail, and a detail that is not a string counts as absent, so the two
  // match.
  r.session_issue = SessionIssue{SessionIssueKind::VideoRefused, std::nullopt};
  EXPECT_EQ(names(dispatch(r, "dismissSessionIssue", R"({"code":"video_refused","detail":5})").events),
            std::vector<std::string>{"connectionChanged"});

  driver_running = false;
  refresh_driver_status(r);  // Extend without the driver: that issue stays while its cause lasts
  const std::string detail(kDriverMissingDetail);
  // Code and detail match exactly here, so only the lasting cause keeps the issue.
  EXPECT_EQ(dispatch(r, "dismissSessionIssue", R"({"code":"extend_driver_missing","detail":")" + detail + "\"}"),
            ActionOutcome{});
  EXPECT_TRUE(r.session_issue);
}

TEST_F(DispatchTest, WindowBoundsArePersistedOnlyWhenChanged) {
  auto r = make();
  // A width of 0 is refused before anything is stored, as the missing file shows.
  EXPECT_FALSE(persist_window_bounds(r, 10, 10, 0, 500));
  EXPECT_FALSE(std::filesystem::exists(settings_path));
  // A negative x is valid, as for a window on a monitor to the left of the primary one.
  EXPECT_TRUE(persist_window_bounds(r, -5, 10, 800, 600));
  EXPECT_EQ(stored().window_bounds, (WindowBounds{-5, 10, 800, 600}));
  // With the file gone, an unneeded write of the same bounds would create it again and be noticed.
  std::filesystem::remove(settings_path);
  EXPECT_FALSE(persist_window_bounds(r, -5, 10, 800, 600));
  EXPECT_FALSE(std::filesystem::exists(settings_path));
}

}  // namespace
}  // namespace slatewing::host
