#include "host/bridge/bridge_record.hpp"

#include "base/log.hpp"
#include "protocol/pencil_json.hpp"
#include "host/bridge/status.hpp"

namespace slatewing::host {

namespace {
const log::Logger& logger() {
  static const log::Logger l("slatewing_orlen::bridge");
  return l;
}

std::vector<BridgeDisplay> enumerate(const BridgeServices& services) {
  if (!services.enumerate_displays) return {};
  auto displays = services.enumerate_displays();
  for (auto& d : displays) d.uuid = valid_utf8(std::move(d.uuid));
  return displays;
}

// The primary display's identifier, else the first one's.
const std::string* preferred_display(const std::vector<BridgeDisplay>& displays) {
  for (const auto& d : displays)
    if (d.is_main) return &d.uuid;
  return displays.empty() ? nullptr : &displays.front().uuid;
}

PageValue catalog_value(const protocol::PencilCatalog& catalog) {
  // Text that is not UTF-8 in the catalog does not read: the page gets the empty one.
  if (auto value = parse_page_value(protocol::pencil_catalog_to_json(catalog))) return std::move(*value);
  PageValue empty = PageValue::object();
  empty.set("defaults", PageValue::array());
  empty.set("templates", PageValue::array());
  return empty;
}
}  // namespace

BridgeRecord bootstrap_state(std::filesystem::path settings_path, HostSettings settings, protocol::PencilCatalog catalog,
                             BridgeServices services, std::vector<std::string> preferred_languages) {
  BridgeRecord r;
  r.services = std::move(services);
  r.displays = enumerate(r.services);
  if (settings.selected_display_uuid.empty())
    if (const auto* id = preferred_display(r.displays)) settings.selected_display_uuid = *id;
  r.extend_driver_installed = r.services.driver_probe ? r.services.driver_probe() : false;  // may be unknown yet
  for (auto& lang : preferred_languages) lang = valid_utf8(std::move(lang));
  r.preferred_languages = preferred_languages.empty() ? std::vector<std::string>{"en-US"} : std::move(preferred_languages);
  r.update.automatically_checks = settings.automatically_checks;
  r.settings_path = std::move(settings_path);
  r.settings = std::move(settings);
  r.catalog_json = catalog_value(catalog);
  r.catalog = std::move(catalog);
  refresh_driver_issue(r);
  return r;
}

void refresh_displays(BridgeRecord& r) {
  r.displays = enumerate(r.services);
  if (r.displays.empty()) return;
  for (const auto& d : r.displays)
    if (d.uuid == r.settings.selected_display_uuid) return;
  r.settings.selected_display_uuid = *preferred_display(r.displays);
}

std::optional<bool> refresh_driver_status(BridgeRecord& r, bool wait) {
  if (wait && r.services.driver_answer) r.extend_driver_installed = r.services.driver_answer();
  else r.extend_driver_installed = r.services.driver_probe ? r.services.driver_probe() : false;
  refresh_driver_issue(r);
  return r.extend_driver_installed;
}

bool driver_missing(const BridgeRecord& r) noexcept {
  return r.settings.display_mode == protocol::DisplayMode::Extend && r.extend_driver_installed == false;
}

void refresh_driver_issue(BridgeRecord& r) {
  if (!driver_missing(r)) {
    if (r.session_issue && r.session_issue->kind == SessionIssueKind::ExtendDriverMissing) r.session_issue.reset();
    return;
  }
  r.session_issue = SessionIssue{SessionIssueKind::ExtendDriverMissing, std::string(kDriverMissingDetail)};
}

void apply_issue_update(BridgeRecord& r, const IssueUpdate& update) {
  if (const auto* set = std::get_if<issue_update::Set>(&update)) {
    SessionIssue issue = set->issue;
    issue.detail = valid_utf8(std::move(issue.detail));
    r.session_issue = std::move(issue);
  } else if (std::holds_alternative<issue_update::Clear>(update)) {
    r.session_issue.reset();
  } else if (const auto* only = std::get_if<issue_update::ClearIfKind>(&update)) {
    if (r.session_issue && r.session_issue->kind == only->kind) r.session_issue.reset();
  }
  refresh_driver_issue(r);
}

void persist_settings(BridgeRecord& r) {
  if (auto saved = save_settings(r.settings_path, r.settings); !saved)
    logger().warn("failed to persist settings: {}", saved.error().message());
}

bool persist_window_bounds(BridgeRecord& r, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return false;
  const WindowBounds bounds{x, y, width, height};
  if (r.settings.window_bounds == bounds) return false;
  r.settings.window_bounds = bounds;
  persist_settings(r);
  return true;
}

}  // namespace slatewing::host
