#pragma once
// Test helpers over real Annex B streams (the x264/x265 fixtures): cut a
// stream into access units as an encoder hands them out, and rebuild an
// Annex B stream from packed access units so a decoder can check that
// nothing was lost.

#include <cstdint>
#include <vector>

#include "protocol/bitstream.hpp"

namespace slatewing::capture::testing {

using Bytes = std::vector<std::uint8_t>;

inline bool is_vcl(bool h264, std::uint8_t first) {
  return h264 ? ((first & 0x1F) >= 1 && (first & 0x1F) <= 5) : ((first >> 1) & 0x3F) < 32;
}

inline bool is_parameter_set(bool h264, std::uint8_t first) {
  const unsigned t = h264 ? (first & 0x1F) : ((first >> 1) & 0x3F);
  return h264 ? (t == 7 || t == 8) : (t >= 32 && t <= 34);
}

// The first slice of a picture: first_mb_in_slice = 0 (H.264) or
// first_slice_segment_in_pic_flag = 1 (HEVC), the first bit behind the header.
inline bool starts_picture(bool h264, protocol::ByteView nal) {
  const std::size_t header = h264 ? 1 : 2;
  return nal.size() > header && (nal[header] & 0x80);
}

inline void append_annexb(Bytes& out, protocol::ByteView nal) {
  out.insert(out.end(), {0, 0, 0, 1});
  out.insert(out.end(), nal.begin(), nal.end());
}

// Access units in stream order, each as Annex B; the non-VCL units in front
// of a picture (parameter sets, SEI, delimiters) belong to it.
inline std::vector<Bytes> split_access_units(bool h264, protocol::ByteView stream) {
  std::vector<Bytes> units;
  Bytes pending;
  for (protocol::ByteView nal : protocol::split_annexb(stream)) {
    if (!is_vcl(h264, nal[0])) {
      append_annexb(pending, nal);
    } else if (starts_picture(h264, nal) || units.empty()) {
      append_annexb(pending, nal);
      units.push_back(std::move(pending));
      pending.clear();
    } else {
      append_annexb(units.back(), nal);
    }
  }
  if (!pending.empty() && !units.empty()) units.back().insert(units.back().end(), pending.begin(), pending.end());
  return units;
}

// The same access unit without its parameter sets, as an encoder that sends
// them only with the first key frame emits it.
inline Bytes without_parameter_sets(bool h264, protocol::ByteView unit) {
  Bytes out;
  for (protocol::ByteView nal : protocol::split_annexb(unit))
    if (!is_parameter_set(h264, nal[0])) append_annexb(out, nal);
  return out;
}

// A packed access unit back as Annex B: parameter sets first, then the picture.
inline Bytes to_annexb(std::uint8_t flags, protocol::ByteView data) {
  Bytes out;
  auto unpacked = protocol::unpack_access_unit(flags, data);
  if (!unpacked) return out;
  for (const auto& set : unpacked->parameter_sets) append_annexb(out, set);
  for (const auto& nal : unpacked->nal_units) append_annexb(out, nal);
  return out;
}

}  // namespace slatewing::capture::testing
