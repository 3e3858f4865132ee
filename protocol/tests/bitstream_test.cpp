/*
 * Checks how Annex B streams are split into NAL units and how H.264 and HEVC access units are
 * packed and unpacked. Small cases compare with bytes written out by hand; larger ones compare
 * with reference_split and reference_pack, which do the same work in the plainest way. Packed data
 * holds an optional list of parameter sets, a count byte and then little-endian lengths, followed
 * by the picture units with big-endian lengths. The random tests start from fixed seeds, so the
 * round number in a failure message leads back to the same input.
 */
#include "protocol/bitstream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace slatewing::protocol {
namespace {

using B = Bytes;

B cat(std::initializer_list<B> parts) {
  B out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<B> cat_units(const std::vector<B>& a, const std::vector<B>& b) {
  std::vector<B> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Copies the views so that units compare by content. The buffer behind the views must still be
// alive at the call.
std::vector<B> owned(const std::vector<ByteView>& views) {
  std::vector<B> out;
  for (auto v : views) out.emplace_back(v.begin(), v.end());
  return out;
}

// A unit runs from the end of its start code to the beginning of the next one or the end of the
// data. Bytes before the first start code belong to no unit, and empty units are not reported.
TEST(Bitstream, SplitsStartCodesOfBothLengths) {
  struct Case {
    const char* what;
    B input;
    std::vector<B> units;
  };
  const std::vector<Case> cases = {
      {"no start code", {0x65, 0x88, 0x00, 0x00, 0x02}, {}},
      {"empty", {}, {}},
      {"garbage in front is dropped", {0xAA, 0xBB, 0, 0, 1, 0x67, 0x42}, {{0x67, 0x42}}},
      {"back to back start codes", {0, 0, 1, 0, 0, 0, 1, 0x68, 0xEE}, {{0x68, 0xEE}}},
      {"start code at the very end", {0, 0, 1, 0x41, 0x9A, 0, 0, 1}, {{0x41, 0x9A}}},
      {"four-byte start code at the very end", {0, 0, 1, 0x41, 0, 0, 0, 1}, {{0x41}}},
      {"extra zero stays with the unit before",
       {0, 0, 1, 0x06, 0x05, 0, 0, 0, 0, 1, 0x65},
       {{0x06, 0x05, 0x00}, {0x65}}},
      {"00 00 02 is no start code", {0, 0, 1, 0x65, 0, 0, 2, 0x11}, {{0x65, 0, 0, 2, 0x11}}},
      {"lone 00 00 01 at the end of a short buffer", {0, 0, 1}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(owned(split_annexb(c.input)), c.units) << c.what;
  }
}

// The scan as plainly written, to check the fast one against.
std::vector<B> reference_split(const B& d) {
  std::vector<std::pair<std::size_t, std::size_t>> codes;  // position, length
  // Written as i + 2 < size because size - 2 would wrap around for buffers shorter than two bytes.
  for (std::size_t i = 0; i + 2 < d.size();) {
    if (d[i] == 0 && d[i + 1] == 0) {
      // Without this test the scan would find the three-byte code one position later and leave the
      // leading zero in the unit before. Of four zeros before a 1, the first fails both tests and
      // stays in that unit: 06 05 00 00 00 00 01 65 gives 06 05 00 and 65.
      if (i + 3 < d.size() && d[i + 2] == 0 && d[i + 3] == 1) { codes.push_back({i, 4}); i += 4; continue; }
      if (d[i + 2] == 1) { codes.push_back({i, 3}); i += 3; continue; }
    }
    ++i;
  }
  std::vector<B> out;
  for (std::size_t k = 0; k < codes.size(); ++k) {
    const std::size_t start = codes[k].first + codes[k].second;
    const std::size_t end = k + 1 < codes.size() ? codes[k + 1].first : d.size();
    // Adjacent codes, or one at the very end, give start equal to end and no unit.
    if (end > start) out.emplace_back(d.begin() + start, d.begin() + end);
  }
  return out;
}

TEST(Bitstream, SplitMatchesThePlainScanOnLongBuffers) {
  std::uint32_t seed = 12345;
  // The upper bits are taken because the low bits of such a generator repeat after a short period.
  auto next = [&] { seed = seed * 1103515245u + 12345u; return seed >> 16; };
  for (int round = 0; round < 200; ++round) {
    B d(next() % 300);
    for (auto& b : d) {
      const unsigned r = next() % 8;
      // Half of the bytes are zero and at least one in eight is 1, so start codes and near misses
      // are frequent even in buffers of at most 299 bytes.
      b = r < 4 ? 0 : r == 4 ? 1 : static_cast<std::uint8_t>(next());
    }
    EXPECT_EQ(owned(split_annexb(d)), reference_split(d)) << round;
  }
}

// The scan works through the data in wide blocks from an aligned address, so
// a start code (or a near miss) can fall at any offset from a block edge and
// the data can begin at any address. Each pattern is planted at every offset
// of quiet filler, in buffers of each alignment.
TEST(Bitstream, SplitFindsStartCodesAtEveryOffsetAndAlignment) {
  const std::vector<B> patterns = {
      {0, 0, 1},          {0, 0, 0, 1},         {0, 0, 0, 0, 1},       {0, 0, 3},
      {0, 1},             {0, 0},               {0, 0, 3, 0, 0, 1},    {0, 0, 1, 0, 0, 1},
      {0, 0, 2, 0, 0, 0, 1},
  };
  // By the limits given in FlaggedWordAtAChunksFirstByte, 150 bytes are too few for the wide
  // stage, while 291 let it reach a second chunk even after the longest first step: 32 + 2 * 128 +
  // 2 = 290.
  for (const std::size_t length : {std::size_t{150}, std::size_t{291}}) {
    for (std::size_t align = 0; align < 32; ++align) {
      for (const auto& pattern : patterns) {
        // The bound lets the pattern end flush with the buffer, where a scan that looks ahead
        // could miss it or read too far.
        for (std::size_t at = 0; at + pattern.size() <= length; ++at) {
          // The filler is neither 0 nor 1, so it cannot complete or lengthen a start code. align
          // counts from the vector's own storage, wherever that lies.
          B storage(align + length, 0x5A);
          std::copy(pattern.begin(), pattern.end(), storage.begin() + static_cast<std::ptrdiff_t>(align + at));
          const ByteView data(storage.data() + align, length);
          const B plain(data.begin(), data.end());
          ASSERT_EQ(owned(split_annexb(data)), reference_split(plain))
              << "length " << length << " align " << align << " at " << at << " pattern size "
              << pattern.size();
        }
      }
    }
  }
}

// Comparing addresses shows that nothing is copied. The first unit follows a four-byte code at
// index 4; the second code occupies 6 to 8, so its unit starts at 9. The views are usable only
// while the input lives.
TEST(Bitstream, SplitYieldsViewsIntoTheInput) {
  const B input = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x65, 0x88};
  const auto units = split_annexb(input);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].data(), input.data() + 4);
  EXPECT_EQ(units[1].data(), input.data() + 9);
}

// The flags are 1 for the key frame plus 2 for the sets. The data reads as count 2, then each set
// behind its length 02 00 00 00, then the slice behind 00 00 00 03. Nothing separates the two
// parts, so a reader finds the picture only by walking through the sets.
TEST(Bitstream, PacksH264KeyFrameWithMixedByteOrders) {
  const B annexb = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 0, 1, 0x68, 0xEE, 0, 0, 1, 0x65, 0x88, 0x84};
  auto packed = pack_access_unit(true, annexb);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->flags, 3);
  const B expected = {0x02, 0x02, 0, 0, 0, 0x67, 0x64, 0x02, 0, 0, 0, 0x68, 0xEE,
                      0, 0, 0, 0x03, 0x65, 0x88, 0x84};
  EXPECT_EQ(packed->data, expected);
}

// Without sets the data starts directly with a picture length, so flag 2 alone tells a reader
// whether the first byte is a count. The SEI unit (type 6) travels among the picture units.
TEST(Bitstream, PacksPictureWithoutParameterSetsWithoutCountByte) {
  const B annexb = {0, 0, 1, 0x06, 0x05, 0x01, 0, 0, 1, 0x41, 0x9A};
  auto packed = pack_access_unit(true, annexb);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->flags, 0);
  EXPECT_EQ(packed->data, (B{0, 0, 0, 3, 0x06, 0x05, 0x01, 0, 0, 0, 2, 0x41, 0x9A}));
}

// H.264 keeps the type in the low five bits: 0x65 and 0x25 both give 5, a key frame. HEVC keeps it
// in the six bits above the lowest: 0x42 and 0x43 both give 33, a parameter set. The same byte can
// thus mean different things per codec, and the caller has to name the right one.
TEST(Bitstream, ClassifiesNalTypesPerCodec) {
  struct Case {
    bool is_h264;
    std::uint8_t first;
    std::uint8_t flags;  // of an access unit holding this one unit
  };
  const std::vector<Case> cases = {
      {true, 0x67, 2}, {true, 0x68, 2}, {true, 0x65, 1}, {true, 0x25, 1},  // nal_ref_idc ignored
      {true, 0x41, 0}, {true, 0x06, 0}, {true, 0x09, 0}, {true, 0x6D, 0},  // SPS extension (13)
      {true, 0x6F, 0},                                                     // subset SPS (15)
      {false, 0x40, 2}, {false, 0x42, 2}, {false, 0x44, 2}, {false, 0x43, 2},
      {false, 0x20, 1}, {false, 0x22, 1}, {false, 0x24, 1}, {false, 0x26, 1},
      {false, 0x28, 1}, {false, 0x2A, 1},                                  // BLA..CRA
      {false, 0x02, 0}, {false, 0x2C, 0}, {false, 0x2E, 0},                // TRAIL_R, reserved IRAP 22/23
      {false, 0x4E, 0}, {false, 0x67, 0},                                  // SEI; H.264 SPS byte is HEVC type 51
  };
  for (const auto& c : cases) {
    const B annexb = {0, 0, 1, c.first, 0x01};
    auto packed = pack_access_unit(c.is_h264, annexb);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->flags, c.flags) << (c.is_h264 ? "h264 " : "hevc ") << int(c.first);
  }
}

// Input that yields no unit is a success with flags 0 and empty data, not an error. This includes
// start codes with nothing between or behind them.
TEST(Bitstream, NoStartCodePacksIntoEmptyData) {
  for (bool h264 : {true, false}) {
    for (const B& input : {B{}, B{0x65, 0x88, 0x84}, B{0, 0, 1}, B{0, 0, 1, 0, 0, 0, 1}}) {
      auto packed = pack_access_unit(h264, input);
      ASSERT_TRUE(packed);
      EXPECT_EQ(packed->flags, 0);
      EXPECT_TRUE(packed->data.empty());
    }
  }
}

// The count is stored in one byte, so 255 sets is the most that fits. One more must be refused as
// a whole instead of wrapping to 0.
TEST(Bitstream, ParameterSetLimitIs255) {
  const B sps = {0x67, 0x42};
  for (std::size_t count : {255u, 256u}) {
    B annexb;
    for (std::size_t i = 0; i < count; ++i) annexb = cat({annexb, B{0, 0, 1}, sps});
    annexb = cat({annexb, B{0, 0, 1, 0x65, 0x01}});
    auto packed = pack_access_unit(true, annexb);
    if (count == 255) {
      ASSERT_TRUE(packed);
      EXPECT_EQ(packed->flags, 3);
      EXPECT_EQ(packed->data[0], 0xFF);
      auto back = unpack_access_unit(packed->flags, packed->data);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->parameter_sets.size(), 255u);
    } else {
      ASSERT_FALSE(packed);
      EXPECT_EQ(packed.error().kind, WireErrorKind::InvalidPayload);
      EXPECT_EQ(packed.error().message(), "invalid payload: too many parameter sets: 256");
    }
  }
  // The same limit holds when the sets are handed over directly rather than found in a stream.
  std::vector<B> many(256, sps);
  auto direct = pack_parameter_sets(std::span<const B>(many), {});
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), "invalid payload: too many parameter sets: 256");
}

// These two functions keep empty units, unlike the splitter: an empty set or picture unit becomes
// a bare length of zero and comes back as an empty unit. Positions in the lists therefore survive
// the round trip.
TEST(Bitstream, PackParameterSetsAndLengthPrefixCompose) {
  const std::vector<B> sets = {{0x67, 0x01}, {}, {0x68}};
  const std::vector<B> units = {{0x65, 0x88}, {}};
  const B picture = length_prefix_nal_units(std::span<const B>(units));
  EXPECT_EQ(picture, (B{0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 0}));
  EXPECT_TRUE(length_prefix_nal_units(std::span<const B>()).empty());

  auto data = pack_parameter_sets(std::span<const B>(sets), picture);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, cat({B{3, 2, 0, 0, 0, 0x67, 0x01, 0, 0, 0, 0, 1, 0, 0, 0, 0x68}, picture}));
  auto back = unpack_access_unit(kAccessUnitParameterSets, *data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->parameter_sets, sets);
  EXPECT_EQ(back->nal_units, units);

  // An empty list of sets adds no count byte, so the result equals the picture data and must be
  // unpacked with flag 2 clear.
  auto none = pack_parameter_sets(std::span<const B>(), picture);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, picture);
}

// Packing as plainly written: the plain scan, then sets and picture units
// sorted and written out one after the other.
Result<PackedAccessUnit, WireError> reference_pack(bool is_h264, const B& annexb,
                                                   const ParameterSetRewrite& rewrite = {}) {
  std::vector<B> sets, pictures;
  PackedAccessUnit packed;
  for (const B& u : reference_split(annexb)) {
    // Reading u[0] is in range because reference_split returns no empty units.
    const unsigned type = is_h264 ? (u[0] & 0x1F) : ((u[0] >> 1) & 0x3F);
    const bool set = is_h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
    const bool key = is_h264 ? type == 5 : (type >= 16 && type <= 21);
    // One key unit is enough to mark the whole access unit, wherever it stands.
    if (key) packed.flags |= kAccessUnitKeyframe;
    // The type is decided from the original bytes. A set rewritten to nothing still counts and is
    // stored with length zero.
    if (set && rewrite) sets.push_back(rewrite(u));
    else (set ? sets : pictures).push_back(u);
  }
  // Checked before the count is narrowed to a byte, where 256 would turn into 0.
  if (sets.size() > 255) {
    return fail(WireError::invalid_payload("too many parameter sets: " + std::to_string(sets.size())));
  }
  if (!sets.empty()) {
    packed.flags |= kAccessUnitParameterSets;
    packed.data.push_back(static_cast<std::uint8_t>(sets.size()));
    for (const B& s : sets) {
      // Lowest byte first: a set of 258 bytes gets the length 02 01 00 00.
      for (int k = 0; k < 4; ++k) packed.data.push_back(static_cast<std::uint8_t>(s.size() >> (8 * k)));
      packed.data.insert(packed.data.end(), s.begin(), s.end());
    }
  }
  for (const B& u : pictures) {
    // Highest byte first: a picture unit of 258 bytes gets 00 00 01 02.
    for (int k = 3; k >= 0; --k) packed.data.push_back(static_cast<std::uint8_t>(u.size() >> (8 * k)));
    packed.data.insert(packed.data.end(), u.begin(), u.end());
  }
  return packed;
}

// Random access units in every order of sets and picture units, with units
// from empty to several scan blocks long, packed at several alignments: the
// single pass (sets in front) and the two-pass fallback (any other order, or
// too many sets) must give exactly the plain result.
TEST(Bitstream, PackMatchesThePlainPackOnRandomAccessUnits) {
  enum class Order { SetsFirst, SetsLast, SetsBetween, Shuffled, NoSets, OnlySets, TooManySets };
  struct Case {
    const char* what;
    bool is_h264;
    Order order;
    bool garbage_in_front;
    std::size_t max_unit;  // largest body
  };
  const std::vector<Case> cases = {
      {"h264 sets first, tiny units", true, Order::SetsFirst, false, 8},
      {"h264 sets first, large units", true, Order::SetsFirst, false, 40000},
      {"h264 sets first, garbage in front", true, Order::SetsFirst, true, 3000},
      {"hevc sets first, large units", false, Order::SetsFirst, false, 70000},
      {"h264 sets after the picture", true, Order::SetsLast, false, 20000},
      {"hevc sets between pictures", false, Order::SetsBetween, true, 20000},
      {"h264 any order", true, Order::Shuffled, false, 5000},
      {"hevc any order, tiny units", false, Order::Shuffled, true, 4},
      {"h264 no sets", true, Order::NoSets, false, 30000},
      {"hevc only sets", false, Order::OnlySets, false, 600},
      {"h264 more than 255 sets", true, Order::TooManySets, false, 3},
      {"hevc more than 255 sets", false, Order::TooManySets, true, 3},
  };
  std::uint32_t seed = 2024;
  auto next = [&] { seed = seed * 1664525u + 1013904223u; return seed >> 8; };
  // A body mostly of noise, with zeros often enough for near misses and the
  // odd stray start code inside.
  auto body = [&](std::uint8_t first, std::size_t max) {
    // Four of the six choices are 0 to 3 bytes long, which keeps empty and one-byte units common
    // even when max is large.
    const std::size_t sizes[] = {0, 1, 2, 3, next() % (max + 1), next() % (max + 1)};
    B b(std::min(sizes[next() % 6], max));
    for (auto& x : b) {
      const unsigned r = next() % 64;
      x = r < 6 ? 0 : r == 6 ? 1 : static_cast<std::uint8_t>(next());
    }
    // Set after the noise so that the first byte decides the unit's type. An empty body has no
    // such byte and leaves only its start code.
    if (!b.empty()) b[0] = first;
    return b;
  };
  for (const auto& c : cases) {
    // The third H.264 byte has the same type as the first (0x67 and 0x27 both give 7) with other
    // upper bits. The HEVC bytes give 32, 33 and 34, the whole range of set types.
    const std::vector<std::uint8_t> set_bytes = c.is_h264 ? std::vector<std::uint8_t>{0x67, 0x68, 0x27}
                                                          : std::vector<std::uint8_t>{0x40, 0x42, 0x44};
    // Key and other units are mixed. 0x46 gives HEVC type 35, just past the sets' range of 32 to
    // 34, and so has to be packed as a picture unit.
    const std::vector<std::uint8_t> picture_bytes =
        c.is_h264 ? std::vector<std::uint8_t>{0x65, 0x41, 0x06, 0x09, 0x6D, 0x25}
                  : std::vector<std::uint8_t>{0x26, 0x02, 0x4E, 0x2A, 0x2C, 0x46};
    for (int round = 0; round < 40; ++round) {
      const std::size_t set_count = c.order == Order::TooManySets ? 256 + next() % 3
                                    : c.order == Order::NoSets    ? 0
                                                                  : 1 + next() % 4;
      const std::size_t picture_count = c.order == Order::OnlySets ? 0 : 1 + next() % 5;
      std::vector<B> sets, pictures, units;
      for (std::size_t k = 0; k < set_count; ++k) sets.push_back(body(set_bytes[next() % 3], c.max_unit));
      for (std::size_t k = 0; k < picture_count; ++k) {
        pictures.push_back(body(picture_bytes[next() % picture_bytes.size()], c.max_unit));
      }
      switch (c.order) {
        case Order::SetsFirst:
        case Order::NoSets:
        case Order::OnlySets:
        case Order::TooManySets:
          units = cat_units(sets, pictures);
          break;
        case Order::SetsLast:
          units = cat_units(pictures, sets);
          break;
        case Order::SetsBetween:
          units = pictures;
          // The position runs from 1 to the current size, so a set may land at the end but never
          // before the first picture unit. There is at least one picture unit in this order, so
          // the remainder is defined.
          for (const B& s : sets) units.insert(units.begin() + 1 + next() % units.size(), s);
          break;
        case Order::Shuffled:
          units = cat_units(sets, pictures);
          // Swaps each place, from the last down, with a random one at or before it, which can
          // produce any order of the units.
          for (std::size_t k = units.size(); k > 1; --k) std::swap(units[k - 1], units[next() % k]);
          break;
      }
      B annexb;
      if (c.garbage_in_front) annexb = body(0x41, 20);
      for (const B& u : units) {
        annexb = cat({annexb, next() % 2 ? B{0, 0, 1} : B{0, 0, 0, 1}, u});
      }
      // Worked out from the joined stream rather than from sets and pictures: an empty body gives
      // no unit, and a stray start code inside a body gives an extra one. It does not depend on
      // alignment, so once per round is enough.
      const auto expected = reference_pack(c.is_h264, annexb);
      for (const std::size_t align : {0, 1, 2, 3, 5, 16, 31, 33}) {
        B storage(align + annexb.size());
        std::copy(annexb.begin(), annexb.end(), storage.begin() + static_cast<std::ptrdiff_t>(align));
        const auto packed = pack_access_unit(c.is_h264, ByteView(storage.data() + align, annexb.size()));
        ASSERT_EQ(packed.has_value(), expected.has_value()) << c.what << " round " << round;
        if (expected) {
          ASSERT_EQ(packed->flags, expected->flags) << c.what << " round " << round << " align " << align;
          ASSERT_EQ(packed->data, expected->data) << c.what << " round " << round << " align " << align;
        } else {
          // The message carries the number of sets, so equal messages also mean equal counts.
          ASSERT_EQ(packed.error().message(), expected.error().message()) << c.what << " round " << round;
        }
      }
    }
  }
}

// The single pass copies the data out in blocks that end at page-aligned
// addresses: a start code (or a near miss) planted at every offset around
// each such edge must pack as the plain way does.
TEST(Bitstream, PackFindsStartCodesAroundCopyBlockEdges) {
  const std::vector<B> patterns = {
      {0, 0, 1, 0x41},    {0, 0, 0, 1, 0x68}, {0, 0, 0, 0, 1, 0x41}, {0, 0, 3}, {0, 1},
      {0, 0, 1, 0, 0, 1}, {0, 0, 1},          {0, 0, 0, 1},
  };
  // One set and the start of a key slice. The filler after it belongs to the slice until a planted
  // start code ends it; a planted 0x68 unit then puts a set behind the picture.
  const B head = {0, 0, 0, 1, 0x67, 0x42, 0x1F, 0, 0, 1, 0x65, 0x88};
  constexpr std::size_t kLength = 17000;  // holds at least one 16 KiB edge
  constexpr std::size_t kPage = 4096;
  for (const std::size_t align : {0, 1}) {
    // The extra page leaves room to move the start up to 4095 bytes forward to a page boundary.
    B storage(align + kLength + kPage);
    // Start on a page boundary plus `align`, so edges fall at known offsets.
    const auto at = reinterpret_cast<std::uintptr_t>(storage.data());
    // The outer remainder turns a full page into 0 when the storage is already on a boundary. A
    // storage address 16 bytes past one skips 4080 bytes.
    std::uint8_t* data = storage.data() + ((kPage - at % kPage) % kPage) + align;
    for (const auto& pattern : patterns) {
      // The data starts align bytes past a boundary, so the next page edge is at index 4096 -
      // align: 4096 or 4095. Each page edge in the buffer is tried, which covers copy blocks that
      // span several pages.
      for (std::size_t edge = kPage - align; edge < kLength; edge += kPage) {
        for (std::size_t pos = edge - 40; pos <= edge + 40 && pos + pattern.size() <= kLength; ++pos) {
          // The whole buffer is refilled so that the pattern of the previous position does not
          // remain.
          std::fill(data, data + kLength, 0x5A);
          std::copy(head.begin(), head.end(), data);
          std::copy(pattern.begin(), pattern.end(), data + pos);
          const B plain(data, data + kLength);
          const auto expected = reference_pack(true, plain);
          const auto packed = pack_access_unit(true, ByteView(data, kLength));
          ASSERT_TRUE(expected && packed);
          ASSERT_EQ(packed->flags, expected->flags) << "edge " << edge << " pos " << pos;
          ASSERT_EQ(packed->data, expected->data) << "edge " << edge << " pos " << pos << " align " << align;
        }
      }
    }
  }
}

// The wide scan tests 128-byte chunks from the first aligned address past
// its start and looks back one byte from a 00 01 word, so a word flagged at a
// chunk's very first byte has its candidate in the byte before the chunk: in
// the unaligned head for the first chunk, in the previous chunk for the
// second. Each buffer is the shortest that still has that chunk scanned, at
// every alignment (a step to the first chunk of 32 bytes down to 1).
TEST(Bitstream, FlaggedWordAtAChunksFirstByte) {
  struct Case {
    const char* what;
    B bytes;  // written from two bytes before the chunk
  };
  const std::vector<Case> cases = {
      {"00 01 after a non-zero byte: no start code", {0x5A, 0x5A, 0, 1, 0x41}},
      {"00 00 01 from the byte before", {0x5A, 0, 0, 1, 0x41}},
      {"00 00 00 01 from two bytes before", {0, 0, 0, 1, 0x41}},
      {"00 00 01 from the chunk's first byte", {0x5A, 0x5A, 0, 0, 1, 0x41}},
  };
  constexpr std::size_t kChunk = 128;
  for (std::size_t align = 0; align < 32; ++align) {
    for (std::size_t chunk = 0; chunk < 2; ++chunk) {
      // Distance to the next 32-byte boundary after the start: 32 when align is 0, because the
      // step is never zero, and 1 when align is 31.
      const std::size_t first = 32 - align;  // the scan starts at 0
      const std::size_t at = first + chunk * kChunk;
      // The wide stage needs 162 bytes to start and 130 from each chunk.
      const std::size_t length = std::max<std::size_t>(162, at + kChunk + 2);
      for (const auto& c : cases) {
        // Reaching the boundary takes at most 31 bytes and align at most 31 more, so 64 spare
        // bytes are enough.
        B storage(64 + length, 0x5A);
        const auto address = reinterpret_cast<std::uintptr_t>(storage.data());
        std::uint8_t* data = storage.data() + (32 - address % 32) % 32 + align;
        // With align 31 and the first chunk, at is 1 and the first pattern byte falls just before
        // the view. That byte is still inside the storage, and both scans see the same shortened
        // pattern.
        std::copy(c.bytes.begin(), c.bytes.end(), data + at - 2);
        const B plain(data, data + length);
        const ByteView view(data, length);
        ASSERT_EQ(owned(split_annexb(view)), reference_split(plain))
            << c.what << ", align " << align << ", chunk " << chunk;
        const auto expected = reference_pack(true, plain);
        const auto packed = pack_access_unit(true, view);
        ASSERT_TRUE(expected && packed);
        ASSERT_EQ(*packed, *expected) << c.what << ", align " << align << ", chunk " << chunk;
      }
    }
  }
}

// A rewrite of the parameter sets (longer, shorter, emptied) lands in the
// packed output wherever the sets stand: in front (the single pass), behind
// the picture (the two-pass fallback), or across a copy block edge, and it
// sees exactly each set's bytes.
TEST(Bitstream, PackRewritesEachParameterSetInPlace) {
  // The single zero inside this set is no start code and has to reach the rewrite untouched.
  const B sps = {0x67, 0x64, 0x00, 0x28, 0xAC};
  const B pps = {0x68, 0xEE, 0x3C, 0x80};
  // At 40002 bytes the slice is longer than two 16 KiB blocks, so copying it crosses block edges.
  const B slice = cat({{0x65, 0x88}, B(40000, 0x41)});
  struct Case {
    const char* what;
    B annexb;
  };
  const std::vector<Case> cases = {
      {"sets in front", cat({{0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps, {0, 0, 1}, slice})},
      {"sets behind the picture", cat({{0, 0, 1}, slice, {0, 0, 0, 1}, sps, {0, 0, 1}, pps})},
      {"set across a copy block edge",
       cat({{0, 0, 1, 0x06}, B(16370, 0x41), {0, 0, 1}, sps, {0, 0, 1}, pps, {0, 0, 1}, slice})},
  };
  // The five-byte set becomes 42, 1 or 0 bytes long, so the stored length must come from the
  // rewritten bytes. Taking one byte is valid because empty sets are never split out.
  const std::vector<std::pair<const char*, ParameterSetRewrite>> rewrites = {
      {"longer", [](ByteView s) { return cat({B(s.begin(), s.end()), B(37, 0x5B)}); }},
      {"shorter", [](ByteView s) { return B(s.begin(), s.begin() + 1); }},
      {"emptied", [](ByteView) { return B{}; }},
  };
  for (const auto& c : cases) {
    for (const auto& [how, rewrite] : rewrites) {
      std::vector<B> seen;
      // Wraps the rewrite and keeps a copy of each argument, so the bytes it was given can be
      // checked after packing.
      const ParameterSetRewrite recording = [&](ByteView s) {
        seen.emplace_back(s.begin(), s.end());
        return rewrite(s);
      };
      const auto packed = pack_access_unit(true, c.annexb, recording);
      const auto expected = reference_pack(true, c.annexb, rewrite);
      ASSERT_TRUE(packed && expected) << c.what << " " << how;
      EXPECT_EQ(packed->flags, expected->flags) << c.what << " " << how;
      EXPECT_EQ(packed->data, expected->data) << c.what << " " << how;
      // Without this the loop below would pass if the rewrite had never been called. How often it
      // is called is left open.
      ASSERT_FALSE(seen.empty()) << c.what;
      for (const B& s : seen) EXPECT_TRUE(s == sps || s == pps) << c.what << " " << how;
    }
  }
}

// Covers sets with a key slice, two plain slices, and an SEI before a key slice. The last input
// contains 00 00 03, which must come back as it is, since packing does not remove emulation
// prevention bytes.
TEST(Bitstream, UnpackRoundTripsEveryPackedForm) {
  const std::vector<B> inputs = {
      {0, 0, 0, 1, 0x40, 0x01, 0, 0, 1, 0x42, 0x01, 0, 0, 1, 0x44, 0x01, 0, 0, 1, 0x26, 0x01, 0xAF},
      {0, 0, 1, 0x02, 0x01, 0xD0, 0, 0, 1, 0x02, 0x01, 0xD1},
      {0, 0, 1, 0x4E, 0x01, 0x05, 0, 0, 1, 0x2A, 0x01, 0x00, 0x00, 0x03, 0x01},
  };
  for (const auto& input : inputs) {
    auto packed = pack_access_unit(false, input);
    ASSERT_TRUE(packed);
    auto back = unpack_access_unit(packed->flags, packed->data);
    ASSERT_TRUE(back);
    // The expected lists come from sorting the split units by type. Order is kept within each
    // list, but not between sets and picture units.
    std::vector<B> sets, pictures;
    for (auto u : split_annexb(input)) {
      const unsigned type = (u[0] >> 1) & 0x3F;
      (type >= 32 && type <= 34 ? sets : pictures).emplace_back(u.begin(), u.end());
    }
    EXPECT_EQ(back->parameter_sets, sets);
    EXPECT_EQ(back->nal_units, pictures);
  }
}

// Each length must be covered by the bytes that remain. The set length 01 00 00 01 reads as
// 16777217, one above 16 MiB, and is reported as too large although no body follows, so that limit
// is checked before the remaining size. With flag 2 clear the data is read as picture units from
// its first byte.
TEST(Bitstream, UnpackRejectsBrokenData) {
  struct Case {
    const char* what;
    std::uint8_t flags;
    B data;
    WireErrorKind kind;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"sets flagged, no data", 2, {}, WireErrorKind::TruncatedFrame, "truncated frame"},
      {"set length cut short", 2, {1, 2, 0, 0}, WireErrorKind::TruncatedFrame, "truncated frame"},
      {"set body cut short", 2, {1, 3, 0, 0, 0, 0x67}, WireErrorKind::TruncatedFrame, "truncated frame"},
      {"count larger than the sets", 2, {2, 1, 0, 0, 0, 0x67}, WireErrorKind::TruncatedFrame,
       "truncated frame"},
      {"set above 16 MiB", 2, {1, 0x01, 0x00, 0x00, 0x01}, WireErrorKind::PayloadTooLarge,
       "payload too large: 16777217 bytes"},
      {"picture length runs past the end", 0, {0, 0, 0, 5, 0x41, 0x42}, WireErrorKind::TruncatedFrame,
       "truncated frame"},
      {"three stray bytes", 0, {0, 0, 0, 1, 0x41, 0, 0, 0}, WireErrorKind::TruncatedFrame,
       "truncated frame"},
      {"huge big-endian length", 1, {0xFF, 0xFF, 0xFF, 0xFF, 0x41}, WireErrorKind::TruncatedFrame,
       "truncated frame"},
  };
  for (const auto& c : cases) {
    auto r = unpack_access_unit(c.flags, c.data);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
}

TEST(Bitstream, UnpackAcceptsEmptyForms) {
  // A count of zero is a complete list of sets, even with no picture data behind it.
  auto zero_sets = unpack_access_unit(2, B{0x00});
  ASSERT_TRUE(zero_sets);
  EXPECT_TRUE(zero_sets->parameter_sets.empty());
  EXPECT_TRUE(zero_sets->nal_units.empty());

  // A zero length stands for one empty unit, which differs from empty data, where there is no unit
  // at all.
  auto empty_unit = unpack_access_unit(0, B{0, 0, 0, 0});
  ASSERT_TRUE(empty_unit);
  EXPECT_EQ(empty_unit->nal_units, (std::vector<B>{B{}}));

  auto nothing = unpack_access_unit(1, B{});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->nal_units.empty());

  // Picture lengths are bounded by the data, not by the 16 MiB field limit.
  B big(4 + 0x1000001, 0x41);
  // Read big-endian this is 0x1000001, exactly the number of bytes that follow. The same four
  // bytes as a set length are refused in UnpackRejectsBrokenData.
  big[0] = 0x01; big[1] = 0x00; big[2] = 0x00; big[3] = 0x01;
  auto large = unpack_access_unit(0, big);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->nal_units.at(0).size(), 0x1000001u);
}

}  // namespace
}  // namespace slatewing::protocol
