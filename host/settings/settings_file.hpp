#pragma once
// settings.json: the HostSettings record, its enumerations and their JSON
// forms, the strict reader and the pretty writer.
//
// Reading is strict about types and lenient about members: keys match
// exactly, unknown keys are skipped, a repeated key (by any of its names) or
// a missing required key is an error, the record may also be the positional
// array of its 19 values. Two members are read leniently (extendOrientation,
// mirrorFitMode). Nothing is clamped here; the store does that after loading.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "protocol/core.hpp"
#include "protocol/messages.hpp"
#include "protocol/pencil.hpp"
#include "protocol/workspace.hpp"

namespace slatewing::host {

using protocol::ColorProfile;
using protocol::DisplayMode;
using protocol::LinePreviewColorPreset;
using protocol::QualityMode;

enum class ExtendOrientation : std::uint8_t { Auto, Landscape, Portrait };
enum class MirrorFitMode : std::uint8_t { Fit, Fill };
// Index = the preset number of protocol::pressure_preset_points; Custom uses
// HostSettings::custom_pressure_points.
enum class PressurePreset : std::uint8_t { Linear, Light, Standard, Firm, Custom };

// The host window's saved rectangle.
struct WindowBounds {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowBounds&) const = default;
};

// The 19 stored members in written order, then two that live elsewhere.
// Member initialisers are the values an absent optional member takes when
// read; default_settings() (settings.hpp) gives the full default record.
struct HostSettings {
  DisplayMode display_mode = DisplayMode::Extend;
  ExtendOrientation extend_orientation = ExtendOrientation::Auto;
  MirrorFitMode mirror_fit_mode = MirrorFitMode::Fit;
  std::string selected_display_uuid;
  QualityMode quality_mode = QualityMode::Balanced;
  ColorProfile color_profile = ColorProfile::DisplayP3;
  bool hide_cursor_while_drawing = false;
  PressurePreset pressure_preset = PressurePreset::Standard;
  std::vector<protocol::PressureControlPoint> custom_pressure_points;
  double stroke_smoothing = 0.0;         // 0..1 after loading
  bool line_preview_enabled = false;
  LinePreviewColorPreset line_preview_color = LinePreviewColorPreset::SubtleGraphite;
  double line_preview_width_pt = 2.0;    // 1..6 after loading
  std::uint16_t line_preview_fade_ms = 90;  // 30..250 after loading
  bool auto_start_session = true;
  bool launch_at_login = false;
  bool automatically_checks = true;
  std::optional<WindowBounds> window_bounds;
  protocol::WorkspaceConfig workspace_config;

  // Never written to settings.json: the document of pencil-shortcuts.json in
  // force, and whether that file was present but could not be taken (which
  // blocks every save of it for the rest of the run).
  protocol::PencilShortcuts pencil_shortcuts;
  bool pencil_shortcuts_load_failed = false;

  bool operator==(const HostSettings&) const = default;
};

// ---- member names

inline constexpr std::size_t kHostSettingsFieldCount = 19;
// The member (0..18, written order) a key names, nullopt for a key to skip.
// Exact, case-sensitive; "automaticallyChecksForUpdates" and
// "automaticallyCheckForUpdates" name automaticallyChecks (16).
std::optional<std::size_t> host_settings_field_id(std::string_view key) noexcept;

// ---- JSON forms of the settings enumerations

namespace settings_json {
namespace json = slatewing::json;

inline constexpr auto display_mode = json::names<DisplayMode>("Mirror", "Extend");
inline constexpr auto quality_mode = json::names<QualityMode>("LowLatency", "Balanced", "HighDetail");
inline constexpr auto color_profile = json::names<ColorProfile>("SRgb", "DisplayP3");
inline constexpr auto pressure_preset =
    json::names<PressurePreset>("linear", "light", "standard", "firm", "custom");
inline constexpr auto line_preview_color =
    json::names<LinePreviewColorPreset>("SubtleGraphite", "Cyan", "Coral", "Indigo");

// Lenient: null and every unknown text read as the first case; other JSON
// values are "invalid type: ..., expected a string".
struct ExtendOrientationCodec {
  json::Status read(json::Reader& r, ExtendOrientation& out) const;
  void write(json::Writer& w, const ExtendOrientation& v) const;
};
struct MirrorFitModeCodec {
  json::Status read(json::Reader& r, MirrorFitMode& out) const;
  void write(json::Writer& w, const MirrorFitMode& v) const;
};
inline constexpr ExtendOrientationCodec extend_orientation{};
inline constexpr MirrorFitModeCodec mirror_fit_mode{};

std::string_view name_of(ExtendOrientation v) noexcept;  // "auto", "landscape", "portrait"
std::string_view name_of(MirrorFitMode v) noexcept;      // "fit", "fill"
std::string_view name_of(PressurePreset v) noexcept;     // "linear" ... "custom"

}  // namespace settings_json

// ---- readers (each consumes one value from `r`; white space may precede it)

json::Result<DisplayMode> read_display_mode(json::Reader& r);
json::Result<QualityMode> read_quality_mode(json::Reader& r);
json::Result<ColorProfile> read_color_profile(json::Reader& r);
json::Result<PressurePreset> read_pressure_preset(json::Reader& r);
json::Result<LinePreviewColorPreset> read_line_preview_color(json::Reader& r);
json::Result<ExtendOrientation> read_extend_orientation(json::Reader& r);
json::Result<MirrorFitMode> read_mirror_fit_mode(json::Reader& r);
// null gives none.
json::Result<std::optional<WindowBounds>> read_window_bounds(json::Reader& r);
// One HostSettings (object or 19-value array). Pencil shortcuts are left
// empty and the flag clear; parse_host_settings fills the defaults.
json::Result<HostSettings> read_host_settings(json::Reader& r);

// The whole text of settings.json: one record, only JSON white space after
// it, nesting at most 128 deep. The pencil shortcuts are the defaults and the
// load-failed flag is clear. Error text: json::Error::text() ("... at line L
// column C").
json::Result<HostSettings> parse_host_settings(std::string_view text);
// The same without building the default pencil shortcuts (they stay empty),
// for a caller that replaces them anyway.
json::Result<HostSettings> parse_host_settings_record(std::string_view text);

// Pretty JSON: two spaces per level, ": ", members in written order,
// windowBounds only when present, hostName only when it normalises to a
// text, no line feed after the last brace. Writes whatever the record holds
// (a non-finite float would come out as null: the store sanitises first).
std::string write_host_settings(const HostSettings& settings);

}  // namespace slatewing::host
