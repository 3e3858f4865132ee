#pragma once
// The input subsystem's application list and pick dialog, in the bridge's
// and shell's own types (kept to one file: input and bridge both name a
// PickedApp of their own).

#include <optional>
#include <string>
#include <vector>

#include "protocol/pencil.hpp"

namespace slatewing::host::app {

std::vector<protocol::RunningApp> list_running_apps();

struct PickedExe {
  std::string name;
  std::string exe;
};
// nullopt: no dialog or cancelled; inner nullopt: closed without a usable app.
std::optional<std::optional<PickedExe>> pick_exe(void* owner_window);

}  // namespace slatewing::host::app
