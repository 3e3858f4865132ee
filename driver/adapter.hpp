#pragma once
// The IddCx adapter, the single virtual monitor and the modes it offers.

#include <cstdint>
#include <optional>
#include <vector>

#include "driver/device.hpp"

namespace slatewing::idd {

inline constexpr std::uint32_t kConnectAdapterWaitMs = 2000;

using display_pipe::ConnectRequest;
// CONNECT_MONITOR's reply: the monitor's current mode.
using ConnectResult = display_pipe::MonitorInfo;

using display_pipe::mode_in_limits;
// The first entry flagged preferred, else the first; none for an empty list.
std::optional<std::size_t> preferred_index(const std::vector<ModeEntry>& modes) noexcept;
DISPLAYCONFIG_VIDEO_SIGNAL_INFO signal_info(const ModeEntry& mode, std::uint32_t vsync_divider) noexcept;
// Refresh rate of a committed path, rounded; 60 when it cannot be computed.
std::uint32_t committed_refresh(const DISPLAYCONFIG_VIDEO_SIGNAL_INFO& info) noexcept;
// What the adapter tells IddCx about itself.
IDDCX_ADAPTER_CAPS adapter_caps() noexcept;
inline constexpr GUID kMonitorContainerId = {0x7E5A9C12, 0x4B3D, 0x48F1, {0xA2, 0x0E, 0x8C, 0x91, 0xF4, 0xD7, 0xB0, 0x01}};

NTSTATUS adapter_init(IddDevice& device);
NTSTATUS adapter_init_finished(IDDCX_ADAPTER Adapter, const IDARG_IN_ADAPTER_INIT_FINISHED* pInArgs);
NTSTATUS commit_modes(IDDCX_ADAPTER Adapter, const IDARG_IN_COMMITMODES* pInArgs);
NTSTATUS connect_monitor(IddDevice& device, std::uint64_t connection_id, const ConnectRequest& request,
                         ConnectResult& result);
// The caller holds command_lock and not state_lock.
NTSTATUS disconnect_monitor(IddDevice& device);
NTSTATUS parse_monitor_description(const IDARG_IN_PARSEMONITORDESCRIPTION* pInArgs,
                                   IDARG_OUT_PARSEMONITORDESCRIPTION* pOutArgs);
NTSTATUS get_default_description_modes(IDDCX_MONITOR Monitor, const IDARG_IN_GETDEFAULTDESCRIPTIONMODES* pInArgs,
                                       IDARG_OUT_GETDEFAULTDESCRIPTIONMODES* pOutArgs);
NTSTATUS query_target_modes(IDDCX_MONITOR Monitor, const IDARG_IN_QUERYTARGETMODES* pInArgs,
                            IDARG_OUT_QUERYTARGETMODES* pOutArgs);

}  // namespace slatewing::idd
