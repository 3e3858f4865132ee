#pragma once
// The standby link: outside sessions, a connection to the tablet app's
// control port that introduces the host (kind 5, optionally the workspace as
// kind 52), learns the tablet's identity and then keeps listening for a
// renewed one. And the one-shot notice (kind 6) on a fresh connection.

#include "base/runtime.hpp"
#include "protocol/messages.hpp"
#include "protocol/wire.hpp"
#include "transport/error.hpp"
#include "transport/usbmux.hpp"

#include <optional>
#include <span>
#include <string>

namespace slatewing::transport {

struct StandbyIdentity {
  std::string name;  // trimmed, never empty
  std::optional<protocol::IdentitySize> size;
  friend bool operator==(const StandbyIdentity&, const StandbyIdentity&) = default;
};

struct StandbyLink {
  TcpStream stream;
  protocol::FrameReader decoder;  // may hold bytes that came after the identity
  StandbyIdentity identity;
};

inline constexpr async::Duration kStandbyWriteLimit = std::chrono::seconds(4);

// Writes one frame within the limit ("standby control write timed out").
async::Task<TransportResult<void>> write_standby_control(TcpStream& stream, std::span<const std::uint8_t> frame,
                                                         async::Duration limit = kStandbyWriteLimit);

// The introduction (kind 5, and kind 52 with a workspace) is written within `write_limit`.
async::Task<TransportResult<StandbyLink>> open_standby_link(const UsbmuxClient& client, std::int64_t device_id,
                                                            std::optional<std::string> workspace_json,
                                                            async::Duration write_limit = kStandbyWriteLimit);

// The next identity on the link, or nullopt when the link has ended.
async::Task<std::optional<StandbyIdentity>> next_identity(StandbyLink& link);

async::Task<TransportResult<void>> send_standby_notice(const UsbmuxClient& client, std::int64_t device_id);

}  // namespace slatewing::transport
