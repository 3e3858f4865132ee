#include "protocol/bitstream.hpp"

#include <cstring>
#include <string>

namespace slatewing::protocol {

namespace {

enum class NalRole { Picture, Keyframe, ParameterSet };

NalRole classify(bool is_h264, std::uint8_t first) {
  if (is_h264) {
    const unsigned type = first & 0x1F;
    if (type == 7 || type == 8) return NalRole::ParameterSet;
    if (type == 5) return NalRole::Keyframe;
    return NalRole::Picture;
  }
  const unsigned type = (first >> 1) & 0x3F;
  if (type >= 32 && type <= 34) return NalRole::ParameterSet;
  if (type >= 16 && type <= 21) return NalRole::Keyframe;
  return NalRole::Picture;
}

// Appenders for a buffer reserved at its final size: no zero fill, one copy.
void append_u32_be(Bytes& out, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

void append_u32_le(Bytes& out, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  out.insert(out.end(), b, b + 4);
}

template <class Unit>
std::size_t prefixed_size(std::span<const Unit> units) {
  std::size_t size = 0;
  for (const auto& u : units) size += 4 + u.size();
  return size;
}

template <class Unit>
void append_prefixed_be(Bytes& out, std::span<const Unit> units) {
  for (const auto& u : units) {
    append_u32_be(out, static_cast<std::uint32_t>(u.size()));
    out.insert(out.end(), u.begin(), u.end());
  }
}

template <class Unit>
Bytes prefix_units(std::span<const Unit> units) {
  Bytes out;
  out.reserve(prefixed_size(units));
  append_prefixed_be(out, units);
  return out;
}

WireError too_many_sets(std::size_t n) {
  return WireError::invalid_payload("too many parameter sets: " + std::to_string(n));
}

// One buffer: count byte, little-endian sets, then the picture part, which is
// either ready-made bytes or still a list of units to prefix.
template <class Set, class Picture>
Result<Bytes, WireError> pack_sets_with(std::span<const Set> sets, std::size_t picture_size,
                                        Picture&& append_picture) {
  if (sets.size() > kMaxParameterSets) return fail(too_many_sets(sets.size()));
  std::size_t size = picture_size;
  if (!sets.empty()) size += 1 + prefixed_size(sets);
  Bytes out;
  out.reserve(size);
  if (!sets.empty()) {
    out.push_back(static_cast<std::uint8_t>(sets.size()));
    for (const auto& s : sets) {
      append_u32_le(out, static_cast<std::uint32_t>(s.size()));
      out.insert(out.end(), s.begin(), s.end());
    }
  }
  append_picture(out);
  return out;
}

template <class Set>
Result<Bytes, WireError> pack_sets(std::span<const Set> sets, ByteView picture_part) {
  return pack_sets_with(sets, picture_part.size(), [&](Bytes& out) {
    out.insert(out.end(), picture_part.begin(), picture_part.end());
  });
}

}  // namespace

namespace {

// First position j >= i with data[j] = data[j+1] = 0 and j + 2 < n, else n.
// Encoder output keeps 00 00 for start codes (emulation prevention removes
// it everywhere else), so memchr for zero bytes skips almost all of an
// access unit.
std::size_t next_zero_pair(const std::uint8_t* base, std::size_t n, std::size_t i) {
  while (i + 2 < n) {
    const void* z = std::memchr(base + i, 0, n - 2 - i);
    if (z == nullptr) return n;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - base);
    if (base[i + 1] == 0) return i;
    i += 2;  // base[i + 1] is not zero, so no pair starts there either
  }
  return n;
}

}  // namespace

std::vector<ByteView> split_annexb(ByteView data) {
  std::vector<ByteView> units;
  const std::size_t n = data.size();
  const std::uint8_t* base = data.data();
  bool in_unit = false;
  std::size_t unit_start = 0;

  auto close_unit = [&](std::size_t end) {
    if (in_unit && end > unit_start) units.push_back(data.subspan(unit_start, end - unit_start));
  };

  // Positions that do not hold 00 00 only move the scan on by one, so they
  // are skipped wholesale.
  std::size_t i = 0;
  while ((i = next_zero_pair(base, n, i)) + 2 < n) {
    std::size_t code = 0;
    if (i + 3 < n && base[i + 2] == 0 && base[i + 3] == 1) {
      code = 4;
    } else if (base[i + 2] == 1) {
      code = 3;
    }
    if (code == 0) {
      i += 1;
      continue;
    }
    close_unit(i);
    in_unit = true;
    unit_start = i + code;
    i += code;
  }
  close_unit(n);
  return units;
}

Bytes length_prefix_nal_units(std::span<const ByteView> units) { return prefix_units(units); }
Bytes length_prefix_nal_units(std::span<const Bytes> units) { return prefix_units(units); }

Result<Bytes, WireError> pack_parameter_sets(std::span<const ByteView> sets, ByteView picture_part) {
  return pack_sets(sets, picture_part);
}
Result<Bytes, WireError> pack_parameter_sets(std::span<const Bytes> sets, ByteView picture_part) {
  return pack_sets(sets, picture_part);
}

Result<PackedAccessUnit, WireError> pack_access_unit(bool is_h264, ByteView annexb) {
  const auto units = split_annexb(annexb);
  std::vector<ByteView> sets;
  std::vector<ByteView> picture;
  picture.reserve(units.size());
  PackedAccessUnit packed;
  for (ByteView u : units) {
    switch (classify(is_h264, u[0])) {
      case NalRole::ParameterSet:
        sets.push_back(u);
        break;
      case NalRole::Keyframe:
        packed.flags |= kAccessUnitKeyframe;
        picture.push_back(u);
        break;
      case NalRole::Picture:
        picture.push_back(u);
        break;
    }
  }
  if (!sets.empty()) packed.flags |= kAccessUnitParameterSets;

  // The picture part is written straight into the packed buffer: one
  // allocation and one copy of every byte, however large the picture.
  std::span<const ByteView> picture_units(picture);
  auto data = pack_sets_with(std::span<const ByteView>(sets), prefixed_size(picture_units),
                             [&](Bytes& out) { append_prefixed_be(out, picture_units); });
  if (!data) return fail(std::move(data.error()));
  packed.data = std::move(*data);
  return packed;
}

Result<UnpackedAccessUnit, WireError> unpack_access_unit(std::uint8_t flags, ByteView data) {
  UnpackedAccessUnit out;
  std::size_t pos = 0;
  if (flags & kAccessUnitParameterSets) {
    PayloadCursor cursor(data);
    auto count = cursor.read_u8();
    if (!count) return fail(std::move(count.error()));
    out.parameter_sets.reserve(*count);
    for (unsigned i = 0; i < *count; ++i) {
      auto set = cursor.read_bytes();
      if (!set) return fail(std::move(set.error()));
      out.parameter_sets.push_back(std::move(*set));
    }
    pos = cursor.position();
  }
  while (pos < data.size()) {
    const std::size_t left = data.size() - pos;
    if (left < 4) return fail(WireError::truncated_frame());
    const std::uint32_t len = (std::uint32_t{data[pos]} << 24) | (std::uint32_t{data[pos + 1]} << 16) |
                              (std::uint32_t{data[pos + 2]} << 8) | std::uint32_t{data[pos + 3]};
    pos += 4;
    if (len > data.size() - pos) return fail(WireError::truncated_frame());
    out.nal_units.emplace_back(data.begin() + pos, data.begin() + pos + len);
    pos += len;
  }
  return out;
}

}  // namespace slatewing::protocol
