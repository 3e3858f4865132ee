#include "host/app/platform_bindings_win32.hpp"

#include "host/input/foreground_app.hpp"

namespace slatewing::host::app {

std::vector<protocol::RunningApp> list_running_apps() {
  std::vector<protocol::RunningApp> out;
  for (auto& a : running_apps(win32_window_backend())) out.push_back({std::move(a.name), {std::move(a.exe)}});
  return out;
}

std::optional<std::optional<PickedApp>> pick_exe(void* owner_window) {
  auto r = pick_app(owner_window);
  switch (r.outcome) {
    case PickResult::Outcome::Cancelled:
      return std::nullopt;
    case PickResult::Outcome::Unusable:
      return std::optional<PickedApp>();
    case PickResult::Outcome::Picked:
      break;
  }
  return std::optional<PickedApp>(std::move(r.app));
}

}  // namespace slatewing::host::app
