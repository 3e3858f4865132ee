#include "capture/displays.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/utf8.hpp"

namespace slatewing::capture {

namespace {

constexpr std::array<std::string_view, 2> kOwnWords = {"slatewing orlen virtual display", "slatewingorlenidd"};
constexpr std::array<std::string_view, 9> kForeignWords = {"gameviewer virtual display",
                                                           "gameviewer",
                                                           "parsec virtual display",
                                                           "spacedesk",
                                                           "iddsampledriver",
                                                           "virtual display adapter",
                                                           "virtual display driver",
                                                           "mtt virtual display",
                                                           "sunshine virtual"};
constexpr std::string_view kGenericMonitor = "Generic PnP Monitor";

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

template <std::size_t N>
bool mentions_any(std::string_view adapter_name, std::string_view name, std::string_view id,
                  const std::array<std::string_view, N>& words) {
  for (std::string_view text : {adapter_name, name, id}) {
    const std::string lower = ascii_lowered(text);
    for (std::string_view w : words)
      if (lower.find(w) != std::string::npos) return true;
  }
  return false;
}

// A device string or friendly name that names the monitor ("Generic PnP
// Monitor" names nothing).
std::optional<std::string> description(const std::string& text) {
  if (text.empty() || equal_ignoring_ascii_case(text, kGenericMonitor)) return std::nullopt;
  return text;
}

double scale_for(std::uint32_t dpi_x) { return std::clamp(dpi_x / 96.0, 0.5, 8.0); }

// A path from the display configuration for `gdi_name`: the first active
// path whose source is the monitor; else all available paths of that source,
// when they agree on one monitor (ignoring case).
const DisplayPathFacts* configured_path(const DisplayFacts& facts, const std::string& gdi_name) {
  auto serves = [&](const DisplayPathFacts& p) {
    return !p.monitor_path.empty() && equal_ignoring_ascii_case(p.source_gdi_name, gdi_name);
  };
  for (const auto& p : facts.active_paths)
    if (serves(p)) return &p;
  const DisplayPathFacts* first = nullptr;
  for (const auto& p : facts.all_paths) {
    if (!serves(p)) continue;
    if (!first) {
      first = &p;
    } else if (!equal_ignoring_ascii_case(first->monitor_path, p.monitor_path)) {
      return nullptr;
    }
  }
  return first;
}

std::optional<DisplayInfo> display_from_monitor(const MonitorFacts& m, const DisplayFacts& facts) {
  const std::int64_t width = std::int64_t{m.right} - m.left;
  const std::int64_t height = std::int64_t{m.bottom} - m.top;
  if (width < 1 || height < 1) return std::nullopt;

  DisplayInfo d;
  d.gdi_name = m.gdi_name;
  d.is_primary = m.primary;
  d.x = m.left;
  d.y = m.top;
  d.width = static_cast<std::uint32_t>(width);
  d.height = static_cast<std::uint32_t>(height);

  for (const auto& a : facts.adapters) {
    if (equal_ignoring_ascii_case(a.device_name, d.gdi_name)) {
      d.adapter_name = a.device_string;
      break;
    }
  }

  std::optional<std::string> active_desc, spare_desc;
  std::string active_path, spare_path;
  for (const auto& e : m.devices) {
    const auto desc = description(e.device_string);
    if (e.active) {
      if (!active_desc) active_desc = desc;
      if (!e.device_id.empty()) {
        active_path = e.device_id;
        break;
      }
    } else {
      if (spare_path.empty()) spare_path = e.device_id;
      if (!spare_desc) spare_desc = desc;
    }
  }
  std::string desc = active_desc ? *active_desc : spare_desc ? *spare_desc : std::string();

  if (!active_path.empty()) {
    d.id = active_path;
  } else if (const DisplayPathFacts* p = configured_path(facts, d.gdi_name)) {
    d.id = p->monitor_path;
    if (desc.empty()) desc = description(p->friendly_name).value_or("");
  } else if (!spare_path.empty()) {
    d.id = spare_path;
  } else if (!d.gdi_name.empty()) {
    d.id = d.gdi_name;
  } else {
    d.id = fmt::format("win-rect:{},{},{}x{}", m.left, m.top, d.width, d.height);
  }

  if (m.dpi_x == 0 || m.dpi_y == 0) {
    d.dpi_x = d.dpi_y = 96;
  } else {
    d.dpi_x = m.dpi_x;
    d.dpi_y = m.dpi_y;
  }
  d.scale = scale_for(d.dpi_x);

  d.is_own_virtual = is_own_virtual_display(d.adapter_name, desc, d.id);
  d.name = (d.is_own_virtual && desc.empty()) ? std::string(kOwnVirtualDisplayName) : desc;
  return d;
}

// Removes the records matching `pred`, unless that would remove all of them.
template <class Pred>
void remove_unless_all(std::vector<DisplayInfo>& list, Pred pred) {
  if (std::all_of(list.begin(), list.end(), pred)) return;
  std::erase_if(list, pred);
}

}  // namespace

bool is_own_virtual_display(std::string_view adapter_name, std::string_view name, std::string_view id) {
  return mentions_any(adapter_name, name, id, kOwnWords);
}

bool is_foreign_virtual_display(std::string_view adapter_name, std::string_view name, std::string_view id) {
  return !is_own_virtual_display(adapter_name, name, id) && mentions_any(adapter_name, name, id, kForeignWords);
}

bool is_provisional_id(const DisplayInfo& display) {
  const std::string_view gdi = utf8::trim(display.gdi_name);
  if (!gdi.empty() && equal_ignoring_ascii_case(display.id, gdi)) return true;
  if (display.id.starts_with("\\\\.\\")) return true;
  return display.id.starts_with("win-rect:");
}

DisplayInfo default_display() {
  DisplayInfo d;
  d.id = "win-display-primary";
  d.name = "Display 1";
  d.gdi_name = "\\\\.\\DISPLAY1";
  d.width = 1920;
  d.height = 1080;
  d.is_primary = true;
  return d;
}

DisplayGeometry display_geometry(const DisplayInfo& display) {
  return {display.id,
          static_cast<double>(display.x),
          static_cast<double>(display.y),
          static_cast<double>(display.width),
          static_cast<double>(display.height),
          display.scale};
}

std::vector<DisplayInfo> displays_from_facts(const DisplayFacts& facts) {
  std::vector<DisplayInfo> out;
  for (const auto& m : facts.monitors)
    if (auto d = display_from_monitor(m, facts)) out.push_back(std::move(*d));
  return out;
}

std::vector<DisplayInfo> normalize_display_list(std::vector<DisplayInfo> list, bool include_own_virtual) {
  if (list.empty()) return {default_display()};

  for (auto& d : list)
    if (is_own_virtual_display(d.adapter_name, d.name, d.id)) d.is_own_virtual = true;
  remove_unless_all(list,
                    [](const DisplayInfo& d) { return is_foreign_virtual_display(d.adapter_name, d.name, d.id); });
  if (!include_own_virtual) remove_unless_all(list, [](const DisplayInfo& d) { return d.is_own_virtual; });

  std::stable_sort(list.begin(), list.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
    if (a.is_primary != b.is_primary) return a.is_primary;
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.id < b.id;
  });

  std::map<std::string, std::size_t> per_id;
  for (const auto& d : list) ++per_id[d.id];
  if (std::any_of(per_id.begin(), per_id.end(), [](const auto& kv) { return kv.second > 1; })) {
    std::map<std::string, std::size_t> per_new_id;
    for (auto& d : list) {
      if (per_id[d.id] < 2) continue;
      std::string fresh = fmt::format("{}@{},{}", d.id, d.x, d.y);
      const std::size_t n = ++per_new_id[fresh];
      d.id = n == 1 ? std::move(fresh) : fmt::format("{}#{}", fresh, n);
    }
  }

  std::size_t number = 0;
  for (auto& d : list) {
    ++number;
    if (utf8::trim(d.name).empty()) d.name = fmt::format("Display {}", number);
    if (d.dpi_x == 0) d.dpi_x = 96;
    if (d.dpi_y == 0) d.dpi_y = d.dpi_x;
    d.scale = scale_for(d.dpi_x);
  }
  return list;
}

std::vector<DisplayInfo> enumerate_displays() {
  return normalize_display_list(displays_from_facts(gather_display_facts()), false);
}

std::optional<DisplayInfo> find_display() {
  for (auto& d : normalize_display_list(displays_from_facts(gather_display_facts()), true))
    if (d.is_own_virtual) return std::move(d);
  return std::nullopt;
}

}  // namespace slatewing::capture
