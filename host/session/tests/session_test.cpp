// A whole session on stand-ins: the start and its announcement, the control
// dispatch, the watchdog, the commands, reconfiguration and teardown. The
// session runs on a real runtime; its periods are shortened, and blocking
// display work runs on virtual time.

#include "host/session/session.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "base/log.hpp"
#include "host/session/session_state.hpp"
#include "host/session/tests/session_stand_ins.hpp"
#include "host/settings/settings.hpp"
#include "protocol/workspace_json.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using testing::display;

// Upper limit for waits on a condition. A passing test goes on as soon as the condition holds and
// does not pay it.
constexpr auto kWait = 10s;

struct Rig : testing::StandIns {
  std::shared_ptr<testing::StandInLink> link = std::make_shared<testing::StandInLink>(journal);
  std::shared_ptr<SessionTelemetry> telemetry = std::make_shared<SessionTelemetry>();
  // The runtime's timers run on `runtime_clock` when one is given.
  async::Runtime rt;
  std::chrono::milliseconds watchdog = 300ms;
  std::chrono::milliseconds task_join = 200ms;
  std::chrono::milliseconds foreground_poll = 20ms;
  std::chrono::milliseconds reconfigure_delay = 40ms;
  std::chrono::milliseconds goodbye_limit = 100ms;

  // Guards events, reports, logs and clocks. The condition variable is notified for events and
  // reports alone, so a log line has to be looked up after waiting for something else.
  std::mutex m;
  std::condition_variable cv;
  std::vector<SessionEvent> events;
  std::vector<SessionReport> reports;
  std::vector<log::Record> logs;
  // Declared after the mutex and the list that its callback uses, so both exist for as long as
  // records arrive.
  log::Capture capture_log{[this](const log::Record& r) {
    std::lock_guard lock(m);
    logs.push_back(r);
  }};

  SessionHandle session;
  // Every clock the session made, in order: the first is its capture thread's.
  std::vector<std::shared_ptr<slatewing::testing::VirtualClock>> clocks;

  explicit Rig(slatewing::testing::VirtualClock* runtime_clock = nullptr)
      : rt({.threads = 2, .thread_name = "session-test", .blocking_threads = 2, .clock = runtime_clock}) {
    // The primary display covers x 0 to 2560 and the second one starts right after it.
    displays.monitors = {display("mon-a", 0, 2560, 1440, true), display("mon-b", 2560, 1920, 1080)};
    windows.set("C:\\Program Files\\Krita\\bin\\krita.exe");
    names.netbios = "STUDIO";
  }
  ~Rig() {
    // Ends a session that the test left running. A handle already moved into a teardown or
    // replaced by an empty one is no longer valid and is skipped.
    if (session.valid()) teardown(false);
    // Stopped here, while the members that the session's callbacks write to still exist.
    rt.shutdown();
  }

  SessionPlatform platform() {
    SessionPlatform p = StandIns::platform();
    // Waits on these clocks pass in virtual time, so display polling does not slow a test down.
    // The clocks are kept so that a test can see which timers are waiting on them.
    p.make_clock = [this] {
      auto c = std::make_shared<slatewing::testing::VirtualClock>();
      std::lock_guard lock(m);
      clocks.push_back(c);
      return c;
    };
    p.timings.watchdog = watchdog;
    p.timings.foreground_poll = foreground_poll;
    p.timings.reconfigure_delay = reconfigure_delay;
    p.timings.goodbye_limit = goodbye_limit;
    // The rig's task_join is the limit for waiting on the mode switch.
    p.timings.mode_switch_join = task_join;
    return p;
  }

  // The defaults are Extend, so Mirror has to be chosen. Tests that send an update start from
  // these settings again, to change just what they name.
  static HostSettings mirror_settings() {
    auto s = default_settings();
    s.display_mode = DisplayMode::Mirror;
    return s;
  }

  // Without arguments this is a Mirror session for a tablet of 2420x1668 at 120 Hz, with the size
  // taken from the model because none is reported.
  void start(HostSettings settings = mirror_settings(), std::optional<ExtendActivation> extend = std::nullopt,
             std::optional<std::string> model = std::string("iPad Pro 11-inch (M4)"),
             std::optional<ScreenSize> size = std::nullopt) {
    SessionStart s;
    s.client = link;
    s.settings = std::move(settings);
    s.extend = std::move(extend);
    s.model_name = std::move(model);
    s.screen_size = size;
    s.telemetry = telemetry;
    // Comes back in the session's reports, which lets the receiver tell which session one belongs
    // to.
    s.token = 77;
    // Runs on the session's threads. The event is stored under the lock and the waiters are woken
    // after it is released.
    s.notify_window = [this](SessionEvent e) {
      {
        std::lock_guard lock(m);
        events.push_back(std::move(e));
      }
      cv.notify_all();
    };
    s.worker_events = [this](SessionReport r) {
      {
        std::lock_guard lock(m);
        reports.push_back(std::move(r));
      }
      cv.notify_all();
    };
    session = session_start_handler(rt.executor(), platform(), std::move(s));
  }

  // An Extend session on the stand-in virtual monitor, 2388x1668 landscape.
  void start_extend(HostSettings settings) {
    // The session gets the monitor directly, while displays.script stays empty: later lookups find
    // no virtual display unless the test fills the script.
    ExtendActivation a{display("vm", 2560, 2388, 1668, false, true), displays.open_virtual_display()};
    start(std::move(settings), std::move(a), std::string("iPad Pro 11-inch (4th generation)"), ScreenSize{2388, 1668});
  }

  // Bounded, so a teardown that hangs fails the test instead of the run.
  void teardown(bool notify) {
    // Moves the handle away, so the destructor does not tear the same session down again. A test
    // that wants to look at the session afterwards copies shared() first.
    auto done = async::spawn(rt.executor(), teardown_session(std::move(session), notify));
    ASSERT_TRUE(done.wait_for(kWait)) << "teardown did not finish";
  }

  template <class T>
  std::vector<T> events_of() {
    std::lock_guard lock(m);
    std::vector<T> out;
    for (auto& e : events)
      if (auto* v = std::get_if<T>(&e)) out.push_back(*v);
    return out;
  }
  template <class T>
  std::vector<T> reports_of() {
    std::lock_guard lock(m);
    std::vector<T> out;
    for (auto& r : reports)
      if (auto* v = std::get_if<T>(&r)) out.push_back(*v);
    return out;
  }
  // Counts from the start of the session, not from the call: waiting for the second event means
  // asking for 2, even when the first has been seen.
  template <class T>
  bool wait_event(std::size_t n = 1) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, kWait, [&] {
      return std::count_if(events.begin(), events.end(), [](auto& e) { return std::holds_alternative<T>(e); }) >=
             long(n);
    });
  }
  // As wait_event, for the reports that go to the worker.
  template <class T>
  bool wait_report(std::size_t n = 1) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, kWait, [&] {
      return std::count_if(reports.begin(), reports.end(), [](auto& r) { return std::holds_alternative<T>(r); }) >=
             long(n);
    });
  }
  // The announcement counts as well. A test that waits for the answer to a settings update in
  // Mirror therefore asks for the second DisplaySettings.
  bool wait_sent(const std::string& name, std::size_t n = 1) {
    return journal.wait_for([&](const auto& l) { return std::size_t(std::count(l.begin(), l.end(), "sent " + name)) >= n; });
  }
  // The first pipeline of the session is included, so a rebuild shows as 2.
  bool wait_builds(std::size_t n) {
    return journal.wait_for([&](const auto& l) {
      return std::size_t(std::count_if(l.begin(), l.end(), [](auto& s) { return s.rfind("capture built", 0) == 0; })) >= n;
    });
  }
  // Compares the whole message, so the wording and the numbers in it are part of what is tested.
  // It does not wait.
  bool has_log(log::Level level, const std::string& text) {
    std::lock_guard lock(m);
    return std::any_of(logs.begin(), logs.end(), [&](auto& r) { return r.level == level && r.message == text; });
  }
  std::shared_ptr<detail::SessionShared> shared() { return session.shared(); }

  void push(protocol::ControlMessage msg) { link->push(std::move(msg)); }
  // A scroll the keyboard turns into a wheel line: everything pushed before it has been handled.
  void sync() { ASSERT_TRUE(try_sync()); }
  // Returns false where sync() would fail the test, for cases in which the dispatch may have
  // ended. It needs a session that still takes input: once the session has ended, the scroll
  // writes no wheel line.
  bool try_sync(std::chrono::milliseconds limit = kWait) {
    // A new number each time makes the line unique: the third call waits for "wheel v 3" and
    // cannot be satisfied by an earlier scroll.
    const int n = ++syncs;
    protocol::Gesture g;
    g.phase = 1;
    g.dy = static_cast<float>(n);
    push(g);
    return journal.wait_line(fmt::format("wheel v {}", n), limit);
  }
  // The foreground watcher has looked `n` more times.
  bool wait_polls(int n) {
    // Relative to the count now. A look already under way may be the first of the n, so tests ask
    // for a few more than they need.
    const int target = windows.polls.load() + n;
    const auto limit = std::chrono::steady_clock::now() + kWait;
    while (windows.polls.load() < target) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  int syncs = 0;
};

// The types used here are 0 for contact, 1 for moving and 2 for lifting, journalled as "pen Down",
// "pen Drag" and "pen Up". The position runs from 0 to 1 across the picture.
protocol::PencilEvent pencil(std::uint8_t type, float x = 0.5f, float y = 0.5f) {
  protocol::PencilEvent e;
  e.event_type = protocol::PencilEventType{type};
  e.x = x;
  e.y = y;
  e.pressure = 0.5f;
  e.altitude = 1.2f;
  return e;
}

TEST(SessionStart, MirrorAnnouncesInOrderAndCapturesAtTheVideoSize) {
  Rig r;
  // Numbers left by an earlier session: the start has to clear them, since the telemetry object is
  // handed in and may be reused.
  r.telemetry->encoded_frame_count.store(99);
  r.telemetry->pen_packet_count.store(5);
  r.start();
  // The last message of the announcement, so the four before it have been stored by now.
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
  const auto sent = r.link->sent();
  std::vector<std::string> names;
  for (auto& m : sent) names.push_back(testing::message_name(m));
  const std::vector<std::string> expected = {"StreamActive", "DisplaySettings", "ViewportCommand", "WorkspaceUpdate",
                                             "ActiveAppChanged"};
  // The foreground watcher may already have announced the application again, so there can be more
  // than five. Just the first five are compared.
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5), expected);
  EXPECT_EQ(std::get<protocol::ViewportCommand>(sent[2]).display_id, "mon-a");
  EXPECT_EQ(std::get<protocol::ActiveAppChanged>(sent[4]).bundle_id, "org.kde.krita");
  EXPECT_EQ(r.telemetry->pen_packet_count.load(), 0u);
  // The model's size turned landscape for Mirror fit, at the Pro's 120 Hz.
  ASSERT_TRUE(r.wait_builds(1));
  const auto built = r.capture.built().front();
  EXPECT_EQ(built.display_id, "mon-a");
  EXPECT_EQ(built.target_width, 2420u);
  EXPECT_EQ(built.target_height, 1668u);
  EXPECT_EQ(built.fps, 120u);
  EXPECT_EQ(built.viewport, protocol::kFullViewport);
  // The workspace carries the computer's name.
  const auto& ws = std::get<protocol::WorkspaceConfigMessage>(sent[3]);
  // The JSON is searched as text, which ties the test to the key's exact spelling and to the
  // absence of spaces.
  EXPECT_NE(std::string(ws.json.begin(), ws.json.end()).find("\"hostName\":\"STUDIO\""), std::string::npos);
}

TEST(SessionStart, ExtendSendsNoViewportAndStreamsTheVirtualMonitor) {
  Rig r;
  auto settings = default_settings();  // Extend
  ExtendActivation a{display("\\\\?\\DISPLAY#SLT", 2560, 2388, 1668, false, true), r.displays.open_virtual_display()};
  // The reported 2732x2048 differs from the monitor's 2388x1668, so the width checked below shows
  // that the tablet's size sets the video size. The 60 frames come from the model.
  r.start(settings, std::move(a), std::string("iPad Air 13-inch (M2)"), ScreenSize{2732, 2048});
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
  // Checked after the end of the announcement, when a viewport would already have been sent.
  for (auto& m : r.link->sent()) EXPECT_FALSE(std::holds_alternative<protocol::ViewportCommand>(m));
  ASSERT_TRUE(r.wait_builds(1));
  const auto built = r.capture.built().front();
  EXPECT_EQ(built.display_id, "\\\\?\\DISPLAY#SLT");
  EXPECT_EQ(built.target_width, 2732u);
  EXPECT_EQ(built.fps, 60u);
  r.teardown(false);
  EXPECT_EQ(r.journal.count("vd release"), 1u);  // the monitor is released with the session
}

TEST(SessionDispatch, PenKeysTextAndIdentityReachTheirTargets) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.wait_builds(1));
  r.push(pencil(0));
  r.push(pencil(1, 0.6f, 0.6f));
  r.push(protocol::KeyEvent{0, 1, 0});  // Command+A: Ctrl+A tapped
  r.push(protocol::TextInput{"hi"});
  // An identity without a size also counts as the sign that video has started, which gives the one
  // VideoStarted report checked below.
  r.push(protocol::Identity{"iPad16,3", std::nullopt});
  ASSERT_TRUE(r.wait_report<session_report::Identity>());
  r.sync();
  EXPECT_TRUE(r.shared()->pencil_active.load());  // touching
  r.push(pencil(2, 0.6f, 0.6f));                  // lifted
  r.push(protocol::KeyframeRequest{});
  r.sync();
  EXPECT_FALSE(r.shared()->pencil_active.load());
  // Waited for, unlike the lines below: sync() shows that the dispatch has handled the request,
  // but the capture thread carries it out in its own time.
  EXPECT_TRUE(r.journal.wait_line("capture keyframe"));
  EXPECT_GE(r.journal.index("pen Down"), 0);
  EXPECT_GT(r.journal.index("pen Drag"), r.journal.index("pen Down"));
  EXPECT_GE(r.journal.index("key down 0x11"), 0);
  EXPECT_GE(r.journal.index("unicode down 0x0068"), 0);
  // Contact, move and lift are one packet each.
  EXPECT_EQ(r.telemetry->pen_packet_count.load(), 3u);
  ASSERT_EQ(r.reports_of<session_report::VideoStarted>().size(), 1u);
  const auto identity = r.reports_of<session_report::Identity>().front();
  EXPECT_EQ(identity.token, 77u);
  // The tablet sent none, and none is filled in from the model.
  EXPECT_FALSE(identity.screen_size);
  ASSERT_EQ(r.events_of<session_event::DeviceModel>().size(), 1u);
  // The identifier iPad16,3 reaches the window as a readable model name.
  EXPECT_NE(r.events_of<session_event::DeviceModel>()[0].name.find("iPad Pro"), std::string::npos);
  EXPECT_TRUE(r.journal.wait_line("capture fps 120"));
}

TEST(SessionDispatch, IdentitySizeIsCheckedAndChangesTheVideoOnce) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.wait_builds(1));
  // Invalid sizes are reported without one and keep the stored size.
  r.push(protocol::Identity{"iPad14,5", protocol::IdentitySize{1, 2048}});
  // Just past the limits: 1 is below the smallest side of 2, and 16385 is above 16384.
  r.push(protocol::Identity{"iPad14,5", protocol::IdentitySize{16385, 2048}});
  // Three valid changes within the debounce: one reconfiguration.
  r.push(protocol::Identity{"iPad14,5", protocol::IdentitySize{2732, 2048}});
  // The size in the middle would come out as 2732x2048 again once turned landscape. The last one
  // has a height of 2040, so the build below shows which size was used.
  r.push(protocol::Identity{"iPad14,5", protocol::IdentitySize{2048, 2732}});
  r.push(protocol::Identity{"iPad14,5", protocol::IdentitySize{2732, 2040}});
  // Each identity is reported, the refused ones too, so five reports mean that the sizes have been
  // handled.
  ASSERT_TRUE(r.wait_report<session_report::Identity>(5));
  const auto ids = r.reports_of<session_report::Identity>();
  EXPECT_FALSE(ids[0].screen_size);
  EXPECT_FALSE(ids[1].screen_size);
  EXPECT_EQ(ids[2].screen_size, (ScreenSize{2732, 2048}));
  EXPECT_TRUE(r.reports_of<session_report::VideoStarted>().empty());  // a sized identity arms nothing
  // A pass sends two of these events, one at its start and one at its end, so the second means
  // that it is over.
  ASSERT_TRUE(r.wait_event<session_event::Reconfiguring>(2));
  ASSERT_TRUE(r.wait_builds(2));
  EXPECT_EQ(r.capture.built().back().target_width, 2732u);
  EXPECT_EQ(r.capture.built().back().target_height, 2040u);
  // The first pipeline and one rebuild for three changes.
  EXPECT_EQ(r.capture.built().size(), 2u);
}

TEST(SessionDispatch, TheWatchdogClosesASilentLinkOnceArmed) {
  Rig r;
  r.start();
  // The Ping arms the watchdog; nothing follows it, so the link counts as dead after the rig's 300
  // ms of real time.
  r.push(protocol::Ping{1, 2});
  ASSERT_TRUE(r.wait_report<session_report::Ended>());
  const auto ended = r.reports_of<session_report::Ended>();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<end_reason::Disconnected>(ended[0].reason));
  // The period is part of the message, in the unit it was given in: 300ms here and 15s in the
  // tests on virtual time.
  EXPECT_TRUE(r.has_log(log::Level::warn,
                        "[session] peer Ping/liveness watchdog expired after 300ms; closing half-open USB session"));
}

// A Goodbye makes the end a Stopped one; a link that closes or runs dry without it does not.
// Whatever the reason, keys, pen, capture thread and mode switch have to be cleaned up the same
// way.
TEST(SessionDispatch, HowTheLinkEndsDecidesTheReason) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> act;
    bool stopped;
  };
  const Case cases[] = {
      {"goodbye", [](Rig& r) { r.push(protocol::Goodbye{}); }, true},
      // Queued before the close, so whichever the dispatch sees first, the
      // Goodbye is still there to be read.
      {"goodbye still queued at close",
       [](Rig& r) {
         // The pencil event gives the dispatch something to work on in front of the Goodbye when
         // the close arrives.
         r.push(pencil(0));
         r.push(protocol::Goodbye{});
         r.link->close();
       },
       true},
      {"closed", [](Rig& r) { r.link->close(); }, false},
      {"inbound ended", [](Rig& r) { r.link->end_inbound(); }, false},
  };
  for (const auto& c : cases) {
    Rig r;
    r.start();
    ASSERT_TRUE(r.wait_builds(1));
    r.push(protocol::KeyEvent{0, 2, 1});
    r.push(pencil(0));
    // Makes sure that Shift and the pen are down before the link ends; otherwise there would be
    // nothing to release.
    r.sync();
    c.act(r);
    ASSERT_TRUE(r.wait_report<session_report::Ended>()) << c.name;
    // Nothing stays pressed once the tablet is gone.
    EXPECT_GE(r.journal.index("key up 0x10"), 0) << c.name;
    EXPECT_GE(r.journal.index("pen Up"), 0) << c.name;
    EXPECT_GE(r.journal.index("pen destroy"), 0) << c.name;
    const auto ended = r.reports_of<session_report::Ended>();
    EXPECT_EQ(std::holds_alternative<end_reason::Stopped>(ended[0].reason), c.stopped) << c.name;
    // The dispatch's clean-up stopped the capture thread and the mode
    // switch, and the pencil counts as lifted.
    EXPECT_TRUE(r.journal.wait_line("capture shutdown")) << c.name;
    // A value means that the task finished by itself. An aborted one would give a join error.
    EXPECT_TRUE(r.shared()->mode_switch_task.wait_for(kWait).has_value()) << c.name;
    EXPECT_FALSE(r.shared()->pencil_active.load()) << c.name;
  }
}

TEST(SessionDispatch, OnlyTheFirstEndOfASessionIsReported) {
  Rig r;
  r.start();
  r.push(protocol::Goodbye{});
  ASSERT_TRUE(r.wait_report<session_report::Ended>());
  // The capture thread failing afterwards reports nothing more.
  r.shared()->end_reporter()(end_reason::Failed{SessionIssue::make(SessionIssueKind::CaptureFailed, "late")});
  // The reporter is called straight from the test, in the way a failing capture thread would use
  // it. The count and the reason must stay those of the Goodbye.
  EXPECT_EQ(r.reports_of<session_report::Ended>().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<end_reason::Stopped>(r.reports_of<session_report::Ended>()[0].reason));
}

TEST(SessionTeardown, ReleasesKeysBeforeThePenAndLiftsContactBeforeDestroying) {
  // The order of the release must be the same with and without a Goodbye to the tablet.
  for (bool notify : {true, false}) {
    Rig r;
    r.start();
    r.push(protocol::KeyEvent{0, 2, 1});  // Shift+A held
    r.push(pencil(0));
    r.sync();
    ASSERT_TRUE(r.wait_builds(1));
    r.teardown(notify);
    // Index -1 stands for a line that is not there, as for the Goodbye when notify is false.
    const long goodbye = r.journal.index("sent Goodbye");
    const long key_up = r.journal.index_prefix("key up");
    const long pen_up = r.journal.index("pen Up");
    const long destroy = r.journal.index("pen destroy");
    const long shutdown = r.journal.index("link shutdown");
    EXPECT_EQ(goodbye >= 0, notify);
    ASSERT_GE(key_up, 0);
    // With notify false this holds by itself, since -1 is below the index of a line that was
    // found.
    EXPECT_LT(goodbye, key_up);
    EXPECT_LT(key_up, pen_up);
    EXPECT_LT(pen_up, destroy);
    // The link goes last, so the Goodbye can still be written and no input is left held when the
    // connection ends.
    EXPECT_LT(destroy, shutdown);
    EXPECT_GT(r.journal.index("capture shutdown"), -1);
    // Released once, though several clean-up paths may run.
    EXPECT_EQ(r.journal.count("key up 0x10"), 1u);
    // Nothing of the session is left running.
    for (int i = 0; i < 500 && r.rt.live_tasks() > 0; ++i) std::this_thread::sleep_for(2ms);
    // Aborted tasks may need a moment to unwind, so the loop above gives them up to 500 times 2
    // ms, about a second, before this check.
    EXPECT_EQ(r.rt.live_tasks(), 0u);
    // A teardown that the host asked for is not an end to report back to it.
    EXPECT_TRUE(r.reports_of<session_report::Ended>().empty());
  }
}

TEST(SessionTeardown, AStalledLinkGivesUpOnGoodbyeAndTheSessionStillEnds) {
  Rig r;
  r.start();
  // The stall comes after the announcement, whose own sends would otherwise hang on it.
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
  r.link->set_stall(true);
  const auto t0 = std::chrono::steady_clock::now();
  r.teardown(true);
  // The Goodbye may take 100 ms here. Five seconds leave room for a slow machine and are still far
  // from the hour that a stalled send waits.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // A stalled send is cancelled before it stores or journals anything.
  EXPECT_EQ(r.journal.count("sent Goodbye"), 0u);
  EXPECT_GE(r.journal.index("link shutdown"), 0);
}

TEST(SessionTeardown, DroppingTheHandleStopsEverything) {
  Rig r;
  r.start();
  r.push(protocol::KeyEvent{0, 8, 1});  // Control (Win) held
  r.sync();
  ASSERT_TRUE(r.wait_builds(1));
  // Keeps the shared state alive, so that the cancel flag can be read after the handle is gone.
  auto shared = r.shared();
  // Replacing the handle destroys the old one. The keys are up when this line returns, while the
  // capture thread is merely told to stop and is waited for below.
  r.session = SessionHandle();
  EXPECT_TRUE(shared->cancel->load());
  EXPECT_GE(r.journal.index("key up 0x5b"), 0);
  EXPECT_TRUE(r.journal.wait_line("capture shutdown"));
}

TEST(SessionCommands, ResetMoveAndZoom) {
  {
    Rig r;
    auto settings = default_settings();
    ExtendActivation a{display("vm", 2560, 2388, 1668, false, true), r.displays.open_virtual_display()};
    r.start(settings, std::move(a));
    ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
    r.session.reset_move_and_zoom();
    r.sync();
    EXPECT_EQ(r.link->sent_of<protocol::ViewportCommand>().size(), 0u);
  }
  {
    Rig r;
    r.start();
    ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
    r.session.reset_move_and_zoom();  // zoom unchanged: no event
    // The first ViewportCommand belongs to the announcement. The reset is sent even though the
    // zoom was 1 already.
    ASSERT_TRUE(r.wait_sent("ViewportCommand", 2));
    EXPECT_TRUE(r.events_of<session_event::MirrorZoom>().empty());
  }
}

TEST(SessionCommands, SettingsUpdates) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
  ASSERT_TRUE(r.wait_builds(1));
  // The same settings the session started with, so the two changed below are the whole difference.
  auto s = Rig::mirror_settings();
  s.color_profile = ColorProfile::SRgb;
  s.hide_cursor_while_drawing = !s.hide_cursor_while_drawing;
  r.session.apply_settings_update(s);
  // The announcement's was the first.
  ASSERT_TRUE(r.wait_sent("DisplaySettings", 2));
  EXPECT_TRUE(r.journal.wait_line("capture p3 false"));
  EXPECT_TRUE(r.journal.wait_line(fmt::format("capture hide {}", s.hide_cursor_while_drawing)));
  s.line_preview_fade_ms = 120;  // nothing of the workspace changes
  r.session.apply_settings_update(s);
  // The tablet is told the settings again although the workspace is the same.
  ASSERT_TRUE(r.wait_sent("DisplaySettings", 3));
  r.sync();
  // Still the announcement's. The workspace is sent when it differs from what the tablet was last
  // given.
  EXPECT_EQ(r.journal.count("sent WorkspaceUpdate"), 1u);
  EXPECT_EQ(r.capture.built().size(), 1u);
  EXPECT_TRUE(r.events_of<session_event::Reconfiguring>().empty());
  // Another display is a rebuild on it.
  s.selected_display_uuid = "mon-b";
  r.session.apply_settings_update(s);
  ASSERT_TRUE(r.wait_builds(2));
  EXPECT_EQ(r.capture.built().back().display_id, "mon-b");
  // Follows the rebuild here although the mode was Mirror before and after.
  ASSERT_TRUE(r.wait_event<session_event::ModeSwitched>());
}

TEST(SessionCommands, LockPausesAndReleasesUnlockResumesWithAKeyFrame) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.wait_builds(1));
  r.push(protocol::KeyEvent{0, 2, 1});
  r.push(pencil(0));
  r.sync();
  // Keys and pen are released before this call returns, so the checks below read the journal
  // without waiting.
  r.session.session_locked();
  EXPECT_GE(r.journal.index("key up 0x10"), 0);
  EXPECT_LT(r.journal.index("key up 0x10"), r.journal.index("pen Up"));
  EXPECT_GE(r.journal.index("pen destroy"), 0);
  // Paused (the thread waits on its clock): a picture waiting in the
  // pipeline is not sent while locked.
  ASSERT_TRUE(r.clocks.front()->wait_timers(1, kWait));
  // Waits in the factory's queue until a pipe takes its next step.
  r.capture.emit(protocol::VideoAccessUnit{});
  // Nothing can be waited for when nothing should happen. 100 ms is many steps of a running pipe,
  // which takes about 1 ms for each.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(r.link->video_.load(), 0u);
  r.session.session_unlocked();
  EXPECT_TRUE(r.journal.wait_line("capture keyframe"));
  // The video count writes no journal line of its own, so the condition is checked when some other
  // line arrives and at the latest after two seconds.
  EXPECT_TRUE(r.journal.wait_for([&](const auto&) { return r.link->video_.load() == 1; }, 2s));
}

TEST(SessionDispatch, ViewportCommandsInMirror) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
  // Names a display that is not the one shown, so it must change neither view nor zoom.
  protocol::ViewportCommand other{protocol::ViewportCommandKind::Set, "mon-b", {0, 0, 0.25f, 0.25f}};
  r.push(other);
  // An empty id means the display being shown.
  protocol::ViewportCommand zoom{protocol::ViewportCommandKind::Set, "", {0.25f, 0.25f, 0.5f, 0.5f}};
  r.push(zoom);
  ASSERT_TRUE(r.wait_event<session_event::MirrorZoom>());
  // The zoom is one over the side: 1 / 0.5 = 2.
  EXPECT_DOUBLE_EQ(r.events_of<session_event::MirrorZoom>()[0].factor, 2.0);
  protocol::ViewportCommand reset{protocol::ViewportCommandKind::Reset, "mon-a", {}};
  r.push(reset);
  ASSERT_TRUE(r.wait_event<session_event::MirrorZoom>(2));
  const auto replies = r.link->sent_of<protocol::ViewportCommand>();
  ASSERT_EQ(replies.size(), 2u);  // the announcement and the reset's reply
  // The tablet asked for a Reset and is answered with a Set that carries the resulting view, here
  // the full display.
  EXPECT_EQ(replies[1].command, protocol::ViewportCommandKind::Set);
  EXPECT_EQ(replies[1].viewport, (protocol::WireRect{0, 0, 1, 1}));
  EXPECT_EQ(r.events_of<session_event::MirrorZoom>().size(), 2u);  // the other display changed nothing
  // Moved without zooming: the window hears of no zoom.
  r.push(zoom);
  protocol::ViewportCommand moved{protocol::ViewportCommandKind::Set, "", {0.1f, 0.1f, 0.5f, 0.5f}};
  r.push(moved);
  r.sync();
  EXPECT_EQ(r.events_of<session_event::MirrorZoom>().size(), 3u);
  // The value came as a float, so it is compared with 0.1f; the double 0.1 would not be equal.
  EXPECT_DOUBLE_EQ(r.shared()->view.copy().current_viewport.x, 0.1f);
}

TEST(SessionDispatch, AViewportRequestZoomsAtMostFourTimes) {
  struct Case {
    float side;
    double zoom;
    double shown;  // the side of the part of the display streamed
  };
  // A side of 0.1 asks for a zoom of 10 and gets 4, which shows 1 / 4 = 0.25 of the display. A
  // side of 2.0 asks for 0.5 and gets 1, the whole display.
  for (const auto& c : {Case{0.5f, 2.0, 0.5}, Case{0.1f, 4.0, 0.25}, Case{2.0f, 1.0, 1.0}}) {
    Rig r;
    r.start();
    ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
    r.push(protocol::ViewportCommand{protocol::ViewportCommandKind::Set, "", {0.1f, 0.1f, c.side, c.side}});
    // The last case leaves the zoom at 1 and sends no zoom event, so the test syncs instead of
    // waiting for one.
    r.sync();
    const auto view = r.shared()->view.copy();
    EXPECT_DOUBLE_EQ(view.zoom, c.zoom) << c.side;
    EXPECT_DOUBLE_EQ(view.current_viewport.width, c.shown) << c.side;
    EXPECT_DOUBLE_EQ(view.current_viewport.height, c.shown) << c.side;
  }
}

TEST(SessionDispatch, LinePreviewSettingsAreClamped) {
  struct Case {
    float width;
    std::uint16_t fade;
    double stored_width;
    std::uint16_t stored_fade;
  };
  Rig r;
  r.start();
  int n = 0;
  // Widths are kept within 1 to 6 and fades within 30 to 250. A width that is not a number becomes
  // 2.0; it needs its own treatment because comparisons with it are false and a plain clamp would
  // let it through.
  for (const auto& c : {Case{0.5f, 10, 1.0, 30}, Case{NAN, 400, 2.0, 250}, Case{3.5f, 90, 3.5, 90},
                        Case{9.0f, 90, 6.0, 90}}) {
    protocol::DisplaySettings m;
    m.line_preview_enabled = true;
    m.line_preview_width_pt = c.width;
    m.line_preview_fade_ms = c.fade;
    r.push(m);
    // One session takes all the cases, so each must change what the one before it stored, or no
    // new report would come.
    ASSERT_TRUE(r.wait_report<session_report::SettingsChanged>(++n));
    const auto s = r.reports_of<session_report::SettingsChanged>().back().settings;
    EXPECT_EQ(s.line_preview_width_pt, c.stored_width);
    EXPECT_EQ(s.line_preview_fade_ms, c.stored_fade);
    const auto e = r.events_of<session_event::TabletPreference>().back().settings;
    // The message leaves the fill unset, which keeps the session's Fit.
    EXPECT_FALSE(e.mirror_fill);
    EXPECT_EQ(e.line_preview_fade_ms, c.stored_fade);
  }
}

TEST(SessionDispatch, AFillChangeIsStoredAnnouncedAndRebuilds) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));  // the announcement is out
  ASSERT_TRUE(r.wait_builds(1));
  protocol::DisplaySettings m;
  m.mirror_fill = true;
  r.push(m);
  ASSERT_TRUE(r.wait_report<session_report::SettingsChanged>());
  EXPECT_EQ(r.reports_of<session_report::SettingsChanged>()[0].settings.mirror_fit_mode, MirrorFitMode::Fill);
  ASSERT_TRUE(r.wait_builds(2));
  // The tablet is told the settings back, with the new fill.
  const auto told = r.link->sent_of<protocol::DisplaySettings>();
  // Both are in by now, for the tablet is answered before the second pipeline is built.
  ASSERT_EQ(told.size(), 2u);  // the announcement's and the answer
  EXPECT_EQ(told[1].mirror_fill, std::optional<bool>(true));
  // The tablet's 2420 x 1668 crop of a 2560 x 1440 display: full height.
  const auto v = r.capture.built().back().viewport;
  // The tablet's ratio is 2420 / 1668 = 1.451 and the display's 2560 / 1440 = 1.778. The crop
  // keeps the height and takes 1.451 / 1.778 = 0.816 of the width.
  EXPECT_DOUBLE_EQ(v.height, 1.0);
  EXPECT_LT(v.width, 1.0);
  // The tablet may repeat its settings at any time, so an equal value must not cause another
  // report or rebuild.
  r.push(m);  // the same fill again changes nothing
  r.sync();
  EXPECT_EQ(r.reports_of<session_report::SettingsChanged>().size(), 1u);
}

TEST(SessionDispatch, ATabletWorkspaceChangesOnlyProfilesAndGestures) {
  Rig r;
  r.start();
  // Broken JSON, sent first: it must be dropped without an event and must not stop the valid
  // message behind it.
  r.push(protocol::WorkspaceConfigMessage{protocol::Bytes{'{', 'x'}});
  auto sent = protocol::default_profiles();
  // Cut to one entry, so that the stored profiles can be recognised as the tablet's.
  sent.profiles.resize(1);
  auto json = protocol::encode_workspace_json(sent);
  ASSERT_TRUE(json);
  r.push(protocol::WorkspaceConfigMessage{protocol::Bytes(json->begin(), json->end())});
  ASSERT_TRUE(r.wait_event<session_event::TabletWorkspace>());
  r.sync();
  // Two messages, one event: the broken one told the window nothing.
  EXPECT_EQ(r.events_of<session_event::TabletWorkspace>().size(), 1u);
  EXPECT_EQ(r.shared()->settings.copy().workspace_config.profiles, sent.profiles);  // kept by the session
  auto current = protocol::default_profiles();
  // An empty list of profiles is refused as a whole, since there would be nothing left to choose
  // from.
  EXPECT_FALSE(merge_tablet_workspace(R"({"profiles":[]})", current));
  // The host's own fields stay as they are.
  current.pencil_double_tap = protocol::actions::ToggleSidebar{};
  current.pencil_squeeze = protocol::actions::ToggleEraserBrush{};
  current.sidebar_dock_side = protocol::SidebarDockSide::Right;
  current.show_performance_overlay = true;
  current.host_name = "STUDIO";
  const auto merged = merge_tablet_workspace(*json, current);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->pencil_double_tap, current.pencil_double_tap);
  EXPECT_EQ(merged->pencil_squeeze, current.pencil_squeeze);
  EXPECT_EQ(merged->sidebar_dock_side, protocol::SidebarDockSide::Right);
  EXPECT_TRUE(merged->show_performance_overlay);
  // The exception among the host's own fields: the name is left out of the merged configuration
  // although current had one.
  EXPECT_FALSE(merged->host_name);
}

TEST(SessionPeriodic, TheDesktopReleasesInputsOnceAndANewAppIsAnnounced) {
  Rig r;
  r.start();
  // The foreground watcher's first look announces the application again.
  ASSERT_TRUE(r.wait_event<session_event::ForegroundApp>());
  // Taken after the watcher's first look, so that the looks from here on can be compared with it.
  const auto announced = r.journal.count("sent ActiveAppChanged");
  ASSERT_TRUE(r.wait_polls(5));
  EXPECT_EQ(r.journal.count("sent ActiveAppChanged"), announced);  // the same application
  r.push(protocol::KeyEvent{0, 2, 1});
  r.push(pencil(0));
  r.sync();
  // Nothing in front stands for the desktop.
  r.windows.set(std::nullopt);
  // The release happens on the watcher's next look and is waited for. On failure the whole journal
  // is printed, as the order of its lines tells most about the cause.
  ASSERT_TRUE(r.journal.wait_line("pen destroy")) << fmt::format("{}", fmt::join(r.journal.lines(), "\n"));
  EXPECT_LT(r.journal.index("key up 0x10"), r.journal.index("pen Up"));
  // Drawing and holding a key on the desktop: later looks leave them alone.
  r.push(protocol::KeyEvent{0, 2, 1});
  r.push(pencil(0));
  r.push(pencil(1, 0.6f, 0.6f));
  r.sync();
  ASSERT_TRUE(r.wait_polls(5));
  // Still one: the release belongs to the change to the desktop and not to each look that finds
  // it.
  EXPECT_EQ(r.journal.count("key up 0x10"), 1u);
  EXPECT_EQ(r.journal.count("pen Up"), 1u);
  EXPECT_EQ(r.journal.count("pen destroy"), 1u);
  // An application in front again, which is what makes the next change to the desktop count as a
  // new one.
  r.windows.set("C:\\Apps\\Blender\\blender.exe", 99);
  ASSERT_TRUE(r.wait_event<session_event::ForegroundApp>(2));
  EXPECT_EQ(r.events_of<session_event::ForegroundApp>().back().id, "org.blenderfoundation.blender");
  // Back to the desktop: released again.
  r.windows.set(std::nullopt);
  EXPECT_TRUE(r.journal.wait_for([](const auto& l) { return std::count(l.begin(), l.end(), "pen destroy") == 2; }));
  // No wait is needed: keys are released before the pen, and the second "pen destroy" has been
  // seen.
  EXPECT_EQ(r.journal.count("key up 0x10"), 2u);
}

TEST(SessionReconfigure, AMissingDriverFallsBackToMirror) {
  Rig r;
  auto settings = default_settings();
  r.start_extend(settings);
  ASSERT_TRUE(r.wait_builds(1));
  {
    // The session is running and may look at the displays at this moment, so the field changes
    // under the lock.
    std::lock_guard lock(r.displays.m_);
    r.displays.driver_installed = false;
  }
  // Turning the monitor asks for a size that the existing one does not have, and that is what
  // brings in the driver.
  settings.extend_orientation = ExtendOrientation::Portrait;
  r.session.apply_settings_update(settings);
  ASSERT_TRUE(r.wait_event<session_event::MirrorFallback>());
  // The window and the log get the same text, so one string serves both checks.
  const auto text = r.events_of<session_event::MirrorFallback>()[0].message;
  EXPECT_EQ(text,
            "Extend Virtual Display driver is not installed or not running — reinstall Slatewing Orlen with the "
            "Virtual Display driver, or switch to Mirror mode");
  EXPECT_TRUE(r.has_log(log::Level::warn, "[session] Extend reconfigure failed (" + text + "); falling back to Mirror"));
  ASSERT_TRUE(r.wait_report<session_report::SettingsChanged>());
  // The change of mode is reported as a settings change, so that the host's settings agree with
  // what the session now does.
  EXPECT_EQ(r.reports_of<session_report::SettingsChanged>()[0].settings.display_mode, DisplayMode::Mirror);
  ASSERT_TRUE(r.wait_builds(2));
  EXPECT_EQ(r.capture.built().back().display_id, "mon-a");
  // The fallback takes the place of the usual event for a finished switch.
  EXPECT_TRUE(r.events_of<session_event::ModeSwitched>().empty());
  // The session gives up the virtual monitor when it leaves Extend.
  EXPECT_GE(r.journal.index("vd release"), 0);
}

TEST(SessionWorkspace, SendsAreSerialisedPerSession) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
  // Each send takes a while before it is stored: unserialised, all three
  // would find the old workspace in the cache and send.
  r.link->set_send_delay(20ms);
  auto settings = Rig::mirror_settings();
  // The one difference from the workspace that the announcement sent.
  settings.workspace_config.sidebar_dock_side = protocol::SidebarDockSide::Right;
  const auto app = general_app();
  auto s = r.shared();
  std::vector<async::TaskHandle<bool>> calls;
  // Started together on a runtime with two threads, so the calls can overlap.
  for (int i = 0; i < 3; ++i) calls.push_back(async::spawn(r.rt.executor(), send_workspace_if_changed(s, settings, app)));
  int sent = 0;
  for (auto& c : calls) {
    // The result is true for the call that sent the message and false for those that found the
    // cache up to date.
    const auto r = c.wait_for(kWait);
    ASSERT_TRUE(r.has_value());
    sent += *r ? 1 : 0;
  }
  EXPECT_EQ(sent, 1);
  const auto messages = r.link->sent_of<protocol::WorkspaceConfigMessage>();
  ASSERT_EQ(messages.size(), 2u);  // the announcement's and the new one
  const auto cached = s->workspace_cache.copy();
  // The cache holds what the tablet was last told, and the next call compares against it.
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->sidebar_dock_side, protocol::SidebarDockSide::Right);
  const std::string last(messages.back().json.begin(), messages.back().json.end());
  EXPECT_NE(last.find("\"sidebarDockSide\":\"right\""), std::string::npos);
}

TEST(SessionReconfigure, TeardownCancelsABlockingActivation) {
  Rig r;
  auto settings = default_settings();
  r.start_extend(settings);
  ASSERT_TRUE(r.wait_builds(1));
  // The new monitor never shows: the activation polls until its deadline,
  // each look at the displays taking real time.
  {
    std::lock_guard lock(r.displays.m_);
    // The activation waits on a virtual clock, so without this its polling could reach the
    // deadline before the teardown begins. The hook sleeps with the displays' lock held.
    r.displays.on_find = [](int) { std::this_thread::sleep_for(5ms); };
  }
  settings.extend_orientation = ExtendOrientation::Portrait;
  r.session.apply_settings_update(settings);
  // The connect shows that the activation has begun. Portrait turned 2388x1668 into 1668x2388; the
  // 120 comes from the model.
  ASSERT_TRUE(r.journal.wait_line("vd connect 1668x2388@120"));
  auto shared = r.shared();
  r.teardown(false);
  // The activation saw the session's cancel flag, disconnected its monitor
  // and let the mode switch finish by itself, well before its deadline.
  EXPECT_TRUE(r.journal.wait_line("vd disconnect"));
  const auto finished = shared->mode_switch_task.wait_for(kWait);
  // Finished by itself and was not aborted, which is how the monitor came to be disconnected in an
  // orderly way.
  EXPECT_TRUE(finished.has_value());
  EXPECT_FALSE(r.has_log(log::Level::warn,
                         "[extend] timed out waiting for Slatewing Orlen Virtual Display to match 1668x2388 "
                         "(last_seen=None); disconnecting"));
  EXPECT_EQ(r.capture.built().size(), 1u);  // no capture thread after the session ended
  EXPECT_TRUE(r.events_of<session_event::MirrorFallback>().empty());
}

TEST(SessionReconfigure, AnExtendMonitorIsSwitchedInPlace) {
  Rig r;
  auto settings = default_settings();
  r.start_extend(settings);
  ASSERT_TRUE(r.wait_builds(1));
  {
    std::lock_guard lock(r.displays.m_);
    // The monitor is found at its old size first, so the session can switch it and need not
    // connect a new one.
    r.displays.script = {display("vm", 2560, 2388, 1668, false, true)};
    // Called with the displays' lock held, so it changes the script without locking. From then on
    // the monitor is listed at the size that was set, which is what the session waits to see.
    r.displays.on_mode = [&](std::uint32_t w, std::uint32_t h) {
      r.displays.script = {display("vm", 2560, w, h, false, true)};
    };
  }
  settings.extend_orientation = ExtendOrientation::Portrait;
  r.session.apply_settings_update(settings);
  ASSERT_TRUE(r.wait_builds(2));
  EXPECT_EQ(r.capture.built().back().target_width, 1668u);
  EXPECT_EQ(r.capture.built().back().target_height, 2388u);
  // A new monitor would have left a "vd connect" line.
  EXPECT_EQ(r.journal.index_prefix("vd connect"), -1);  // the monitor was kept
  ASSERT_TRUE(r.wait_event<session_event::ModeSwitched>());
  EXPECT_EQ(r.events_of<session_event::ModeSwitched>()[0].mode, DisplayMode::Extend);
  // No ViewportCommand in Extend.
  EXPECT_EQ(r.link->sent_of<protocol::ViewportCommand>().size(), 0u);
}

TEST(SessionDispatch, APencilActionWithNoApplicationResolvesAgainstGeneral) {
  Rig r;
  r.start();
  // Krita was in front at the start and has no binding of its own here, so the general one has to
  // answer.
  r.windows.set(std::nullopt);
  auto settings = Rig::mirror_settings();
  protocol::PencilChord undo{6, 1};  // Command+Z
  settings.pencil_shortcuts.double_tap = protocol::PencilBinding{protocol::PencilBindingType::key, std::nullopt,
                                                                  std::vector<protocol::PencilChord>{undo}};
  r.session.apply_settings_update(settings);
  // The answer shows that the new settings, with their binding, are in force before the pencil
  // acts.
  ASSERT_TRUE(r.wait_sent("DisplaySettings", 2));
  r.push(protocol::PencilAction{protocol::PencilActionKind::DoubleTap, protocol::ActionPhase{2}, 0});
  EXPECT_TRUE(r.journal.wait_line("key down 0x5a"));
  // Command is pressed as Ctrl on Windows. Its release is the end of the chord, after Z.
  EXPECT_TRUE(r.journal.wait_line("key up 0x11"));
}

// The application in front when the pencil acts picks its own binding; when
// none is found the last one seen still counts.
TEST(SessionDispatch, APencilActionUsesTheBindingOfTheApplicationInFront) {
  Rig r;
  r.start();  // Krita in front
  auto settings = Rig::mirror_settings();
  const auto key = [](std::uint16_t code) {
    return protocol::PencilBinding{protocol::PencilBindingType::key, std::nullopt,
                                   std::vector<protocol::PencilChord>{{code, 0}}};
  };
  settings.pencil_shortcuts.double_tap = key(6);  // Z everywhere else
  protocol::PencilScenario krita;
  krita.id = "krita";
  krita.name = "Krita";
  // Matched against the file name at the end of the path that the rig set, C:\Program
  // Files\Krita\bin\krita.exe.
  krita.win_exe = std::vector<std::string>{"krita.exe"};
  krita.double_tap = key(11);  // B in Krita
  // Put before the scenarios that the defaults bring along.
  settings.pencil_shortcuts.scenarios.insert(settings.pencil_shortcuts.scenarios.begin(), krita);
  r.session.apply_settings_update(settings);
  ASSERT_TRUE(r.wait_sent("DisplaySettings", 2));
  const protocol::PencilAction double_tap{protocol::PencilActionKind::DoubleTap, protocol::ActionPhase{2}, 0};
  r.push(double_tap);
  // Waits for the release, so the first action is complete before the application in front goes
  // away.
  ASSERT_TRUE(r.journal.wait_line("key up 0x42"));
  r.windows.set(std::nullopt);  // the lookup finds nothing now
  r.push(double_tap);
  r.sync();
  // One B from each action: the second, with nothing in front, still used the binding for Krita.
  EXPECT_EQ(r.journal.count("key down 0x42"), 2u);
  EXPECT_EQ(r.journal.index("key down 0x5a"), -1);
}

// ---- the watchdog, on the runtime's virtual time at its real period

TEST(SessionWatchdog, RunsOnlyOnceTheTabletShowedItIsAlive) {
  struct Case {
    const char* name;
    std::optional<protocol::ControlMessage> first;
    bool armed;
  };
  // A tablet arms the watchdog by a Ping or by an identity that has a name and no size. The others
  // may stay silent for as long as they like.
  const Case cases[] = {
      {"silent tablet", std::nullopt, false},
      {"identity with a size", protocol::Identity{"iPad16,3", protocol::IdentitySize{2420, 1668}}, false},
      {"ping", protocol::Ping{1, 2}, true},
      {"identity without a size", protocol::Identity{"iPad16,3", std::nullopt}, true},
      {"identity with a blank name", protocol::Identity{" \t", std::nullopt}, false},
  };
  for (const auto& c : cases) {
    slatewing::testing::VirtualClock clock;
    Rig r(&clock);
    // Set before start(), which copies the periods into the platform.
    r.watchdog = 15s;
    r.start();
    ASSERT_TRUE(r.wait_builds(1));
    if (c.first) r.push(*c.first);
    // The scroll is a message too, so the unarmed cases also show that ordinary input does not
    // start the watchdog.
    r.sync();
    // Four periods of 15 s, passed at once on the runtime's clock.
    clock.advance(60s);
    if (c.armed) {
      ASSERT_TRUE(r.wait_report<session_report::Ended>()) << c.name;
      EXPECT_TRUE(std::holds_alternative<end_reason::Disconnected>(r.reports_of<session_report::Ended>()[0].reason));
      EXPECT_TRUE(r.has_log(log::Level::warn,
                            "[session] peer Ping/liveness watchdog expired after 15s; closing half-open USB session"));
    } else {
      // A wheel line after the minute shows that the dispatch still reads its queue.
      EXPECT_TRUE(r.try_sync()) << c.name << ": the dispatch ended";
      EXPECT_TRUE(r.reports_of<session_report::Ended>().empty()) << c.name;
    }
  }
}

TEST(SessionWatchdog, EveryMessageStartsItsPeriodAgain) {
  slatewing::testing::VirtualClock clock;
  Rig r(&clock);
  r.watchdog = 15s;
  r.start();
  r.push(protocol::Ping{1, 2});
  r.sync();
  // Each step stays within one period of the last message, not of the Ping.
  for (int i = 0; i < 3; ++i) {
    // Three steps of 14.9 s make 44.7 s since the Ping, nearly three periods. Each sync brings a
    // message in time, which starts the period again.
    clock.advance(14900ms);
    ASSERT_TRUE(r.try_sync(2s)) << "ended " << i + 1 << " steps after the Ping";
  }
  EXPECT_TRUE(r.reports_of<session_report::Ended>().empty());
  // A whole period with no message.
  clock.advance(15s);
  ASSERT_TRUE(r.wait_report<session_report::Ended>());
}

// ---- teardown's waits

TEST(SessionTeardown, AbortingTheDispatchIsNoWatchdogExpiry) {
  slatewing::testing::VirtualClock clock;
  Rig r(&clock);
  r.watchdog = 15s;
  r.start();
  r.push(protocol::Ping{1, 2});  // the watchdog runs
  r.sync();
  auto shared = r.shared();
  r.teardown(false);
  const auto joined = shared->dispatch_task.wait_for(kWait);
  // Has an error and no value: the teardown aborted the task. The abort also cancels the
  // watchdog's timer, which must not be taken for its expiry.
  ASSERT_FALSE(joined.has_value());  // it did not end by itself
  EXPECT_EQ(joined.error(), async::JoinError::Cancelled);
  EXPECT_FALSE(r.has_log(log::Level::warn,
                         "[session] peer Ping/liveness watchdog expired after 15s; closing half-open USB session"));
}

TEST(SessionTeardown, DoesNotWaitForTheTasksItAborts) {
  Rig r;
  // Longer than the 1000 ms reply below, so a teardown that waited for the dispatch would release
  // the keys after "deaf send done" and fail the comparison.
  r.task_join = 2000ms;
  r.start();
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
  r.push(protocol::KeyEvent{0, 2, 1});
  r.push(pencil(0));
  r.sync();
  // The dispatch is inside a reply that an abort cannot cut short.
  r.link->set_deaf_delay(1000ms);
  r.push(protocol::ViewportCommand{protocol::ViewportCommandKind::Reset, "", {}});
  // From here on the reply is on the blocking pool, out of reach of an abort.
  ASSERT_TRUE(r.journal.wait_line("deaf send ViewportCommand"));
  r.teardown(false);
  // Is -1 when the teardown was over before the reply ended, in which case the order holds without
  // a comparison.
  const long done = r.journal.index("deaf send done");
  const long key_up = r.journal.index("key up 0x10");
  const long destroy = r.journal.index("pen destroy");
  ASSERT_GE(key_up, 0);
  ASSERT_GE(destroy, 0);
  // Keys and pen were released while the reply was still stuck.
  if (done >= 0) {
    EXPECT_LT(key_up, done);
    EXPECT_LT(destroy, done);
  }
}

TEST(SessionTeardown, AbortsAStuckModeSwitchAndGoesOn) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
  ASSERT_TRUE(r.wait_builds(1));
  // The pass after a display change sticks in its ViewportCommand to the
  // tablet while it holds the capture state.
  r.link->set_stall(true);
  {
    std::lock_guard lock(r.displays.m_);
    // Same id and place but 3840x2160, so the session has to rebuild for it.
    r.displays.monitors[0] = display("mon-a", 0, 3840, 2160, true);
  }
  r.session.displays_changed();
  // The event comes out ahead of the stuck message, so by now the pass has got far enough to be
  // holding the capture state.
  ASSERT_TRUE(r.wait_event<session_event::ModeSwitched>());
  // The task has to be watched after the handle has been moved into the teardown.
  auto shared = r.shared();
  r.teardown(false);
  EXPECT_GE(r.journal.index("link shutdown"), 0);
  // Teardown does not wait for the task it aborts: the abort lands on the
  // task's own thread a moment later, not an hour later.
  const auto limit = std::chrono::steady_clock::now() + kWait;
  while (!shared->mode_switch_task.is_finished() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(shared->mode_switch_task.is_finished());
}

// ---- move and zoom belong to Mirror

TEST(SessionDispatch, MirrorOnlyRequestsInExtendChangeNothing) {
  Rig r;
  r.start_extend(default_settings());
  ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
  ASSERT_TRUE(r.wait_builds(1));
  r.push(protocol::ViewportCommand{protocol::ViewportCommandKind::Set, "", {0.25f, 0.25f, 0.5f, 0.5f}});
  // Names the display in use, so it is the mode and not a wrong id that makes the session ignore
  // it.
  r.push(protocol::ViewportCommand{protocol::ViewportCommandKind::Reset, "vm", {}});
  protocol::DisplaySettings fill;
  fill.mirror_fill = true;
  r.push(fill);
  r.sync();
  EXPECT_TRUE(r.reports_of<session_report::SettingsChanged>().empty());
  EXPECT_EQ(r.shared()->settings.copy().mirror_fit_mode, MirrorFitMode::Fit);
  EXPECT_TRUE(r.events_of<session_event::MirrorZoom>().empty());
  EXPECT_TRUE(r.link->sent_of<protocol::ViewportCommand>().empty());
  // The capture pipeline was not told of a new part of the display either.
  EXPECT_EQ(r.journal.index_prefix("capture viewport"), -1);
  const auto view = r.shared()->view.copy();
  EXPECT_EQ(view.current_viewport, protocol::kFullViewport);
}

TEST(SessionReconfigure, AMirrorRebuildKeepsTheZoomOnlyWhileTheDisplayAndBaseStay) {
  struct Case {
    const char* name;
    std::function<void(HostSettings&)> change;
    bool keeps_zoom;
  };
  // A change of quality needs a new pipeline but leaves display and base view as they were. On
  // another display the old part would show something unrelated.
  const Case cases[] = {
      {"quality changed", [](HostSettings& s) { s.quality_mode = QualityMode::HighDetail; }, true},
      {"other display", [](HostSettings& s) { s.selected_display_uuid = "mon-b"; }, false},
  };
  for (const auto& c : cases) {
    Rig r;
    r.start();
    ASSERT_TRUE(r.wait_sent("ActiveAppChanged"));
    ASSERT_TRUE(r.wait_builds(1));
    r.push(protocol::ViewportCommand{protocol::ViewportCommandKind::Set, "", {0.25f, 0.25f, 0.5f, 0.5f}});
    ASSERT_TRUE(r.wait_event<session_event::MirrorZoom>());
    // Read before the update, to compare with what the rebuild uses.
    const protocol::Viewport zoomed = r.shared()->view.copy().current_viewport;
    auto s = Rig::mirror_settings();
    c.change(s);
    r.session.apply_settings_update(s);
    ASSERT_TRUE(r.wait_event<session_event::Reconfiguring>(2)) << c.name;  // the pass is over
    ASSERT_TRUE(r.wait_builds(2)) << c.name;
    const auto built = r.capture.built().back().viewport;
    const auto view = r.shared()->view.copy();
    // The latest view the tablet was told, which has to agree with the one being streamed.
    const auto told = r.link->sent_of<protocol::ViewportCommand>().back();
    if (c.keeps_zoom) {
      EXPECT_EQ(built, zoomed) << c.name;
      EXPECT_EQ(view.current_viewport, zoomed) << c.name;
      EXPECT_DOUBLE_EQ(view.zoom, 2.0) << c.name;
      // Still the one from zooming in: a kept zoom is not announced again.
      EXPECT_EQ(r.events_of<session_event::MirrorZoom>().size(), 1u) << c.name;
      // Passed through the session's own reply function, so both sides went through the same
      // conversion to the wire's numbers.
      EXPECT_EQ(told.viewport, viewport_reply("", zoomed).viewport) << c.name;
    } else {
      EXPECT_EQ(built, view.base_viewport) << c.name;
      EXPECT_EQ(view.current_viewport, view.base_viewport) << c.name;
      // The window has to hear that the zoom is back at 1.
      EXPECT_DOUBLE_EQ(r.events_of<session_event::MirrorZoom>().back().factor, 1.0) << c.name;
    }
  }
}

// ---- displays changed

TEST(SessionCommands, DisplaysChangedInMirrorReleasesInputsAndRetargets) {
  Rig r;
  r.start();
  ASSERT_TRUE(r.wait_builds(1));
  r.push(protocol::KeyEvent{0, 2, 1});
  r.push(pencil(0));
  r.sync();
  // The selected display grew.
  {
    std::lock_guard lock(r.displays.m_);
    r.displays.monitors[0] = display("mon-a", 0, 3840, 2160, true);
  }
  // Releases keys and pen before it returns, so the checks below do not wait. The rebuild follows
  // later.
  r.session.displays_changed();
  EXPECT_FALSE(r.shared()->pencil_active.load());
  EXPECT_GE(r.journal.index("key up 0x10"), 0);
  EXPECT_GE(r.journal.index("pen Up"), 0);
  EXPECT_GE(r.journal.index("pen destroy"), 0);
  EXPECT_TRUE(r.journal.wait_line("capture keyframe"));
  ASSERT_TRUE(r.wait_builds(2));
  EXPECT_EQ(r.shared()->view.copy().display.width, 3840u);
  EXPECT_EQ(r.capture.built().back().display_id, "mon-a");
  // The pen maps onto the new size at once.
  r.push(pencil(0, 0.5f, 0.5f));
  r.sync();
  std::lock_guard lock(r.pen.m_);
  ASSERT_FALSE(r.pen.frames.empty());
  // The middle of a display 3840 wide: 0.5 * 3840 = 1920. The old width of 2560 would have given
  // 1280.
  EXPECT_NEAR(r.pen.frames.back().position.x, 1920, 2);
}

TEST(SessionCommands, DisplaysChangedInExtendRebuildsOnlyWhenTheMonitorChanged) {
  struct Case {
    const char* name;
    std::int32_t x;  // where Windows now lists the virtual monitor
    bool rebuilds;
  };
  // The monitor started at x 2560, so the first case moves it and the second lists it as it was.
  for (const auto& c : {Case{"moved", 0, true}, Case{"unchanged", 2560, false}}) {
    Rig r;
    r.start_extend(default_settings());
    ASSERT_TRUE(r.wait_builds(1));
    r.push(pencil(0));
    r.sync();
    {
      std::lock_guard lock(r.displays.m_);
      r.displays.script = {display("vm", c.x, 2388, 1668, false, true)};
    }
    r.session.displays_changed();
    // The pen is released in both cases, before it is known whether anything has to be rebuilt.
    EXPECT_GE(r.journal.index("pen destroy"), 0) << c.name;
    // The view takes the new place over at once, so the pen does not have to wait for the rebuild
    // to map correctly.
    EXPECT_EQ(r.shared()->view.copy().display.x, c.x) << c.name;
    if (c.rebuilds) {
      ASSERT_TRUE(r.wait_builds(2)) << c.name;
      ASSERT_TRUE(r.wait_event<session_event::ModeSwitched>()) << c.name;
      EXPECT_EQ(r.journal.index_prefix("vd connect"), -1) << c.name;  // the same monitor
    } else {
      EXPECT_TRUE(r.journal.wait_line("capture keyframe")) << c.name;
      std::this_thread::sleep_for(300ms);  // several reconfigure delays
      EXPECT_EQ(r.capture.built().size(), 1u) << c.name;
    }
  }
}

// ---- the session's own periods, on the runtime's virtual time

// Waits (in real time) until the runtime clock's earliest timer is `at`.
bool next_timer_at(slatewing::testing::VirtualClock& clock, slatewing::Clock::Instant at) {
  // At most 2000 times 5 ms, about ten seconds. A timer is set on one of the runtime's threads a
  // moment after its cause, so the test must not advance the clock before it is there.
  for (int i = 0; i < 2000; ++i) {
    // Looks at the earliest timer alone. Periods that would fall due sooner have to be made long,
    // as the tests here do with the foreground poll.
    if (clock.next_deadline() == at) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(SessionTimers, ARebuildWaitsTheReconfigureDelay) {
  slatewing::testing::VirtualClock clock;
  Rig r(&clock);
  r.reconfigure_delay = 275ms;
  r.foreground_poll = 1h;  // out of the way
  r.start();
  ASSERT_TRUE(r.wait_builds(1));
  const auto t0 = clock.now();
  r.push(protocol::Identity{"iPad14,5", protocol::IdentitySize{2732, 2048}});
  ASSERT_TRUE(next_timer_at(clock, t0 + 275ms));
  // One millisecond short of the delay.
  clock.advance(274ms);
  r.sync();
  EXPECT_EQ(clock.next_deadline(), t0 + 275ms);  // still waiting
  EXPECT_TRUE(r.events_of<session_event::Reconfiguring>().empty());
  clock.advance(1ms);
  ASSERT_TRUE(r.wait_builds(2));
  EXPECT_EQ(r.capture.built().back().target_width, 2732u);
  // More changes within the delay: one rebuild, at the last size.
  const auto t1 = clock.now();
  // Both sizes arrive without the clock moving, so they share one delay that ends at t1 + 275 ms.
  r.push(protocol::Identity{"iPad14,5", protocol::IdentitySize{2388, 1668}});
  r.push(protocol::Identity{"iPad14,5", protocol::IdentitySize{2752, 2064}});
  r.sync();
  ASSERT_TRUE(next_timer_at(clock, t1 + 275ms));
  clock.advance(275ms);
  ASSERT_TRUE(r.wait_builds(3));
  // Two passes with two events each.
  ASSERT_TRUE(r.wait_event<session_event::Reconfiguring>(4));  // the pass is over
  // Time enough for several more delays: a rebuild left over from the first of the two sizes would
  // show up now.
  clock.advance(1s);
  r.sync();
  EXPECT_EQ(r.capture.built().size(), 3u);
  EXPECT_EQ(r.capture.built().back().target_width, 2752u);
}

TEST(SessionTimers, TheForegroundIsLookedAtEveryPeriodAndMissedLooksAreSkipped) {
  slatewing::testing::VirtualClock clock;
  Rig r(&clock);
  r.foreground_poll = 250ms;
  r.start();
  const auto t0 = clock.now();
  ASSERT_TRUE(next_timer_at(clock, t0 + 250ms));
  // The start may have looked at the foreground already, so later counts are relative to this one.
  const int before = r.windows.polls.load();
  clock.advance(249ms);
  r.sync();
  EXPECT_EQ(r.windows.polls.load(), before);
  clock.advance(1ms);
  ASSERT_TRUE(r.wait_event<session_event::ForegroundApp>());  // the first look
  // The next look is set from the schedule, one period after the first.
  ASSERT_TRUE(next_timer_at(clock, t0 + 500ms));
  // A look that takes a second (the machine was busy): the four looks due
  // meanwhile come as one, at once, and the period starts again from it.
  r.windows.on_poll = [&] {
    r.windows.on_poll = nullptr;
    clock.advance(1000ms);
  };
  // Reaches t0 + 500 ms, where the look begins; the hook then moves the clock on to t0 + 1500. The
  // looks due at 750, 1000, 1250 and 1500 become one at 1500, and the next is due at 1750.
  clock.advance(250ms);
  ASSERT_TRUE(next_timer_at(clock, t0 + 1750ms));
  // The looks at 250 and 500 and the one that stands for the missed four.
  EXPECT_EQ(r.windows.polls.load(), before + 3);
}

// ---- what is still queued when the link closes

TEST(SessionDispatch, WhatIsQueuedAtTheCloseOnlyTellsWhetherTheTabletSaidGoodbye) {
  struct Case {
    const char* name;
    std::vector<protocol::ControlMessage> queued;
    bool stopped;
  };
  const Case cases[] = {
      {"goodbye behind a key", {protocol::KeyEvent{0, 0, 1}, protocol::Goodbye{}}, true},
      {"goodbye first", {protocol::Goodbye{}, protocol::TextInput{"x"}}, true},
      {"no goodbye", {protocol::KeyEvent{0, 0, 1}, protocol::TextInput{"x"}}, false},
  };
  for (const auto& c : cases) {
    Rig r;
    r.start();
    ASSERT_TRUE(r.wait_builds(1));
    // The close wins the race against the tablet's last messages.
    for (const auto& m : c.queued) r.link->queue_behind_close(m);
    // The dispatch wakes for the close with an empty queue and finds these messages when it drains
    // the link.
    r.link->close();
    ASSERT_TRUE(r.wait_report<session_report::Ended>()) << c.name;
    const auto ended = r.reports_of<session_report::Ended>();
    ASSERT_EQ(ended.size(), 1u) << c.name;
    // The place of the Goodbye in the queue makes no difference.
    EXPECT_EQ(std::holds_alternative<end_reason::Stopped>(ended[0].reason), c.stopped) << c.name;
    // Dropped without other action.
    EXPECT_EQ(r.journal.index("key down 0x41"), -1) << c.name;
    EXPECT_EQ(r.journal.index_prefix("unicode down"), -1) << c.name;
  }
}

// ---- input that arrives once the session has ended

// The teardown waits on its Goodbye to the tablet while the dispatch still
// runs: what the tablet sends meanwhile presses nothing, for the release
// of keys and pen has begun.
TEST(SessionTeardown, InputArrivingOnceTheSessionEndedPressesNothing) {
  slatewing::testing::VirtualClock clock;
  Rig r(&clock);
  // Runs on the virtual clock, so the teardown stays in its Goodbye until the test moves the time
  // on.
  r.goodbye_limit = 300ms;
  r.foreground_poll = 1h;
  r.start();
  ASSERT_TRUE(r.wait_builds(1));
  r.sync();
  r.link->set_stall(true);  // the Goodbye waits out its limit
  auto shared = r.shared();
  auto done = async::spawn(r.rt.executor(), teardown_session(std::move(r.session), true));
  // The flag is set on a runtime thread, so it is polled for up to about two seconds. Input pushed
  // before it is set could still be pressed.
  for (int i = 0; i < 2000 && !shared->session_ended.load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(shared->session_ended.load());
  r.push(protocol::KeyEvent{0, 2, 1});  // Shift+A
  r.push(protocol::TextInput{"x"});
  protocol::Gesture scroll;
  scroll.phase = 1;
  // Would be journalled as "wheel v 40", which cannot be confused with the "wheel v 1" of the sync
  // above.
  scroll.dy = 40;
  r.push(scroll);
  r.push(pencil(0));
  // Handled in order: once the model is known, the rest has been seen.
  r.push(protocol::Identity{"iPad16,3", protocol::IdentitySize{2420, 1668}});
  // Waits for an event because sync() would not work here: its scroll is input too and no longer
  // gives a wheel line. The identity carries a size, so it does not arm the watchdog.
  ASSERT_TRUE(r.wait_event<session_event::DeviceModel>());
  // The clock has not moved since the Goodbye began, so its limit is still a full 300 ms away.
  ASSERT_TRUE(next_timer_at(clock, clock.now() + 300ms));  // the Goodbye's limit
  clock.advance(300ms);
  ASSERT_TRUE(done.wait_for(kWait).has_value());
  EXPECT_EQ(r.journal.index_prefix("key down"), -1);
  EXPECT_EQ(r.journal.index_prefix("unicode down"), -1);
  EXPECT_EQ(r.journal.index("wheel v 40"), -1);
  EXPECT_EQ(r.journal.index("pen Down"), -1);
  // Pen packets that arrive after the end are not counted either.
  EXPECT_EQ(r.telemetry->pen_packet_count.load(), 0u);
}

}  // namespace
}  // namespace slatewing::host
