#include "protocol/workspace_json.hpp"

#include <utility>

#include "base/utf8.hpp"

namespace slatewing::protocol {

namespace {

// Control characters and invisible format characters that would let a name
// look empty, reorder text or hide parts of it.
bool is_removed(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x600 && cp <= 0x605) || cp == 0x61C ||
         cp == 0x6DD || cp == 0x70F || cp == 0x890 || cp == 0x891 || cp == 0x8E2 || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

constexpr std::size_t kMaxHostNameChars = 64;

// The members the host model and the tablet form hold alike, copied from an
// lvalue and moved from an rvalue.
template <class From, class To>
void take_shared_members(From&& from, To& to) {
  to.magic_gestures = std::forward<From>(from).magic_gestures;
  to.pencil_double_tap = std::forward<From>(from).pencil_double_tap;
  to.pencil_squeeze = std::forward<From>(from).pencil_squeeze;
  to.sidebar_button_style = from.sidebar_button_style;
  to.sidebar_visibility = from.sidebar_visibility;
  to.sidebar_dock_side = from.sidebar_dock_side;
  to.show_performance_overlay = from.show_performance_overlay;
}

}  // namespace

std::optional<std::string> normalize_host_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string kept;
  kept.reserve(name->size());
  std::size_t pos = 0;
  const std::string_view in = *name;
  while (pos < in.size()) {
    const std::size_t at = pos;
    auto cp = utf8::next(in, pos);
    if (!cp) {
      // Not UTF-8: drop the byte rather than pass on something the tablet
      // cannot show.
      pos = at + 1;
      continue;
    }
    if (!is_removed(*cp)) kept.append(in.substr(at, pos - at));
  }
  std::string_view text = utf8::trim(kept);
  std::size_t count = 0, cut = 0;
  while (cut < text.size() && count < kMaxHostNameChars) {
    utf8::next(text, cut);
    ++count;
  }
  text = utf8::trim(text.substr(0, cut));
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

bool host_name_is_absent(const std::optional<std::string>& name) { return !normalize_host_name(name).has_value(); }

void set_host_name(WorkspaceConfig& workspace, const std::optional<std::string>& name) {
  workspace.host_name = normalize_host_name(name);
}

SwiftWireWorkspaceConfig workspace_to_wire(const WorkspaceConfig& w) {
  SwiftWireWorkspaceConfig out;
  out.host_name = normalize_host_name(w.host_name);
  out.profiles.reserve(w.profiles.size());
  for (const auto& p : w.profiles) {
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

json::Result<std::string> encode_workspace_json(const WorkspaceConfig& workspace) {
  return workspace_json(workspace_to_wire(workspace));
}

json::Result<SwiftWireWorkspaceConfig> decode_workspace_json(std::string_view text) {
  return json::read<SwiftWireWorkspaceConfig>(text, json::codec_of<SwiftWireWorkspaceConfig>(), kWorkspaceJsonMaxDepth);
}

json::Result<SwiftWireWorkspaceConfig> decode_workspace_json(std::span<const std::uint8_t> bytes) {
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
  take_shared_members(std::move(wire), out);
  return out;
}

json::Result<WorkspaceConfig> workspace_from_wire_json(std::string_view text) {
  auto wire = decode_workspace_json(text);
  if (!wire) return fail(std::move(wire.error()));
  return workspace_from_wire(std::move(*wire));
}

json::Result<WorkspaceConfig> workspace_from_wire_json(std::span<const std::uint8_t> bytes) {
  return workspace_from_wire_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace slatewing::protocol
