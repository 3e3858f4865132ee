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

// The fast scan reads the data as 16-bit words from where it starts, i, i + 2,
// and so on. Every start code holds such a word that is 00 00 or 00 01: the
// three-byte form holds 00 00 at its own position or 00 01 one byte on, and
// the four-byte form holds 00 00 at one of those two. So when the first such
// word stands at w, no start code begins before w - 1; in escaped slice data
// these words are rare, and a word is one of them exactly when
// (bytes & FE FF) is zero (byte order: first byte low). One aligned-or-not
// load per 32 bytes and no shuffles keep the scan near memory speed.
//
// Each stage returns the first such word at or after i (keeping the word
// grid), or where it stopped for want of data. No load reaches base[n].

bool candidate_word(const std::uint8_t* base, std::size_t n, std::size_t w) {
  return w + 1 < n && base[w] == 0 && base[w + 1] <= 1;
}

// 16 bytes a step: on its own where AVX2 is missing, else for what the wider
// stage leaves. Words from `limit` on (limit <= n) are not looked at.
std::size_t candidate_word_sse2(const std::uint8_t* base, std::size_t limit, std::size_t i) {
  const __m128i keep = _mm_set1_epi16(static_cast<short>(0xFEFF));
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= limit; i += 16) {
    const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i)), keep);
    const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)));
    if (hits != 0) return i + static_cast<std::size_t>(__builtin_ctz(hits));
  }
  return i;
}

#if SLATEWING_BITSTREAM_AVX2

// Always inlined: a 256-bit value must not cross a call (see above).
#define SLATEWING_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Zero in each word of the 32 bytes at `at` that could belong to a start code.
SLATEWING_AVX2_INLINE __m256i masked_words(const std::uint8_t* at) {
  return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                          _mm256_set1_epi16(static_cast<short>(0xFEFF)));
}

// Two bits per zero word, from the first byte on.
SLATEWING_AVX2_INLINE unsigned zero_words(__m256i v) {
  return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_setzero_si256())));
}

// 128 bytes a step, one branch for four vectors; the loads are aligned, so
// none splits a cache line. `i` must lie at an even address (the word grid
// stays). Stops with fewer than 128 bytes left before `limit` (<= n).
__attribute__((target("avx2"))) std::size_t candidate_word_avx2(const std::uint8_t* base, std::size_t limit,
                                                                std::size_t i) {
  const std::size_t to_aligned = (0 - reinterpret_cast<std::uintptr_t>(base + i)) & 31;
  if (to_aligned != 0) {
    if (i + to_aligned + 128 > limit) return i;
    if (const unsigned h = zero_words(masked_words(base + i))) return i + static_cast<std::size_t>(__builtin_ctz(h));
    i += to_aligned;
  }
  for (; i + 128 <= limit; i += 128) {
    const __m256i v0 = masked_words(base + i);
    const __m256i v1 = masked_words(base + i + 32);
    const __m256i v2 = masked_words(base + i + 64);
    const __m256i v3 = masked_words(base + i + 96);
    if (zero_words(_mm256_min_epu16(_mm256_min_epu16(v0, v1), _mm256_min_epu16(v2, v3))) == 0) continue;
    if (const unsigned h = zero_words(v0)) return i + static_cast<std::size_t>(__builtin_ctz(h));
    if (const unsigned h = zero_words(v1)) return i + 32 + static_cast<std::size_t>(__builtin_ctz(h));
    if (const unsigned h = zero_words(v2)) return i + 64 + static_cast<std::size_t>(__builtin_ctz(h));
    return i + 96 + static_cast<std::size_t>(__builtin_ctz(zero_words(v3)));
  }
  return i;
}

bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif

// A position r >= i such that no start code begins in [i, r). The scan looks
// at no word from `limit` on (i <= limit <= n), so a caller can work through
// the data a block at a time; r is then at most `limit` (or i).
std::size_t skip_to_candidate(const std::uint8_t* base, std::size_t n, std::size_t i, std::size_t limit) {
  std::size_t w = i;
#if SLATEWING_BITSTREAM_AVX2
  static const bool avx2 = cpu_has_avx2();
  if (avx2 && i + 2 < n) {
    // The wide stage wants words at even addresses; an odd start is checked
    // on its own and the grid moves on by one.
    if (reinterpret_cast<std::uintptr_t>(base + i) & 1) {
      if (start_code_at(base, n, i) != 0 || i + 1 >= limit) return i;
      ++i;
      w = i;
    }
    w = candidate_word_avx2(base, limit, w);
  }
  if (w >= limit || !candidate_word(base, n, w)) w = candidate_word_sse2(base, limit, w);
#else
  w = candidate_word_sse2(base, limit, w);
#endif
  return w > i ? w - 1 : i;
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
std::optional<PackedAccessUnit> pack_in_one_pass(bool is_h264, ByteView annexb) {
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

Result<PackedAccessUnit, WireError> pack_in_two_passes(bool is_h264, ByteView annexb) {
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

}  // namespace

Result<PackedAccessUnit, WireError> pack_access_unit(bool is_h264, ByteView annexb) {
  if (auto packed = pack_in_one_pass(is_h264, annexb)) return std::move(*packed);
  return pack_in_two_passes(is_h264, annexb);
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
