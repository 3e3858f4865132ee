#pragma once
// The Direct3D device a swap chain is bound to, with its adapter fall-backs.

#include <memory>
#include <optional>

#include "driver/framework/wdf_iddcx.hpp"

namespace slatewing::idd {

struct Direct3DDevice {
  Direct3DDevice();
  explicit Direct3DDevice(LUID luid);
  ~Direct3DDevice();  // context, device, adapter, factory
  Direct3DDevice(const Direct3DDevice&) = delete;
  Direct3DDevice& operator=(const Direct3DDevice&) = delete;

  LUID adapter_luid{};
  struct Objects;  // DXGI factory, adapter, D3D11 device, immediate context
  std::unique_ptr<Objects> objects;
};

HRESULT open_d3d_device(Direct3DDevice& device);
std::optional<LUID> pick_render_adapter();

// A new reference to the device's IDXGIDevice, or null; give it back with release_dxgi_device.
IDXGIDevice* query_dxgi_device(Direct3DDevice& device);
void release_dxgi_device(IDXGIDevice* device);
void release_surface(IDXGIResource* surface);

}  // namespace slatewing::idd
