#include "driver/pipe_protocol.hpp"

#include <cstring>

#include "driver/adapter.hpp"

namespace SlatewingIdd {

std::uint32_t read_u32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void write_u32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

MessageHeader read_header(const std::uint8_t* p) noexcept {
  return {read_u32(p), read_u32(p + 4), read_u32(p + 8), read_u32(p + 12)};
}

void write_header(std::uint8_t* p, const MessageHeader& h) noexcept {
  write_u32(p, h.magic);
  write_u32(p + 4, h.version);
  write_u32(p + 8, h.command);
  write_u32(p + 12, h.length);
}

bool header_acceptable(const MessageHeader& h) noexcept { return h.magic == kPipeMagic && h.length <= kMaxPayload; }

std::uint32_t pipe_status(NTSTATUS status) noexcept {
  if (NT_SUCCESS(status)) return kPipeOk;
  switch (status) {
    case STATUS_INVALID_PARAMETER: return kPipeInvalidRequest;
    case STATUS_REVISION_MISMATCH: return kPipeVersionMismatch;
    case STATUS_DEVICE_NOT_READY: return kPipeAdapterNotReady;
    case STATUS_ACCESS_DENIED: return kPipeAccessDenied;
    default: return kPipeDriverFailure;
  }
}

namespace {

std::uint32_t reply_with(MessageBuffer& reply, std::uint32_t status, const std::uint8_t* payload, std::uint32_t n) {
  write_header(reply.data(), {kPipeMagic, kPipeVersion, status, n});
  if (n) std::memcpy(reply.data() + kHeaderSize, payload, n);
  return kHeaderSize + n;
}

ConnectRequest decode_connect(const std::uint8_t* p) {
  ConnectRequest r{};
  r.version = read_u32(p);
  r.reserved0 = read_u32(p + 4);
  r.modeCount = read_u32(p + 8);
  r.reserved1 = read_u32(p + 12);
  for (std::uint32_t i = 0; i < kMaxModes; ++i) {
    const std::uint8_t* m = p + 16 + 16 * i;
    r.modes[i] = {read_u32(m), read_u32(m + 4), read_u32(m + 8), read_u32(m + 12)};
  }
  return r;
}

}  // namespace

std::uint32_t pipe_dispatch(IddDevice& d, std::uint64_t connectionId, const MessageBuffer& request,
                            MessageBuffer& reply) {
  const MessageHeader h = read_header(request.data());
  const std::uint8_t* payload = request.data() + kHeaderSize;
  if (h.version != kPipeVersion) return reply_with(reply, kPipeVersionMismatch, nullptr, 0);

  switch (h.command) {
    case CONNECT_MONITOR: {
      if (h.length != kConnectPayloadSize) return reply_with(reply, kPipeInvalidRequest, nullptr, 0);
      ConnectRequest req = decode_connect(payload);
      ConnectResult result{};
      NTSTATUS s = guarded([&] { return connect_monitor(d, connectionId, req, result); });
      if (!NT_SUCCESS(s)) return reply_with(reply, pipe_status(s), nullptr, 0);
      std::uint8_t out[kConnectReplySize];
      write_u32(out, result.version);
      write_u32(out + 4, result.reserved);
      write_u32(out + 8, result.width);
      write_u32(out + 12, result.height);
      return reply_with(reply, kPipeOk, out, sizeof out);
    }
    case DISCONNECT_MONITOR: {
      bool well_formed = h.length == 0 || (h.length == 8 && read_u32(payload) == 1 && read_u32(payload + 4) == 0);
      if (!well_formed) return reply_with(reply, kPipeInvalidRequest, nullptr, 0);
      NTSTATUS s = guarded([&]() -> NTSTATUS {
        std::lock_guard command(d.commandLock);
        {
          std::lock_guard g(d.stateLock);
          if (!d.monitorConnected) return STATUS_SUCCESS;
          if (d.owner != 0 && d.owner != connectionId) return STATUS_ACCESS_DENIED;
        }
        return disconnect_monitor(d);
      });
      return reply_with(reply, pipe_status(s), nullptr, 0);
    }
    case GET_STATUS: {
      if (h.length != 0) return reply_with(reply, kPipeInvalidRequest, nullptr, 0);
      std::uint8_t out[kStatusReplySize];
      {
        std::lock_guard g(d.stateLock);
        write_u32(out, 1);
        write_u32(out + 4, d.adapterReady ? 1 : 0);
        write_u32(out + 8, d.monitorConnected ? 1 : 0);
        const bool on = d.monitorConnected;
        write_u32(out + 12, on ? d.currentWidth : 0);
        write_u32(out + 16, on ? d.currentHeight : 0);
        write_u32(out + 20, on ? d.currentRefresh : 0);
        write_u32(out + 24, d.monitorConnected && d.owner != 0 ? 1 : 0);
      }
      return reply_with(reply, kPipeOk, out, sizeof out);
    }
    default:
      return reply_with(reply, kPipeInvalidRequest, nullptr, 0);
  }
}

}  // namespace SlatewingIdd
