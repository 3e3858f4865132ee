// No Direct3D natively: device creation fails, so assigned swap chains take
// the deletion path. The real device is exercised by the Windows build.
#include "driver/direct3d.hpp"

namespace slatewing::idd {

struct Direct3DDevice::Objects {};

Direct3DDevice::Direct3DDevice() = default;
Direct3DDevice::Direct3DDevice(LUID luid) : adapter_luid(luid) {}
Direct3DDevice::~Direct3DDevice() = default;

std::optional<LUID> pick_render_adapter() { return std::nullopt; }
HRESULT open_d3d_device(Direct3DDevice&) { return E_FAIL; }
IDXGIDevice* query_dxgi_device(Direct3DDevice&) { return nullptr; }
void release_dxgi_device(IDXGIDevice*) {}
void release_surface(IDXGIResource*) {}

}  // namespace slatewing::idd
