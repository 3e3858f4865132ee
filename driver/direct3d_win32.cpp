#include <d3d11.h>
#include <dxgi1_5.h>

#include "driver/direct3d.hpp"

namespace slatewing::idd {
namespace {

template <class T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

IDXGIFactory5* create_factory() {
  IDXGIFactory5* f = nullptr;
  if (FAILED(CreateDXGIFactory2(0, __uuidof(IDXGIFactory5), reinterpret_cast<void**>(&f)))) return nullptr;
  return f;
}

constexpr D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};

}  // namespace

struct Direct3DDevice::Objects {
  IDXGIFactory5* factory = nullptr;
  IDXGIAdapter1* adapter = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;

  void clear() {
    release(context);
    release(device);
    release(adapter);
    release(factory);
  }
  ~Objects() { clear(); }

  HRESULT create_on_adapter() {
    return D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, kLevels,
                             2, D3D11_SDK_VERSION, &device, nullptr, &context);
  }
};

Direct3DDevice::Direct3DDevice() : objects(std::make_unique<Objects>()) {}
Direct3DDevice::Direct3DDevice(LUID luid) : adapter_luid(luid), objects(std::make_unique<Objects>()) {}
Direct3DDevice::~Direct3DDevice() = default;

std::optional<LUID> pick_render_adapter() {
  IDXGIFactory5* factory = create_factory();
  if (!factory) return std::nullopt;
  std::optional<LUID> choice;
  bool choice_has_output = false;
  SIZE_T choice_memory = 0;
  for (UINT i = 0;; ++i) {
    IDXGIAdapter1* adapter = nullptr;
    HRESULT hr = factory->EnumAdapters1(i, &adapter);
    if (hr == DXGI_ERROR_NOT_FOUND) break;
    if (FAILED(hr) || !adapter) continue;
    DXGI_ADAPTER_DESC1 desc{};
    if (FAILED(adapter->GetDesc1(&desc)) || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) || desc.VendorId == 0x1414) {
      adapter->Release();
      continue;
    }
    IDXGIOutput* output = nullptr;
    bool has_output = SUCCEEDED(adapter->EnumOutputs(0, &output));
    release(output);
    bool better = !choice || (has_output && !choice_has_output) ||
                  (has_output == choice_has_output && desc.DedicatedVideoMemory > choice_memory);
    if (better) {
      choice = desc.AdapterLuid;
      choice_has_output = has_output;
      choice_memory = desc.DedicatedVideoMemory;
    }
    adapter->Release();
  }
  factory->Release();
  return choice;
}

HRESULT open_d3d_device(Direct3DDevice& d) {
  auto& o = *d.objects;
  o.clear();
  o.factory = create_factory();
  if (!o.factory) return E_FAIL;

  bool opened = SUCCEEDED(o.factory->EnumAdapterByLuid(d.adapter_luid, __uuidof(IDXGIAdapter1),
                                                       reinterpret_cast<void**>(&o.adapter)));
  if (!opened) {
    release(o.adapter);
    if (auto luid = pick_render_adapter()) {
      d.adapter_luid = *luid;
      opened = SUCCEEDED(o.factory->EnumAdapterByLuid(d.adapter_luid, __uuidof(IDXGIAdapter1),
                                                      reinterpret_cast<void**>(&o.adapter)));
    }
  }
  if (opened && SUCCEEDED(o.create_on_adapter())) return S_OK;

  // WARP, first as an adapter of its own, then without one.
  release(o.context);
  release(o.device);
  release(o.adapter);
  if (SUCCEEDED(o.factory->EnumWarpAdapter(__uuidof(IDXGIAdapter1), reinterpret_cast<void**>(&o.adapter)))) {
    DXGI_ADAPTER_DESC1 desc{};
    if (SUCCEEDED(o.adapter->GetDesc1(&desc))) d.adapter_luid = desc.AdapterLuid;
    if (SUCCEEDED(o.create_on_adapter())) return S_OK;
  }
  o.clear();
  return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT, kLevels, 2,
                           D3D11_SDK_VERSION, &o.device, nullptr, &o.context);
}

IDXGIDevice* query_dxgi_device(Direct3DDevice& d) {
  if (!d.objects || !d.objects->device) return nullptr;
  IDXGIDevice* dxgi = nullptr;
  if (FAILED(d.objects->device->QueryInterface(__uuidof(IDXGIDevice), reinterpret_cast<void**>(&dxgi))))
    return nullptr;
  return dxgi;
}

void release_dxgi_device(IDXGIDevice* p) {
  if (p) p->Release();
}
void release_surface(IDXGIResource* p) {
  if (p) p->Release();
}

}  // namespace slatewing::idd
