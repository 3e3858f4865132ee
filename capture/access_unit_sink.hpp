#pragma once
// Seam: where the capture pipeline puts each encoded access unit.
//
// The session wires it to the dual channel's send_video, whose bounded queue
// holds it for the video writer. Called on the capture thread; must not
// block (a full queue drops its oldest frame instead).

#include "capture/video_encoder.hpp"

namespace slatewing::capture {

class AccessUnitSink {
 public:
  virtual ~AccessUnitSink() = default;
  virtual void send(EncodedAccessUnit unit) = 0;
};

}  // namespace slatewing::capture
