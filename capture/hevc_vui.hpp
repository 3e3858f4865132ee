#pragma once
// Colour description of H.264 and HEVC sequence parameter sets.
//
// The tablet decodes exactly what the SPS declares, so every SPS the encoder
// emits must say: full range, BT.709 transfer and matrix, and BT.709 or P3-D65
// primaries. `rewrite_vui` takes one NAL unit (no start code, no length) and
// returns it with that colour description: units that are not an SPS of the
// codec, SPSs that do not parse, and SPSs that already say so come back as
// copies; any other SPS gets a new video-signal part in its VUI (or a minimal
// VUI where it had none), every other bit carried over unchanged, and fresh
// emulation prevention. It never fails, never logs and holds no state.
//
// Despite the module's name it serves both codecs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace slatewing::capture {

using ByteView = std::span<const std::uint8_t>;

// Colour fields of one SPS, as declared in its VUI.
struct SpsVuiInfo {
  std::optional<std::uint32_t> video_format;  // with video_signal_type_present_flag
  std::optional<std::uint32_t> full_range;    // with video_signal_type_present_flag
  std::optional<std::uint32_t> primaries;     // with colour_description_present_flag
  std::optional<std::uint32_t> transfer;      // with colour_description_present_flag
  std::optional<std::uint32_t> matrix;        // with colour_description_present_flag
  bool vui_present = false;
  bool signal_type_present = false;
  bool colour_description_present = false;

  friend bool operator==(const SpsVuiInfo&, const SpsVuiInfo&) = default;
};

// What the SPS parsers find: the colour fields and where, in RBSP bits counted
// from the first bit behind the NAL header, the parts to rewrite stand.
struct ParsedSps {
  SpsVuiInfo info;
  std::uint64_t vui_flag_bit = 0;                // vui_parameters_present_flag
  std::optional<std::uint64_t> signal_type_bit;  // video_signal_type_present_flag (with a VUI)
  std::optional<std::uint64_t> signal_end_bit;   // just behind the video-signal part (with a VUI)
};

struct VuiRewrite {
  std::vector<std::uint8_t> nal;   // always a fresh copy or the rebuilt SPS
  bool rewritten = false;          // true only when `nal` is a rebuilt SPS
  std::optional<SpsVuiInfo> vui;   // present when `nal` is a parsable SPS of the codec
};

// The colour description written into a rebuilt SPS.
inline constexpr std::uint32_t kVideoFormatUnspecified = 5;
inline constexpr std::uint32_t kPrimariesBt709 = 1;
inline constexpr std::uint32_t kPrimariesP3D65 = 12;
inline constexpr std::uint32_t kTransferBt709 = 1;
inline constexpr std::uint32_t kMatrixBt709 = 1;

// Drops each 0x03 that follows exactly two zero bytes (NAL payload -> RBSP).
std::vector<std::uint8_t> remove_emulation_prevention(ByteView data);
// Puts a 0x03 in front of any 00..03 byte that follows two zero bytes (RBSP -> NAL payload).
std::vector<std::uint8_t> insert_emulation_prevention(ByteView data);

// Reads bits most significant first; every read fails (nullopt/false) once it
// would pass the last byte, and a failed read leaves the reader failed.
class BitReader {
 public:
  explicit BitReader(ByteView data) noexcept : data_(data) {}

  std::optional<bool> read_bit() noexcept;
  // n from 1 to 32.
  std::optional<std::uint32_t> read_bits(unsigned n) noexcept;
  // ue(v); 32 leading zero bits fail.
  std::optional<std::uint32_t> read_ue() noexcept;
  bool skip_ue() noexcept;
  // se(v): codes k map to (k+1)/2 for odd k and -k/2 for even k.
  std::optional<std::int64_t> read_se() noexcept;
  bool skip_bits(std::uint64_t n) noexcept;

  std::uint64_t position() const noexcept { return pos_; }
  bool failed() const noexcept { return failed_; }

 private:
  ByteView data_;
  std::uint64_t pos_ = 0;
  bool failed_ = false;
};

// Appends bits most significant first.
class BitWriter {
 public:
  void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  void write_bit(bool v);
  void write_bits(std::uint32_t value, unsigned n);
  // Bits [first, end) of `source`; nothing when first >= end. Positions past
  // the source's end are not read (callers keep within it).
  void copy_bits(ByteView source, std::uint64_t first, std::uint64_t end);

  std::uint64_t bit_count() const noexcept { return count_; }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }
  std::vector<std::uint8_t> take() noexcept { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t count_ = 0;
};

// RBSP of seq_parameter_set_data (H.264) or seq_parameter_set_rbsp (HEVC),
// i.e. the bytes behind the NAL header with emulation prevention removed.
std::optional<ParsedSps> parse_h264_sps(ByteView rbsp);
std::optional<ParsedSps> parse_hevc_sps(ByteView rbsp);
// Reads on just behind vui_parameters_present_flag = 1.
std::optional<ParsedSps> parse_vui_colour(BitReader& reader, std::uint64_t vui_flag_bit);

// Colour fields of a whole SPS NAL unit; nullopt for anything else or a failed parse.
std::optional<SpsVuiInfo> h264_sps_vui(ByteView nal);
std::optional<SpsVuiInfo> hevc_sps_vui(ByteView nal);

VuiRewrite rewrite_vui(bool is_h264, ByteView nal, bool display_p3);

}  // namespace slatewing::capture
