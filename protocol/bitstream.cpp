#include "protocol/bitstream.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "base/bytes.hpp"

// x86-64 always has SSE2; AVX2 is picked at run time. Unoptimised mingw code
// spills 256-bit values with aligned moves to a stack that Windows aligns to
// 16 bytes only, so such a build keeps to SSE2.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SLATEWING_BITSTREAM_SIMD 1
#if defined(_WIN32) && !defined(__OPTIMIZE__)
#define SLATEWING_BITSTREAM_AVX2 0
#else
#define SLATEWING_BITSTREAM_AVX2 1
#endif
#include <immintrin.h>
#else
#define SLATEWING_BITSTREAM_SIMD 0
#endif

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

using bytes::append_u32_be;
using bytes::append_u32_le;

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

// Length of the start code at i (i + 2 < n), or 0. The four-byte form wins
// where both fit.
std::size_t start_code_at(const std::uint8_t* base, std::size_t n, std::size_t i) {
  if (base[i] != 0 || base[i + 1] != 0) return 0;
  if (i + 3 < n && base[i + 2] == 0 && base[i + 3] == 1) return 4;
  return base[i + 2] == 1 ? 3 : 0;
}

#if SLATEWING_BITSTREAM_SIMD

// Every start code holds the three bytes 00 00 01 (the four-byte form one
// byte on), and escaped slice data holds them nowhere else, while zero bytes,
// zero pairs and 00 01 are all common in real encoder output. The scan looks
// for 00 xx 01: a byte that is zero and two on from a one is where the data
// ORed with (the data two bytes on XOR 01) is zero. That is one test per
// byte for two loads, and a rare hit that is no start code only costs a look.
//
// A cheaper test passes a whole 128-byte chunk first: no 16-bit word of it
// is 00 00 or 00 01 (byte order: first byte low, so the word masked with
// FE FF is zero). Every 00 00 01 that begins in the chunk shows as such a
// word, bar one at its very last byte, which shows in the word after it.
// Real encoder output flags many chunks, so a flagged word is checked on its
// own instead of the whole chunk again.
//
// Each stage returns s with no 00 00 01 beginning in [i, s), and sets `hit`
// when one may begin at s. It looks at no position from `limit` (<= n) on
// and never loads base[n] or beyond.

// 16 bytes a step: on its own where AVX2 is missing, else for what the wider
// stage leaves.
std::size_t code_bytes_sse2(const std::uint8_t* base, std::size_t n, std::size_t limit, std::size_t i, bool& hit) {
  const __m128i one = _mm_set1_epi8(1);
  for (; i + 16 <= limit && i + 18 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + 2));
    const __m128i x = _mm_or_si128(a, _mm_xor_si128(c, one));
    if (const auto h = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())))) {
      hit = true;
      return i + static_cast<std::size_t>(__builtin_ctz(h));
    }
  }
  return i;
}

#if SLATEWING_BITSTREAM_AVX2

// Always inlined: a 256-bit value must not cross a call (see above).
#define SLATEWING_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

SLATEWING_AVX2_INLINE __m256i load32(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// A bit for each of the 32 bytes at `at` that starts 00 xx 01.
SLATEWING_AVX2_INLINE unsigned code_bytes(const std::uint8_t* at) {
  const __m256i x = _mm256_or_si256(load32(at), _mm256_xor_si256(load32(at + 2), _mm256_set1_epi8(1)));
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_setzero_si256())));
}

// 128 bytes a step, one branch for the chunk while the word test passes it;
// the chunk's own loads are aligned, so none of them splits a cache line.
__attribute__((target("avx2"))) std::size_t code_bytes_avx2(const std::uint8_t* base, std::size_t n,
                                                             std::size_t limit, std::size_t i, bool& hit) {
  if (i + 160 > limit || i + 162 > n) return i;
  if (const unsigned h = code_bytes(base + i)) {
    hit = true;
    return i + static_cast<std::size_t>(__builtin_ctz(h));
  }
  i += 32 - (reinterpret_cast<std::uintptr_t>(base + i) & 31);
  const __m256i keep = _mm256_set1_epi16(static_cast<short>(0xFEFF));
  const __m256i zero = _mm256_setzero_si256();
  for (; i + 128 <= limit && i + 130 <= n; i += 128) {
    const std::uint8_t* at = base + i;
    const __m256i w = _mm256_min_epu16(_mm256_min_epu16(_mm256_and_si256(load32(at), keep),
                                                        _mm256_and_si256(load32(at + 32), keep)),
                                       _mm256_min_epu16(_mm256_and_si256(load32(at + 64), keep),
                                                        _mm256_and_si256(load32(at + 96), keep)));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(w, zero)) == 0) continue;
    // Each flagged word at p is 00 00 (then 00 00 01 may begin at p) or
    // 00 01 (then at p - 1, which may be the byte before the chunk but lies
    // at or after the scan's start: the first chunk begins past it). Taken
    // as positions in the data, so that step back never leaves it. In order,
    // so the first found is first.
    for (std::size_t k = 0; k < 128; k += 32) {
      auto words = static_cast<unsigned>(_mm256_movemask_epi8(
                       _mm256_cmpeq_epi16(_mm256_and_si256(load32(at + k), keep), zero))) &
                   0x55555555u;
      for (; words != 0; words &= words - 1) {
        std::size_t p = i + k + static_cast<std::size_t>(__builtin_ctz(words));
        if (base[p + 1] != 0) --p;
        if (base[p] == 0 && base[p + 1] == 0 && base[p + 2] == 1) {
          hit = true;
          return p;
        }
      }
    }
  }
  return i;
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif

// A position r >= i such that no start code begins in [i, r). The scan looks
// at nothing that begins at `limit` or later (i <= limit <= n), so a caller
// can work through the data a block at a time; r is then at most `limit`.
std::size_t skip_to_candidate(const std::uint8_t* base, std::size_t n, std::size_t i, std::size_t limit) {
  bool hit = false;
  std::size_t s = i;
#if SLATEWING_BITSTREAM_AVX2
  static const bool avx2 = cpu_has_avx2();
  if (avx2) {
    s = code_bytes_avx2(base, n, limit, s, hit);
    // One at the last byte of the last chunk shows only in the word after it.
    if (!hit && s > i) --s;
  }
#endif
  if (!hit) s = code_bytes_sse2(base, n, limit, s, hit);
  // A four-byte start code holds its 00 00 01 one byte on.
  std::size_t r = s > i ? s - 1 : i;
  if (hit) return r;
  // The last few positions, one at a time; none from n - 2 on can begin one.
  const std::size_t end = n < 2 ? 0 : std::min(limit, n - 2);
  for (; r < end; ++r) {
    if (start_code_at(base, n, r) != 0) return r;
  }
  return r;
}

#else

// Zero bytes are rare outside start codes, so memchr skips most of the data
// to the next 00 00. Positions from `limit` on are left for the next call.
std::size_t skip_to_candidate(const std::uint8_t* base, std::size_t n, std::size_t i, std::size_t limit) {
  if (n < 3) return i;
  const std::size_t end = std::min(limit, n - 2);  // no start code begins at n - 2 or later
  if (i >= end) return i;
  for (;;) {
    const void* z = std::memchr(base + i, 0, end - i);
    if (z == nullptr) return end;
    i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(z) - base);
    if (base[i + 1] == 0) return i;
    i += 2;  // base[i + 1] is not zero, so no pair starts there either
    if (i >= end) return end;
  }
}

#endif

// End of the block of `block` bytes (a power of two, at an address that is a
// multiple of it) that holds position i; 0 takes the whole data as one block.
std::size_t block_end(const std::uint8_t* base, std::size_t n, std::size_t i, std::size_t block) {
  if (block == 0) return n;
  const auto at = reinterpret_cast<std::uintptr_t>(base + i);
  return std::min(n, i + (((at | (block - 1)) + 1) - at));
}

// The one scan: calls on_code(position, length) for each start code in order
// (it returns false to stop the scan), and on_block(end) each time the scan
// has passed the end of a block without finding one since.
template <class OnCode, class OnBlock>
void scan_start_codes(ByteView data, std::size_t block, OnCode&& on_code, OnBlock&& on_block) {
  const std::size_t n = data.size();
  const std::uint8_t* base = data.data();
  // Positions that cannot begin a start code only move the scan on by one,
  // so they are skipped wholesale.
  std::size_t i = 0;
  while (i + 2 < n) {
    const std::size_t limit = block_end(base, n, i, block);
    const std::size_t r = skip_to_candidate(base, n, i, limit);
    if (r + 2 >= n) break;
    const std::size_t code = start_code_at(base, n, r);
    if (code == 0) {
      i = r + 1;
      if (i >= limit) on_block(i);
      continue;
    }
    if (!on_code(r, code)) return;
    i = r + code;
  }
}

}  // namespace

std::vector<ByteView> split_annexb(ByteView data) {
  std::vector<ByteView> units;
  bool in_unit = false;
  std::size_t unit_start = 0;

  auto close_unit = [&](std::size_t end) {
    if (in_unit && end > unit_start) units.push_back(data.subspan(unit_start, end - unit_start));
  };
  scan_start_codes(
      data, 0,
      [&](std::size_t at, std::size_t code) {
        close_unit(at);
        in_unit = true;
        unit_start = at + code;
        return true;
      },
      [](std::size_t) {});
  close_unit(data.size());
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

namespace {

// Scanned bytes are copied out in blocks of this size, while still in L1.
constexpr std::size_t kCopyBlock = 16384;

using bytes::store_u32_be;
using bytes::store_u32_le;

// The order encoders emit, every parameter set in front of the first picture
// unit, packs in a single pass: each unit goes to the output in the order it
// is scanned, each block copied right behind the scan, and its length filled
// in when its end is found. Any other order, or more than 255 sets, gives
// nothing and is packed in two passes instead.
std::optional<PackedAccessUnit> pack_in_one_pass(bool is_h264, ByteView annexb,
                                                 const ParameterSetRewrite* rewrite) {
  const std::size_t n = annexb.size();
  const std::uint8_t* base = annexb.data();
  PackedAccessUnit packed;
  Bytes& out = packed.data;
  // Every unit stands behind a start code of at least 3 bytes and holds at
  // least one, so its 4-byte length adds at most 1 byte per 4 of input.
  out.reserve(1 + n + n / 4);

  std::size_t sets = 0;
  bool picture_seen = false;
  bool in_unit = false;
  bool unit_is_set = false;
  std::size_t prefix_at = 0;  // of the unit being copied, in `out`
  std::size_t copied = 0;     // input before this is done with

  auto copy_to = [&](std::size_t end) {
    if (in_unit) out.insert(out.end(), base + copied, base + end);
    copied = end;
  };
  auto close_unit = [&] {
    if (!in_unit) return;
    if (unit_is_set && rewrite != nullptr) {
      // The set is the last thing written, so its new form goes in its place.
      const std::uint8_t* set = out.data() + prefix_at + 4;
      Bytes replacement = (*rewrite)(ByteView(set, out.size() - prefix_at - 4));
      out.resize(prefix_at + 4);
      out.insert(out.end(), replacement.begin(), replacement.end());
    }
    const auto len = static_cast<std::uint32_t>(out.size() - prefix_at - 4);
    if (unit_is_set) {
      store_u32_le(out.data() + prefix_at, len);
    } else {
      store_u32_be(out.data() + prefix_at, len);
    }
  };

  bool in_order = true;
  scan_start_codes(
      annexb, kCopyBlock,
      [&](std::size_t at, std::size_t code) {
        copy_to(at);
        close_unit();
        const std::size_t start = at + code;
        copied = start;
        // Empty when the data ends here or the next start code follows at once.
        in_unit = start < n && (start + 2 >= n || start_code_at(base, n, start) == 0);
        if (!in_unit) return true;
        switch (classify(is_h264, base[start])) {
          case NalRole::ParameterSet:
            if (picture_seen || sets == kMaxParameterSets) {
              in_order = false;
              return false;
            }
            if (sets++ == 0) out.push_back(0);  // the count, filled in at the end
            unit_is_set = true;
            break;
          case NalRole::Keyframe:
            packed.flags |= kAccessUnitKeyframe;
            [[fallthrough]];
          case NalRole::Picture:
            picture_seen = true;
            unit_is_set = false;
            break;
        }
        prefix_at = out.size();
        const std::uint8_t length_to_come[4] = {};
        out.insert(out.end(), length_to_come, length_to_come + 4);
        return true;
      },
      [&](std::size_t end) { copy_to(end); });
  if (!in_order) return std::nullopt;
  copy_to(n);
  close_unit();
  if (sets != 0) {
    out[0] = static_cast<std::uint8_t>(sets);
    packed.flags |= kAccessUnitParameterSets;
  }
  if (out.empty()) out = Bytes();  // no unit: hold no reserve
  return packed;
}

Result<PackedAccessUnit, WireError> pack_in_two_passes(bool is_h264, ByteView annexb,
                                                       const ParameterSetRewrite* rewrite) {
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
  auto append_picture = [&](Bytes& out) { append_prefixed_be(out, picture_units); };
  Result<Bytes, WireError> data;
  if (rewrite != nullptr) {
    std::vector<Bytes> rewritten;
    rewritten.reserve(sets.size());
    for (ByteView s : sets) rewritten.push_back((*rewrite)(s));
    data = pack_sets_with(std::span<const Bytes>(rewritten), prefixed_size(picture_units), append_picture);
  } else {
    data = pack_sets_with(std::span<const ByteView>(sets), prefixed_size(picture_units), append_picture);
  }
  if (!data) return fail(std::move(data.error()));
  packed.data = std::move(*data);
  return packed;
}

}  // namespace

Result<PackedAccessUnit, WireError> pack_access_unit(bool is_h264, ByteView annexb) {
  if (auto packed = pack_in_one_pass(is_h264, annexb, nullptr)) return std::move(*packed);
  return pack_in_two_passes(is_h264, annexb, nullptr);
}

Result<PackedAccessUnit, WireError> pack_access_unit(bool is_h264, ByteView annexb,
                                                     const ParameterSetRewrite& rewrite) {
  const ParameterSetRewrite* r = rewrite ? &rewrite : nullptr;
  if (auto packed = pack_in_one_pass(is_h264, annexb, r)) return std::move(*packed);
  return pack_in_two_passes(is_h264, annexb, r);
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
    const std::uint32_t len = bytes::load_u32_be(data.data() + pos);
    pos += 4;
    if (len > data.size() - pos) return fail(WireError::truncated_frame());
    out.nal_units.emplace_back(data.begin() + pos, data.begin() + pos + len);
    pos += len;
  }
  return out;
}

}  // namespace slatewing::protocol
