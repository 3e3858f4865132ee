#pragma once
// Seam: how the capture pipeline gets its three platform pieces.
//
// The Windows backend opens desktop duplication of the chosen monitor on a
// Direct3D 11 device and makes the converter and the encoder on that same
// device; tests hand out scripted stand-ins. The pipeline calls open_source
// first, then create_converter and create_encoder with that source, and owns
// all three; the source outlives the other two.

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "capture/capture_error.hpp"
#include "capture/desktop_source.hpp"
#include "capture/frame_converter.hpp"
#include "capture/video_encoder.hpp"

namespace slatewing::capture {

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // The monitor whose display id equals `display_id` byte for byte; without
  // one (empty, or no such monitor) the primary monitor, else the first.
  virtual Result<std::unique_ptr<DesktopSource>, CaptureError> open_source(std::string_view display_id) = 0;
  // `source` was made by this backend's open_source.
  virtual Result<std::unique_ptr<FrameConverter>, CaptureError> create_converter(DesktopSource& source) = 0;
  virtual Result<std::unique_ptr<VideoEncoder>, CaptureError> create_encoder(DesktopSource& source,
                                                                             const EncoderConfig& config) = 0;
};

}  // namespace slatewing::capture
