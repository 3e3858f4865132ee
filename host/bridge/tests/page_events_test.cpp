/*
 * Checks how changes in the host's state become events for the page. Single UI events go through
 * reduce_ui_event, which updates a BridgeRecord and returns at most one page event;
 * drain_worker_refresh takes a presence report with a whole batch of events and empties the update
 * mailbox as well. Each test builds its own record and then changes it step by step, so a step
 * often depends on what the one before it left behind. Settings that must be saved are read back
 * through stored(), apart from the values in the record.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/bridge/snapshot.hpp"
#include "host/bridge/status.hpp"
#include "host/bridge/tests/bridge_fixture.hpp"

namespace slatewing::host {
namespace {

namespace e = session_event;
using protocol::DisplayMode;

class PageEventsTest : public testing::BridgeTest {
 protected:
  // Keeps only the event's name, or nullopt when the reducer has nothing to tell the page. The
  // record can change even then, which is why tests look at its fields after a nullopt too.
  std::optional<std::string> reduced(BridgeRecord& r, UiEvent event) {
    auto page_event = reduce_ui_event(r, event);
    return page_event ? std::optional<std::string>(page_event->name) : std::nullopt;
  }
  static WorkerStatus status(SessionPhase phase, ConnectionState c, std::optional<std::string> text = std::nullopt,
                             IssueUpdate issue = issue_update::Keep{}) {
    // The initialiser follows the field order of WorkerStatus, which puts the connection before
    // the phase, the reverse of this helper's parameters.
    return {std::move(text), std::move(issue), std::nullopt, c, phase};
  }
};

TEST_F(PageEventsTest, Scripts) {
  PageValue payload = PageValue::object();
  // b is set before a, yet the script lists a first: members are written in key order, so the text
  // does not depend on the order in which a payload was built.
  payload.set("b", 1);
  payload.set("a", "x\"y");
  // The script tests that the receiver exists before calling it, so running it in a page that has
  // not defined the function yet does nothing instead of throwing.
  EXPECT_EQ(send_page_event("stateSnapshot", payload),
            R"(window.__slatewingReceive && window.__slatewingReceive("stateSnapshot", {"a":"x\"y","b":1});)");
  EXPECT_EQ(custom_titlebar_script(true),
            R"(window.__enableWinCustomTitlebar && window.__enableWinCustomTitlebar({"maximized":true});)");
  EXPECT_EQ(write_page_value(window_state_event(false).payload), R"({"maximized":false})");
  // A bare nullopt means no event at all. The spelled-out std::optional<PickedApp>{} below is a
  // present but empty answer, which still gives an event, with only the id in it.
  EXPECT_FALSE(picked_app_event("s1", std::nullopt));
  EXPECT_EQ(write_page_value(picked_app_event("s1", std::optional<PickedApp>{})->payload), R"({"id":"s1"})");
  EXPECT_EQ(write_page_value(picked_app_event("s1", PickedApp{"Krita", "krita.exe"})->payload),
            R"({"id":"s1","name":"Krita","winExe":"krita.exe"})");
}

TEST_F(PageEventsTest, Statuses) {
  auto r = make();
  r.key_recording_owner = RecordingOwner::Pencil;
  auto ready = status(SessionPhase::IpadReady, ConnectionState::Disconnected, "iPad ready over USB-C");
  EXPECT_EQ(reduced(r, ready), "connectionChanged");
  EXPECT_EQ(r.key_recording_owner, RecordingOwner::None);  // the phase is not streaming
  EXPECT_EQ(r.status_note, "iPad ready over USB-C");
  // Set again by hand because the first status has already cleared it. Clearing must not hang on
  // an event being sent: a reducer that returned early on an unchanged status would leave Pencil
  // here.
  r.key_recording_owner = RecordingOwner::Pencil;
  EXPECT_EQ(reduced(r, ready), std::nullopt);  // nothing new, yet the recording ends
  EXPECT_EQ(r.key_recording_owner, RecordingOwner::None);

  auto streaming = status(SessionPhase::Streaming, ConnectionState::Connected, std::nullopt);
  // Streaming is the phase in which a key recording may go on, so this owner has to survive the
  // status.
  r.key_recording_owner = RecordingOwner::QuickKey;
  EXPECT_EQ(reduced(r, streaming), "connectionChanged");
  EXPECT_EQ(r.key_recording_owner, RecordingOwner::QuickKey);
  EXPECT_EQ(r.status_note, "iPad ready over USB-C");  // no text: kept

  // The byte 0xff cannot occur in UTF-8, so the detail is stored with U+FFFD (ef bf bd) in its
  // place. Sending the same status again must still count as equal; comparing the raw text with
  // the repaired one would report a change each time.
  auto failed = status(SessionPhase::IpadReady, ConnectionState::Disconnected, std::nullopt,
                       issue_update::Set{SessionIssue{SessionIssueKind::CaptureFailed, "lost \xff"}});
  EXPECT_EQ(reduced(r, failed), "connectionChanged");
  EXPECT_EQ(r.session_issue->detail, "lost \xef\xbf\xbd");
  EXPECT_EQ(reduced(r, failed), std::nullopt);  // an equal issue is no change
  // The record holds CaptureFailed, not VideoRefused, so the issue stays and no event goes out.
  // The unconditional Clear that follows does remove it.
  auto clear_other = status(SessionPhase::IpadReady, ConnectionState::Disconnected, std::nullopt,
                            issue_update::ClearIfKind{SessionIssueKind::VideoRefused});
  EXPECT_EQ(reduced(r, clear_other), std::nullopt);
  auto clear = status(SessionPhase::IpadReady, ConnectionState::Disconnected, std::nullopt, issue_update::Clear{});
  EXPECT_EQ(reduced(r, clear), "connectionChanged");
  EXPECT_FALSE(r.session_issue);

  // Copied from ready, which sets no issue of its own, so the new issue can only come from the
  // driver flag.
  WorkerStatus driver_gone = ready;
  driver_gone.extend_driver_installed = false;
  EXPECT_EQ(reduced(r, driver_gone), "connectionChanged");
  EXPECT_EQ(r.session_issue->kind, SessionIssueKind::ExtendDriverMissing);
}

TEST_F(PageEventsTest, SessionEvents) {
  auto r = make();
  EXPECT_EQ(reduced(r, SessionEvent{e::DeviceModel{"iPad Air"}}), "connectionChanged");
  EXPECT_EQ(reduced(r, SessionEvent{e::DeviceModel{"iPad Air"}}), std::nullopt);
  // NaN compares unequal to everything, so a plain test for a changed value would let it through
  // to the page.
  EXPECT_EQ(reduced(r, SessionEvent{e::MirrorZoom{NAN}}), std::nullopt);
  // This is only 0.00005 away from 1.0 and counts as no change, while 1.5 does.
  EXPECT_EQ(reduced(r, SessionEvent{e::MirrorZoom{1.00005}}), std::nullopt);
  EXPECT_EQ(reduced(r, SessionEvent{e::MirrorZoom{1.5}}), "mirrorZoomChanged");
  EXPECT_EQ(reduced(r, SessionEvent{e::Reconfiguring{true}}), "stateSnapshot");
  EXPECT_EQ(reduced(r, SessionEvent{e::Reconfiguring{true}}), std::nullopt);
  EXPECT_EQ(reduced(r, SessionEvent{e::ForegroundApp{"org.krita"}}), "stateSnapshot");
  EXPECT_EQ(reduced(r, SessionEvent{e::ForegroundApp{"org.krita"}}), std::nullopt);

  // Extend: a tablet's fit change does nothing; line preview is clamped and saved.
  protocol::DisplaySettings fill;
  // The same object is sent again after the fallback to Mirror, where it does take effect.
  fill.mirror_fill = true;
  EXPECT_EQ(reduced(r, SessionEvent{e::TabletPreference{fill}}), std::nullopt);
  protocol::DisplaySettings preview;
  preview.line_preview_enabled = true;
  preview.line_preview_color = protocol::LinePreviewColorPreset::Indigo;
  // Both numbers lie outside their ranges: the width 9.5 comes down to 6.0 and the fade 10 goes up
  // to 30. The clamped values are the ones that reach the file.
  preview.line_preview_width_pt = 9.5f;
  preview.line_preview_fade_ms = 10;
  EXPECT_EQ(reduced(r, SessionEvent{e::TabletPreference{preview}}), "stateSnapshot");
  EXPECT_EQ(stored().line_preview_width_pt, 6.0);
  EXPECT_EQ(stored().line_preview_fade_ms, 30);
  EXPECT_EQ(stored().line_preview_color, protocol::LinePreviewColorPreset::Indigo);

  // A fallback to Mirror: saved, shown as a warning; then the fit change applies.
  EXPECT_EQ(reduced(r, SessionEvent{e::MirrorFallback{"   "}}), "stateSnapshot");
  // A reason made only of spaces is dropped, so the issue has no detail rather than a blank one.
  EXPECT_EQ(r.session_issue, (SessionIssue{SessionIssueKind::MirrorFallback, std::nullopt}));
  EXPECT_EQ(stored().display_mode, DisplayMode::Mirror);
  // A value other than 1.0 is needed for the reset to show: a changed fit mode puts the zoom back
  // to 1.0.
  r.mirror_zoom_factor = 2.0;
  EXPECT_EQ(reduced(r, SessionEvent{e::TabletPreference{fill}}), "stateSnapshot");
  EXPECT_EQ(r.mirror_zoom_factor, 1.0);
  EXPECT_EQ(stored().mirror_fit_mode, MirrorFitMode::Fill);
  EXPECT_EQ(reduced(r, SessionEvent{e::TabletPreference{fill}}), std::nullopt);

  r.session_phase = SessionPhase::Streaming;
  // Switching to Extend also removes the MirrorFallback warning left by the steps above.
  EXPECT_EQ(reduced(r, SessionEvent{e::ModeSwitched{DisplayMode::Extend}}), "connectionChanged");
  EXPECT_FALSE(r.session_issue);
  EXPECT_EQ(r.status_note, "Extending desktop over USB-C");

  // The tablet's workspace, but the host's sidebar switch and pencil gestures.
  protocol::WorkspaceConfig ws = protocol::default_profiles();
  // These values differ from the host's, so it shows whose value wins. The overlay is taken over
  // and saved, the sidebar switch and the squeeze stay as the host has them, and the host name is
  // not kept.
  ws.sidebar_visibility.show_sidebar = false;
  ws.pencil_squeeze = protocol::actions::Undo{};
  ws.show_performance_overlay = true;
  ws.host_name = "Studio PC";
  EXPECT_EQ(reduced(r, SessionEvent{e::TabletWorkspace{ws}}), "stateSnapshot");
  EXPECT_TRUE(r.settings.workspace_config.sidebar_visibility.show_sidebar);
  EXPECT_EQ(r.settings.workspace_config.pencil_squeeze, protocol::PencilProAction{protocol::actions::ToggleSidebar{}});
  EXPECT_TRUE(stored().workspace_config.show_performance_overlay);
  EXPECT_FALSE(r.settings.workspace_config.host_name);
}

TEST_F(PageEventsTest, DrainOrdersZoomLastAndFoldsPresence) {
  auto r = make();
  std::vector<UiEvent> events{SessionEvent{e::MirrorZoom{1.5}}, SessionEvent{e::DeviceModel{"iPad mini"}},
                              SessionEvent{e::MirrorZoom{2.0}}};
  // The two zooms fold into one event with the last factor, 2.0. The new model and the new
  // presence share one connectionChanged, which goes first although a zoom opened the batch.
  auto out = drain_worker_refresh(r, DevicePresence{std::nullopt, 1, std::nullopt, true}, events);
  EXPECT_EQ(names(out.events), (std::vector<std::string>{"connectionChanged", "mirrorZoomChanged"}));
  EXPECT_EQ(write_page_value(out.events.back().payload), R"({"mirrorZoomFactor":2.0})");
  EXPECT_TRUE(out.delayed_snapshot);

  // Only the presence changed: exactly one status.
  out = drain_worker_refresh(r, DevicePresence{std::string("iPad mini"), 2, std::nullopt, true}, {});
  EXPECT_EQ(names(out.events), std::vector<std::string>{"connectionChanged"});
  EXPECT_FALSE(out.delayed_snapshot);
  // The same presence a second time gives no event, so frequent refreshes do not repeat the status
  // to the page.
  out = drain_worker_refresh(r, DevicePresence{std::string("iPad mini"), 2, std::nullopt, true}, {});
  EXPECT_TRUE(out.events.empty());
  // No worker: nothing but the mailbox.
  out = drain_worker_refresh(r, std::nullopt, events);
  EXPECT_TRUE(out.events.empty());
}

TEST_F(PageEventsTest, UpdateResults) {
  auto r = make();
  const AvailableRelease release{"1.0.2", "https://vantorstudio.com/orlen/setup.exe", std::string(64, 'a'), {}, {}};
  auto up = UpdateCheckResult{"2026-12-25T14:03:07Z", update_outcome::UpToDate{}, 0, false};
  EXPECT_EQ(apply_update_result(r, up)->name, "updateStateChanged");
  EXPECT_EQ(r.update.status, UpdateStatus::UpToDate);
  EXPECT_EQ(r.update.last_checked_at, "2026-12-25T14:03:07Z");

  // A failed check marked silent sends no event and leaves the earlier UpToDate standing. The same
  // failure with the flag off, below, does become an error.
  auto silent = UpdateCheckResult{"2026-12-26T00:00:00Z", update_outcome::Failed{"Could not reach the update server."}, 0, true};
  EXPECT_FALSE(apply_update_result(r, silent));
  EXPECT_EQ(r.update.status, UpdateStatus::UpToDate);

  auto loud = silent;
  loud.silent = false;
  apply_update_result(r, loud);
  EXPECT_EQ(r.update.status, UpdateStatus::Error);
  EXPECT_EQ(r.update.error_message, "Could not reach the update server.");
  EXPECT_EQ(r.update.last_checked_at, "2026-12-25T14:03:07Z");  // a failure keeps the last time

  // Silence holds back a failure but not a found release: this result is silent too and still
  // reaches the record.
  apply_update_result(r, {"2026-12-27T00:00:00Z", update_outcome::Available{release}, 0, true});
  EXPECT_EQ(r.update.status, UpdateStatus::Available);
  EXPECT_EQ(r.update.available_version, "1.0.2");
  EXPECT_EQ(r.pending_release, release);
}

// Two checks in flight: only the newest counts. And a result whose wake-up
// was lost is picked up by the next worker refresh instead of leaving the
// page at "checking" for good.
TEST_F(PageEventsTest, MailboxGenerationsAndLostWakeUps) {
  auto r = make();
  dispatch(r, "checkForUpdates");
  auto first = next_update_check(r, false);
  auto second = next_update_check(r, false);
  // Each call takes the next generation number, so the second check outdates the first before
  // either has answered.
  EXPECT_EQ(first.generation + 1, second.generation);
  EXPECT_EQ(second.feed_url, "https://downloads.vantorstudio.com/orlen/windows/windows.json");
  // The newer result is pushed first, so going by order of arrival would let the late failure win.
  r.update_mailbox->push({"t2", update_outcome::UpToDate{}, second.generation, false});
  r.update_mailbox->push({"t1", update_outcome::Failed{"late"}, first.generation, false});
  // Pushing alone changes nothing in the record; results wait in the mailbox until something
  // drains it.
  EXPECT_EQ(r.update.status, UpdateStatus::Checking);
  auto out = drain_worker_refresh(r, DevicePresence{}, {});  // WM_APP+4 never came
  EXPECT_EQ(names(out.events), std::vector<std::string>{"updateStateChanged"});
  EXPECT_EQ(r.update.status, UpdateStatus::UpToDate);
  EXPECT_EQ(r.update.last_checked_at, "t2");
  // The refresh took out both results, the outdated one included, so a wake-up that comes late
  // finds nothing to apply twice.
  EXPECT_TRUE(drain_update_mailbox(r).empty());
  EXPECT_TRUE(r.update.can_check_for_updates);
  EXPECT_EQ(dispatch(r, "checkForUpdates").update_command, UpdateCommand{update_command::CheckNow{}});
}

}  // namespace
}  // namespace slatewing::host
