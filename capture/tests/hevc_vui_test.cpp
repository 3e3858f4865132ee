#include "capture/hevc_vui.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace slatewing::capture {
namespace {

using B = std::vector<std::uint8_t>;

void ue(BitWriter& w, std::uint32_t v) {
  const std::uint64_t code = std::uint64_t{v} + 1;
  unsigned bits = 0;
  while ((code >> bits) > 1) ++bits;
  for (unsigned i = 0; i < bits; ++i) w.write_bit(false);
  for (unsigned i = bits + 1; i-- > 0;) w.write_bit((code >> i) & 1);
}

void trailing(BitWriter& w) {
  w.write_bit(true);
  while (w.bit_count() % 8) w.write_bit(false);
}

B nal(std::initializer_list<std::uint8_t> header, BitWriter& w) {
  B out(header);
  const auto escaped = insert_emulation_prevention(w.bytes());
  out.insert(out.end(), escaped.begin(), escaped.end());
  return out;
}

struct Colour {
  std::uint32_t format = 0, full = 0, prim = 1, trc = 1, mat = 1;
};

// video_signal_type_present_flag and what it guards, the same in H.264 and
// HEVC: format, range and a colour description.
void video_signal_type(BitWriter& w, std::optional<Colour> colour) {
  w.write_bit(colour.has_value());
  if (colour) {
    w.write_bits(colour->format, 3);
    w.write_bit(colour->full);
    w.write_bit(true);  // colour_description_present_flag
    w.write_bits(colour->prim, 8);
    w.write_bits(colour->trc, 8);
    w.write_bits(colour->mat, 8);
  }
}

// vui_parameters() up to and including the colour description, with the
// aspect ratio in front and timing + bitstream restriction behind.
void h264_vui(BitWriter& w, std::optional<Colour> colour, bool sar = true) {
  w.write_bit(sar);  // aspect_ratio_info_present_flag
  if (sar) {
    w.write_bits(255, 8);
    w.write_bits(7, 16);
    w.write_bits(5, 16);
  }
  w.write_bit(false);  // overscan_info_present_flag
  video_signal_type(w, colour);
  w.write_bit(false);  // chroma_loc_info_present_flag
  w.write_bit(true);   // timing_info_present_flag
  w.write_bits(1, 32);
  w.write_bits(50, 32);
  w.write_bit(true);   // fixed_frame_rate_flag
  w.write_bit(false);  // nal_hrd
  w.write_bit(false);  // vcl_hrd
  w.write_bit(false);  // pic_struct_present_flag
  w.write_bit(true);   // bitstream_restriction_flag
  w.write_bit(true);
  for (int i = 0; i < 6; ++i) ue(w, i + 1);
}

// A small H.264 SPS; `high` adds chroma format, bit depths and an 8x8 list
// whose nextScale reaches 0 early.
// An H.264 baseline SPS up to its pic_order_cnt_type: level 3.0, no
// constraint flags, seq_parameter_set_id 0, log2_max_frame_num_minus4 0.
void baseline_sps_head(BitWriter& w) {
  w.write_bits(66, 8);
  w.write_bits(0, 8);
  w.write_bits(30, 8);
  ue(w, 0);
  ue(w, 0);
}

B h264_sps(bool high, std::optional<std::optional<Colour>> vui) {
  BitWriter w;
  w.write_bits(high ? 100 : 66, 8);
  w.write_bits(0xC0, 8);
  w.write_bits(30, 8);
  ue(w, 0);
  if (high) {
    ue(w, 1);
    ue(w, 0);
    ue(w, 0);
    w.write_bit(false);
    w.write_bit(true);  // seq_scaling_matrix_present_flag
    for (int i = 0; i < 8; ++i) {
      w.write_bit(i == 6);
      if (i == 6) {
        ue(w, 1);       // delta +1 -> 9
        ue(w, 18);      // delta -9 -> 0: list stops
      }
    }
  }
  ue(w, 0);             // log2_max_frame_num_minus4
  ue(w, 1);             // pic_order_cnt_type 1
  w.write_bit(false);
  ue(w, 2);
  ue(w, 3);
  ue(w, 2);             // two offsets
  ue(w, 4);
  ue(w, 5);
  ue(w, 1);             // max_num_ref_frames
  w.write_bit(false);
  ue(w, 3);
  ue(w, 3);
  w.write_bit(false);   // frame_mbs_only_flag 0
  w.write_bit(true);    // mb_adaptive_frame_field_flag
  w.write_bit(true);
  w.write_bit(true);    // frame_cropping_flag
  for (int i = 0; i < 4; ++i) ue(w, i);
  w.write_bit(vui.has_value());
  if (vui) h264_vui(w, *vui);
  trailing(w);
  return nal({0x67}, w);
}

// An HEVC SPS with two sub-layers, a scaling list, PCM, three short-term
// sets (the last two predicted), long-term pictures and an extension.
B hevc_sps(std::optional<Colour> colour, bool with_vui, bool extension = true) {
  BitWriter w;
  w.write_bits(0, 4);   // sps_video_parameter_set_id
  w.write_bits(1, 3);   // sps_max_sub_layers_minus1
  w.write_bit(true);
  for (int i = 0; i < 96; ++i) w.write_bit(i % 7 == 3);  // general profile_tier_level
  w.write_bit(true);    // sub_layer_profile_present_flag[0]
  w.write_bit(true);    // sub_layer_level_present_flag[0]
  for (int i = 0; i < 14; ++i) w.write_bit(false);
  for (int i = 0; i < 88; ++i) w.write_bit(i % 5 == 1);
  w.write_bits(90, 8);
  ue(w, 0);
  ue(w, 1);
  ue(w, 64);
  ue(w, 48);
  w.write_bit(true);    // conformance_window_flag
  for (int i = 0; i < 4; ++i) ue(w, i);
  ue(w, 0);
  ue(w, 0);
  ue(w, 4);             // log2_max_pic_order_cnt_lsb_minus4
  w.write_bit(true);
  for (int i = 0; i < 2; ++i) { ue(w, 4); ue(w, 2); ue(w, 0); }
  for (int i = 0; i < 6; ++i) ue(w, i % 3);
  w.write_bit(true);    // scaling_list_enabled_flag
  w.write_bit(true);    // sps_scaling_list_data_present_flag
  for (int size_id = 0; size_id < 4; ++size_id) {
    for (int m = 0; m < (size_id == 3 ? 2 : 6); ++m) {
      const bool explicit_list = m % 2 == 0;
      w.write_bit(explicit_list);
      if (!explicit_list) { ue(w, 1); continue; }
      if (size_id > 1) ue(w, 3);
      for (int c = 0; c < (size_id == 0 ? 16 : 64); ++c) ue(w, c % 4);
    }
  }
  w.write_bit(false);
  w.write_bit(true);
  w.write_bit(true);    // pcm_enabled_flag
  w.write_bits(7, 4);
  w.write_bits(7, 4);
  ue(w, 0);
  ue(w, 1);
  w.write_bit(false);
  ue(w, 3);             // num_short_term_ref_pic_sets
  ue(w, 2); ue(w, 1);   // set 0: two negative, one positive
  for (int i = 0; i < 3; ++i) { ue(w, i); w.write_bit(true); }
  w.write_bit(true);    // set 1 predicted from set 0 (3 + 1 entries)
  w.write_bit(false);
  ue(w, 0);
  w.write_bit(true);                         // used
  w.write_bit(false); w.write_bit(true);     // not used, use_delta
  w.write_bit(false); w.write_bit(false);    // not used, no delta
  w.write_bit(true);                         // used -> NumDeltaPocs[1] = 3
  w.write_bit(true);    // set 2 predicted from set 1 (3 + 1 entries)
  w.write_bit(true);
  ue(w, 1);
  for (int i = 0; i < 4; ++i) w.write_bit(true);
  w.write_bit(true);    // long_term_ref_pics_present_flag
  ue(w, 2);
  for (int i = 0; i < 2; ++i) { w.write_bits(5 + i, 8); w.write_bit(true); }
  w.write_bit(true);
  w.write_bit(true);
  w.write_bit(with_vui);
  if (with_vui) {
    w.write_bit(false);  // aspect_ratio_info_present_flag
    w.write_bit(true);   // overscan_info_present_flag
    w.write_bit(true);
    video_signal_type(w, colour);
    for (int i = 0; i < 5; ++i) w.write_bit(false);
    w.write_bit(true);   // vui_timing_info_present_flag
    w.write_bits(1, 32);
    w.write_bits(60, 32);
    w.write_bit(false);
    w.write_bit(false);
    w.write_bit(false);  // bitstream_restriction_flag
  }
  w.write_bit(extension);  // sps_extension_present_flag
  if (extension) {
    w.write_bits(0x80, 8);  // range extension only
    for (int i = 0; i < 9; ++i) w.write_bit(i % 2);
  }
  trailing(w);
  return nal({0x42, 0x01}, w);
}

std::vector<bool> bits_of(const B& rbsp, std::uint64_t from, std::uint64_t to) {
  std::vector<bool> out;
  for (auto p = from; p < to; ++p) out.push_back((rbsp[p / 8] >> (7 - p % 8)) & 1);
  return out;
}

std::uint64_t stop_bit(const B& rbsp) {
  std::size_t i = rbsp.size();
  while (rbsp[i - 1] == 0) --i;
  unsigned low = 0;
  while (!((rbsp[i - 1] >> low) & 1)) ++low;
  return (i - 1) * 8 + 7 - low;
}

SpsVuiInfo wanted(std::uint32_t primaries) {
  return {5, 1, primaries, 1, 1, true, true, true};
}

TEST(HevcVui, EmulationPrevention) {
  EXPECT_EQ(remove_emulation_prevention(B{0, 0, 3, 1}), (B{0, 0, 1}));
  EXPECT_EQ(remove_emulation_prevention(B{0, 0, 3, 0, 0, 3}), (B{0, 0, 0, 0}));
  EXPECT_EQ(remove_emulation_prevention(B{0, 0, 0, 3}), (B{0, 0, 0, 3}));
  EXPECT_EQ(remove_emulation_prevention(B{}), B{});
  EXPECT_EQ(insert_emulation_prevention(B{0, 0, 2}), (B{0, 0, 3, 2}));
  EXPECT_EQ(insert_emulation_prevention(B{0, 0, 4}), (B{0, 0, 4}));
  EXPECT_EQ(insert_emulation_prevention(B{0, 0, 0, 0}), (B{0, 0, 3, 0, 0}));  // nothing behind the last byte
  EXPECT_EQ(insert_emulation_prevention(B{0, 0}), (B{0, 0}));
  for (const B& rbsp : {B{0, 0, 0, 0, 0, 1, 2, 3}, B{5, 0, 0, 3, 0, 0}, B{0, 0, 1, 0, 0, 2}}) {
    EXPECT_EQ(remove_emulation_prevention(insert_emulation_prevention(rbsp)), rbsp);
  }
}

TEST(HevcVui, BitReaderCodes) {
  // 31 zeros, a one, then 31 ones: the largest ue(v).
  BitWriter w;
  for (int i = 0; i < 31; ++i) w.write_bit(false);
  w.write_bit(true);
  w.write_bits(0x7FFFFFFF, 31);
  BitReader r(w.bytes());
  EXPECT_EQ(r.read_ue(), 4294967294u);

  const B zeros(5, 0x00);
  BitReader z(zeros);
  EXPECT_FALSE(z.read_ue());
  EXPECT_TRUE(z.failed());

  const B some = {0b10100110, 0b01000000};  // ue 0, 1, 2, 3 (01 1, 01 0, 001 00)
  BitReader s(some);
  EXPECT_EQ(s.read_ue(), 0u);
  EXPECT_EQ(s.read_ue(), 1u);
  EXPECT_EQ(s.read_ue(), 2u);
  EXPECT_EQ(s.read_ue(), 3u);
  EXPECT_EQ(s.position(), 12u);

  const B one = {0xA5};
  BitReader t(one);
  EXPECT_EQ(t.read_bits(8), 0xA5u);
  EXPECT_FALSE(t.read_bit());
  EXPECT_FALSE(t.read_bit());  // stays failed

  BitWriter c;
  c.copy_bits(B{0b10110011, 0b01010101}, 3, 13);
  EXPECT_EQ(c.bit_count(), 10u);
  EXPECT_EQ(c.bytes(), (B{0b10011010, 0b10000000}));
  c.copy_bits(B{0xFF}, 5, 5);
  EXPECT_EQ(c.bit_count(), 10u);
}

TEST(HevcVui, NonSpsUnitsComeBackAsCopies) {
  struct Case {
    bool is_h264;
    B nal;
  };
  const std::vector<Case> cases = {
      {true, {0x68, 0xEE, 0x3C, 0x80}},        // H.264 PPS
      {true, {0x67, 0x42, 0x00}},              // SPS type but under 4 bytes
      {true, {0x42, 0x01, 0x01, 0x01, 0x60}},  // HEVC SPS under H.264 rules (type 2)
      {false, {0x40, 0x01, 0x0C, 0x01}},       // HEVC VPS
      {false, {0x44, 0x01, 0xC1}},             // HEVC PPS
      {false, {0x67, 0x64, 0x00, 0x1F}},       // H.264 SPS under HEVC rules
      {false, {0x42, 0x01}},                   // SPS type but under 3 bytes
  };
  for (const auto& c : cases) {
    auto r = rewrite_vui(c.is_h264, c.nal, false);
    EXPECT_EQ(r.nal, c.nal);
    EXPECT_FALSE(r.rewritten);
    EXPECT_FALSE(r.vui);
  }
  auto empty = rewrite_vui(true, {}, true);
  EXPECT_TRUE(empty.nal.empty());
  EXPECT_FALSE(empty.rewritten);
  EXPECT_FALSE(empty.vui);
}

TEST(HevcVui, UnparsableSpsComeBackAsCopies) {
  const B full = h264_sps(true, Colour{});
  const std::vector<std::pair<bool, B>> cases = {
      {true, B(full.begin(), full.begin() + 12)},            // cut short
      {true, {0x67, 0x64, 0x00, 0x1F}},                      // RBSP under 4 bytes
      {false, {0x42, 0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},  // RBSP 12 bytes
      {true, {0x67, 0x42, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}},  // ue with 32 zeros
  };
  for (const auto& [h264, nal] : cases) {
    auto r = rewrite_vui(h264, nal, false);
    EXPECT_EQ(r.nal, nal);
    EXPECT_FALSE(r.rewritten);
    EXPECT_FALSE(r.vui);
  }
  // An HEVC SPS cut anywhere in front of its VUI does not parse.
  const B hevc = hevc_sps(Colour{}, true);
  for (std::size_t len = 3; len < 60; len += 7) {
    B cut(hevc.begin(), hevc.begin() + len);
    auto r = rewrite_vui(false, cut, false);
    EXPECT_EQ(r.nal, cut);
    EXPECT_FALSE(r.rewritten);
  }
}

TEST(HevcVui, WantedColourIsKeptByteForByte) {
  for (bool p3 : {false, true}) {
    const std::uint32_t prim = p3 ? 12 : 1;
    const B h264 = h264_sps(true, Colour{0, 1, prim, 1, 1});
    auto r = rewrite_vui(true, h264, p3);
    EXPECT_EQ(r.nal, h264);
    EXPECT_FALSE(r.rewritten);
    ASSERT_TRUE(r.vui);
    EXPECT_EQ(r.vui->video_format, 0u);  // not compared
    EXPECT_EQ(r.vui->primaries, prim);

    const B hevc = hevc_sps(Colour{2, 1, prim, 1, 1}, true);
    auto h = rewrite_vui(false, hevc, p3);
    EXPECT_EQ(h.nal, hevc);
    EXPECT_FALSE(h.rewritten);
  }
}

TEST(HevcVui, RewritesOnlyTheVideoSignalPart) {
  struct Case {
    const char* what;
    bool is_h264;
    B nal;
    bool p3;
  };
  const std::vector<Case> cases = {
      {"h264 limited range", true, h264_sps(true, Colour{0, 0, 1, 1, 1}), false},
      {"h264 bt709 wanted as p3", true, h264_sps(false, Colour{0, 1, 1, 1, 1}), true},
      {"h264 no signal type", true, h264_sps(true, std::optional<Colour>{}), false},
      {"h264 bt601", true, h264_sps(false, Colour{2, 0, 6, 6, 6}), true},
      {"hevc limited", false, hevc_sps(Colour{5, 0, 1, 1, 1}, true), false},
      {"hevc no signal type", false, hevc_sps(std::nullopt, true), true},
      {"hevc unspecified", false, hevc_sps(Colour{5, 0, 2, 2, 2}, true, false), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t header = c.is_h264 ? 1 : 2;
    const B before = remove_emulation_prevention(ByteView(c.nal).subspan(header));
    const auto parsed_before = c.is_h264 ? parse_h264_sps(before) : parse_hevc_sps(before);
    ASSERT_TRUE(parsed_before);
    ASSERT_TRUE(parsed_before->signal_end_bit);

    auto r = rewrite_vui(c.is_h264, c.nal, c.p3);
    ASSERT_TRUE(r.rewritten);
    EXPECT_TRUE(std::equal(c.nal.begin(), c.nal.begin() + header, r.nal.begin()));
    ASSERT_TRUE(r.vui);
    EXPECT_EQ(*r.vui, wanted(c.p3 ? 12 : 1));

    const B after = remove_emulation_prevention(ByteView(r.nal).subspan(header));
    const auto parsed_after = c.is_h264 ? parse_h264_sps(after) : parse_hevc_sps(after);
    ASSERT_TRUE(parsed_after);
    // Everything in front of the signal part and behind it stays bit for bit.
    EXPECT_EQ(bits_of(before, 0, *parsed_before->signal_type_bit),
              bits_of(after, 0, *parsed_after->signal_type_bit));
    EXPECT_EQ(bits_of(before, *parsed_before->signal_end_bit, stop_bit(before)),
              bits_of(after, *parsed_after->signal_end_bit, stop_bit(after)));
    EXPECT_EQ(*parsed_after->signal_end_bit - *parsed_after->signal_type_bit, 30u);

    // A second pass finds nothing to do.
    auto again = rewrite_vui(c.is_h264, r.nal, c.p3);
    EXPECT_FALSE(again.rewritten);
    EXPECT_EQ(again.nal, r.nal);
  }
}

TEST(HevcVui, AddsMinimalVuiWhereThereWasNone) {
  struct Case {
    bool is_h264;
    B nal;
    std::uint64_t growth;
  };
  const std::vector<Case> cases = {
      {true, h264_sps(true, std::nullopt), 38},
      {true, h264_sps(false, std::nullopt), 38},
      {false, hevc_sps(std::nullopt, false, true), 39},
      {false, hevc_sps(std::nullopt, false, false), 39},
  };
  for (const auto& c : cases) {
    const std::size_t header = c.is_h264 ? 1 : 2;
    const B before = remove_emulation_prevention(ByteView(c.nal).subspan(header));
    auto r = rewrite_vui(c.is_h264, c.nal, true);
    ASSERT_TRUE(r.rewritten);
    ASSERT_TRUE(r.vui);
    EXPECT_EQ(*r.vui, wanted(12));
    const B after = remove_emulation_prevention(ByteView(r.nal).subspan(header));
    EXPECT_EQ(stop_bit(after), stop_bit(before) + c.growth);
    auto pb = c.is_h264 ? parse_h264_sps(before) : parse_hevc_sps(before);
    ASSERT_TRUE(pb);
    EXPECT_EQ(bits_of(before, 0, pb->vui_flag_bit), bits_of(after, 0, pb->vui_flag_bit));
    // What stood behind the VUI flag (the HEVC extension) follows the new VUI.
    EXPECT_EQ(bits_of(before, pb->vui_flag_bit + 1, stop_bit(before)),
              bits_of(after, pb->vui_flag_bit + c.growth + 1, stop_bit(after)));
  }
}

TEST(HevcVui, HevcLayerBitAndTrailingZeros) {
  B sps = hevc_sps(Colour{5, 0, 1, 1, 1}, true);
  sps[0] = 0x43;  // high bit of nuh_layer_id set: still an SPS
  auto r = rewrite_vui(false, sps, false);
  EXPECT_TRUE(r.rewritten);
  EXPECT_EQ(r.nal[0], 0x43);

  B padded = h264_sps(false, Colour{0, 0, 1, 1, 1});
  const B rebuilt = rewrite_vui(true, padded, false).nal;
  padded.push_back(0x00);
  padded.push_back(0x00);
  EXPECT_EQ(rewrite_vui(true, padded, false).nal, rebuilt);
}

TEST(HevcVui, EmulationPreventionFollowsTheNewBits) {
  // Colour codes 0 in the old VUI lay 00 00 0x patterns that needed
  // escaping; the rewrite must drop those escapes and add any the new
  // alignment needs.
  for (unsigned shift = 0; shift < 8; ++shift) {
    BitWriter w;
    baseline_sps_head(w);
    ue(w, 2);  // pic_order_cnt_type 2
    ue(w, 1);
    w.write_bit(false);
    ue(w, 3);
    ue(w, 3);
    w.write_bit(true);
    w.write_bit(true);
    w.write_bit(false);
    w.write_bit(true);  // vui
    w.write_bit(shift % 2 == 1);
    if (shift % 2 == 1) w.write_bits(1, 8);
    w.write_bit(false);
    w.write_bit(true);
    w.write_bits(0, 3);
    w.write_bit(false);
    w.write_bit(true);
    w.write_bits(0, 24);  // primaries, transfer, matrix 0 (reserved)
    for (unsigned i = 0; i < shift; ++i) w.write_bit(false);
    w.write_bit(false);   // chroma loc
    w.write_bit(true);    // timing info: 31 zero bits, a 1
    w.write_bits(1, 32);
    w.write_bits(2, 32);
    w.write_bit(false);
    for (int i = 0; i < 4; ++i) w.write_bit(false);
    trailing(w);
    const B sps = nal({0x67}, w);
    auto r = rewrite_vui(true, sps, false);
    ASSERT_TRUE(r.rewritten) << shift;
    EXPECT_EQ(*r.vui, wanted(1));
    // No start code or escape-worthy pattern survives in the payload.
    for (std::size_t i = 1; i + 2 < r.nal.size(); ++i) {
      EXPECT_FALSE(r.nal[i] == 0 && r.nal[i + 1] == 0 && r.nal[i + 2] <= 2) << shift << " at " << i;
    }
    const B rbsp = remove_emulation_prevention(ByteView(r.nal).subspan(1));
    EXPECT_EQ(insert_emulation_prevention(rbsp), B(r.nal.begin() + 1, r.nal.end()));
  }
}

TEST(HevcVui, ParserLimits) {
  // log2_max_pic_order_cnt_lsb_minus4 above 12 and more than 64 short-term
  // sets fail the HEVC parse; 256 pic order cycle entries fail H.264.
  BitWriter w;
  baseline_sps_head(w);
  ue(w, 1);
  w.write_bit(false);
  ue(w, 0);
  ue(w, 0);
  ue(w, 256);
  for (int i = 0; i < 256; ++i) ue(w, 0);
  for (int i = 0; i < 40; ++i) w.write_bit(true);
  trailing(w);
  EXPECT_FALSE(parse_h264_sps(w.bytes()));
  EXPECT_FALSE(rewrite_vui(true, nal({0x67}, w), false).rewritten);
}

}  // namespace
}  // namespace slatewing::capture
