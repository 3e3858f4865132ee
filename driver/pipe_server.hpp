#pragma once
// The named-pipe server through which the host connects and removes the
// virtual monitor. One thread per device serves up to four instances.

#include <cstdint>
#include <string>

#include "driver/device.hpp"
#include "protocol/display_pipe.hpp"

namespace slatewing::idd {

inline constexpr char kPipeSddl[] = "D:(A;;GRGW;;;BA)(A;;GRGW;;;SY)(A;;GRGW;;;AU)";
inline constexpr std::uint32_t kPipeInstances = 4;

// The name the server listens on; tests running side by side give each
// process its own.
const std::wstring& pipe_name();
void set_pipe_name(std::wstring name);

// Thread body; returns when the device's pipe_stop_event is set.
std::uint32_t pipe_server_main(IddDevice& device);

}  // namespace slatewing::idd
