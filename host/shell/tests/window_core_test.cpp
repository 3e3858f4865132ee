/*
 * Drives a WindowCore through whole scenarios on a hand-advanced clock, with fakes in place of the
 * page, worker, tray and window. Input goes in as page JSON, posted application messages, system
 * notifications or timer ticks. Results come back through shared logs of page events and calls,
 * worker commands, tray changes and service calls. Several tests clear the page log midway,
 * because the exact-list checks that follow would otherwise include startup traffic. Exact times
 * such as 1499 ms plus 1 ms pin down the timer delays, so changing a delay in the core means
 * changing the numbers here.
 */
#include "host/shell/window_core.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "host/bridge/tests/bridge_fixture.hpp"
#include "host/shell/tests/shell_fakes.hpp"

namespace slatewing::host::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Fixture that owns the logs and the core under test. The fakes are moved into the core, so a test
// keeps sight of them through the shared log objects, which outlive the core's own pieces.
class WindowCoreTest : public BridgeTest {
 protected:
  // Builds and starts a core, and may be called more than once in a test. A second call reuses the
  // current page, worker and tray logs, so old entries remain unless the test clears or replaces
  // them first.
  void build(bool minimized = false, bool dev_preview = false, HostSettings settings = default_settings()) {
    WindowState s;
    s.bridge = make(std::move(settings));
    s.page = std::make_unique<FakePage>(page);
    s.tray = std::make_unique<FakeTray>(tray);
    // A dev preview overrides the minimized request, so asking for both yields a window that
    // starts shown and has its reveal timer armed.
    s.start_minimized = minimized && !dev_preview;
    s.hidden = s.start_minimized;
    s.dev_preview = dev_preview;
    s.wts_registered = true;
    ShellServices services;
    services.login_start = [this](bool on) -> Result<void, std::string> {
      login_calls.push_back(on);
      // The hook runs before the result is returned, which lets a test call back into the core
      // while it is still handling the page message.
      if (during_login) during_login();
      if (login_fails) return std::unexpected(std::string("access denied"));
      return {};
    };
    services.start_update_check = [this](UpdateCheckJob job, std::shared_ptr<UpdateMailbox>) {
      checks.push_back(job.generation);
    };
    services.read_theme = [this] { return theme; };
    services.apply_theme = [this](std::uint32_t w) { applied_themes.push_back(w); };
    services.monitors = [] { return std::vector<MonitorWorkArea>{{0, 0, 1920, 1040, 96, true}}; };
    services.unregister_session_notifications = [this] { ++unregistered; };
    // Time comes from the fake window's clock, so advancing it moves the timers and any
    // elapsed-time rule in the core together.
    services.now = [this] { return window.clock.now(); };
    services.release_instance = [this] {
      // Takes the values at the moment of release. Both flags end up true after a full shutdown,
      // so only a copy made here can show what had not yet happened.
      releases.push_back({worker->shut_down, tray->destroyed, stored().window_bounds});
    };
    core = std::make_unique<WindowCore>(std::move(s), std::make_unique<FakeWorker>(worker), window, services);
    // The window fake gets its pointer before start(), so the link is in place for whatever
    // startup does with the window.
    window.core = core.get();
    core->start();
  }

  void message(std::string_view json) { core->on_page_message(json); }

  std::shared_ptr<PageLog> page = std::make_shared<PageLog>();
  std::shared_ptr<WorkerLog> worker = std::make_shared<WorkerLog>();
  std::shared_ptr<TrayLog> tray = std::make_shared<TrayLog>();
  FakeWindow window;
  std::unique_ptr<WindowCore> core;
  std::vector<bool> login_calls;
  bool login_fails = false;
  std::vector<std::uint64_t> checks;
  std::uint32_t theme = kLightThemeWord;
  std::vector<std::uint32_t> applied_themes;
  int unregistered = 0;
  std::function<void()> during_login;  // runs while the state is held
  struct Release {
    bool worker_was_down;
    bool tray_was_gone;
    std::optional<WindowBounds> saved_bounds;
  };
  std::vector<Release> releases;
};

std::vector<std::string> capture_messages(std::vector<log::Record>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.message);
  return out;
}

TEST_F(WindowCoreTest, PowerLockAndDisplayNotificationsBecomeWorkerCommands) {
  build();
  std::vector<log::Record> lines;
  {
    // The filter keeps lines from other log targets out of the exact list below, and the inner
    // scope ends the capture before the worker is stopped.
    log::Capture capture([&](const log::Record& r) {
      if (r.target == "slatewing_orlen::window") lines.push_back(r);
    });
    // The same number means different things on the two entry points: 7 is a resume for on_power
    // but a lock for on_session_change. Both resume codes, 7 and 18, send their own Resume
    // command, so two of them in a row are not merged.
    core->on_power(4);
    core->on_power(7);
    core->on_power(18);
    core->on_power(10);  // PBT_POWERSETTINGCHANGE: nothing
    core->on_session_change(7);
    core->on_session_change(8);
    core->on_session_change(1);  // console connect: nothing
    core->on_display_change();
  }
  // Suspend, Resume twice, lock, unlock, display changed.
  EXPECT_THAT(worker->indices(), ElementsAre(7, 8, 8, 5, 6, 4));
  // Six commands but five lines: the display change sends its command without logging to this
  // target.
  EXPECT_THAT(capture_messages(lines),
              ElementsAre("[window] PBT_APMSUSPEND received; suspending active session and standby",
                          "[window] PBT_APMRESUME (7) received; resuming usbmuxd Listen and standby",
                          "[window] PBT_APMRESUME (18) received; resuming usbmuxd Listen and standby",
                          "[window] WTS_SESSION_LOCK received; pausing capture and releasing inputs",
                          "[window] WTS_SESSION_UNLOCK received; resuming capture and flushing pending releases"));
  EXPECT_THAT(page->names(), ElementsAre("stateSnapshot"));

  // Once the worker is stopped, later notifications are dropped, so the command count stays at the
  // six sent before.
  core->stop_worker();
  EXPECT_TRUE(worker->shut_down);
  core->on_power(4);
  core->on_session_change(7);
  EXPECT_EQ(worker->commands.size(), 6u);
}

TEST_F(WindowCoreTest, RevealComesFromTimerOrReadyAndOnlyOnce) {
  build();
  EXPECT_TRUE(window.armed(timer_id::kReveal));
  EXPECT_EQ(window.period(timer_id::kUpdateCheck), 5000ms);
  // The reveal delay is 1500 ms; one millisecond earlier the page must still be hidden.
  window.advance(1499ms);
  EXPECT_FALSE(page->visible);
  window.advance(1ms);
  EXPECT_TRUE(page->visible);
  EXPECT_FALSE(window.armed(timer_id::kReveal));
  EXPECT_THAT(page->calls, ElementsAre("active=1", "show_front"));

  // The ready message is still answered in full after the timer has revealed the window, but it
  // must not activate or raise the window a second time.
  page->clear();
  message(R"({"action":"ready"})");  // no payload: dispatched with {}
  EXPECT_THAT(page->names(), ElementsAre("enableWinCustomTitlebar", "windowState", "stateSnapshot"));
  EXPECT_TRUE(page->calls.empty());  // already shown once
}

// A page can report ready more than once, so the answer must follow whether the window is hidden
// now, not how the process was started. The last check also rules out a brief deactivation that is
// undone before the test looks.
TEST_F(WindowCoreTest, StartedMinimizedStaysHiddenButALaterReadyDoesNotHideAnOpenedWindow) {
  build(/*minimized=*/true);
  EXPECT_FALSE(window.armed(timer_id::kReveal));
  window.advance(5s);
  EXPECT_FALSE(page->visible);
  message(R"({"action":"ready"})");
  EXPECT_FALSE(page->visible);
  EXPECT_TRUE(core->state().hidden);

  // The user opens it from the tray; the page reloads and reports ready.
  tray->queue.on_menu_event(tray_item::kOpen);
  core->on_app_message(kTrayMessage);
  EXPECT_TRUE(page->visible);
  page->clear();
  message(R"({"action":"ready"})");
  EXPECT_TRUE(page->visible);
  EXPECT_FALSE(core->state().hidden);
  EXPECT_THAT(page->calls, ::testing::Not(::testing::Contains("active=0")));
}

TEST_F(WindowCoreTest, ReadyWhileMaximizedTellsThePageFirst) {
  build();
  page->maximized = true;
  message(R"({"action":"ready","payload":{}})");
  // Guards the indexing below. The maximized flag travels in the title bar event as well as in the
  // windowState event after it, so the page knows it before the snapshot arrives.
  ASSERT_GE(page->events.size(), 3u);
  EXPECT_EQ(page->events[0].name, "enableWinCustomTitlebar");
  EXPECT_EQ(write_page_value(page->events[0].payload), R"({"maximized":true})");
  EXPECT_EQ(page->events[1], window_state_event(true));
  EXPECT_EQ(core->state().last_maximized, true);
}

TEST_F(WindowCoreTest, APageWindowWithItsOwnFrameGetsNoCustomTitleBar) {
  build();
  page->own_frame = true;
  message(R"({"action":"ready"})");
  // Only the title bar event is left out; the other two keep their order.
  EXPECT_THAT(page->names(), ElementsAre("windowState", "stateSnapshot"));
}

TEST_F(WindowCoreTest, MalformedMessagesDoNothing) {
  build();
  std::vector<log::Record> lines;
  log::Capture capture([&](const log::Record& r) { lines.push_back(r); });
  // The cases cover a bare string, an action that is not a string, text that is not JSON, an array
  // and empty input. Each must be dropped without a page event and without a log line.
  for (auto text : {R"("ready")", R"({"action":3})", "not json", R"([1,2])", ""}) message(text);
  EXPECT_TRUE(page->events.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(WindowCoreTest, FailingLoginStartWarnsAndSendsTheRealValue) {
  build();
  login_fails = true;
  std::vector<log::Record> lines;
  {
    log::Capture capture([&](const log::Record& r) {
      if (r.level == log::Level::warn) lines.push_back(r);
    });
    message(R"({"action":"updateSettings","payload":{"launchAtLogin":true}})");
  }
  EXPECT_THAT(login_calls, ElementsAre(true));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "failed to update Launch at Login registry entry: access denied");
  // The page asked for true but the setting stays false, so a snapshot has to follow the failure;
  // without it the page would go on showing the value it requested.
  ASSERT_FALSE(page->events.empty());
  EXPECT_EQ(page->events.back().name, "stateSnapshot");
  EXPECT_FALSE(core->state().bridge.settings.launch_at_login);
}

TEST_F(WindowCoreTest, SettingsChangesSendTheSettingsOfTheirOwnMoment) {
  build();
  message(R"({"action":"updateSettings","payload":{"hideCursorWhileDrawing":true}})");
  message(R"({"action":"updateSettings","payload":{"hideCursorWhileDrawing":false}})");
  // Both commands are inspected after the second change. If a command referred to the live
  // settings instead of holding its own copy, the first would read false here as well.
  ASSERT_EQ(worker->commands.size(), 2u);
  EXPECT_TRUE(std::get<worker_command::UpdateSettings>(worker->commands[0]).settings.hide_cursor_while_drawing);
  EXPECT_FALSE(std::get<worker_command::UpdateSettings>(worker->commands[1]).settings.hide_cursor_while_drawing);
}

TEST_F(WindowCoreTest, TelemetryTimerFollowsVisibility) {
  build(/*minimized=*/true);
  // The request is remembered while the window is hidden: bring_to_front() arms the timer below
  // without a second message from the page.
  message(R"({"action":"setTelemetryActive","payload":{"active":true}})");
  EXPECT_FALSE(window.armed(timer_id::kTelemetry));  // hidden

  core->bring_to_front();
  EXPECT_EQ(window.period(timer_id::kTelemetry), 250ms);
  page->clear();
  // Set once for the whole second. At 250 ms per tick, 1000 ms gives four ticks, and they are sent
  // even though the value does not change between them.
  worker->telemetry.encoded_frame_count = 42;
  window.advance(1000ms);
  EXPECT_EQ(page->count("telemetryTick"), 4);

  core->on_page_minimized();
  EXPECT_FALSE(window.armed(timer_id::kTelemetry));
  EXPECT_TRUE(core->state().hidden);
}

TEST_F(WindowCoreTest, MirrorZoomBurstGivesOneSnapshotAfterTheLast) {
  build();
  window.advance(1500ms);  // revealed
  page->clear();
  // Each event restarts the snapshot delay. The tenth arrives at 450 ms and the loop ends at 500
  // ms, so 50 ms have already passed when it exits; 149 ms more makes 199, and the snapshot comes
  // at 200.
  for (int i = 0; i < 10; ++i) {
    worker->events.push_back(SessionEvent{session_event::MirrorZoom{1.1 + i / 10.0}});
    core->on_app_message(kRefreshMessage);
    window.advance(50ms);
  }
  EXPECT_EQ(page->count("mirrorZoomChanged"), 10);
  EXPECT_EQ(page->count("stateSnapshot"), 0);
  window.advance(149ms);
  EXPECT_EQ(page->names().back(), "mirrorZoomChanged");
  window.advance(1ms);
  EXPECT_EQ(page->names().back(), "stateSnapshot");
  window.advance(1s);
  EXPECT_EQ(page->count("stateSnapshot"), 1);
}

TEST_F(WindowCoreTest, SnapshotOwedWhileHiddenComesOnceWhenShown) {
  build();
  window.advance(1500ms);
  // In a normal instance closing hides the window and leaves it alive, unlike in a dev preview,
  // where it destroys it.
  core->on_close();  // to the notification area
  EXPECT_FALSE(page->visible);
  EXPECT_FALSE(window.destroyed);
  page->clear();
  // Three changes while hidden leave a single snapshot owed. Even a full second of timer time must
  // not send it; showing the window does.
  for (int i = 0; i < 3; ++i) {
    worker->events.push_back(SessionEvent{session_event::MirrorZoom{2.0 + i}});
    core->on_app_message(kRefreshMessage);
  }
  window.advance(1s);
  EXPECT_EQ(page->count("stateSnapshot"), 0);
  core->on_app_message(kWakeMessage);
  EXPECT_EQ(page->count("stateSnapshot"), 1);
  EXPECT_TRUE(page->visible);
}

TEST_F(WindowCoreTest, PresenceChangeAloneSendsOneConnectionChanged) {
  build();
  worker->presence.attached_count = 1;
  core->on_app_message(kRefreshMessage);
  // A change in presence goes out as the small connectionChanged event with no snapshot beside it,
  // and the tray status text is updated in the same step.
  EXPECT_THAT(page->names(), ElementsAre("connectionChanged"));
  ASSERT_FALSE(tray->changes.empty());
  EXPECT_EQ(tray->changes.back().status_text, "iPad detected");
}

TEST_F(WindowCoreTest, KeyRecordingCatchesMappedKeysOnly) {
  build();
  // 0x52 is the key code 82 used below. With no recording active, even a mapped key is left for
  // the page to handle.
  EXPECT_FALSE(core->on_page_key(0x52, 1));  // nobody records
  message(R"({"action":"setKeyRecording","payload":{"active":true,"owner":"quickKey"}})");
  page->clear();
  // Ctrl+R as the page forwards it: caught, so the page does not reload.
  message(R"({"action":"keyDown","payload":{"keyCode":82,"ctrlKey":true,"shiftKey":false}})");
  ASSERT_EQ(page->events.size(), 1u);
  EXPECT_EQ(page->events[0].name, "recordedChord");
  // The page's key code 82 comes out as 15. In the modifier mask Ctrl is 1, Shift is 2 and the
  // Windows key is 8, so Ctrl+Shift below gives 3.
  EXPECT_EQ(write_page_value(page->events[0].payload), R"({"keyCode":15,"modifiers":1,"owner":"quickKey"})");
  EXPECT_FALSE(core->on_page_key(0x74, 0));   // F5 reloads as usual
  EXPECT_FALSE(core->on_page_key(0x41, 16));  // past the mask range
  // A key code of the wrong type and one beyond 16 bits are both ignored, leaving the event count
  // at one.
  message(R"({"action":"keyDown","payload":{"keyCode":"A"}})");
  message(R"({"action":"keyDown","payload":{"keyCode":70000}})");
  EXPECT_EQ(page->events.size(), 1u);

  // Starting the pencil recording takes over from the quick key, which was never switched off: the
  // next chord is reported once, with pencil as its owner.
  message(R"({"action":"setPencilKeyRecording","payload":{"active":true}})");
  page->clear();
  message(R"({"action":"keyDown","payload":{"keyCode":90,"ctrlKey":true,"shiftKey":true}})");  // Ctrl+Shift+Z
  ASSERT_EQ(page->events.size(), 1u);
  EXPECT_EQ(write_page_value(page->events[0].payload), R"({"keyCode":6,"modifiers":3,"owner":"pencil"})");
  message(R"({"action":"keyDown","payload":{"keyCode":65,"metaKey":true}})");  // Windows key + A
  // The letter A maps to 0, so zero is a real key code here and must not be taken to mean an
  // unmapped key.
  EXPECT_EQ(write_page_value(page->events[1].payload), R"({"keyCode":0,"modifiers":8,"owner":"pencil"})");

  core->on_page_minimized();  // hiding ends the recording
  // Key 0x41 was recorded a moment ago, so the refusal comes from the recording having ended, not
  // from the mapping.
  EXPECT_FALSE(core->on_page_key(0x41, 0));
}

TEST_F(WindowCoreTest, TraySessionToggleWithoutTabletOnlyRefreshesStatus) {
  build();
  tray->queue.on_menu_event(tray_item::kSession);
  core->on_app_message(kTrayMessage);
  // With no tablet attached there is no session to toggle, so the worker gets nothing and the page
  // gets the current status instead.
  EXPECT_TRUE(worker->commands.empty());
  EXPECT_THAT(page->names(), ElementsAre("connectionChanged"));
}

TEST_F(WindowCoreTest, TrayPaneOpensWindowAndNavigates) {
  build();
  tray->queue.on_menu_event(tray_item::kPencil);
  core->on_app_message(kTrayMessage);
  EXPECT_TRUE(page->visible);
  ASSERT_FALSE(page->events.empty());
  // Navigation is the last event sent, after whatever showing the window adds.
  EXPECT_EQ(page->events.back().name, "navigatePane");
  EXPECT_EQ(write_page_value(page->events.back().payload), R"({"pane":"pencil"})");
}

TEST_F(WindowCoreTest, QuitFromTrayDropsTheRestOfTheBatchAndShutsDownInOrder) {
  build();
  window.advance(1500ms);
  // Three items wait in one batch. After Quit is handled, Open and Display must not run, or the
  // window would reappear during shutdown; the empty event list below shows they did not.
  tray->queue.on_menu_event(tray_item::kQuit);
  tray->queue.on_menu_event(tray_item::kOpen);
  tray->queue.on_menu_event(tray_item::kDisplay);
  page->clear();
  core->on_app_message(kTrayMessage);
  EXPECT_TRUE(core->state().quitting);
  // Quitting has two stages. Handling the menu item stops the timers and posts a message, and the
  // teardown itself happens when pump() delivers that message.
  EXPECT_TRUE(window.timers.empty());
  EXPECT_THAT(window.posted, ElementsAre(kShutdownMessage));
  EXPECT_TRUE(page->events.empty());

  // A second instance during shutdown does not bring the window back.
  core->on_app_message(kWakeMessage);
  EXPECT_TRUE(page->calls.empty());

  window.pump();
  EXPECT_TRUE(core->quit_requested());
  EXPECT_TRUE(window.destroyed);
  EXPECT_TRUE(tray->destroyed);
  EXPECT_TRUE(worker->shut_down);
  EXPECT_EQ(unregistered, 1);
  EXPECT_THAT(page->calls, ElementsAre("hide", "close"));
  EXPECT_TRUE(core->state().teardown_done);

  // A second shutdown path does nothing more.
  window.destroyed = false;
  core->shutdown_window();
  EXPECT_FALSE(window.destroyed);
}

// Every orderly way out lets another instance start once the place the
// user left is saved, before anything is waited for: the tray icon's
// removal (it waits on the shell) and the worker's bounded end.
TEST_F(WindowCoreTest, EveryWayOutFreesTheInstanceBeforeItWaits) {
  // Stored bounds equal to this rectangle can come only from a save made during the path being
  // tried.
  const WindowBounds moved{210, 140, 880, 600};
  struct Path {
    const char* name;
    std::function<void()> quit;
  };
  const Path paths[] = {
      {"tray Quit",
       [this] {
         tray->queue.on_menu_event(tray_item::kQuit);
         core->on_app_message(kTrayMessage);
         window.pump();
       }},
      {"end of the Windows session", [this] { core->on_end_session(true); }},
      {"a close while quitting",
       [this] {
         tray->queue.on_menu_event(tray_item::kQuit);
         core->on_app_message(kTrayMessage);
         core->on_close();  // before the posted shutdown arrives
       }},
  };
  for (const auto& p : paths) {
    // New logs for each path, because the destroyed and shut_down flags left by the previous one
    // would make the checks below meaningless.
    tray = std::make_shared<TrayLog>();
    worker = std::make_shared<WorkerLog>();
    releases.clear();
    window.destroyed = false;
    window.posted.clear();
    // Without this, the bounds saved by the previous path would still be on disk and would satisfy
    // the check even if this path saved nothing.
    std::filesystem::remove(settings_path);
    build();
    window.advance(1500ms);
    // The position changes without on_page_moved(), so no delayed save is pending and shutdown
    // itself has to read and store the bounds.
    page->bounds = moved;
    p.quit();
    ASSERT_EQ(releases.size(), 1u) << p.name;
    EXPECT_FALSE(releases[0].worker_was_down) << p.name;
    EXPECT_FALSE(releases[0].tray_was_gone) << p.name;
    EXPECT_TRUE(tray->destroyed) << p.name;
    EXPECT_EQ(releases[0].saved_bounds, moved) << p.name;
    EXPECT_TRUE(worker->shut_down) << p.name;
    EXPECT_TRUE(window.destroyed) << p.name;
    core->shutdown_window();  // a later path does nothing more
    EXPECT_EQ(releases.size(), 1u) << p.name;
  }
  // A shutdown inside another step finds the state held: nothing is saved
  // yet, so the instance stays taken until the end of the run.
  tray = std::make_shared<TrayLog>();
  releases.clear();
  build();
  // The hook calls shutdown_window() from within the login service, while the core is still busy
  // with updateSettings. The quit request is recorded, but the release does not take place.
  during_login = [this] { core->shutdown_window(); };
  message(R"({"action":"updateSettings","payload":{"launchAtLogin":true}})");
  during_login = nullptr;
  EXPECT_TRUE(core->quit_requested());
  EXPECT_TRUE(releases.empty());
}

TEST_F(WindowCoreTest, ClosingADevPreviewInstanceEndsIt) {
  build(/*minimized=*/true, /*dev_preview=*/true);
  EXPECT_FALSE(window.armed(timer_id::kUpdateCheck));
  EXPECT_TRUE(window.armed(timer_id::kReveal));  // minimized has no effect here
  core->on_close();
  EXPECT_TRUE(window.destroyed);
}

TEST_F(WindowCoreTest, UpdateTimerStopsItselfWhenChecksAreOff) {
  auto settings = default_settings();
  settings.automatically_checks = true;
  build(false, false, settings);
  // Changed directly in the state, so the core is not told. The timer handler has to read the
  // setting when it fires and disarm itself.
  core->state_for_test().bridge.settings.automatically_checks = false;
  window.advance(5000ms);
  EXPECT_FALSE(window.armed(timer_id::kUpdateCheck));
  EXPECT_TRUE(checks.empty());
}

TEST_F(WindowCoreTest, UpdateTimerChecksThenRearmsDaily) {
  build();
  window.advance(5000ms);
  EXPECT_THAT(checks, ElementsAre(1u));
  // The first check comes 5 seconds after the start; the timer is then set to 86400000 ms, which
  // is 24 hours.
  EXPECT_EQ(window.period(timer_id::kUpdateCheck), 86400000ms);
  core->state_for_test().bridge.update.status = UpdateStatus::Available;
  window.advance(86400000ms);
  EXPECT_EQ(checks.size(), 1u);  // nothing new while a release waits
  // Skipping a check must not drop the timer, or checking would stay off once the waiting release
  // is dealt with.
  EXPECT_TRUE(window.armed(timer_id::kUpdateCheck));
}

TEST_F(WindowCoreTest, ThemeChangeRefreshesFrameAndBackdropOnlyWhenItDiffers) {
  build();
  core->on_settings_change();
  // The theme still matches what the core holds, so the notification causes no repainting. The
  // same call after the switch to dark does one refresh of the frame and one of the backdrop.
  EXPECT_TRUE(applied_themes.empty());
  theme = kDarkThemeWord;
  core->on_settings_change();
  EXPECT_THAT(applied_themes, ElementsAre(kDarkThemeWord));
  EXPECT_THAT(page->calls, ElementsAre("backdrop"));
  EXPECT_EQ(core->state().theme_word, kDarkThemeWord);
}

TEST_F(WindowCoreTest, DraggingSavesOnce300msAfterTheLastMove) {
  build();
  window.advance(1500ms);
  // Moves come at 0, 100, 200, 300 and 400 ms, each restarting the 300 ms wait. At 500 ms nothing
  // is stored; at 700 ms the last position is, with x at 100 + 4 * 10 = 140.
  for (int i = 0; i < 5; ++i) {
    page->bounds = WindowBounds{100 + i * 10, 100, 980, 700};
    core->on_page_moved();
    window.advance(100ms);
  }
  EXPECT_FALSE(stored().window_bounds.has_value());
  window.advance(200ms);
  ASSERT_TRUE(stored().window_bounds.has_value());
  EXPECT_EQ(*stored().window_bounds, (WindowBounds{140, 100, 980, 700}));

  // Storing this position would open the next run off screen, so it must leave the saved bounds
  // alone even long after the delay.
  page->bounds = WindowBounds{-32000, -32000, 160, 28};  // parked while minimised
  core->on_page_moved();
  window.advance(1s);
  EXPECT_EQ(*stored().window_bounds, (WindowBounds{140, 100, 980, 700}));
}

TEST_F(WindowCoreTest, BrowserCrashesAreRelaunchedFiveTimesThenGivenUp) {
  build();
  window.advance(1500ms);
  std::vector<std::string> lines;
  log::Capture capture([&](const log::Record& r) { lines.push_back(r.message); });
  std::vector<long long> delays;
  for (int crash = 0; crash < 6; ++crash) {
    core->on_page_process_failed(WebViewFailure::BrowserProcessExited);
    // The sixth crash arms no timer, which ends the loop with five delays collected.
    if (!window.armed(timer_id::kPageRetry)) break;
    delays.push_back(window.period(timer_id::kPageRetry).count());
    // The crash itself logs await_relaunch, so the log is cleared to leave just what the timer
    // does.
    page->calls.clear();
    window.advance(window.period(timer_id::kPageRetry));
    EXPECT_THAT(page->calls, ElementsAre("relaunch"));
    EXPECT_FALSE(window.armed(timer_id::kPageRetry));
  }
  // The delay doubles from 500 ms, and the fifth step is capped at 5000 where doubling would give
  // 8000.
  EXPECT_THAT(delays, ElementsAre(500, 1000, 2000, 4000, 5000));
  EXPECT_EQ(lines.back(), "[webview2] exhausted bounded re-initialization retry limit");
  EXPECT_EQ(lines[1], "[webview2] scheduling bounded re-initialization retry in 500 ms");
  // A page that reports ready makes the budget whole again.
  message(R"({"action":"ready"})");
  core->on_page_process_failed(WebViewFailure::BrowserProcessExited);
  ASSERT_TRUE(window.armed(timer_id::kPageRetry));
  EXPECT_EQ(window.period(timer_id::kPageRetry), 500ms);
  // Quitting: the pending relaunch does not happen.
  core->shutdown_window();
  page->calls.clear();
  // Called directly because the shutdown leaves no timer to fire. A tick that was already on its
  // way must do nothing.
  core->on_timer(timer_id::kPageRetry);
  EXPECT_TRUE(page->calls.empty());
}

TEST_F(WindowCoreTest, ACrashWhileARelaunchIsPendingKeepsItsStep) {
  build();
  window.advance(1500ms);
  core->on_page_process_failed(WebViewFailure::BrowserProcessExited);
  EXPECT_THAT(page->calls, ::testing::Contains("await_relaunch"));
  ASSERT_TRUE(window.armed(timer_id::kPageRetry));
  const auto due = window.timers.at(timer_id::kPageRetry).first;
  window.advance(300ms);
  // The second crash comes 300 ms into a 500 ms wait. It must neither move the due time nor use up
  // an attempt, otherwise repeated crashes could postpone the relaunch again and again; 200 ms
  // later the relaunch runs on time.
  core->on_page_process_failed(WebViewFailure::BrowserProcessExited);
  EXPECT_EQ(window.timers.at(timer_id::kPageRetry).first, due) << "the pending step was put off";
  EXPECT_EQ(core->state().relaunch_attempts, 1u);
  page->calls.clear();
  window.advance(200ms);
  EXPECT_THAT(page->calls, ElementsAre("relaunch"));
  EXPECT_FALSE(core->state().relaunch_pending);
  // The next crash takes the next step.
  core->on_page_process_failed(WebViewFailure::BrowserProcessExited);
  EXPECT_EQ(window.period(timer_id::kPageRetry), 1000ms);
}

TEST_F(WindowCoreTest, RendererCrashReloadsAreCappedAndSpaced) {
  build();
  window.advance(1500ms);
  struct Case {
    std::chrono::milliseconds after;  // since the previous crash
    bool reloaded;
  };
  // Counted from the first crash, reloads happen at 0, 1500, 3000, 4500 and 6000 ms. The crashes
  // at 7500 and 8000 hit the cap of five, the one at 68000 is allowed again, and the one at 68500
  // is too close to that reload.
  const Case cases[] = {
      {0ms, true},     {1500ms, true}, {1500ms, true}, {1500ms, true}, {1500ms, true},
      {1500ms, false},  // a sixth within the minute
      {500ms, false},  {60000ms, true},  // the minute since the first reload is over
      {500ms, false},   // less than a second after the last reload
  };
  int n = 0;
  for (const auto& c : cases) {
    window.advance(c.after);
    page->calls.clear();
    // Alternating the two failure kinds shows that they draw on one shared budget rather than five
    // reloads each.
    core->on_page_process_failed(n % 2 ? WebViewFailure::FrameRenderProcessExited
                                       : WebViewFailure::RenderProcessExited);
    EXPECT_EQ(page->calls == std::vector<std::string>{"reload"}, c.reloaded) << "crash " << n;
    ++n;
  }
  // Other processes only log.
  page->calls.clear();
  core->on_page_process_failed(WebViewFailure::RenderProcessUnresponsive);
  EXPECT_TRUE(page->calls.empty());
  EXPECT_FALSE(window.armed(timer_id::kPageRetry));
}

TEST_F(WindowCoreTest, DevPreviewStepReachesOnlyADevPreviewPage) {
  build(false, /*dev_preview=*/true);
  core->on_app_message(kDevPreviewStepMessage);
  EXPECT_THAT(page->names(), ElementsAre("devPreviewNext"));
  build();
  // The second core writes to the same page log, so the first one's devPreviewNext has to go.
  page->clear();
  core->on_app_message(kDevPreviewStepMessage);
  EXPECT_TRUE(page->events.empty());
}

TEST_F(WindowCoreTest, DevPreviewScriptRunsOnceReadyIsAnsweredAndReportsLandInTheFile) {
  struct Case {
    const char* name;
    bool dev_preview;
    std::optional<std::string> script;
    bool runs;
  };
  const Case cases[] = {
      {"dev-preview with a script", true, "go()", true},
      {"normal instance with a script", false, "go()", false},
      {"dev-preview without a script", true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::u16string, std::string>> reports;
    WindowState s;
    s.bridge = make(default_settings());
    s.page = std::make_unique<FakePage>(page);
    s.dev_preview = c.dev_preview;
    s.dev_preview_script = c.script;
    s.dev_preview_report = u"C:\\preview\\report.json";
    ShellServices services;
    services.write_report = [&](const std::u16string& path, const std::string& text) {
      reports.emplace_back(path, text);
      return true;
    };
    // Built by hand because build() has no way to pass a script. There is no worker and no tray,
    // and start() is not called, so answering ready has to work without them.
    WindowCore dev(std::move(s), nullptr, window, services);
    window.core = &dev;
    page->clear();
    dev.on_page_message(R"({"action":"ready"})");
    const auto names = page->names();
    const auto run = std::find(names.begin(), names.end(), "runDevPreviewScript");
    if (c.runs) {
      ASSERT_NE(run, names.end()) << c.name;
      EXPECT_EQ(page->count("runDevPreviewScript"), 1) << c.name;
      // The answer to ready comes first.
      const auto snapshot = std::find(names.begin(), names.end(), "stateSnapshot");
      ASSERT_NE(snapshot, names.end()) << c.name;
      // Both iterators point into the same list of names, so comparing them compares the order of
      // sending.
      EXPECT_LT(snapshot, run) << c.name;
    } else {
      EXPECT_EQ(run, names.end()) << c.name;
    }
    // Another message runs nothing more.
    page->clear();
    dev.on_page_message(R"({"action":"updateSettings","payload":{"strokeSmoothing":0.5}})");
    EXPECT_EQ(page->count("runDevPreviewScript"), 0) << c.name;

    dev.on_page_message(R"({"action":"devPreviewReport","payload":{"steps":[1,2],"ok":true}})");
    if (c.dev_preview) {
      ASSERT_EQ(reports.size(), 1u) << c.name;
      EXPECT_EQ(reports[0].first, u"C:\\preview\\report.json");
      // The report is written indented by two spaces with its keys sorted: ok comes before steps
      // although the page sent them the other way round.
      EXPECT_EQ(reports[0].second, "{\n  \"ok\": true,\n  \"steps\": [\n    1,\n    2\n  ]\n}");
    } else {
      EXPECT_TRUE(reports.empty()) << c.name;  // the dispatcher does not know it
    }
  }
  // The last core is gone when the loop ends, so the window must not keep pointing at it.
  window.core = nullptr;
}

TEST_F(WindowCoreTest, DpiChangeTracksTheNewRectangle) {
  build();
  window.advance(1500ms);
  // This is a 980 by 700 window scaled by 144 / 96 = 1.5. The new size goes through the same 300
  // ms delayed save as a drag, and the tray icon is redone for the new DPI.
  page->bounds = WindowBounds{50, 60, 1470, 1050};
  core->on_dpi_changed(144);
  EXPECT_THAT(tray->icon_dpis, ElementsAre(144u));
  ASSERT_TRUE(window.armed(timer_id::kBoundsSave));
  window.advance(300ms);
  ASSERT_TRUE(stored().window_bounds.has_value());
  EXPECT_EQ(*stored().window_bounds, (WindowBounds{50, 60, 1470, 1050}));
}

TEST_F(WindowCoreTest, EmptyWorkerSlotMakesSessionActionsHarmless) {
  build();
  // Stopping leaves the core running without a worker. A page action, a refresh and a display
  // change must each cope with that and send nothing.
  core->stop_worker();
  message(R"({"action":"startSession"})");
  core->on_app_message(kRefreshMessage);
  core->on_display_change();
  EXPECT_EQ(worker->commands.size(), 0u);
}

}  // namespace
}  // namespace slatewing::host::testing
