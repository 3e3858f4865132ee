// Extend activation and the in-place mode switch against scripted displays
// and driver on virtual time.

#include "host/session/extend_activation.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "host/session/tests/session_stand_ins.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using capture::DisplayInfo;
using Kind = capture::VirtualDisplayError::Kind;
using testing::display;

// Checks how the extended display is brought up and switched, with scripted displays instead of
// Windows. The displays answer lookups from a list of monitors, write connects, mode changes and
// disconnects to a journal, and can be told to fail or to run a hook on each lookup. A rig ties
// them to a virtual clock, a cancel flag and the captured log, so a test can compare exact waits.
// Monitors come from one helper, whose flag chooses between a lasting device path and a
// provisional id that is just the GDI name, which activation gives extra time to settle.
DisplayInfo virtual_monitor(std::uint32_t w, std::uint32_t h, bool real_id = true) {
  auto d = display(real_id ? "\\\\?\\DISPLAY#SLT0001#uuid" : "\\\\.\\DISPLAY9", 1920, w, h, false, true);
  d.name = "Slatewing Orlen Virtual Display";
  return d;
}

// journal comes before displays, which is built from it, and records before the capture that fills
// it.
struct Rig {
  testing::Journal journal;
  testing::ScriptedDisplays displays{journal};
  slatewing::testing::VirtualClock clock;
  std::atomic<bool> cancel{false};
  std::vector<log::Record> records;
  log::Capture capture{[this](const log::Record& r) { records.push_back(r); }};
  Clock::Instant start = clock.now();

  auto activate(MonitorMode mode = {2388, 1668, 120}) { return activate_extend(displays, clock, mode, cancel); }
  std::vector<std::string> logged(log::Level level) const {
    std::vector<std::string> out;
    for (auto& r : records)
      if (r.level == level) out.push_back(r.message);
    return out;
  }
  Clock::Duration elapsed() const { return clock.now() - start; }
};

// Each side is held within 640 to 7680 and an odd one drops to the even number below, so 2389x1667
// becomes 2388x1666. Rates here come out as 30, 60 or 120: 20 gives 30, 61 gives 60 and 144 gives
// 120.
TEST(ExtendModes, TargetModeAndMatching) {
  struct Case {
    MonitorMode wanted, target;
  };
  for (const auto& c : {Case{{2732, 2048, 120}, {2732, 2048, 120}}, Case{{2048, 2732, 61}, {2048, 2732, 60}},
                        Case{{600, 500, 60}, {640, 640, 60}}, Case{{9000, 7700, 20}, {7680, 7680, 30}},
                        Case{{2389, 1667, 144}, {2388, 1666, 120}}}) {
    EXPECT_EQ(target_mode(c.wanted), c.target) << c.wanted.width << "x" << c.wanted.height;
  }
  // A portrait mode clamped to a square size still matches a square monitor.
  const MonitorMode portrait{500, 600, 60};
  EXPECT_TRUE(display_matches_mode(virtual_monitor(640, 640), portrait, target_mode(portrait)));
  const MonitorMode wanted{1668, 2388, 60};
  EXPECT_TRUE(display_matches_mode(virtual_monitor(1668, 2388), wanted, target_mode(wanted)));
  // The same two numbers swapped don't match, so a monitor still in landscape isn't taken for the
  // portrait one asked for.
  EXPECT_FALSE(display_matches_mode(virtual_monitor(2388, 1668), wanted, target_mode(wanted)));
}

TEST(ActivateExtend, AMonitorListedRightAwayIsAccepted) {
  Rig r;
  r.displays.script = {std::nullopt, virtual_monitor(2388, 1668)};  // no prior monitor, then the new one
  auto a = r.activate();
  ASSERT_TRUE(a) << a.error().debug_string();
  EXPECT_EQ(a->display.width, 2388u);
  EXPECT_EQ(r.journal.count("topology"), 0u);
  // The size already fits, so neither a topology change nor a mode switch is made; the connect is
  // the one journal line.
  EXPECT_EQ(r.journal.index_prefix("mode "), -1);
  EXPECT_EQ(r.journal.lines(), std::vector<std::string>{"vd connect 2388x1668@120"});
  EXPECT_EQ(r.logged(log::Level::info).back(),
            "[extend] Windows surfaced 'Slatewing Orlen Virtual Display' (2388x1668 at 1920,0, gdi=\\\\.\\DISPLAY9, "
            "uuid=\\\\?\\DISPLAY#SLT0001#uuid)");
  // The activation holds the connection through client, and letting go of it is what writes the
  // release.
  a->client.reset();
  EXPECT_EQ(r.journal.count("vd release"), 1u);
}

TEST(ActivateExtend, AWrongSizeIsSwitchedOnceAndRetriedAfterAFailure) {
  for (int failures : {0, 1}) {
    Rig r;
    r.displays.mode_fails = failures;
    // Windows keeps showing the old size for three polls after a switch.
    r.displays.script = {std::nullopt,
                         virtual_monitor(1920, 1080),
                         virtual_monitor(1920, 1080),
                         virtual_monitor(1920, 1080),
                         virtual_monitor(1920, 1080),
                         virtual_monitor(1920, 1080),
                         virtual_monitor(2388, 1668)};
    auto a = r.activate();
    ASSERT_TRUE(a);
    // Several polls still see 1920x1080 after the switch that worked, yet no other follows; a
    // switch per poll would give a higher count. A failed switch is tried once more, making 2.
    EXPECT_EQ(r.journal.count("mode \\\\.\\DISPLAY9 2388x1668@120"), std::size_t(1 + failures));
    if (failures) {
      EXPECT_EQ(r.logged(log::Level::warn).front(),
                "[extend] apply_virtual_display_mode('\\\\.\\DISPLAY9', 2388x1668@120Hz) failed: virtual display "
                "control failed: ChangeDisplaySettingsExW failed");
    }
  }
}

TEST(ActivateExtend, AProvisionalIdentifierSettlesAfterTwoAndAHalfSeconds) {
  Rig r;
  // The size fits at once, so the whole 2.5 s is spent waiting for a lasting id in place of the
  // GDI name. After that the provisional one is accepted with a warning, not an error.
  r.displays.script = {std::nullopt, virtual_monitor(2388, 1668, false)};
  auto a = r.activate();
  ASSERT_TRUE(a);
  EXPECT_EQ(r.elapsed(), 2500ms);
  EXPECT_EQ(r.logged(log::Level::warn),
            std::vector<std::string>{"[extend] virtual display 'Slatewing Orlen Virtual Display' (\\\\.\\DISPLAY9) "
                                     "still reported GDI fallback UUID after settle wait; proceeding"});
}

TEST(ActivateExtend, NothingListedTimesOutAfterFiveSeconds) {
  Rig r;
  auto a = r.activate();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, Kind::MonitorArrivalTimeout);
  EXPECT_EQ(r.elapsed(), 5s);
  EXPECT_EQ(r.journal.count("topology"), 1u);
  EXPECT_EQ(r.journal.count("vd disconnect"), 1u);
  EXPECT_EQ(r.logged(log::Level::warn).back(),
            "[extend] timed out waiting for Slatewing Orlen Virtual Display to match 2388x1668 (last_seen=None); "
            "disconnecting");
  EXPECT_EQ(extend_failure_text(a.error()),
            "Extend virtual display did not appear in Windows within 5s — check Windows Display Settings or switch "
            "to Mirror mode");
}

TEST(ActivateExtend, CancelWhilePollingDisconnects) {
  Rig r;
  r.displays.on_find = [&](int n) {
    // Raised inside the sixth lookup, so the cancel is met in the middle of polling, with the
    // monitor already connected and in need of a disconnect.
    if (n == 6) r.cancel.store(true);
  };
  auto a = r.activate();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, Kind::Cancelled);
  EXPECT_EQ(r.journal.count("vd disconnect"), 1u);
  EXPECT_EQ(r.logged(log::Level::info).back(),
            "[extend] activation cancelled before poll sleep; disconnecting monitor");

  Rig before;
  before.cancel.store(true);
  auto b = before.activate();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, Kind::Cancelled);
  // Cancelled before the start, nothing is connected, so there is nothing to undo in the journal.
  EXPECT_TRUE(before.journal.lines().empty());
}

TEST(ActivateExtend, APriorMonitorStillListedDelaysTheConnectByTwoSeconds) {
  Rig r;
  // The old monitor is listed at each lookup until the connect is in the journal; the hook then
  // swaps in the new one. Activation has to wait its 2 s for the old one to go and then connect
  // all the same.
  r.displays.script = {virtual_monitor(1920, 1080)};
  r.displays.on_find = [&](int n) {
    // Once the connect happened, the new monitor shows with its mode.
    if (n > 1 && r.journal.count("vd connect 2388x1668@120") == 1) r.displays.script = {virtual_monitor(2388, 1668)};
  };
  auto a = r.activate();
  ASSERT_TRUE(a);
  const auto warnings = r.logged(log::Level::warn);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.front(),
            "[extend] prior Slatewing Orlen Virtual Display was still visible after 2s; proceeding with "
            "CMD_CONNECT_MONITOR");
}

TEST(ActivateExtend, DriverAndConnectFailures) {
  Rig missing;
  missing.displays.driver_installed = false;
  auto a = missing.activate();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, Kind::DriverNotInstalled);

  Rig refused;
  refused.displays.connect_error = capture::VirtualDisplayControlError::control("busy");
  auto b = refused.activate();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind, Kind::ConnectFailed);
  EXPECT_EQ(extend_failure_text(b.error()),
            "Extend virtual display failed (virtual display control failed: busy) — verify Slatewing Orlen Virtual "
            "Display is OK in Device Manager or switch to Mirror mode");
}

TEST(SwitchModeInPlace, ReflectedTimedOutOrSettled) {
  {
    Rig r;
    // The first lookup finds the monitor as DISPLAY9, and that name is used for the switch in
    // place of the DISPLAY5 passed in. The next still shows the old size and the third the new
    // one, which ends the wait.
    r.displays.script = {virtual_monitor(2388, 1668), virtual_monitor(2388, 1668), virtual_monitor(1668, 2388)};
    auto d = switch_mode_in_place(r.displays, r.clock, "\\\\.\\DISPLAY5", {1668, 2388, 60});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->width, 1668u);
    EXPECT_EQ(r.journal.lines(), std::vector<std::string>{"mode \\\\.\\DISPLAY9 1668x2388@60"});
    EXPECT_EQ(r.logged(log::Level::info).back(),
              "[extend] in-place switched 'Slatewing Orlen Virtual Display' (\\\\.\\DISPLAY9) to 1668x2388 at 1920,0 "
              "(uuid=\\\\?\\DISPLAY#SLT0001#uuid)");
  }
  {
    Rig r;
    r.displays.script = {virtual_monitor(2388, 1668)};
    auto d = switch_mode_in_place(r.displays, r.clock, "\\\\.\\DISPLAY5", {1668, 2388, 60});
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message(),
              "virtual display control failed: virtual display '\\\\.\\DISPLAY9' did not reflect 1668x2388@60Hz "
              "within 1.5s");
    EXPECT_EQ(r.elapsed(), 1500ms);
  }
  {
    Rig r;
    // Nothing is found at first, so the switch falls back on the name passed in, DISPLAY5.
    r.displays.script = {std::nullopt, virtual_monitor(1668, 2388, false)};
    auto d = switch_mode_in_place(r.displays, r.clock, "\\\\.\\DISPLAY5", {1668, 2388, 60});
    ASSERT_TRUE(d);
    EXPECT_EQ(r.journal.lines(), std::vector<std::string>{"mode \\\\.\\DISPLAY5 1668x2388@60"});
    EXPECT_EQ(r.elapsed(), 1500ms);  // the settle deadline is capped by the 1.5 s one
  }
}

}  // namespace
}  // namespace slatewing::host
