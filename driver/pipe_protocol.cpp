#include "driver/pipe_protocol.hpp"

#include <cstring>
#include <span>

#include "driver/adapter.hpp"

namespace slatewing::idd {

std::uint32_t pipe_status(NTSTATUS status) noexcept {
  if (NT_SUCCESS(status)) return pipe::kOk;
  switch (status) {
    case STATUS_INVALID_PARAMETER: return pipe::kInvalidRequest;
    case STATUS_REVISION_MISMATCH: return pipe::kVersionMismatch;
    case STATUS_DEVICE_NOT_READY: return pipe::kAdapterNotReady;
    case STATUS_ACCESS_DENIED: return pipe::kAccessDenied;
    default: return pipe::kDriverFailure;
  }
}

namespace {

std::uint32_t reply_with(MessageBuffer& reply, std::uint32_t status, const std::uint8_t* payload, std::uint32_t n) {
  pipe::write_header(reply.data(), {pipe::kMagic, pipe::kVersion, status, n});
  if (n) std::memcpy(reply.data() + pipe::kHeaderSize, payload, n);
  return pipe::kHeaderSize + n;
}

}  // namespace

std::uint32_t pipe_dispatch(IddDevice& d, std::uint64_t connection_id, const MessageBuffer& request,
                            MessageBuffer& reply) {
  const pipe::Header h = pipe::read_header(request.data());
  const std::uint8_t* payload = request.data() + pipe::kHeaderSize;
  if (h.version != pipe::kVersion) return reply_with(reply, pipe::kVersionMismatch, nullptr, 0);

  switch (h.code) {
    case pipe::kConnectMonitor: {
      if (h.length != pipe::kConnectPayloadSize) return reply_with(reply, pipe::kInvalidRequest, nullptr, 0);
      const pipe::ConnectRequest req = pipe::read_connect_request(payload);
      pipe::MonitorInfo result{};
      NTSTATUS s = guarded([&] { return connect_monitor(d, connection_id, req, result); });
      if (!NT_SUCCESS(s)) return reply_with(reply, pipe_status(s), nullptr, 0);
      std::uint8_t out[pipe::kMonitorInfoSize];
      pipe::write_monitor_info(out, result);
      return reply_with(reply, pipe::kOk, out, sizeof out);
    }
    case pipe::kDisconnectMonitor: {
      if (!pipe::disconnect_payload_valid(std::span(payload, h.length)))
        return reply_with(reply, pipe::kInvalidRequest, nullptr, 0);
      NTSTATUS s = guarded([&]() -> NTSTATUS {
        std::lock_guard command(d.command_lock);
        {
          std::lock_guard g(d.state_lock);
          if (!d.monitor_connected) return STATUS_SUCCESS;
          if (d.owner != 0 && d.owner != connection_id) return STATUS_ACCESS_DENIED;
        }
        return disconnect_monitor(d);
      });
      return reply_with(reply, pipe_status(s), nullptr, 0);
    }
    case pipe::kGetStatus: {
      if (h.length != 0) return reply_with(reply, pipe::kInvalidRequest, nullptr, 0);
      pipe::DriverStatus status;
      {
        std::lock_guard g(d.state_lock);
        const bool on = d.monitor_connected;
        status.adapter_ready = d.adapter_ready ? 1 : 0;
        status.monitor_connected = on ? 1 : 0;
        status.width = on ? d.current_width : 0;
        status.height = on ? d.current_height : 0;
        status.refresh_hz = on ? d.current_refresh : 0;
        status.owned = on && d.owner != 0 ? 1 : 0;
      }
      std::uint8_t out[pipe::kDriverStatusSize];
      pipe::write_driver_status(out, status);
      return reply_with(reply, pipe::kOk, out, sizeof out);
    }
    default:
      return reply_with(reply, pipe::kInvalidRequest, nullptr, 0);
  }
}

}  // namespace slatewing::idd
