#pragma once
// The Direct3D 11 surfaces that the Windows capture pieces hand each other
// through the portable seams (Windows build only): the desktop source's
// composed images, the converter's NV12 ring slots. Each maker casts back
// only surfaces of this type and tells its caller when it meets another.

#ifndef _WIN32
#error "d3d11_surface.hpp is for the Windows build"
#endif

#include <d3d11.h>
#include <wrl/client.h>

#include "capture/gpu_surface.hpp"

namespace slatewing::capture {

struct D3D11Surface final : GpuSurface {
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  Microsoft::WRL::ComPtr<ID3D11ShaderResourceView> view;  // for the converter's input; may be empty
};

}  // namespace slatewing::capture
