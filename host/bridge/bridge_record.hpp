#pragma once
// The bridge record: everything the page can see or change, kept by the host
// window on its main thread (settings with the pencil shortcuts, the catalog,
// displays, connection status, update status, telemetry copy, key-recording
// owner), and the calls outside the program that the bridge makes, passed in
// so that every rule above them runs the same in tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge/names.hpp"
#include "host/bridge/page_value.hpp"
#include "host/bridge/update_check.hpp"
#include "host/session/session_records.hpp"
#include "host/settings/settings.hpp"
#include "host/worker/worker_records.hpp"
#include "protocol/pencil.hpp"

namespace slatewing::host {

// Calls outside the program. Each may be left empty: the bridge then does
// without (no displays, driver absent, no apps, nothing copied or opened).
struct BridgeServices {
  std::function<std::vector<BridgeDisplay>()> enumerate_displays;
  // Whether the virtual display driver is installed and running; absent
  // while that is not known yet (its first probe has not answered).
  std::function<std::optional<bool>()> driver_probe;
  // The same, waited for while it is not known: a start acts on it. When
  // empty, driver_probe's answer serves.
  std::function<bool()> driver_answer;
  std::function<std::vector<protocol::RunningApp>()> running_apps;
  std::function<void(std::string_view text)> copy_to_clipboard;
  // Opens an address with the system's handler (ShellExecuteW "open");
  // true when the system took it.
  std::function<bool(std::string_view address)> shell_open;
};

// Which page editor records a key chord.
enum class RecordingOwner : std::uint8_t { Pencil = 0, QuickKey = 1, None = 2 };

inline constexpr std::string_view kWaitingForIpad = "Waiting for USB-C iPad…";

struct BridgeRecord {
  UpdateState update;
  std::optional<AvailableRelease> pending_release;
  std::filesystem::path settings_path;
  HostSettings settings;
  protocol::PencilCatalog catalog;
  PageValue catalog_json;  // the catalog as sent, built once
  std::string status_note{kWaitingForIpad};
  std::string foreground_app;
  std::vector<BridgeDisplay> displays;
  std::vector<std::string> preferred_languages;
  std::optional<std::string> connected_device_model;
  std::optional<SessionIssue> session_issue;
  BridgeServices services;
  std::uint64_t pencil_shortcuts_revision = 0;
  std::uint64_t attached_device_count = 0;
  double mirror_zoom_factor = 1.0;
  TelemetryValues telemetry;
  std::optional<bool> extend_driver_installed;  // absent: not known yet
  bool is_reconfiguring_pipeline = false;
  bool telemetry_active = false;
  bool usbmuxd_reachable = true;
  RecordingOwner key_recording_owner = RecordingOwner::None;
  ConnectionState connection_state = ConnectionState::Disconnected;
  SessionPhase session_phase = SessionPhase::NoIpad;
  // The update checks: the number of the newest one, and where every check
  // leaves its result.
  std::uint64_t update_generation = 0;
  std::shared_ptr<UpdateMailbox> update_mailbox = std::make_shared<UpdateMailbox>();
};

// Builds the record at start-up: the displays, a display selection when none
// is stored (not saved here), the driver's answer, the preferred languages
// (["en-US"] when the list is empty) and the extend_driver_missing issue when
// Extend has no driver.
BridgeRecord bootstrap_state(std::filesystem::path settings_path, HostSettings settings, protocol::PencilCatalog catalog,
                             BridgeServices services, std::vector<std::string> preferred_languages);

// Enumerates again; a selection that names no display moves to the primary
// one (or the first). Not saved here: the next save carries it.
void refresh_displays(BridgeRecord& record);
// Asks the driver probe, stores the answer, keeps the driver issue in step.
// `wait` waits for the answer while it is not known.
std::optional<bool> refresh_driver_status(BridgeRecord& record, bool wait = false);
// Extend without the driver: known to be missing (an unknown state is not).
bool driver_missing(const BridgeRecord& record) noexcept;

// The extend_driver_missing issue follows the display mode and the driver.
void refresh_driver_issue(BridgeRecord& record);
void apply_issue_update(BridgeRecord& record, const IssueUpdate& update);

// Saves settings.json from the record; on failure logs "failed to persist
// settings: {}" and keeps the in-memory values.
void persist_settings(BridgeRecord& record);
// False (nothing written) for a width or height of 0 or less, or bounds equal
// to the stored ones; otherwise stores, saves and answers true.
bool persist_window_bounds(BridgeRecord& record, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height);

}  // namespace slatewing::host
