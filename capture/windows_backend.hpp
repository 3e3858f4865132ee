#pragma once
// The capture pieces of the Windows build, behind the pipeline's seams.
//
// windows_backend() opens desktop duplication of the chosen monitor (GDI
// fallback included) on a Direct3D 11 device of the output's adapter,
// converts on that device with the NV12 compute shader and encodes with a
// Media Foundation hardware transform that shares it.

#ifndef _WIN32
#error "windows_backend.hpp is for the Windows build"
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/clock.hpp"
#include "capture/capture_backend.hpp"

struct ID3D11Device;
struct ID3D11DeviceContext;

namespace slatewing::capture {

// `clock` times the sources' probes and sleeps and the encoders' event
// waits; it outlives the backend and everything it makes.
std::unique_ptr<CaptureBackend> windows_backend(Clock& clock);

// Opens the duplication of the monitor with `display_id` (else the primary,
// else the first).
Result<std::unique_ptr<DesktopSource>, CaptureError> open_duplication(std::string_view display_id, Clock& clock);

// The Direct3D device of a source that open_duplication made; null for any
// other source.
ID3D11Device* source_device(DesktopSource& source);
ID3D11DeviceContext* source_context(DesktopSource& source);

// The converter on that device: fails for a source of another kind.
Result<std::unique_ptr<FrameConverter>, CaptureError> create_d3d11_converter(DesktopSource& source);

// GDI copy of a w x h screen area at (x, y) of the virtual screen, handed to
// `use` as packed top-down BGRA rows (4 x w bytes each) while the bitmap
// exists. False, without calling `use`, when a GDI call failed.
bool gdi_copy_screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                     const std::function<void(std::span<const std::uint8_t>)>& use);

}  // namespace slatewing::capture
