#pragma once
// The settings store: settings.json and pencil-shortcuts.json in the data
// folder. Loading never fails (whatever goes wrong, a usable record comes
// back, and a settings file that does not read as settings is kept as
// "settings.json.bak"); every save goes through atomic_write. The store keeps
// no state: callers hold the record and hand it to each save.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "host/settings/data_folder.hpp"
#include "host/settings/settings_file.hpp"

namespace slatewing::host {

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kPencilShortcutsFileName = "pencil-shortcuts.json";

struct SettingsError {
  enum class Kind : std::uint8_t {
    Write,                   // atomic_write failed; the old file is unchanged
    PencilShortcutsRefused,  // load-failed flag set or the document is not valid
  };
  Kind kind;
  std::string detail;
  const std::string& message() const noexcept { return detail; }
};

// settings_dir() / "settings.json".
std::filesystem::path default_settings_path();
// The settings path with ".bak" appended.
std::filesystem::path settings_backup_path(const std::filesystem::path& settings_path);
// "pencil-shortcuts.json" beside the settings file.
std::filesystem::path pencil_shortcuts_path(const std::filesystem::path& settings_path);

// The default record, with the standard preset's pressure points, the default
// workspace and the default pencil shortcuts.
HostSettings default_settings();

// The invariants every load leaves behind: strokeSmoothing in [0, 1] (not
// finite: 0), linePreviewWidthPt in [1, 6] (not finite: 2), linePreviewFadeMs
// in [30, 250], and no workspace host name.
void enforce_loaded_settings(HostSettings& settings);

// Reads both files once. A settings file that cannot be read gives defaults
// silently; one that is read but does not parse (including text that is not
// UTF-8) is logged, copied byte for byte to the backup, and gives defaults.
// A pencil shortcuts file that is missing gives the defaults; one that is
// present but cannot be read, parsed or validated gives the defaults and sets
// the load-failed flag.
HostSettings load_settings(const std::filesystem::path& settings_path);

// Writes settings.json from the record as given (out-of-range values too: the
// next load clamps them), without the host name. A number that is not finite
// is written as the load's value for it (strokeSmoothing 0, linePreviewWidthPt
// 2, a pressure coordinate 0): as null it would make the whole file unreadable
// at the next start. The caller's record is not changed. Failures are not
// logged here.
Status<SettingsError> save_settings(const std::filesystem::path& settings_path, const HostSettings& settings);

// Writes pencil-shortcuts.json from the record's pencil shortcuts; refuses
// with "refusing to overwrite corrupted or invalid pencil shortcuts" while the
// load-failed flag is set or the document is not valid.
Status<SettingsError> save_pencil_shortcuts(const std::filesystem::path& settings_path,
                                            const HostSettings& settings);

}  // namespace slatewing::host
