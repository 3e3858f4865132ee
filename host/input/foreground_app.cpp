#include "host/input/foreground_app.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace slatewing::host {

namespace {

struct KnownApp {
  std::string_view exe, bundle_id, display_name;
};

constexpr KnownApp kKnownApps[] = {
    {"arc.exe", "company.thebrowser.Browser", "Arc"},
    {"krita.exe", "org.kde.krita", "Krita"},
    {"figma.exe", "com.figma.Desktop", "Figma"},
    {"photo.exe", "com.seriflabs.affinityphoto2", "Affinity Photo"},
    {"brave.exe", "com.brave.Browser", "Brave"},
    {"opera.exe", "com.operasoftware.Opera", "Opera"},
    {"chrome.exe", "com.google.Chrome", "Google Chrome"},
    {"msedge.exe", "com.microsoft.edgemac", "Microsoft Edge"},
    {"blender.exe", "org.blenderfoundation.blender", "Blender"},
    {"onenote.exe", "com.microsoft.onenote.mac", "Microsoft OneNote"},
    {"firefox.exe", "org.mozilla.firefox", "Firefox"},
    {"vivaldi.exe", "com.vivaldi.Vivaldi", "Vivaldi"},
    {"designer.exe", "com.seriflabs.affinitydesigner2", "Affinity Designer"},
    {"photoshop.exe", "com.adobe.Photoshop", "Adobe Photoshop"},
    {"publisher.exe", "com.seriflabs.affinitypublisher2", "Affinity Publisher"},
    {"clipstudiopaint.exe", "jp.co.celsys.CLIPSTUDIOPAINT", "Clip Studio Paint"},
};

// System hosts whose windows stand for other applications or for none.
constexpr std::string_view kUnlistedExes[] = {"applicationframehost.exe", "textinputhost.exe"};

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// "name.exe" -> "name", only for that exact spelling or ".EXE".
std::string_view without_exe_suffix(std::string_view name) noexcept {
  if (name.size() >= 4 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.remove_suffix(4);
  return name;
}

// The text before the last '.'; the whole name without one or with only a leading one.
std::string_view file_stem(std::string_view name) noexcept {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

ForegroundApp general_app() { return {"", "", "General", std::nullopt, 0}; }

protocol::PencilAppContext pencil_app_context(const ForegroundApp& app) {
  return {app.bundle_id, app.display_name, app.title,
          app.exe.empty() ? std::nullopt : std::optional<std::string>(app.exe)};
}

std::string_view exe_file_name(std::string_view path) noexcept {
  const auto sep = path.find_last_of("\\/");
  if (sep != std::string_view::npos) path.remove_prefix(sep + 1);
  return utf8::trim(path);
}

std::string_view program_file_name() noexcept { return SLATEWING_PROGRAM_FILE; }

bool is_own_exe(std::string_view lower_file_name) noexcept {
  return lower_file_name == program_file_name() || lower_file_name == "slatewing orlen.exe";
}

std::optional<AppIdentity> app_identity(std::string_view path) {
  const std::string key = ascii_lower(exe_file_name(path));
  if (key.empty() || is_own_exe(key)) return std::nullopt;
  for (const auto& app : kKnownApps)
    if (app.exe == key) return AppIdentity{std::string(app.bundle_id), std::string(app.display_name)};
  std::string_view display = key;
  if (display.ends_with(".exe")) display.remove_suffix(4);
  return AppIdentity{key, std::string(display)};
}

std::string app_display_name(std::string_view path, std::optional<std::string_view> fallback_title) {
  const std::string_view exe = exe_file_name(path);
  if (const auto identity = app_identity(exe);
      identity && ascii_lower(identity->display_name) != ascii_lower(without_exe_suffix(exe)))
    return identity->display_name;
  if (const auto stem = utf8::trim(file_stem(exe)); !stem.empty()) return std::string(stem);
  if (fallback_title) {
    if (const auto title = utf8::trim(*fallback_title); !title.empty()) return std::string(title);
  }
  return std::string(exe);
}

std::optional<PickedApp> picked_app_from_path(std::string_view path) {
  const std::string_view name = exe_file_name(path);
  const auto dot = name.rfind('.');
  if (name.empty() || !utf8::is_valid(name) || dot == std::string_view::npos ||
      ascii_lower(name.substr(dot + 1)) != "exe")
    return std::nullopt;
  return PickedApp{app_display_name(path, std::nullopt), std::string(name)};
}

std::optional<ForegroundApp> foreground_app(WindowBackend& backend) {
  const auto window = backend.foreground_window();
  if (!window || window->pid == 0 || window->pid == backend.own_process_id() || backend.started_by_host(window->pid))
    return std::nullopt;
  const auto path = backend.process_image_path(window->pid);
  if (!path) return std::nullopt;
  auto identity = app_identity(*path);
  if (!identity) return std::nullopt;
  std::optional<std::string> title;
  if (window->title) {
    if (const auto t = utf8::trim(*window->title); !t.empty()) title = std::string(t);
  }
  return ForegroundApp{std::string(exe_file_name(*path)), std::move(identity->bundle_id),
                       std::move(identity->display_name), std::move(title), window->pid};
}

std::vector<RunningApp> running_apps(WindowBackend& backend) {
  const std::uint32_t own = backend.own_process_id();
  std::unordered_map<std::string, RunningApp> by_exe;
  for (const WindowFacts& w : backend.top_level_windows()) {
    if (!w.visible || w.owned || w.tool_window || w.title_length < 1 || w.pid == 0 || w.pid == own ||
        backend.started_by_host(w.pid))
      continue;
    const auto path = backend.process_image_path(w.pid);
    if (!path) continue;
    const std::string_view exe = exe_file_name(*path);
    std::string key = ascii_lower(exe);
    if (key.empty() || is_own_exe(key) || std::ranges::find(kUnlistedExes, key) != std::end(kUnlistedExes) ||
        by_exe.contains(key))
      continue;
    const std::optional<std::string_view> title =
        w.title ? std::optional<std::string_view>(*w.title) : std::nullopt;
    by_exe.emplace(std::move(key), RunningApp{app_display_name(*path, title), std::string(exe)});
  }

  struct Entry {
    std::string sort_key;
    RunningApp app;
  };
  std::vector<Entry> entries;
  entries.reserve(by_exe.size());
  for (auto& [key, app] : by_exe) entries.push_back({unicode::to_lower(app.name), std::move(app)});
  std::ranges::sort(entries, {}, &Entry::sort_key);
  std::vector<RunningApp> out;
  out.reserve(entries.size());
  for (auto& e : entries) out.push_back(std::move(e.app));
  return out;
}

}  // namespace slatewing::host
