#pragma once
// Desktop duplication with its GDI fallback: the desktop source of one
// monitor on Windows, as far as it decides anything.
//
// DuplicationSource keeps the mode machine: DXGI mode while a duplication
// exists, GDI mode (the screen copied with BitBlt into a texture) while
// Windows refuses duplication for a transient reason, with an upgrade probe
// every 750 ms; ACCESS_LOST and the other transient errors recreate the
// duplication, device removed or reset and a factory that is no longer
// current are DeviceLost in both modes. It also keeps the pointer
// bookkeeping of the frame information. Every Direct3D and DXGI call sits
// behind DuplicationDevice (duplication_win32.cpp on Windows; a script in
// the tests), so all of this is tested natively.
//
// The monitor choice and the output matching of opening are here too.
//
// Log target "display_capture::dxgi_capture".

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "capture/capture_error.hpp"
#include "capture/desktop_source.hpp"
#include "capture/displays.hpp"

namespace slatewing::capture::dup {

inline constexpr std::int32_t kNotCurrentlyAvailable = static_cast<std::int32_t>(0x887A0022);
inline constexpr std::int32_t kAccessLost = static_cast<std::int32_t>(0x887A0026);
inline constexpr std::int32_t kWaitTimeout = static_cast<std::int32_t>(0x887A0027);
inline constexpr std::int32_t kSessionDisconnected = static_cast<std::int32_t>(0x887A0028);
inline constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005);
inline constexpr std::int32_t kDeviceRemoved = static_cast<std::int32_t>(kDxgiErrorDeviceRemoved);
inline constexpr std::int32_t kDeviceReset = static_cast<std::int32_t>(kDxgiErrorDeviceReset);

// Duplication is not possible now and is to be tried again later.
bool is_transient(std::int32_t hr) noexcept;
bool is_device_lost(std::int32_t hr) noexcept;

inline constexpr auto kUpgradeProbeInterval = std::chrono::milliseconds(750);

// ---- opening: monitor and output

// The record with `display_id` from `with_own` (the list that keeps the own
// virtual monitor); without one or without a match, the primary of
// `without_own`, else its first. Both lists are normalised, so never empty.
DisplayInfo choose_monitor(std::string_view display_id, const std::vector<DisplayInfo>& with_own,
                           const std::vector<DisplayInfo>& without_own);

// One DXGI output as its description gives it. `usable` is false when
// GetDesc failed or it does not answer for IDXGIOutput1.
struct OutputFacts {
  std::string device_name;
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool attached = true;
  bool usable = true;
};

struct AdapterOutputs {
  std::string description;  // empty when GetDesc1 failed
  std::vector<OutputFacts> outputs;
};

struct OutputMatch {
  std::size_t adapter = 0, output = 0;
  friend bool operator==(const OutputMatch&, const OutputMatch&) = default;
};

// The output that shows `monitor`: same desktop rectangle or same GDI name
// (ignoring ASCII case), on an adapter that is neither another product's
// virtual display nor, for a physical monitor, the own one. Without a match
// a physical monitor takes the first attached output of an eligible adapter;
// the own virtual monitor fails with DisplayNotFound.
Result<OutputMatch, CaptureError> match_output(const DisplayInfo& monitor, std::span<const AdapterOutputs> adapters);

// The monitor record after matching: the output's name and rectangle and the
// adapter's description where they are known.
DisplayInfo apply_output_desc(DisplayInfo display, const OutputFacts& output, std::string_view adapter_description);

// ---- acquiring

// What AcquireNextFrame reported.
struct FrameInfo {
  std::int64_t last_present_time = 0;
  std::int64_t last_mouse_update_time = 0;
  bool pointer_visible = false;
  std::int32_t pointer_x = 0, pointer_y = 0;
  std::uint32_t shape_buffer_size = 0;
};

// What GetFramePointerShape reported (type 1 monochrome, 2 colour, 4 masked).
struct ShapeInfo {
  std::uint32_t type = 0, width = 0, height = 0, pitch = 0;
  std::int32_t hotspot_x = 0, hotspot_y = 0;
};

// The device, factory, output and duplication of one capture. DXGI mode
// while a duplication is held: image() and compose() use the cached desktop
// then, and the GDI fallback texture otherwise. HRESULTs are returned as
// they came.
class DuplicationDevice {
 public:
  virtual ~DuplicationDevice() = default;

  virtual bool factory_is_current() = 0;
  // Duplicates the output (DuplicateOutput1 with BGRA where it exists, else
  // DuplicateOutput) and holds it on success; a success without an object
  // is a failure.
  virtual std::int32_t duplicate() = 0;
  virtual void release_duplication() = 0;
  // Re-reads the output description and the HDR state.
  virtual void refresh_output() = 0;

  virtual std::int32_t acquire_next_frame(std::uint32_t timeout_ms, FrameInfo& info) = 0;
  // `buffer` is at least `info.shape_buffer_size` long.
  virtual std::int32_t pointer_shape(std::span<std::uint8_t> buffer, std::uint32_t& required, ShapeInfo& shape) = 0;
  // Copies the acquired desktop image into the cached desktop (textures made
  // or replaced as the image's size and format need).
  virtual Status<CaptureError> take_image() = 0;
  virtual bool has_cached_image() const = 0;
  virtual void release_frame() = 0;
  // GetDeviceRemovedReason.
  virtual std::int32_t device_removed_reason() = 0;

  // GDI mode: copies the monitor's screen area into the fallback texture.
  // False when a GDI call failed (nothing changed); an error when the
  // texture could not be made.
  virtual Result<bool, CaptureError> gdi_capture() = 0;

  virtual DesktopImage image() const = 0;
  virtual Status<CaptureError> read_pixels(const PixelRect& rect, std::span<std::uint8_t> out) = 0;
  virtual Result<SurfaceRef, CaptureError> compose(const PixelRect* overlay, std::span<const std::uint8_t> pixels) = 0;

  // The monitor as matched and refreshed, and the adapter.
  virtual const DisplayInfo& display() const = 0;
  virtual std::string adapter_description() const = 0;
  virtual bool hdr() const = 0;
};

class DuplicationSource final : public DesktopSource {
 public:
  // Runs the first duplication on `device` and decides the mode: success is
  // DXGI mode, a transient error GDI mode, device removed or reset
  // DeviceLost, anything else Init. `clock` outlives the source.
  static Result<std::unique_ptr<DuplicationSource>, CaptureError> open(std::unique_ptr<DuplicationDevice> device,
                                                                       Clock& clock);

  Result<AcquireOutcome, CaptureError> acquire(std::uint32_t timeout_ms, bool discard) override;
  DesktopImage image() const override { return device_->image(); }
  Status<CaptureError> read_pixels(const PixelRect& rect, std::span<std::uint8_t> out) override {
    return device_->read_pixels(rect, out);
  }
  Result<SurfaceRef, CaptureError> compose(const PixelRect* overlay, std::span<const std::uint8_t> pixels) override {
    return device_->compose(overlay, pixels);
  }
  SourceInfo info() const override;

  bool duplicating() const noexcept { return duplicating_; }
  DuplicationDevice& device() noexcept { return *device_; }

 private:
  DuplicationSource(std::unique_ptr<DuplicationDevice> device, Clock& clock, bool duplicating);

  Result<AcquireOutcome, CaptureError> acquire_gdi(std::uint32_t timeout_ms, bool discard);
  Result<AcquireOutcome, CaptureError> recreate(std::int32_t acquire_error);
  void read_pointer(const FrameInfo& info, DesktopUpdate& update);

  std::unique_ptr<DuplicationDevice> device_;
  Clock& clock_;
  bool duplicating_ = false;
  Clock::Instant last_upgrade_probe_;
  std::vector<std::uint8_t> shape_buffer_;
};

}  // namespace slatewing::capture::dup
