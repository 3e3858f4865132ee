/*
 * Loads and saves the two settings files. load_settings reads the main file, falls back to
 * default_settings when no record results, then enforces the ranges and fills in the pencil
 * shortcuts from their own file. The flag that load_pencil_shortcuts leaves in the record is what
 * save_pencil_shortcuts consults later, so callers must carry it along unchanged. The two saves
 * are independent of each other.
 */
#include "host/settings/settings.hpp"

#include <cmath>
#include <fstream>
#include <system_error>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "host/settings/atomic_write.hpp"
#include "protocol/pencil_catalog.hpp"
#include "protocol/pencil_json.hpp"

namespace slatewing::host {
namespace {

log::Logger logger{"slatewing_orlen::settings"};

std::string display(const std::filesystem::path& p) { return utf8::from_native_lossy(p.native()); }

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Some standard libraries open a directory as a stream and fail only on reading, so it is turned
  // away first.
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // The last block usually comes up short and sets the fail state, hence the gcount test in the
  // loop: 20000 bytes arrive as 16384 and then 3616.
  char buf[16384];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) text.append(buf, static_cast<std::size_t>(in.gcount()));
  // End of file sets only eof and fail; bad means a real I/O error, after which the text may be
  // partial and must not pass for the whole file.
  if (in.bad()) return std::nullopt;
  return text;
}

// The finite test comes first because NaN compares false with both bounds and would slip through.
// With bounds 1 and 6 and fallback 2, 9 gives 6 but infinity gives 2.
double clamp_or(double v, double lo, double hi, double not_finite) {
  if (!std::isfinite(v)) return not_finite;
  return v < lo ? lo : v > hi ? hi : v;
}

// A number that is not finite would be written as null, and the whole file
// would not read at the next start.
bool writes_unreadable(const HostSettings& s) {
  if (!std::isfinite(s.stroke_smoothing) || !std::isfinite(s.line_preview_width_pt)) return true;
  for (const auto& p : s.custom_pressure_points)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return true;
  return false;
}

void load_pencil_shortcuts(const std::filesystem::path& settings_path, HostSettings& settings) {
  const auto path = pencil_shortcuts_path(settings_path);
  auto take_defaults = [&](bool failed) {
    settings.pencil_shortcuts = protocol::default_pencil_shortcuts();
    settings.pencil_shortcuts_load_failed = failed;
  };
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  // Tested before ec, since a library may also set ec for a missing file, and that would wrongly
  // block later saves.
  if (status.type() == std::filesystem::file_type::not_found) return take_defaults(false);
  // A file that cannot even be examined may still be the user's: keep it safe.
  if (ec) return take_defaults(true);
  auto text = read_file(path);
  if (!text) return take_defaults(true);
  auto parsed = protocol::parse_pencil_shortcuts(*text);
  // Parsing alone is not enough: a well-formed document that fails validation also sets the flag,
  // so that it is not overwritten.
  if (!parsed || !protocol::validate_pencil_shortcuts_builtin(*parsed)) return take_defaults(true);
  settings.pencil_shortcuts = std::move(*parsed);
  settings.pencil_shortcuts_load_failed = false;
}

Status<SettingsError> write_file(const std::filesystem::path& path, std::string_view text) {
  if (auto w = atomic_write(path, text); !w) return fail(SettingsError{SettingsError::Kind::Write, w.error().detail});
  return {};
}

}  // namespace

std::filesystem::path default_settings_path() { return settings_dir() / kSettingsFileName; }

std::filesystem::path settings_backup_path(const std::filesystem::path& settings_path) {
  auto backup = settings_path;
  backup += ".bak";
  return backup;
}

std::filesystem::path pencil_shortcuts_path(const std::filesystem::path& settings_path) {
  auto path = settings_path;
  path.replace_filename(kPencilShortcutsFileName);
  return path;
}

HostSettings default_settings() {
  HostSettings s;
  auto points = protocol::pressure_preset_points(static_cast<std::uint8_t>(PressurePreset::Standard));
  s.custom_pressure_points.assign(points.begin(), points.end());
  s.workspace_config = protocol::default_profiles();
  s.pencil_shortcuts = protocol::default_pencil_shortcuts();
  return s;
}

void enforce_loaded_settings(HostSettings& s) {
  s.stroke_smoothing = clamp_or(s.stroke_smoothing, 0.0, 1.0, 0.0);
  s.line_preview_width_pt = clamp_or(s.line_preview_width_pt, 1.0, 6.0, 2.0);
  if (s.line_preview_fade_ms < 30) s.line_preview_fade_ms = 30;
  if (s.line_preview_fade_ms > 250) s.line_preview_fade_ms = 250;
  s.workspace_config.host_name.reset();
}

HostSettings load_settings(const std::filesystem::path& settings_path) {
  HostSettings settings;
  bool have = false;
  if (auto text = read_file(settings_path)) {
    // The JSON reader checks the UTF-8 as it goes (only a string may hold
    // other than ASCII). Text that is not UTF-8 is still the user's: it is
    // kept like any other unreadable content, or the next save would lose it.
    std::string error;
    if (auto parsed = parse_host_settings_record(*text)) {
      settings = std::move(*parsed);
      have = true;
    } else {
      error = parsed.error().message();
    }
    if (!have) {
      const auto backup = settings_backup_path(settings_path);
      logger.warn("settings file '{}' failed to deserialize ({}); preserving backup at '{}'", display(settings_path),
                  error, display(backup));
      // A failed backup is only logged and loading goes on. The settings file itself is not
      // touched here; it keeps the unreadable text until the next save.
      if (auto w = atomic_write(backup, *text); !w)
        logger.warn("failed to write corrupt settings backup '{}': {}", display(backup), w.error().detail);
    }
  }
  if (!have) {
    // Reached both when the file could not be read and when its text did not parse.
    settings = default_settings();
  }
  enforce_loaded_settings(settings);
  // Must come after the assignments above, which replace the whole record:
  // parse_host_settings_record leaves the shortcuts empty.
  load_pencil_shortcuts(settings_path, settings);
  return settings;
}

Status<SettingsError> save_settings(const std::filesystem::path& settings_path, const HostSettings& settings) {
  // The usual case writes the caller's record directly; the copy below is made only when a host
  // name must be dropped or a number replaced.
  if (!settings.workspace_config.host_name && !writes_unreadable(settings))
    return write_file(settings_path, write_host_settings(settings));
  HostSettings copy = settings;
  copy.workspace_config.host_name.reset();
  // What a load makes of a number that is not finite.
  if (!std::isfinite(copy.stroke_smoothing)) copy.stroke_smoothing = 0.0;
  // These substitutes must stay equal to the not_finite arguments in enforce_loaded_settings, or a
  // save and a load would disagree.
  if (!std::isfinite(copy.line_preview_width_pt)) copy.line_preview_width_pt = 2.0;
  for (auto& p : copy.custom_pressure_points) {
    if (!std::isfinite(p.x)) p.x = 0;
    if (!std::isfinite(p.y)) p.y = 0;
  }
  return write_file(settings_path, write_host_settings(copy));
}

Status<SettingsError> save_pencil_shortcuts(const std::filesystem::path& settings_path,
                                            const HostSettings& settings) {
  // The document is validated again because it may have changed in memory since the load; written
  // invalid, it would be refused at the next load and set the flag.
  if (settings.pencil_shortcuts_load_failed || !protocol::validate_pencil_shortcuts_builtin(settings.pencil_shortcuts))
    return fail(SettingsError{SettingsError::Kind::PencilShortcutsRefused,
                              "refusing to overwrite corrupted or invalid pencil shortcuts"});
  return write_file(pencil_shortcuts_path(settings_path), protocol::write_pencil_shortcuts(settings.pencil_shortcuts));
}

}  // namespace slatewing::host
