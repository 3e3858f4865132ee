/*
 * Converts the workspace between the host model, the tablet's wire form and JSON text. Outward,
 * workspace_to_wire() builds the wire form and workspace_json() writes it; inward,
 * decode_workspace_json() parses it and workspace_from_wire() builds the model. Host names are
 * normalized in both directions, and a missing eraser mode is filled in on the way in.
 */
#include "protocol/workspace_json.hpp"

#include <utility>


namespace slatewing::protocol {

namespace {

// The members the host model and the tablet form hold alike, copied from an
// lvalue and moved from an rvalue.
template <class From, class To>
void take_shared_members(From&& from, To& to) {
  // Forwarding `from` repeatedly is fine because each use takes a different member. A new member
  // that both forms share belongs here, or it keeps its default in both directions.
  to.magic_gestures = std::forward<From>(from).magic_gestures;
  to.pencil_double_tap = std::forward<From>(from).pencil_double_tap;
  to.pencil_squeeze = std::forward<From>(from).pencil_squeeze;
  to.sidebar_button_style = from.sidebar_button_style;
  to.sidebar_visibility = from.sidebar_visibility;
  to.sidebar_dock_side = from.sidebar_dock_side;
  to.show_performance_overlay = from.show_performance_overlay;
}

}  // namespace

SwiftWireWorkspaceConfig workspace_to_wire(const WorkspaceConfig& w) {
  SwiftWireWorkspaceConfig out;
  out.host_name = normalize_host_name(w.host_name);
  out.profiles.reserve(w.profiles.size());
  for (const auto& p : w.profiles) {
    // The eraser mode is written out for every profile, so these records do not need the fallback
    // in profile_from_wire().
    out.profiles.push_back({p.id, p.name, p.bundle_id_patterns, p.quick_keys, p.brush_key_code, p.eraser_key_code,
                            p.eyedropper_key_code, p.eraser_switch_mode});
  }
  take_shared_members(w, out);
  return out;
}

SwiftWireWorkspaceConfig default_wire_workspace() { return workspace_to_wire(default_profiles()); }

std::string workspace_json(const SwiftWireWorkspaceConfig& wire) {
  json::Writer w(json::Style::Compact, 128);
  json::codec_of<SwiftWireWorkspaceConfig>().write(w, wire);
  return w.take();
}

// The conversion has no failure path of its own; the Result matches the decoding side.
json::Result<std::string> encode_workspace_json(const WorkspaceConfig& workspace) {
  return workspace_json(workspace_to_wire(workspace));
}

json::Result<SwiftWireWorkspaceConfig> decode_workspace_json(std::string_view text) {
  // The other decoding functions end up here, so the depth limit covers them too.
  return json::read<SwiftWireWorkspaceConfig>(text, json::codec_of<SwiftWireWorkspaceConfig>(), kWorkspaceJsonMaxDepth);
}

json::Result<SwiftWireWorkspaceConfig> decode_workspace_json(std::span<const std::uint8_t> bytes) {
  // Views the bytes as characters without copying them.
  return decode_workspace_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ShortcutProfile profile_from_wire(SwiftWireShortcutProfile p) {
  ShortcutProfile out;
  out.id = std::move(p.id);
  out.name = std::move(p.name);
  out.bundle_id_patterns = std::move(p.bundle_id_patterns);
  out.quick_keys = std::move(p.quick_keys);
  out.brush_key_code = p.brush_key_code;
  out.eraser_key_code = p.eraser_key_code;
  out.eyedropper_key_code = p.eyedropper_key_code;
  // An explicit mode wins. Otherwise it is derived from the key codes: brush 5 and eraser 4 give
  // DualKeySwap{5, 0, 4, 0}, and absent codes become 11 and 14. The test reads out.id because p.id
  // has already been moved from.
  if (p.eraser_switch_mode) {
    out.eraser_switch_mode = *p.eraser_switch_mode;
  } else if (out.id == "krita") {
    out.eraser_switch_mode = actions::SingleKeyToggle{p.eraser_key_code.value_or(14), 0};
  } else {
    out.eraser_switch_mode = actions::DualKeySwap{p.brush_key_code.value_or(11), 0, p.eraser_key_code.value_or(14), 0};
  }
  return out;
}

WorkspaceConfig workspace_from_wire(SwiftWireWorkspaceConfig wire) {
  WorkspaceConfig out;
  out.host_name = normalize_host_name(wire.host_name);
  out.profiles.reserve(wire.profiles.size());
  for (auto& p : wire.profiles) out.profiles.push_back(profile_from_wire(std::move(p)));
  // The profiles were moved out above; this moves the remaining shared members, so `wire` must not
  // be read afterwards.
  take_shared_members(std::move(wire), out);
  return out;
}

json::Result<WorkspaceConfig> workspace_from_wire_json(std::string_view text) {
  auto wire = decode_workspace_json(text);
  // A parse error is passed on unchanged, and no partly filled workspace is returned.
  if (!wire) return fail(std::move(wire.error()));
  return workspace_from_wire(std::move(*wire));
}

json::Result<WorkspaceConfig> workspace_from_wire_json(std::span<const std::uint8_t> bytes) {
  return workspace_from_wire_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace slatewing::protocol
