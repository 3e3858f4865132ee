/*
 * Reads and rebuilds H.264 and HEVC sequence parameter sets at bit level, so that the colour part
 * can change while the rest is carried over. A NAL unit goes through rewrite_vui: the escape bytes
 * come out, the codec's parser walks the SPS field by field, and the bit positions it notes tell
 * the writer where to cut. The copied head, the new colour bits and the copied tail are then
 * closed with a stop bit, escaped again and put behind the original NAL header. SPS fields have
 * variable length, so a parser must step over everything in front of the VUI exactly; one wrong
 * width shifts all that follows. All positions count bits in the unescaped payload, not in the NAL
 * unit.
 */
#include "capture/hevc_vui.hpp"

#include <array>
#include <utility>

namespace slatewing::capture {

std::vector<std::uint8_t> remove_emulation_prevention(ByteView data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  std::size_t zeros = 0;
  for (std::uint8_t b : data) {
    // Only the escape byte goes: 00 00 03 01 becomes 00 00 01. The count restarts here, so zeros
    // behind the escape begin a new run.
    if (zeros == 2 && b == 0x03) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0x00 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<std::uint8_t> insert_emulation_prevention(ByteView data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size() + 8);
  std::size_t zeros = 0;
  for (std::uint8_t b : data) {
    // Zeros already written count towards the next escape, so the count restarts at each inserted
    // byte: 00 00 00 00 becomes 00 00 03 00 00. Two zeros at the very end get no escape, which
    // does not arise in rewrite_vui because its payload ends in a byte holding the stop bit.
    if (zeros == 2 && b <= 0x03) {
      out.push_back(0x03);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0x00 ? zeros + 1 : 0;
  }
  return out;
}

// --- BitReader

std::optional<bool> BitReader::read_bit() noexcept {
  // Failure is sticky and leaves the position where it was, so a caller may check late without
  // reading on from a wrong place.
  if (failed_ || pos_ / 8 >= data_.size()) {
    failed_ = true;
    return std::nullopt;
  }
  // Bit 0 of the stream is the top bit of byte 0; position 10, for example, is byte 1 shifted
  // right by 5.
  const bool bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
  ++pos_;
  return bit;
}

std::optional<std::uint32_t> BitReader::read_bits(unsigned n) noexcept {
  // A bad width counts as a failed read, so zero-width fields must go through skip_bits, which
  // accepts 0.
  if (n == 0 || n > 32) {
    failed_ = true;
    return std::nullopt;
  }
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    auto bit = read_bit();
    if (!bit) return std::nullopt;
    v = (v << 1) | static_cast<std::uint32_t>(*bit);
  }
  return v;
}

// Exp-Golomb code: n zeros, a one, then n more bits give 2^n - 1 + tail. For 00101, n is 2 and the
// tail is 01, so the result is 4 - 1 + 1 = 4.
std::optional<std::uint32_t> BitReader::read_ue() noexcept {
  unsigned zeros = 0;
  for (;;) {
    auto bit = read_bit();
    if (!bit) return std::nullopt;
    if (*bit) break;
    // With at most 31 zeros the largest value is 2^32 - 2, which still fits the 32-bit result.
    if (++zeros == 32) {
      failed_ = true;
      return std::nullopt;
    }
  }
  // A lone 1 bit codes zero and has no tail; read_bits(0) would mark the reader failed.
  if (zeros == 0) return 0u;
  auto tail = read_bits(zeros);
  if (!tail) return std::nullopt;
  return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + *tail);
}

bool BitReader::skip_ue() noexcept { return read_ue().has_value(); }

std::optional<std::int64_t> BitReader::read_se() noexcept {
  auto k = read_ue();
  if (!k) return std::nullopt;
  // Widened to 64 bits so that neither code + 1 nor the negation can overflow. Codes 1, 2, 3, 4
  // give 1, -1, 2, -2.
  const std::int64_t code = *k;
  return code % 2 == 1 ? (code + 1) / 2 : -(code / 2);
}

bool BitReader::skip_bits(std::uint64_t n) noexcept {
  // Stops at the first failed read, so a huge n costs no more steps than there are bits left.
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!read_bit()) return false;
  }
  return true;
}

// --- BitWriter

void BitWriter::write_bit(bool v) {
  // A fresh zero byte starts at every eighth bit. Bits are only ever set, so an unfinished byte is
  // already padded with zeros.
  if (count_ % 8 == 0) bytes_.push_back(0);
  if (v) bytes_.back() |= static_cast<std::uint8_t>(1u << (7 - count_ % 8));
  ++count_;
}

void BitWriter::write_bits(std::uint32_t value, unsigned n) {
  // Writes the low n bits of value, highest first; n must not exceed 32, or the shift is
  // undefined. Counting down this way also makes n = 0 write nothing.
  for (unsigned i = n; i-- > 0;) write_bit((value >> i) & 1);
}

// Goes bit by bit because source and destination are usually not aligned to each other once a
// field of another length has been written.
void BitWriter::copy_bits(ByteView source, std::uint64_t first, std::uint64_t end) {
  const std::uint64_t limit = std::uint64_t{source.size()} * 8;
  if (end > limit) end = limit;
  for (std::uint64_t p = first; p < end; ++p) {
    write_bit((source[p / 8] >> (7 - p % 8)) & 1);
  }
}

// --- parsers

namespace {

// Shorthands that turn the reader's optional results into early returns.
#define SW_TRY_BIT(r, var)         \
  auto var##_opt = (r).read_bit(); \
  if (!var##_opt) return std::nullopt; \
  const bool var = *var##_opt
// The SW_TRY macros expand to several statements and declare a variable, so they need a braced
// block of their own and a name not yet used in that scope.
#define SW_TRY_BITS(r, n, var)          \
  auto var##_opt = (r).read_bits(n);    \
  if (!var##_opt) return std::nullopt;  \
  const std::uint32_t var = *var##_opt
#define SW_TRY_UE(r, var)          \
  auto var##_opt = (r).read_ue();  \
  if (!var##_opt) return std::nullopt; \
  const std::uint32_t var = *var##_opt
// The SW_SKIP macros are a bare if, which may follow an unbraced if or for. An else behind one
// would bind to the macro's own if.
#define SW_SKIP_UE(r) \
  if (!(r).skip_ue()) return std::nullopt
#define SW_SKIP(r, n) \
  if (!(r).skip_bits(n)) return std::nullopt

// Profiles whose SPS carries the chroma format, bit depths and scaling lists. A profile missing
// here would have those fields read as the ones that come after them.
bool h264_high_profile(std::uint8_t profile_idc) {
  switch (profile_idc) {
    case 100: case 110: case 122: case 244: case 44: case 83:
    case 86: case 118: case 128: case 138: case 139: case 134: case 135:
      return true;
    default:
      return false;
  }
}

// scaling_list(): only how far to read matters, nothing is kept.
bool skip_h264_scaling_list(BitReader& r, int size) {
  std::int32_t last_scale = 8;
  std::int32_t next_scale = 8;
  for (int j = 0; j < size; ++j) {
    // Once next_scale is 0 the stream holds no more deltas for this list, so the remaining rounds
    // read nothing. A first delta of -8 gives 8 - 8 + 256 = 256, which is 0 modulo 256 and ends
    // the list at once.
    if (next_scale != 0) {
      auto delta = r.read_se();
      if (!delta) return false;
      // Wrapping 32-bit sum: garbage input must not be undefined behaviour.
      const auto sum = static_cast<std::int32_t>(static_cast<std::uint32_t>(last_scale) +
                                                 static_cast<std::uint32_t>(*delta) + 256u);
      next_scale = sum % 256;
    }
    if (next_scale != 0) last_scale = next_scale;
  }
  return true;
}

// The two signal positions stay empty, which is how rewrite_vui knows that it has to build a whole
// VUI.
std::optional<ParsedSps> finish_without_vui(std::uint64_t vui_flag_bit) {
  ParsedSps parsed;
  parsed.vui_flag_bit = vui_flag_bit;
  return parsed;
}

}  // namespace

// The reader must stand right behind the presence flag. Parsing ends with the colour part; later
// VUI fields are not looked at, since rewrite_vui copies them as raw bits.
std::optional<ParsedSps> parse_vui_colour(BitReader& r, std::uint64_t vui_flag_bit) {
  ParsedSps parsed;
  parsed.vui_flag_bit = vui_flag_bit;
  parsed.info.vui_present = true;

  SW_TRY_BIT(r, aspect_ratio_info_present);
  if (aspect_ratio_info_present) {
    SW_TRY_BITS(r, 8, aspect_ratio_idc);
    // 255 means an explicit aspect ratio, sent as two 16-bit numbers; other values have no extra
    // bits.
    if (aspect_ratio_idc == 255) SW_SKIP(r, 32);  // sar_width, sar_height
  }
  SW_TRY_BIT(r, overscan_info_present);
  if (overscan_info_present) SW_SKIP(r, 1);

  // Taken before the flag is read, so the replaced range includes the flag itself. That range is 1
  // bit long without signal data, 6 without a colour description and 30 with one.
  parsed.signal_type_bit = r.position();
  SW_TRY_BIT(r, signal_type_present);
  parsed.info.signal_type_present = signal_type_present;
  if (signal_type_present) {
    SW_TRY_BITS(r, 3, video_format);
    SW_TRY_BIT(r, full_range);
    SW_TRY_BIT(r, colour_description_present);
    parsed.info.video_format = video_format;
    parsed.info.full_range = full_range ? 1u : 0u;
    parsed.info.colour_description_present = colour_description_present;
    if (colour_description_present) {
      SW_TRY_BITS(r, 8, primaries);
      SW_TRY_BITS(r, 8, transfer);
      SW_TRY_BITS(r, 8, matrix);
      parsed.info.primaries = primaries;
      parsed.info.transfer = transfer;
      parsed.info.matrix = matrix;
    }
  }
  parsed.signal_end_bit = r.position();
  return parsed;
}

std::optional<ParsedSps> parse_h264_sps(ByteView rbsp) {
  // Three fixed bytes and at least one more for the first variable-length field; this also makes
  // the direct read of rbsp[0] valid.
  if (rbsp.size() < 4) return std::nullopt;
  const std::uint8_t profile_idc = rbsp[0];
  BitReader r(rbsp);
  SW_SKIP(r, 24);     // profile_idc, constraint flags, level_idc
  SW_SKIP_UE(r);      // seq_parameter_set_id

  if (h264_high_profile(profile_idc)) {
    SW_TRY_UE(r, chroma_format_idc);
    // Six 4x4 lists of 16 entries come first, then the 8x8 lists of 64: two normally, six for
    // 4:4:4 chroma.
    int lists = 8;
    if (chroma_format_idc == 3) {
      SW_SKIP(r, 1);  // separate_colour_plane_flag
      lists = 12;
    }
    SW_SKIP_UE(r);    // bit_depth_luma_minus8
    SW_SKIP_UE(r);    // bit_depth_chroma_minus8
    SW_SKIP(r, 1);    // qpprime_y_zero_transform_bypass_flag
    SW_TRY_BIT(r, scaling_matrix_present);
    if (scaling_matrix_present) {
      for (int i = 0; i < lists; ++i) {
        SW_TRY_BIT(r, list_present);
        if (list_present && !skip_h264_scaling_list(r, i < 6 ? 16 : 64)) return std::nullopt;
      }
    }
  }

  SW_SKIP_UE(r);      // log2_max_frame_num_minus4
  SW_TRY_UE(r, pic_order_cnt_type);
  if (pic_order_cnt_type == 0) {
    SW_SKIP_UE(r);    // log2_max_pic_order_cnt_lsb_minus4
  } else if (pic_order_cnt_type == 1) {
    SW_SKIP(r, 1);    // delta_pic_order_always_zero_flag
    // These offsets are signed, but signed and unsigned Exp-Golomb codes have the same length, so
    // skip_ue steps over both kinds.
    SW_SKIP_UE(r);    // offset_for_non_ref_pic
    SW_SKIP_UE(r);    // offset_for_top_to_bottom_field
    SW_TRY_UE(r, cycle);
    if (cycle > 255) return std::nullopt;
    for (std::uint32_t i = 0; i < cycle; ++i) SW_SKIP_UE(r);
  }

  SW_SKIP_UE(r);      // max_num_ref_frames
  SW_SKIP(r, 1);      // gaps_in_frame_num_value_allowed_flag
  SW_SKIP_UE(r);      // pic_width_in_mbs_minus1
  SW_SKIP_UE(r);      // pic_height_in_map_units_minus1
  SW_TRY_BIT(r, frame_mbs_only);
  if (!frame_mbs_only) SW_SKIP(r, 1);  // mb_adaptive_frame_field_flag
  SW_SKIP(r, 1);      // direct_8x8_inference_flag
  SW_TRY_BIT(r, frame_cropping);
  if (frame_cropping) {
    for (int i = 0; i < 4; ++i) SW_SKIP_UE(r);
  }

  // Noted before the flag is read, because a rewrite without a VUI replaces this very bit.
  const std::uint64_t vui_flag_bit = r.position();
  SW_TRY_BIT(r, vui_present);
  if (!vui_present) return finish_without_vui(vui_flag_bit);
  return parse_vui_colour(r, vui_flag_bit);
}

std::optional<ParsedSps> parse_hevc_sps(ByteView rbsp) {
  // The fixed start is 13 bytes: 8 bits of ids and flags, 88 of general profile and 8 of level,
  // the 104 bits skipped below.
  if (rbsp.size() < 13) return std::nullopt;
  // Bits 1 to 3 of the first byte, so 0 to 7, which keeps the arrays of 8 in range. A first byte
  // of 0x05 gives 2, that is three sub-layers.
  const unsigned max_sub_layers_minus1 = (rbsp[0] >> 1) & 7;
  BitReader r(rbsp);
  SW_SKIP(r, 104);    // vps id, sub-layer count, nesting flag, general profile_tier_level

  std::array<bool, 8> profile_present{};
  std::array<bool, 8> level_present{};
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    SW_TRY_BIT(r, p);
    SW_TRY_BIT(r, l);
    profile_present[i] = p;
    level_present[i] = l;
  }
  // Flag pairs are padded to eight whenever there are any. With a value of 2, four flag bits were
  // read and 2 * (8 - 2) = 12 follow, 16 in all.
  if (max_sub_layers_minus1 > 0) SW_SKIP(r, 2 * (8 - max_sub_layers_minus1));
  for (unsigned i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) SW_SKIP(r, 88);
    if (level_present[i]) SW_SKIP(r, 8);
  }

  SW_SKIP_UE(r);      // sps_seq_parameter_set_id
  SW_TRY_UE(r, chroma_format_idc);
  if (chroma_format_idc == 3) SW_SKIP(r, 1);  // separate_colour_plane_flag
  SW_SKIP_UE(r);      // pic_width_in_luma_samples
  SW_SKIP_UE(r);      // pic_height_in_luma_samples
  SW_TRY_BIT(r, conformance_window);
  if (conformance_window) {
    for (int i = 0; i < 4; ++i) SW_SKIP_UE(r);
  }
  SW_SKIP_UE(r);      // bit_depth_luma_minus8
  SW_SKIP_UE(r);      // bit_depth_chroma_minus8
  SW_TRY_UE(r, log2_max_poc_lsb_minus4);
  // This value later sets the width of the long-term picture fields, so the limit keeps that width
  // between 4 and 16 bits.
  if (log2_max_poc_lsb_minus4 > 12) return std::nullopt;

  SW_TRY_BIT(r, ordering_info_all);
  // Without the flag only the highest sub-layer is described, so the loop runs once; with it, once
  // for each sub-layer.
  for (unsigned i = ordering_info_all ? 0 : max_sub_layers_minus1; i <= max_sub_layers_minus1; ++i) {
    SW_SKIP_UE(r);    // sps_max_dec_pic_buffering_minus1
    SW_SKIP_UE(r);    // sps_max_num_reorder_pics
    SW_SKIP_UE(r);    // sps_max_latency_increase_plus1
  }
  for (int i = 0; i < 6; ++i) SW_SKIP_UE(r);  // coding/transform block sizes and depths

  SW_TRY_BIT(r, scaling_list_enabled);
  if (scaling_list_enabled) {
    SW_TRY_BIT(r, scaling_list_data_present);
    if (scaling_list_data_present) {
      for (int size_id = 0; size_id < 4; ++size_id) {
        // The largest size has only two matrices, and coefficients are capped at 64 for every size
        // above the smallest.
        const int matrices = size_id == 3 ? 2 : 6;
        const int coefs = size_id == 0 ? 16 : 64;
        for (int m = 0; m < matrices; ++m) {
          SW_TRY_BIT(r, pred_mode);
          // A matrix copied from another carries only the reference delta, with no coefficients
          // behind it.
          if (!pred_mode) {
            SW_SKIP_UE(r);  // scaling_list_pred_matrix_id_delta
            continue;
          }
          if (size_id > 1) SW_SKIP_UE(r);  // scaling_list_dc_coef_minus8
          for (int c = 0; c < coefs; ++c) SW_SKIP_UE(r);
        }
      }
    }
  }

  SW_SKIP(r, 2);      // amp_enabled_flag, sample_adaptive_offset_enabled_flag
  SW_TRY_BIT(r, pcm_enabled);
  if (pcm_enabled) {
    SW_SKIP(r, 8);    // pcm sample bit depths
    SW_SKIP_UE(r);
    SW_SKIP_UE(r);
    SW_SKIP(r, 1);    // pcm_loop_filter_disabled_flag
  }

  SW_TRY_UE(r, num_st_rps);
  // Also the size of num_delta_pocs, so the bound must not be raised without enlarging the array.
  if (num_st_rps > 64) return std::nullopt;
  std::array<std::uint32_t, 64> num_delta_pocs{};
  for (std::uint32_t k = 0; k < num_st_rps; ++k) {
    bool inter = false;
    // The first set has nothing to be predicted from, so its prediction flag is not in the stream.
    if (k > 0) {
      SW_TRY_BIT(r, flag);
      inter = flag;
    }
    if (inter) {
      SW_SKIP(r, 1);  // delta_rps_sign
      SW_SKIP_UE(r);  // abs_delta_rps_minus1
      std::uint32_t count = 0;
      // A predicted set has one entry for each picture of the set before it, plus one. If that set
      // had 4, five entries are read here, and only those that are used or keep their delta count
      // towards this set's size. A wrong count would misread the next predicted set.
      for (std::uint32_t j = 0; j <= num_delta_pocs[k - 1]; ++j) {
        SW_TRY_BIT(r, used_by_curr);
        bool use_delta = true;
        if (!used_by_curr) {
          SW_TRY_BIT(r, flag);
          use_delta = flag;
        }
        if (used_by_curr || use_delta) ++count;
      }
      num_delta_pocs[k] = count;
    } else {
      SW_TRY_UE(r, negative);
      SW_TRY_UE(r, positive);
      // Checked before the addition, so the sum cannot wrap and the loop stays short.
      if (negative > 64 || positive > 64) return std::nullopt;
      for (std::uint32_t j = 0; j < negative + positive; ++j) {
        SW_SKIP_UE(r);  // delta_poc_s{0,1}_minus1
        SW_SKIP(r, 1);  // used_by_curr_pic_s{0,1}_flag
      }
      num_delta_pocs[k] = negative + positive;
    }
  }

  SW_TRY_BIT(r, long_term_present);
  if (long_term_present) {
    SW_TRY_UE(r, num_lt);
    if (num_lt > 64) return std::nullopt;
    for (std::uint32_t i = 0; i < num_lt; ++i) {
      SW_SKIP(r, log2_max_poc_lsb_minus4 + 4);  // lt_ref_pic_poc_lsb_sps
      SW_SKIP(r, 1);                            // used_by_curr_pic_lt_sps_flag
    }
  }
  SW_SKIP(r, 2);      // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag

  const std::uint64_t vui_flag_bit = r.position();
  SW_TRY_BIT(r, vui_present);
  if (!vui_present) return finish_without_vui(vui_flag_bit);
  return parse_vui_colour(r, vui_flag_bit);
}

#undef SW_TRY_BIT
#undef SW_TRY_BITS
#undef SW_TRY_UE
#undef SW_SKIP_UE
#undef SW_SKIP

namespace {

// What differs between the codecs once a unit is known to be an SPS; sps_vui and rewrite_vui share
// the rest.
struct Codec {
  std::size_t header_bytes;
  std::optional<ParsedSps> (*parse)(ByteView);
  unsigned trailing_vui_flags;  // zero flags that close a minimal VUI
};

// Six flags: chroma location, timing, NAL HRD, VCL HRD, picture structure and bitstream
// restriction.
constexpr Codec kH264{1, parse_h264_sps, 6};
// Seven flags: chroma location, neutral chroma, field sequence, frame field info, default display
// window, timing and bitstream restriction.
constexpr Codec kHevc{2, parse_hevc_sps, 7};

// The type is 7 in the low five bits for H.264, and 33 in bits 1 to 6 for HEVC, where 33 << 1 is
// 0x42. The size checks guarantee that the header can be cut off afterwards.
bool is_sps(bool is_h264, ByteView nal) {
  if (is_h264) return nal.size() >= 4 && (nal[0] & 0x1F) == 7;
  return nal.size() >= 3 && (nal[0] & 0x7E) == 0x42;
}

std::optional<SpsVuiInfo> sps_vui(bool is_h264, ByteView nal) {
  if (!is_sps(is_h264, nal)) return std::nullopt;
  const Codec& codec = is_h264 ? kH264 : kHevc;
  const auto rbsp = remove_emulation_prevention(nal.subspan(codec.header_bytes));
  auto parsed = codec.parse(rbsp);
  if (!parsed) return std::nullopt;
  return parsed->info;
}

// Writes 30 bits in the order parse_vui_colour reads them; the two must change together, or a
// rebuilt SPS would not be recognised as done.
void write_colour_description(BitWriter& w, std::uint32_t primaries) {
  w.write_bit(true);                      // video_signal_type_present_flag
  w.write_bits(kVideoFormatUnspecified, 3);
  w.write_bit(true);                      // video_full_range_flag
  w.write_bit(true);                      // colour_description_present_flag
  w.write_bits(primaries, 8);
  w.write_bits(kTransferBt709, 8);
  w.write_bits(kMatrixBt709, 8);
}

// Position of rbsp_stop_one_bit: the lowest set bit of the last non-zero byte.
std::optional<std::uint64_t> stop_bit(ByteView rbsp) {
  for (std::size_t i = rbsp.size(); i-- > 0;) {
    if (rbsp[i] == 0) continue;
    unsigned low = 0;
    while (((rbsp[i] >> low) & 1) == 0) ++low;
    // For a last non-zero byte of 0x90 the lowest set bit is number 4, so the stop bit is the
    // fourth bit from the top, at i * 8 + 3.
    return std::uint64_t{i} * 8 + (7 - low);
  }
  return std::nullopt;
}

std::vector<std::uint8_t> copy_of(ByteView nal) { return {nal.begin(), nal.end()}; }

}  // namespace

std::optional<SpsVuiInfo> h264_sps_vui(ByteView nal) { return sps_vui(true, nal); }
std::optional<SpsVuiInfo> hevc_sps_vui(ByteView nal) { return sps_vui(false, nal); }

VuiRewrite rewrite_vui(bool is_h264, ByteView nal, bool display_p3) {
  VuiRewrite result;
  if (nal.empty()) return result;
  if (!is_sps(is_h264, nal)) {
    result.nal = copy_of(nal);
    return result;
  }
  const Codec& codec = is_h264 ? kH264 : kHevc;
  const auto rbsp = remove_emulation_prevention(nal.subspan(codec.header_bytes));
  const auto parsed = codec.parse(rbsp);
  if (!parsed) {
    result.nal = copy_of(nal);
    return result;
  }

  const std::uint32_t primaries = display_p3 ? kPrimariesP3D65 : kPrimariesBt709;
  const SpsVuiInfo& info = parsed->info;
  // The video format is not compared, so a differing one alone does not cause a rewrite.
  const bool already = info.vui_present && info.signal_type_present &&
                       info.colour_description_present && info.full_range == 1u &&
                       info.primaries == primaries && info.transfer == kTransferBt709 &&
                       info.matrix == kMatrixBt709;
  const auto stop = stop_bit(rbsp);
  // Hands back the unit unchanged but still reports the colour it declares, which need not be the
  // wanted one.
  const auto give_up = [&] {
    result.nal = copy_of(nal);
    result.vui = info;
    return result;
  };
  if (already || !stop) return give_up();

  BitWriter w;
  // The payload grows by at most 39 bits, when an HEVC SPS gets a whole VUI, so 8 spare bytes
  // avoid a reallocation.
  w.reserve(rbsp.size() + 8);
  if (parsed->signal_type_bit && parsed->signal_end_bit) {
    // A colour part that reaches beyond the stop bit was read from the trailing bits, so its
    // positions cannot be used for cutting.
    if (*parsed->signal_end_bit > *stop) return give_up();
    w.copy_bits(rbsp, 0, *parsed->signal_type_bit);
    write_colour_description(w, primaries);
    // Stops short of the old stop bit; a new one is written below, since the new length moves the
    // byte boundary.
    w.copy_bits(rbsp, *parsed->signal_end_bit, *stop);
  } else {
    if (parsed->vui_flag_bit >= *stop) return give_up();
    w.copy_bits(rbsp, 0, parsed->vui_flag_bit);
    w.write_bit(true);   // vui_parameters_present_flag
    w.write_bit(false);  // aspect_ratio_info_present_flag
    w.write_bit(false);  // overscan_info_present_flag
    write_colour_description(w, primaries);
    for (unsigned i = 0; i < codec.trailing_vui_flags; ++i) w.write_bit(false);
    // The + 1 leaves out the old presence flag, already written above as 1. What follows it, such
    // as extension flags, is kept.
    w.copy_bits(rbsp, parsed->vui_flag_bit + 1, *stop);
  }
  // rbsp_trailing_bits
  w.write_bit(true);
  while (w.bit_count() % 8 != 0) w.write_bit(false);

  const auto escaped = insert_emulation_prevention(w.bytes());
  result.nal.reserve(codec.header_bytes + escaped.size());
  // The header was left out of unescaping, so it is copied as it stood and not escaped either.
  result.nal.insert(result.nal.end(), nal.begin(), nal.begin() + codec.header_bytes);
  result.nal.insert(result.nal.end(), escaped.begin(), escaped.end());
  result.rewritten = true;
  // Read back from the finished bytes, so the caller sees what the unit really declares and not
  // what was asked for.
  result.vui = sps_vui(is_h264, result.nal);
  return result;
}

}  // namespace slatewing::capture
