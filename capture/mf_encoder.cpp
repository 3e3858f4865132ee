/*
 * Holds the parts of the encoder that need no device: it turns a configuration into rates and
 * sizes, sorts HRESULTs into lost-device and encoder errors, and turns raw encoder output into
 * access units. Packaging is where state matters: each SPS is given the wanted colour while the
 * unit is packed, the resulting parameter sets are remembered, and a later keyframe that comes
 * without any gets them put in front. Changing the colour choice drops the remembered sets.
 */
#include "capture/mf_encoder.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "capture/hevc_vui.hpp"
#include "protocol/bitstream.hpp"
#include "protocol/wire.hpp"

namespace slatewing::capture::mf {
namespace {

const log::Logger logger{"display_capture::mf_encoder"};

std::string optional_field(const std::optional<std::uint32_t>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

// The parameter-set section of a packed unit (flag bit 1): the sets, and
// where the picture part starts. Read with the same field readers the
// bitstream module unpacks with; nullopt when the section is malformed.
struct ParameterSetSection {
  std::vector<protocol::Bytes> sets;
  std::size_t picture_offset = 0;
};

// Layout is a count byte, then that many length-checked byte strings. Sets read before a malformed
// one are thrown away with it, so the caller gets all of them or nothing.
std::optional<ParameterSetSection> read_parameter_sets(std::span<const std::uint8_t> data) {
  protocol::PayloadCursor cursor(data);
  auto count = cursor.read_u8();
  if (!count) return std::nullopt;
  ParameterSetSection section;
  section.sets.reserve(*count);
  for (unsigned i = 0; i < *count; ++i) {
    auto set = cursor.read_bytes();
    if (!set) return std::nullopt;
    section.sets.push_back(std::move(*set));
  }
  section.picture_offset = cursor.position();
  return section;
}

}  // namespace

std::uint32_t clamp_rate(std::uint32_t fps) noexcept { return std::clamp<std::uint32_t>(fps, 1, 240); }

// In units of 100 ns, ten million to the second, rounded down: 60 fps gives 166,666. A rate of 0
// counts as 1 to avoid dividing by zero.
std::uint64_t frame_duration(std::uint32_t fps) noexcept { return 10'000'000ull / std::max<std::uint32_t>(fps, 1); }

EncoderSettings derive_settings(const EncoderConfig& c) noexcept {
  EncoderSettings s;
  // Clearing the low bit rounds down to an even size, so 1921 becomes 1920; the floor of 2 catches
  // 0 and 1.
  s.width = std::max<std::uint32_t>(c.width & ~1u, 2);
  s.height = std::max<std::uint32_t>(c.height & ~1u, 2);
  s.fps = std::max<std::uint32_t>(c.fps, 1);
  s.requested_mbps = c.bitrate_mbps;
  // Mean and peak come from the clamped rate, while requested_mbps keeps the raw one. A request of
  // 5 gives a mean of 10 and a peak of 15 Mbit/s; the upper limit of 80 gives 120,000,000, well
  // within 32 bits.
  const std::uint32_t mbps = std::clamp<std::uint32_t>(c.bitrate_mbps, 10, 80);
  s.mean_bitrate = mbps * 1'000'000u;
  s.peak_bitrate = mbps * 1'500'000u;
  // Two seconds' worth of frames between keyframes, so 120 at 60 fps.
  s.gop = 2 * s.fps;
  s.frame_duration = frame_duration(s.fps);
  return s;
}

std::vector<protocol::VideoCodec> codec_order(protocol::VideoCodec requested) {
  if (requested == protocol::VideoCodec::H264) return {protocol::VideoCodec::H264};
  // HEVC comes first with H.264 as the fallback; a request for H.264 has no fallback.
  return {protocol::VideoCodec::Hevc, protocol::VideoCodec::H264};
}

std::string_view codec_name(protocol::VideoCodec codec) noexcept {
  return codec == protocol::VideoCodec::H264 ? "H264" : "Hevc";
}

CaptureError mf_error(std::string_view label, std::int32_t hresult) {
  // Failure codes are negative as signed numbers, so they are compared as unsigned bits.
  const auto bits = static_cast<std::uint32_t>(hresult);
  std::string text = fmt::format("{}: {}", label, hresult_text(hresult));
  if (bits == kDxgiErrorDeviceRemoved || bits == kDxgiErrorDeviceReset) return CaptureError::device_lost(std::move(text));
  return CaptureError::encoder(std::move(text));
}

// Must sort codes the same way as mf_error, so that a lost device is reported alike whether a call
// or an event reveals it.
CaptureError event_status_error(std::int32_t status) {
  const auto bits = static_cast<std::uint32_t>(status);
  if (bits == kDxgiErrorDeviceRemoved || bits == kDxgiErrorDeviceReset)
    return CaptureError::device_lost(fmt::format("async MFT event device lost: 0x{:08X}", bits));
  return CaptureError::encoder(fmt::format("async MFT event failed with HRESULT 0x{:08X}", bits));
}

std::optional<PictureLabel> PictureQueue::pop() {
  if (labels_.empty()) return std::nullopt;
  PictureLabel front = std::move(labels_.front());
  labels_.pop_front();
  return front;
}

void AccessUnitPackager::set_display_p3(bool display_p3) {
  display_p3_ = display_p3;
  // The remembered sets declare the old primaries; kept, they would be put in front of a later
  // keyframe with the wrong colour.
  parameter_sets_.clear();
  vui_logged_ = false;
}

namespace {

// Replaces the first `old_size` bytes of `data` with `front`. The packer
// leaves room behind its output, so the picture moves within the buffer
// instead of being copied into a new one.
void replace_front(protocol::Bytes& data, std::size_t old_size, const protocol::Bytes& front) {
  const auto at = data.begin();
  if (front.size() > old_size) {
    // Opens a gap behind the old front. With old_size 0 and a front of 40 bytes, the picture moves
    // back by 40 and the copy below fills the gap.
    data.insert(at + static_cast<std::ptrdiff_t>(old_size), front.size() - old_size, 0);
  } else if (front.size() < old_size) {
    data.erase(at + static_cast<std::ptrdiff_t>(front.size()), at + static_cast<std::ptrdiff_t>(old_size));
  }
  std::copy(front.begin(), front.end(), data.begin());
}

}  // namespace

Result<EncodedAccessUnit, CaptureError> AccessUnitPackager::package(std::span<const std::uint8_t> annexb,
                                                                     const PictureLabel& label) {
  // Each SPS gets its colour description while it is packed, so the picture
  // behind it is copied once and never moved.
  std::optional<SpsVuiInfo> vui;
  bool vui_rewritten = false;
  const protocol::ParameterSetRewrite rewrite = [&](protocol::ByteView set) {
    VuiRewrite r = rewrite_vui(is_h264(), set, display_p3_);
    // Other parameter sets come back without colour fields, so this keeps the first SPS that
    // parsed, for the log line.
    if (r.vui && !vui) {
      vui = r.vui;
      vui_rewritten = r.rewritten;
    }
    // The explicit move is needed because a member of a local is not moved automatically on
    // return.
    return std::move(r.nal);
  };
  auto packed = protocol::pack_access_unit(is_h264(), annexb, rewrite);
  if (!packed) return fail(CaptureError::encoder(fmt::format("bitstream pack: {}", packed.error())));
  // Input without a start code packs into nothing; that is no picture.
  if (packed->data.empty())
    return fail(CaptureError::encoder(fmt::format("bitstream pack: no NAL unit in {} output bytes", annexb.size())));

  if (packed->flags & protocol::kAccessUnitParameterSets) {
    // A section that cannot be read back does not fail the picture; the unit goes out as packed
    // and the earlier remembered sets stay.
    if (auto section = read_parameter_sets(packed->data)) {
      if (vui && !vui_logged_) {
        vui_logged_ = true;
        logger.info("[encoder] SPS VUI verified: full_range={} primaries={} transfer={} matrix={} (rewritten={})",
                    optional_field(vui->full_range), optional_field(vui->primaries), optional_field(vui->transfer),
                    optional_field(vui->matrix), vui_rewritten);
      }
      // Taken from the packed data, so these sets already carry the new colour and need no second
      // rewrite when reused.
      parameter_sets_ = std::move(section->sets);
    }
  } else if ((packed->flags & protocol::kAccessUnitKeyframe) && !parameter_sets_.empty()) {
    auto front = protocol::pack_parameter_sets(parameter_sets_, {});
    if (!front) return fail(CaptureError::encoder(fmt::format("repack param sets: {}", front.error())));
    // The old size is 0 because this unit has no parameter-set section to replace.
    replace_front(packed->data, 0, *front);
    // Has to accompany the inserted bytes, since the flag is what tells a reader to expect the
    // section before the picture.
    packed->flags |= protocol::kAccessUnitParameterSets;
  }

  // Counted only after every failure return, so a failed unit leaves no gap in the numbering.
  ++sequence_;
  EncodedAccessUnit unit;
  unit.data = std::move(packed->data);
  unit.sequence = sequence_;
  unit.timestamp_ns = label.timestamp_ns;
  unit.viewport = {static_cast<float>(label.viewport.x), static_cast<float>(label.viewport.y),
                   static_cast<float>(label.viewport.width), static_cast<float>(label.viewport.height)};
  unit.codec = codec_;
  unit.flags = packed->flags;
  return unit;
}

}  // namespace slatewing::capture::mf
