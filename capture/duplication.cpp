#include "capture/duplication.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"

namespace slatewing::capture::dup {
namespace {

using namespace std::chrono_literals;

const log::Logger logger{"display_capture::dxgi_capture"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::uint32_t saturating_extent(std::int32_t from, std::int32_t to) {
  const std::int64_t d = std::int64_t{to} - from;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(d, 0, std::numeric_limits<std::uint32_t>::max()));
}

bool shows_monitor(const OutputFacts& o, const DisplayInfo& m) {
  const bool same_rect = o.left == m.x && o.top == m.y && std::int64_t{o.right} - o.left == std::int64_t{m.width} &&
                         std::int64_t{o.bottom} - o.top == std::int64_t{m.height};
  const bool same_name =
      !o.device_name.empty() && !m.gdi_name.empty() && equal_ignoring_ascii_case(o.device_name, m.gdi_name);
  return same_rect || same_name;
}

}  // namespace

bool is_transient(std::int32_t hr) noexcept {
  return hr == kNotCurrentlyAvailable || hr == kAccessLost || hr == kSessionDisconnected || hr == kAccessDenied;
}

bool is_device_lost(std::int32_t hr) noexcept { return hr == kDeviceRemoved || hr == kDeviceReset; }

DisplayInfo choose_monitor(std::string_view display_id, const std::vector<DisplayInfo>& with_own,
                           const std::vector<DisplayInfo>& without_own) {
  if (!display_id.empty()) {
    for (const auto& d : with_own)
      if (d.id == display_id) return d;
  }
  for (const auto& d : without_own)
    if (d.is_primary) return d;
  return without_own.empty() ? default_display() : without_own.front();
}

Result<OutputMatch, CaptureError> match_output(const DisplayInfo& monitor, std::span<const AdapterOutputs> adapters) {
  std::optional<OutputMatch> fallback;
  for (std::size_t a = 0; a < adapters.size(); ++a) {
    const AdapterOutputs& adapter = adapters[a];
    if (is_foreign_virtual_display(adapter.description, "", "")) continue;
    const bool own_adapter = is_own_virtual_display(adapter.description, "", "");
    if (!monitor.is_own_virtual && own_adapter) continue;
    for (std::size_t o = 0; o < adapter.outputs.size(); ++o) {
      const OutputFacts& output = adapter.outputs[o];
      if (!output.usable || !output.attached) continue;
      if (shows_monitor(output, monitor)) return OutputMatch{a, o};
      if (!fallback && !own_adapter) fallback = OutputMatch{a, o};
    }
  }
  if (monitor.is_own_virtual || !fallback) return fail(CaptureError::display_not_found(monitor.id));
  return *fallback;
}

DisplayInfo apply_output_desc(DisplayInfo display, const OutputFacts& output, std::string_view adapter_description) {
  if (!output.device_name.empty()) display.gdi_name = output.device_name;
  if (!adapter_description.empty()) display.adapter_name = std::string(adapter_description);
  if (output.left < output.right && output.top < output.bottom) {
    display.x = output.left;
    display.y = output.top;
    display.width = saturating_extent(output.left, output.right);
    display.height = saturating_extent(output.top, output.bottom);
  }
  return display;
}

// ---- the source

DuplicationSource::DuplicationSource(std::unique_ptr<DuplicationDevice> device, Clock& clock, bool duplicating)
    : device_(std::move(device)), clock_(clock), duplicating_(duplicating), last_upgrade_probe_(clock.now()) {}

Result<std::unique_ptr<DuplicationSource>, CaptureError> DuplicationSource::open(
    std::unique_ptr<DuplicationDevice> device, Clock& clock) {
  const std::int32_t hr = device->duplicate();
  const DisplayInfo& d = device->display();
  const std::string adapter = device->adapter_description();
  if (hr >= 0) {
    logger.info("[capture] DXGI Desktop Duplication opened on '{}' ({}x{}, adapter='{}')", d.name, d.width, d.height,
                adapter);
  } else if (is_transient(hr)) {
    logger.warn(
        "[capture] DXGI DuplicateOutput returned transient access error ({}) on '{}' ({}x{}, adapter='{}'); pausing / "
        "falling back to GDI-to-D3D11 with periodic DXGI upgrade",
        hresult_text(hr), d.name, d.width, d.height, adapter);
  } else if (is_device_lost(hr)) {
    return fail(CaptureError::device_lost(
        fmt::format("DuplicateOutput on adapter='{}' gdi='{}': {}", adapter, d.gdi_name, hresult_text(hr))));
  } else {
    return fail(CaptureError::init(fmt::format("DuplicateOutput on adapter='{}' gdi='{}' ({}x{}): {}", adapter,
                                               d.gdi_name, d.width, d.height, hresult_text(hr))));
  }
  return std::unique_ptr<DuplicationSource>(new DuplicationSource(std::move(device), clock, hr >= 0));
}

SourceInfo DuplicationSource::info() const {
  const DisplayInfo& d = device_->display();
  return {device_->adapter_description(), duplicating_, d.width, d.height, device_->hdr()};
}

Result<AcquireOutcome, CaptureError> DuplicationSource::acquire(std::uint32_t timeout_ms, bool discard) {
  if (!device_->factory_is_current())
    return fail(CaptureError::device_lost(
        "DXGI factory is no longer current (GPU reset, HDR toggle, or display topology change)"));
  if (!duplicating_) return acquire_gdi(timeout_ms, discard);

  FrameInfo frame;
  const std::int32_t hr = device_->acquire_next_frame(timeout_ms, frame);
  if (hr < 0) {
    if (hr == kWaitTimeout) return AcquireOutcome{AcquireStatus::NoChange, {}};
    if (is_device_lost(hr))
      return fail(CaptureError::device_lost(fmt::format("AcquireNextFrame device lost: {}", hresult_text(hr))));
    if (is_transient(hr)) return recreate(hr);
    if (const std::int32_t reason = device_->device_removed_reason(); reason < 0)
      return fail(CaptureError::device_lost(fmt::format("D3D11 device removed during AcquireNextFrame ({}): {}",
                                                        hresult_text(hr), hresult_text(reason))));
    return fail(CaptureError::init(fmt::format("AcquireNextFrame failed: {}", hresult_text(hr))));
  }

  AcquireOutcome outcome{AcquireStatus::Updated, {}};
  read_pointer(frame, outcome.update);
  Status<CaptureError> taken;
  if (frame.last_present_time != 0 || !device_->has_cached_image()) {
    taken = device_->take_image();
    outcome.update.new_image = bool(taken);
  }
  device_->release_frame();
  if (!taken) return fail(std::move(taken.error()));
  return outcome;
}

void DuplicationSource::read_pointer(const FrameInfo& frame, DesktopUpdate& update) {
  if (frame.last_mouse_update_time == 0) return;
  update.pointer = PointerPosition{frame.pointer_visible, frame.pointer_x, frame.pointer_y};
  if (frame.shape_buffer_size == 0) return;
  if (shape_buffer_.size() < frame.shape_buffer_size) shape_buffer_.resize(frame.shape_buffer_size, 0);
  std::uint32_t required = 0;
  ShapeInfo info;
  const std::int32_t hr =
      device_->pointer_shape(std::span(shape_buffer_).first(frame.shape_buffer_size), required, info);
  if (hr < 0 || (info.type != 1 && info.type != 2 && info.type != 4)) return;
  PointerShape shape;
  const std::size_t n = std::min<std::size_t>(required, shape_buffer_.size());
  shape.bytes.assign(shape_buffer_.begin(), shape_buffer_.begin() + static_cast<std::ptrdiff_t>(n));
  shape.width = info.width;
  shape.height = info.height;
  shape.pitch = info.pitch;
  shape.hotspot_x = info.hotspot_x;
  shape.hotspot_y = info.hotspot_y;
  shape.type = static_cast<PointerShapeType>(info.type);
  update.shape = std::move(shape);
}

Result<AcquireOutcome, CaptureError> DuplicationSource::acquire_gdi(std::uint32_t timeout_ms, bool discard) {
  const Clock::Instant now = clock_.now();
  if (now - last_upgrade_probe_ >= kUpgradeProbeInterval) {
    last_upgrade_probe_ = now;
    const std::int32_t hr = device_->duplicate();
    if (hr >= 0) {
      duplicating_ = true;
      device_->refresh_output();
      const DisplayInfo& d = device_->display();
      logger.info("[capture] Upgraded back to zero-copy DXGI Desktop Duplication on '{}' ({}x{})", d.name, d.width,
                  d.height);
      return AcquireOutcome{AcquireStatus::Reopened, {}};
    }
    if (is_device_lost(hr))
      return fail(CaptureError::device_lost(fmt::format("DuplicateOutput upgrade probe: {}", hresult_text(hr))));
  }
  if (discard) {
    clock_.sleep_for(std::chrono::milliseconds(timeout_ms == 0 ? 1 : std::min<std::uint32_t>(timeout_ms, 16)));
    return AcquireOutcome{AcquireStatus::Skipped, {}};
  }
  auto copied = device_->gdi_capture();
  if (!copied) return fail(std::move(copied.error()));
  if (!*copied) {
    clock_.sleep_for(33ms);
    return AcquireOutcome{AcquireStatus::NoChange, {}};
  }
  AcquireOutcome outcome{AcquireStatus::Updated, {}};
  outcome.update.new_image = true;
  return outcome;
}

Result<AcquireOutcome, CaptureError> DuplicationSource::recreate(std::int32_t acquire_error) {
  logger.warn("[capture] AcquireNextFrame transient access error ({}) \u2014 recreating duplication",
              hresult_text(acquire_error));
  device_->release_duplication();
  duplicating_ = false;
  if (!device_->factory_is_current())
    return fail(CaptureError::device_lost("DXGI factory no longer current during duplication recreate"));
  device_->refresh_output();
  const std::int32_t hr = device_->duplicate();
  if (hr >= 0) {
    duplicating_ = true;
    return AcquireOutcome{AcquireStatus::Reopened, {}};
  }
  if (is_transient(hr)) {
    last_upgrade_probe_ = clock_.now();
    clock_.sleep_for(50ms);
    return AcquireOutcome{AcquireStatus::NoChange, {}};
  }
  const std::string text = fmt::format("DuplicateOutput recreate: {}", hresult_text(hr));
  return fail(is_device_lost(hr) ? CaptureError::device_lost(text) : CaptureError::init(text));
}

}  // namespace slatewing::capture::dup
