#pragma once
// The control pipe's messages as the driver serves them. The host writes the
// same constants on its side; a test on each side pins the bytes.

#include <array>
#include <cstdint>

#include "driver/device.hpp"

namespace SlatewingIdd {

inline constexpr std::uint32_t kPipeMagic = 0x534C4F58;  // "XOLS" on the wire
inline constexpr std::uint32_t kPipeVersion = 1;
inline constexpr std::uint32_t kHeaderSize = 16;
inline constexpr std::uint32_t kMaxPayload = 512;
inline constexpr std::uint32_t kMessageCapacity = kHeaderSize + kMaxPayload;

inline constexpr std::uint32_t CONNECT_MONITOR = 1;
inline constexpr std::uint32_t DISCONNECT_MONITOR = 2;
inline constexpr std::uint32_t GET_STATUS = 3;

inline constexpr std::uint32_t kConnectPayloadSize = 272;
inline constexpr std::uint32_t kConnectReplySize = 16;
inline constexpr std::uint32_t kStatusReplySize = 28;

enum PipeStatus : std::uint32_t {
  kPipeOk = 0,
  kPipeInvalidRequest = 1,
  kPipeVersionMismatch = 2,
  kPipeAdapterNotReady = 3,
  kPipeAccessDenied = 4,
  kPipeDriverFailure = 5,
};

struct MessageHeader {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint32_t command;  // status in a reply
  std::uint32_t length;
};

using MessageBuffer = std::array<std::uint8_t, kMessageCapacity>;

std::uint32_t read_u32(const std::uint8_t* p) noexcept;
void write_u32(std::uint8_t* p, std::uint32_t v) noexcept;
MessageHeader read_header(const std::uint8_t* p) noexcept;
void write_header(std::uint8_t* p, const MessageHeader& h) noexcept;

// False for a header that drops the client without a reply.
bool header_acceptable(const MessageHeader& h) noexcept;
std::uint32_t pipe_status(NTSTATUS status) noexcept;

// Runs one complete request (header and payload in `request`) for the client
// `connectionId` and writes the reply; returns the reply's length in bytes.
std::uint32_t pipe_dispatch(IddDevice& device, std::uint64_t connectionId, const MessageBuffer& request,
                            MessageBuffer& reply);

}  // namespace SlatewingIdd
