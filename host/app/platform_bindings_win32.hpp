#pragma once
// The input subsystem's application list and pick dialog, in the shapes
// the bridge and the shell take them.

#include <optional>
#include <vector>

#include "host/input/foreground_app.hpp"
#include "protocol/pencil.hpp"

namespace slatewing::host::app {

std::vector<protocol::RunningApp> list_running_apps();

// nullopt: no dialog or cancelled; inner nullopt: closed without a usable app.
std::optional<std::optional<PickedApp>> pick_exe(void* owner_window);

}  // namespace slatewing::host::app
