#pragma once
// Seam: the desktop of one monitor, as the capture pipeline reads it.
//
// The real source is desktop duplication with its GDI fallback (Windows); the
// pipeline's tests play a script. The source keeps one current image, the
// pure desktop without the pointer; the pipeline decides what to do with it:
// whether a frame is composed, whether the pointer is drawn in and where,
// and what is dropped. Used by one thread at a time, the capture thread.
//
// Per call of acquire:
//   - Updated: something arrived. `new_image` when the current image was
//     replaced (the first call after opening or re-opening always delivers
//     one in DXGI mode); `pointer` when the pointer's position or visibility
//     was reported (DXGI mode only), `shape` with it when a new valid shape
//     came (unknown shape types and failed shape reads are not reported).
//     Both may come in one call; Updated with neither means nothing changed.
//   - NoChange: nothing new within the time-out, or a step that produced
//     nothing without an error (a failed GDI copy, a fall back to GDI mode).
//   - Skipped: `discard` was set and the source saved itself the work of
//     capturing (GDI mode). In DXGI mode a new image is still taken into the
//     current image while discarding, and reported as Updated.
//   - Reopened: the duplication was created anew in this call; no image.
// A failure is a CaptureError; the pipeline's owner then drops the pipeline
// (and with it the source).

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.hpp"
#include "capture/capture_error.hpp"
#include "capture/cursor.hpp"
#include "capture/gpu_surface.hpp"

namespace slatewing::capture {

// The pointer as last reported: top-left corner of its shape in desktop
// pixels of the output (not the hot spot), and whether Windows shows it.
struct PointerPosition {
  bool visible = false;
  std::int32_t x = 0, y = 0;
  friend bool operator==(const PointerPosition&, const PointerPosition&) = default;
};

enum class AcquireStatus : std::uint8_t { Updated, NoChange, Skipped, Reopened };

struct DesktopUpdate {
  bool new_image = false;
  std::optional<PointerPosition> pointer;
  std::optional<PointerShape> shape;
};

struct AcquireOutcome {
  AcquireStatus status = AcquireStatus::NoChange;
  DesktopUpdate update;  // for Updated only
};

// The current image; 0 x 0 until the first one.
struct DesktopImage {
  std::uint32_t width = 0, height = 0;
  // The pointer can be drawn into it: DXGI mode and a B8G8R8A8 image (GDI
  // images and other formats carry no pointer).
  bool takes_pointer = false;
};

// A rectangle of the current image in pixels.
struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct SourceInfo {
  std::string adapter_description;  // the adapter that drives the output; may be empty
  bool duplication = false;         // DXGI desktop duplication in use (else the GDI fallback)
  std::uint32_t capture_width = 0;  // size of the captured output
  std::uint32_t capture_height = 0;
  bool hdr = false;  // the output shows an HDR colour space
};

class DesktopSource {
 public:
  virtual ~DesktopSource() = default;

  // Waits at most `timeout_ms` for the next desktop image or pointer update.
  virtual Result<AcquireOutcome, CaptureError> acquire(std::uint32_t timeout_ms, bool discard) = 0;

  virtual DesktopImage image() const = 0;

  // Copies `rect`, which lies inside the current image, as packed BGRA rows
  // (4 x rect.width bytes each) into `out`, which holds at least
  // 4 x rect.width x rect.height bytes. Only for images that take the pointer.
  virtual Status<CaptureError> read_pixels(const PixelRect& rect, std::span<std::uint8_t> out) = 0;

  // The current image as a surface for the converter. With `overlay`, a copy
  // of it with the packed BGRA block `pixels` (4 x width bytes per row)
  // written at `*overlay`; the current image itself stays the pure desktop,
  // so a later compose can move or remove the pointer. The surface is valid
  // until the next compose or acquire. Requires an image (image().width > 0).
  virtual Result<SurfaceRef, CaptureError> compose(const PixelRect* overlay, std::span<const std::uint8_t> pixels) = 0;

  virtual SourceInfo info() const = 0;
};

}  // namespace slatewing::capture
