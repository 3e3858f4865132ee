#pragma once
// The control pipe's requests as the driver serves them. The messages
// themselves are protocol/display_pipe.hpp's, shared with the host's client;
// a test on each side pins the bytes.

#include <array>
#include <cstdint>

#include "driver/device.hpp"
#include "protocol/display_pipe.hpp"

namespace slatewing::idd {

namespace pipe = slatewing::display_pipe;

using MessageBuffer = std::array<std::uint8_t, pipe::kMessageCapacity>;

// The reply status for a driver result.
std::uint32_t pipe_status(NTSTATUS status) noexcept;

// Runs one complete request (header and payload in `request`) for the client
// `connection_id` and writes the reply; returns the reply's length in bytes.
std::uint32_t pipe_dispatch(IddDevice& device, std::uint64_t connection_id, const MessageBuffer& request,
                            MessageBuffer& reply);

}  // namespace slatewing::idd
