/*
 * Applies worker reports, device presence and update-check results to the bridge record, and
 * builds the events that tell the page what changed. A reducer stores the new state first and
 * builds its event afterwards, because snapshots and status objects are read from the record.
 * Where nothing visible changed, many reducers return nullopt so the page is not woken for
 * nothing. drain_worker_refresh ties these together: it empties the update mailbox, applies
 * presence, then reduces the worker events in order. Update results are matched to the latest
 * check by a generation number, and pencil shortcut edits to the current state by a revision
 * number.
 */
#include "host/bridge/page_events.hpp"

#include <cmath>
#include <limits>

#include "base/log.hpp"
#include "host/bridge/snapshot.hpp"
#include "host/bridge/status.hpp"
#include "protocol/pencil_json.hpp"

namespace slatewing::host {

namespace {
const log::Logger& bridge_log() {
  // A function-local static is built on first use, so logging does not depend on the
  // initialization order of globals in other source files.
  static const log::Logger l("slatewing_orlen::bridge");
  return l;
}
const log::Logger& updater_log() {
  static const log::Logger l("slatewing_orlen::updater");
  return l;
}

// Merges several lambdas into one callable for std::visit. With one lambda for each alternative,
// an alternative that no lambda accepts stops the build instead of being skipped at run time.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

using protocol::DisplayMode;
}  // namespace

// The guard before the call makes the script do nothing when the page has not defined its
// receiver. The name goes between the quotes unescaped, so it must be a plain identifier, as the
// literals in this file are; the payload goes in as JSON, which the page reads as a value.
std::string send_page_event(std::string_view name, const PageValue& payload) {
  std::string script = "window.__slatewingReceive && window.__slatewingReceive(\"";
  script += name;
  script += "\", ";
  script += write_page_value(payload);
  script += ");";
  return script;
}

std::string custom_titlebar_script(bool maximized) {
  PageValue o = PageValue::object();
  o.set("maximized", maximized);
  return "window.__enableWinCustomTitlebar && window.__enableWinCustomTitlebar(" + write_page_value(o) + ");";
}

PageEvent window_state_event(bool maximized) {
  PageValue o = PageValue::object();
  o.set("maximized", maximized);
  return {"windowState", std::move(o)};
}

PageEvent snapshot_event(const BridgeRecord& r) { return {"stateSnapshot", state_snapshot(r)}; }
PageEvent status_event(const BridgeRecord& r) { return {"connectionChanged", status_object(r)}; }
PageEvent update_state_event(const BridgeRecord& r) { return {"updateStateChanged", update_state_to_json(r.update)}; }

// The two optional layers mean different things. An empty outer one sends no event; an empty inner
// one sends an event with only the id, so the page still gets an answer for that editor; a full
// one adds name and winExe.
std::optional<PageEvent> picked_app_event(std::string_view id, const std::optional<std::optional<PickedApp>>& result) {
  if (!result) return std::nullopt;
  PageValue o = PageValue::object();
  o.set("id", std::string(id));
  if (*result) {
    o.set("name", valid_utf8((*result)->name));
    o.set("winExe", valid_utf8((*result)->exe));
  }
  return PageEvent{"pickedApp", std::move(o)};
}

namespace {

// Copies the visible fields first, applies the report, then compares, so a repeated identical
// report yields no event.
std::optional<PageEvent> reduce_status(BridgeRecord& r, const WorkerStatus& s) {
  const auto connection = r.connection_state;
  const auto phase = r.session_phase;
  const auto note = r.status_note;
  const auto driver = r.extend_driver_installed;
  const auto issue = r.session_issue;
  // Recording lasts only while streaming, so any other phase releases the owner. This field is not
  // among those compared below, so releasing it alone sends nothing.
  if (s.phase != SessionPhase::Streaming) r.key_recording_owner = RecordingOwner::None;
  r.connection_state = s.connection;
  r.session_phase = s.phase;
  // Text and driver state are optional in a report; when absent, the record keeps its earlier
  // value.
  if (s.text) r.status_note = valid_utf8(*s.text);
  if (s.extend_driver_installed) r.extend_driver_installed = *s.extend_driver_installed;
  apply_issue_update(r, s.issue);
  if (connection != r.connection_state || phase != r.session_phase || note != r.status_note ||
      driver != r.extend_driver_installed || issue != r.session_issue)
    return status_event(r);
  return std::nullopt;
}

std::optional<PageEvent> reduce_session_event(BridgeRecord& r, const SessionEvent& event) {
  namespace e = session_event;
  return std::visit(
      Overloaded{
          [&](const e::MirrorFallback& m) -> std::optional<PageEvent> {
            // The fallback changes the stored setting itself, so it is saved, and the page gets a
            // full snapshot instead of a status.
            r.settings.display_mode = DisplayMode::Mirror;
            persist_settings(r);
            const std::string message = valid_utf8(m.message);
            r.status_note = message;
            r.session_issue = SessionIssue::make(SessionIssueKind::MirrorFallback, message);
            return snapshot_event(r);
          },
          [&](const e::ModeSwitched& m) -> std::optional<PageEvent> {
            apply_issue_update(r, issue_update::ClearIfKind{SessionIssueKind::DriverActivationFailed});
            apply_issue_update(r, issue_update::ClearIfKind{SessionIssueKind::MirrorFallback});
            // Outside streaming the existing note is left alone, since neither mirroring nor
            // extending is under way.
            if (r.session_phase == SessionPhase::Streaming)
              r.status_note = m.mode == DisplayMode::Extend ? kExtendingNote : kMirroringNote;
            return status_event(r);
          },
          [&](const e::DeviceModel& m) -> std::optional<PageEvent> {
            std::string name = valid_utf8(m.name);
            // Compares the cleaned name with the stored one, which was cleaned the same way;
            // comparing raw bytes could report a change every time.
            if (r.connected_device_model == name) return std::nullopt;
            r.connected_device_model = std::move(name);
            return status_event(r);
          },
          [&](const e::MirrorZoom& m) -> std::optional<PageEvent> {
            const double factor = std::isfinite(m.factor) ? m.factor : 1.0;
            // A dropped change is not stored, so small steps add up against the last stored
            // factor: from 1.0, a report of 1.00005 is ignored, while 1.0002 is stored and sent.
            if (std::abs(factor - r.mirror_zoom_factor) < 0.0001) return std::nullopt;
            r.mirror_zoom_factor = factor;
            PageValue o = PageValue::object();
            o.set("mirrorZoomFactor", factor);
            return PageEvent{"mirrorZoomChanged", std::move(o)};
          },
          [&](const e::Reconfiguring& m) -> std::optional<PageEvent> {
            if (r.is_reconfiguring_pipeline == m.active) return std::nullopt;
            r.is_reconfiguring_pipeline = m.active;
            return snapshot_event(r);
          },
          [&](const e::ForegroundApp& m) -> std::optional<PageEvent> {
            std::string id = valid_utf8(m.id);
            if (r.foreground_app == id) return std::nullopt;
            r.foreground_app = std::move(id);
            return snapshot_event(r);
          },
          [&](const e::TabletPreference& m) -> std::optional<PageEvent> {
            const auto& d = m.settings;
            // A message with mirror_fill is handled here alone and returns, so its line-preview
            // fields are never applied.
            if (d.mirror_fill) {  // a Mirror fit change
              const auto fit = *d.mirror_fill ? MirrorFitMode::Fill : MirrorFitMode::Fit;
              if (r.settings.display_mode == DisplayMode::Extend || r.settings.mirror_fit_mode == fit) return std::nullopt;
              r.settings.mirror_fit_mode = fit;
              // A new fit starts from an unzoomed picture, so the factor from the old fit is
              // dropped.
              r.mirror_zoom_factor = 1.0;
              persist_settings(r);
              return snapshot_event(r);
            }
            r.settings.line_preview_enabled = d.line_preview_enabled;
            r.settings.line_preview_color = d.line_preview_color;
            const double width = d.line_preview_width_pt;
            // The finite test comes before the clamp, which could not be relied on to handle NaN.
            // A width of 0.2 becomes 1.0, 9 becomes 6.0 and NaN becomes 2.0.
            r.settings.line_preview_width_pt = std::isfinite(width) ? std::min(std::max(width, 1.0), 6.0) : 2.0;
            // Keeps the fade between 30 and 250 ms: 10 becomes 30 and 400 becomes 250.
            r.settings.line_preview_fade_ms = std::min<std::uint16_t>(std::max<std::uint16_t>(d.line_preview_fade_ms, 30), 250);
            persist_settings(r);
            return snapshot_event(r);
          },
          [&](const e::TabletWorkspace& m) -> std::optional<PageEvent> {
            // The sidebar switch and the pencil gestures stay the host's.
            protocol::WorkspaceConfig ws = m.workspace;
            // A reference into the record, so the host's fields must be copied into the new
            // workspace before the move below replaces what it refers to.
            const auto& mine = r.settings.workspace_config;
            ws.sidebar_visibility.show_sidebar = mine.sidebar_visibility.show_sidebar;
            ws.pencil_double_tap = mine.pencil_double_tap;
            ws.pencil_squeeze = mine.pencil_squeeze;
            ws.host_name.reset();
            r.settings.workspace_config = std::move(ws);
            persist_settings(r);
            return snapshot_event(r);
          },
      },
      event);
}

}  // namespace

std::optional<PageEvent> reduce_ui_event(BridgeRecord& r, const UiEvent& event) {
  if (const auto* status = std::get_if<WorkerStatus>(&event)) return reduce_status(r, *status);
  // A UiEvent that is not a WorkerStatus must hold a SessionEvent; std::get throws for anything
  // else.
  return reduce_session_event(r, std::get<SessionEvent>(event));
}

RefreshOutcome drain_worker_refresh(BridgeRecord& r, const std::optional<DevicePresence>& presence,
                                    const std::vector<UiEvent>& events) {
  RefreshOutcome out;
  // Done before the presence test, so update results reach the page even when there is no presence
  // reading.
  out.events = drain_update_mailbox(r);
  if (!presence) return out;
  const bool presence_changed = apply_device_presence(r, *presence);
  std::optional<PageEvent> zoom;
  bool delivered = false;
  for (const auto& event : events) {
    auto page_event = reduce_ui_event(r, event);
    if (!page_event) continue;
    if (page_event->name == "mirrorZoomChanged") {
      // Every zoom event still changes the record, but only the last is kept for the page. Factors
      // 1.2, 1.5 and 1.8 in one batch send 1.8 alone, after the other events.
      zoom = std::move(page_event);
    } else {
      out.events.push_back(std::move(*page_event));
      delivered = true;
    }
  }
  if (zoom) {
    out.events.push_back(std::move(*zoom));
    out.delayed_snapshot = true;
  } else if (presence_changed && !delivered) {
    // Covers a presence change that no delivered event accompanies. If a zoom event was sent, the
    // delayed_snapshot flag is raised instead.
    out.events.push_back(status_event(r));
  }
  return out;
}

UpdateCheckJob next_update_check(BridgeRecord& r, bool silent) {
  // Stops at the maximum instead of wrapping to 0. The job carries the number so that its result
  // can be recognized later.
  if (r.update_generation != std::numeric_limits<std::uint64_t>::max()) ++r.update_generation;
  UpdateCheckJob job;
  job.generation = r.update_generation;
  job.feed_url = update_feed_url();
  job.silent = silent;
  return job;
}

std::vector<PageEvent> drain_update_mailbox(BridgeRecord& r) {
  std::vector<PageEvent> events;
  if (!r.update_mailbox) return events;
  for (const auto& result : r.update_mailbox->take_all()) {
    // Drops answers from superseded checks: once check 5 has started, a late result from check 4
    // is taken out of the mailbox but not applied.
    if (result.generation != r.update_generation) continue;
    if (auto e = apply_update_result(r, result)) events.push_back(std::move(*e));
  }
  return events;
}

std::optional<PageEvent> apply_update_result(BridgeRecord& r, const UpdateCheckResult& result) {
  auto& u = r.update;
  return std::visit(
      Overloaded{
          [&](const update_outcome::UpToDate&) -> std::optional<PageEvent> {
            // No newer release exists, so one remembered from an earlier check must not stay on
            // offer.
            r.pending_release.reset();
            u.status = UpdateStatus::UpToDate;
            u.available_version.reset();
            u.download_progress.reset();
            u.last_checked_at = result.check_time;
            u.error_message.reset();
            u.can_check_for_updates = true;
            return update_state_event(r);
          },
          [&](const update_outcome::Failed& f) -> std::optional<PageEvent> {
            // A silent failure returns before anything is touched, so a release found earlier
            // stays available and the page shows no error. A failure that is not silent clears it,
            // and leaves last_checked_at as it was.
            if (result.silent) {
              updater_log().debug("silent background update check failed: {}", f.message);
              return std::nullopt;
            }
            r.pending_release.reset();
            u.status = UpdateStatus::Error;
            u.available_version.reset();
            u.download_progress.reset();
            u.error_message = f.message;
            u.can_check_for_updates = true;
            return update_state_event(r);
          },
          [&](const update_outcome::Available& a) -> std::optional<PageEvent> {
            const auto& rel = a.release;
            updater_log().info("[updater] update available: v{} (notes_url={}, has_notes={})", rel.version,
                               optional_text_name(rel.release_notes_url), rel.release_notes.has_value());
            r.pending_release = rel;
            u.status = UpdateStatus::Available;
            u.available_version = rel.version;
            u.download_progress.reset();
            u.last_checked_at = result.check_time;
            u.error_message.reset();
            u.can_check_for_updates = true;
            return update_state_event(r);
          },
      },
      result.outcome);
}

// Returns true only when the new shortcuts are both in the record and on disk; every false path
// leaves the earlier shortcuts in place.
bool apply_pencil_shortcuts(BridgeRecord& r, const PageValue& payload) {
  // When the stored shortcuts could not be loaded, edits are refused, so this path does not write
  // over them.
  if (r.settings.pencil_shortcuts_load_failed) return false;
  const auto* revision = payload.find("revision");
  const auto rev = revision ? revision->as_unsigned() : std::nullopt;
  // The edit must be based on the current revision. At revision 7, a message carrying 7 is
  // accepted and moves it to 8; a second one still carrying 7 is refused, so it cannot undo the
  // first.
  if (!rev || *rev != r.pencil_shortcuts_revision) return false;
  const auto* config = payload.find("config");
  if (!config) return false;
  auto document = protocol::parse_pencil_shortcuts(write_page_value(*config));
  // Parsing comes first because validation needs a document; validation then checks it against the
  // record's catalog.
  if (!document || !protocol::validate_pencil_shortcuts(*document, r.catalog)) return false;
  // The save below writes from r.settings, so the new document must be in place before it. The old
  // one is kept to be put back if the save fails.
  protocol::PencilShortcuts previous = std::exchange(r.settings.pencil_shortcuts, std::move(*document));
  if (auto saved = save_pencil_shortcuts(r.settings_path, r.settings); !saved) {
    bridge_log().warn("failed to persist pencil shortcuts: {}", saved.error().message());
    r.settings.pencil_shortcuts = std::move(previous);
    return false;
  }
  // Raised only after a successful save, so a failed attempt can be repeated with the same
  // revision.
  if (r.pencil_shortcuts_revision != std::numeric_limits<std::uint64_t>::max()) ++r.pencil_shortcuts_revision;
  return true;
}

// Stores the opposite of the request: after a request for true, the setting is false again. The
// snapshot then brings the page's switch back in line.
PageEvent revert_launch_at_login(BridgeRecord& r, bool requested) {
  r.settings.launch_at_login = !requested;
  persist_settings(r);
  return snapshot_event(r);
}

}  // namespace slatewing::host
