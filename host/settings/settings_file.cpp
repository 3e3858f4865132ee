/*
 * Maps HostSettings to and from JSON through one table, host_settings_codec, which the readers and
 * the writer share. parse_host_settings_record runs a whole text through it, read_host_settings
 * takes one value from a reader already in use, and write_host_settings goes the other way. Member
 * order is a shared rule: the codec, kFieldNames and the ids from host_settings_field_id follow
 * the same sequence.
 */
#include "host/settings/settings_file.hpp"

#include <array>

#include "protocol/pencil_catalog.hpp"
#include "protocol/workspace_records.hpp"

namespace slatewing::host {

namespace settings_json {
namespace {
// These three tables are indexed by enum value, so their order must match the enum declarations;
// reordering an enum alone would give wrong names.
constexpr std::array<std::string_view, 3> kOrientationNames{"auto", "landscape", "portrait"};
constexpr std::array<std::string_view, 2> kFitNames{"fit", "fill"};
constexpr std::array<std::string_view, 5> kPresetNames{"linear", "light", "standard", "firm", "custom"};
}  // namespace

// Decides on a single token. The number 3 is an error, while "sideways" and even "Landscape" read
// as Auto because the match is exact; the next save then writes "auto" in their place.
json::Status ExtendOrientationCodec::read(json::Reader& r, ExtendOrientation& out) const {
  const json::Token& t = r.next();
  // Null needs its own branch, as the string test below would reject it.
  if (t.kind == json::TokenKind::Null) {
    out = ExtendOrientation::Auto;
    return {};
  }
  if (t.kind != json::TokenKind::String) return fail(r.invalid_type(t, "a string"));
  out = t.text == "landscape"  ? ExtendOrientation::Landscape
        : t.text == "portrait" ? ExtendOrientation::Portrait
                               : ExtendOrientation::Auto;
  return {};
}
void ExtendOrientationCodec::write(json::Writer& w, const ExtendOrientation& v) const { w.string(name_of(v)); }

json::Status MirrorFitModeCodec::read(json::Reader& r, MirrorFitMode& out) const {
  const json::Token& t = r.next();
  if (t.kind == json::TokenKind::Null) {
    out = MirrorFitMode::Fit;
    return {};
  }
  if (t.kind != json::TokenKind::String) return fail(r.invalid_type(t, "a string"));
  // Only the exact text "fill" selects Fill; any other string, "Fill" included, becomes Fit.
  out = t.text == "fill" ? MirrorFitMode::Fill : MirrorFitMode::Fit;
  return {};
}
void MirrorFitModeCodec::write(json::Writer& w, const MirrorFitMode& v) const { w.string(name_of(v)); }

// A value outside the enum, which a cast can produce, gets the first name instead of an index past
// the array.
std::string_view name_of(ExtendOrientation v) noexcept {
  auto i = static_cast<std::size_t>(v);
  return i < kOrientationNames.size() ? kOrientationNames[i] : kOrientationNames[0];
}
std::string_view name_of(MirrorFitMode v) noexcept {
  auto i = static_cast<std::size_t>(v);
  return i < kFitNames.size() ? kFitNames[i] : kFitNames[0];
}
std::string_view name_of(PressurePreset v) noexcept {
  auto i = static_cast<std::size_t>(v);
  // The fallback here is index 2, "standard", in line with the member initialiser in HostSettings,
  // not the first name as in the two functions above.
  return i < kPresetNames.size() ? kPresetNames[i] : kPresetNames[2];
}
}  // namespace settings_json

namespace {
namespace sj = settings_json;

// None of the four is marked or_default, so a rectangle with only x and y is an error, and inside
// a settings file it fails the whole record.
constexpr auto window_bounds_codec = json::record<WindowBounds>(
    "struct WindowBounds", json::field("x", &WindowBounds::x), json::field("y", &WindowBounds::y),
    json::field("width", &WindowBounds::width), json::field("height", &WindowBounds::height));

// Members without or_default must be present. The order here is also that of the positional array
// form, so moving a line changes how such an array is read. A new member needs its name in
// kFieldNames and a higher kHostSettingsFieldCount as well.
constexpr auto host_settings_codec = json::record<HostSettings>(
    "struct HostSettings",
    json::field("displayMode", &HostSettings::display_mode).with(sj::display_mode),
    json::field("extendOrientation", &HostSettings::extend_orientation).with(sj::extend_orientation).or_default(),
    json::field("mirrorFitMode", &HostSettings::mirror_fit_mode).with(sj::mirror_fit_mode).or_default(),
    json::field("selectedDisplayUuid", &HostSettings::selected_display_uuid),
    json::field("qualityMode", &HostSettings::quality_mode).with(sj::quality_mode),
    json::field("colorProfile", &HostSettings::color_profile).with(sj::color_profile),
    json::field("hideCursorWhileDrawing", &HostSettings::hide_cursor_while_drawing),
    json::field("pressurePreset", &HostSettings::pressure_preset).with(sj::pressure_preset),
    json::field("customPressurePoints", &HostSettings::custom_pressure_points),
    json::field("strokeSmoothing", &HostSettings::stroke_smoothing),
    json::field("linePreviewEnabled", &HostSettings::line_preview_enabled),
    json::field("linePreviewColor", &HostSettings::line_preview_color).with(sj::line_preview_color),
    json::field("linePreviewWidthPt", &HostSettings::line_preview_width_pt),
    json::field("linePreviewFadeMs", &HostSettings::line_preview_fade_ms),
    json::field("autoStartSession", &HostSettings::auto_start_session),
    json::field("launchAtLogin", &HostSettings::launch_at_login),
    json::field("automaticallyChecks", &HostSettings::automatically_checks)
        .also_key("automaticallyChecksForUpdates")
        .also_key("automaticallyCheckForUpdates")
        .or_default(),
    json::field("windowBounds", &HostSettings::window_bounds)
        .with(json::optional_of<WindowBounds>(window_bounds_codec))
        .or_default()
        .omit_when_absent(),
    json::field("workspaceConfig", &HostSettings::workspace_config));

// The position of a name is its id, so the order must match the codec. The array size rejects a
// surplus name but not a lacking one: a short list leaves empty names at the end, which would
// match an empty key.
constexpr std::array<std::string_view, kHostSettingsFieldCount> kFieldNames{
    "displayMode",        "extendOrientation",  "mirrorFitMode",    "selectedDisplayUuid",
    "qualityMode",        "colorProfile",       "hideCursorWhileDrawing", "pressurePreset",
    "customPressurePoints", "strokeSmoothing",  "linePreviewEnabled", "linePreviewColor",
    "linePreviewWidthPt", "linePreviewFadeMs",  "autoStartSession", "launchAtLogin",
    "automaticallyChecks", "windowBounds",      "workspaceConfig"};

}  // namespace

std::optional<std::size_t> host_settings_field_id(std::string_view key) noexcept {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i)
    if (kFieldNames[i] == key) return i;
  // 16 is the position of automaticallyChecks in kFieldNames; inserting a member before it means
  // raising this number too.
  if (key == "automaticallyChecksForUpdates" || key == "automaticallyCheckForUpdates") return 16;
  return std::nullopt;
}

// These single-value readers use the same codecs as the record's members, so a value is accepted
// or refused alike alone and inside settings.json.
json::Result<DisplayMode> read_display_mode(json::Reader& r) { return json::read<DisplayMode>(r, sj::display_mode); }
json::Result<QualityMode> read_quality_mode(json::Reader& r) { return json::read<QualityMode>(r, sj::quality_mode); }
json::Result<ColorProfile> read_color_profile(json::Reader& r) {
  return json::read<ColorProfile>(r, sj::color_profile);
}
json::Result<PressurePreset> read_pressure_preset(json::Reader& r) {
  return json::read<PressurePreset>(r, sj::pressure_preset);
}
json::Result<LinePreviewColorPreset> read_line_preview_color(json::Reader& r) {
  return json::read<LinePreviewColorPreset>(r, sj::line_preview_color);
}
json::Result<ExtendOrientation> read_extend_orientation(json::Reader& r) {
  return json::read<ExtendOrientation>(r, sj::extend_orientation);
}
json::Result<MirrorFitMode> read_mirror_fit_mode(json::Reader& r) {
  return json::read<MirrorFitMode>(r, sj::mirror_fit_mode);
}
json::Result<std::optional<WindowBounds>> read_window_bounds(json::Reader& r) {
  // Wraps the same codec as the windowBounds member: null gives none, but an incomplete rectangle
  // is still an error.
  return json::read<std::optional<WindowBounds>>(r, json::optional_of<WindowBounds>(window_bounds_codec));
}
json::Result<HostSettings> read_host_settings(json::Reader& r) {
  return json::read<HostSettings>(r, host_settings_codec);
}

// load_settings uses this form, since it takes the shortcuts from their own file straight
// afterwards.
json::Result<HostSettings> parse_host_settings_record(std::string_view text) {
  return json::read<HostSettings>(text, host_settings_codec);
}

json::Result<HostSettings> parse_host_settings(std::string_view text) {
  auto parsed = parse_host_settings_record(text);
  // Filled in only on success; an error is returned as it came.
  if (parsed) parsed->pencil_shortcuts = protocol::default_pencil_shortcuts();
  return parsed;
}

// Only members listed in the codec reach the text, which is what keeps the pencil shortcuts and
// their flag out of it.
std::string write_host_settings(const HostSettings& settings) {
  return json::write(settings, host_settings_codec, json::Style::Pretty);
}

}  // namespace slatewing::host
