#pragma once
// H.264 / HEVC access units in the packed form the tablet app decodes.
//
// The encoder emits Annex B (each NAL unit behind 00 00 01 or 00 00 00 01).
// The tablet receives, beside a flags byte:
//
//   flags bit 1 set:  u8 count (1..255), then count x { u32 LITTLE-endian length, bytes }
//   always:           every other NAL unit in input order as { u32 BIG-endian length, bytes }
//
// The two length orders inside one buffer are the peer's format, not a slip.
// Flags: bit 0 key frame (an IDR, or for HEVC a BLA/IDR/CRA unit), bit 1
// parameter sets packed in front (SPS/PPS, or VPS/SPS/PPS).
//
// Input with no start code at all (or only empty NAL units) packs without an
// error into flags 0 and EMPTY data. Callers that send what they pack must
// treat empty data as "no picture", not as a frame to send.
//
// Everything here is a pure function of its arguments.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "protocol/wire.hpp"

namespace slatewing::protocol {

using ByteView = std::span<const std::uint8_t>;

inline constexpr std::uint8_t kAccessUnitKeyframe = 0x01;
inline constexpr std::uint8_t kAccessUnitParameterSets = 0x02;
inline constexpr std::size_t kMaxParameterSets = 255;

struct PackedAccessUnit {
  std::uint8_t flags = 0;
  Bytes data;  // empty when the input held no NAL unit

  friend bool operator==(const PackedAccessUnit&, const PackedAccessUnit&) = default;
};

struct UnpackedAccessUnit {
  std::vector<Bytes> parameter_sets;  // in order
  std::vector<Bytes> nal_units;       // the picture part in order; an entry may be empty

  friend bool operator==(const UnpackedAccessUnit&, const UnpackedAccessUnit&) = default;
};

// NAL units of an Annex B byte stream, without start codes, as views into
// `data`. Bytes before the first start code and empty units are dropped; zero
// bytes in front of a four-byte start code beyond its own stay with the unit
// before it.
std::vector<ByteView> split_annexb(ByteView data);

// Each unit as a u32 big-endian length and its bytes; one allocation.
Bytes length_prefix_nal_units(std::span<const ByteView> units);
Bytes length_prefix_nal_units(std::span<const Bytes> units);

// Count byte and little-endian length-prefixed sets in front of
// `picture_part`; `picture_part` alone when there are no sets. More than 255
// sets: InvalidPayload "too many parameter sets: {}".
Result<Bytes, WireError> pack_parameter_sets(std::span<const ByteView> sets, ByteView picture_part);
Result<Bytes, WireError> pack_parameter_sets(std::span<const Bytes> sets, ByteView picture_part);

// Splits and packs one access unit with the H.264 (`is_h264`) or HEVC rules.
Result<PackedAccessUnit, WireError> pack_access_unit(bool is_h264, ByteView annexb);

// Gives the bytes to pack in place of one parameter set (its bytes without
// start code). It may be asked about the same set more than once and must
// answer alike each time.
using ParameterSetRewrite = std::function<Bytes(ByteView set)>;

// As above, each parameter set packed as `rewrite` makes it; the picture
// part is still copied only once.
Result<PackedAccessUnit, WireError> pack_access_unit(bool is_h264, ByteView annexb,
                                                     const ParameterSetRewrite& rewrite);

// Reads a packed access unit back. Flag bit 0 is not consulted.
Result<UnpackedAccessUnit, WireError> unpack_access_unit(std::uint8_t flags, ByteView data);

}  // namespace slatewing::protocol
