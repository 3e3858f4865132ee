#pragma once
// A picture that lives on the graphics device.
//
// Portable capture code never looks inside one: it takes a surface from the
// desktop source, hands it to the converter, and hands the converter's frame
// to the encoder. The Windows pieces derive from GpuSurface to carry their
// texture (and view), and cast back only surfaces that they made themselves.
// A reference keeps the texture alive; the makers keep their surfaces in
// shared_ptrs made once, so passing one per frame allocates nothing.

#include <memory>

namespace slatewing::capture {

class GpuSurface {
 public:
  virtual ~GpuSurface() = default;
};

using SurfaceRef = std::shared_ptr<const GpuSurface>;

}  // namespace slatewing::capture
