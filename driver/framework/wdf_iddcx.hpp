#pragma once
// The slice of the user-mode driver framework (version 2) and of the Indirect
// Display class extension that this driver uses, declared by their documented
// names and shapes. Only the members the driver sets or reads are declared.
//
// Declarations only. A build configured with the driver kit
// (SLATEWING_DRIVER_KIT) takes the kit's own headers and libraries instead;
// the driver's tests link them to driver/tests/stand_in, an in-process
// stand-in for the framework and the operating system.

#ifdef SLATEWING_DRIVER_KIT
#include <windows.h>
#include <wdf.h>
#include <iddcx.h>
#else

#include <cstddef>

#include "driver/framework/win_types.hpp"

struct IDXGIDevice;
struct IDXGIResource;

// ---- framework handles: each a pointer to its own incomplete type, so
// handles of different kinds do not convert into each other.
#define SLATEWING_FRAMEWORK_HANDLE(name) \
  struct name##__;                       \
  using name = name##__*
SLATEWING_FRAMEWORK_HANDLE(WDFOBJECT);
SLATEWING_FRAMEWORK_HANDLE(WDFDRIVER);
SLATEWING_FRAMEWORK_HANDLE(WDFDEVICE);
SLATEWING_FRAMEWORK_HANDLE(WDFREQUEST);
SLATEWING_FRAMEWORK_HANDLE(IDDCX_ADAPTER);
SLATEWING_FRAMEWORK_HANDLE(IDDCX_MONITOR);
SLATEWING_FRAMEWORK_HANDLE(IDDCX_SWAPCHAIN);
#undef SLATEWING_FRAMEWORK_HANDLE

struct WDFDEVICE_INIT;
using PWDFDEVICE_INIT = WDFDEVICE_INIT*;
struct DRIVER_OBJECT_UM;
using PDRIVER_OBJECT = DRIVER_OBJECT_UM*;

// ---- object attributes and contexts
enum WDF_EXECUTION_LEVEL { WdfExecutionLevelInvalid = 0, WdfExecutionLevelInheritFromParent, WdfExecutionLevelPassive, WdfExecutionLevelDispatch };
enum WDF_SYNCHRONIZATION_SCOPE { WdfSynchronizationScopeInvalid = 0, WdfSynchronizationScopeInheritFromParent, WdfSynchronizationScopeDevice, WdfSynchronizationScopeQueue, WdfSynchronizationScopeNone };

using PFN_WDF_OBJECT_CONTEXT_CLEANUP = void (*)(WDFOBJECT Object);
using PFN_WDF_OBJECT_CONTEXT_DESTROY = void (*)(WDFOBJECT Object);

struct WDF_OBJECT_CONTEXT_TYPE_INFO {
  ULONG Size;
  PCSTR ContextName;
  size_t ContextSize;
  const WDF_OBJECT_CONTEXT_TYPE_INFO* UniqueType;
  void* EvtDriverGetUniqueContextType;
};
using PCWDF_OBJECT_CONTEXT_TYPE_INFO = const WDF_OBJECT_CONTEXT_TYPE_INFO*;

struct WDF_OBJECT_ATTRIBUTES {
  ULONG Size;
  PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
  PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
  WDF_EXECUTION_LEVEL ExecutionLevel;
  WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
  WDFOBJECT ParentObject;
  size_t ContextSizeOverride;
  PCWDF_OBJECT_CONTEXT_TYPE_INFO ContextTypeInfo;
};
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES attributes) {
  *attributes = {};
  attributes->Size = sizeof(WDF_OBJECT_ATTRIBUTES);
  attributes->ExecutionLevel = WdfExecutionLevelInheritFromParent;
  attributes->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

extern "C" PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo);

// Declares a context type and its typed accessor, as the framework's macro does.
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, accessor)                                   \
  inline const WDF_OBJECT_CONTEXT_TYPE_INFO WDF_##type##_TYPE_INFO = {                       \
      sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), #type, sizeof(type), nullptr, nullptr};          \
  inline type* accessor(void* handle) {                                                      \
    return static_cast<type*>(WdfObjectGetTypedContextWorker(static_cast<WDFOBJECT>(handle), \
                                                             &WDF_##type##_TYPE_INFO));      \
  }

#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(attributes, type) \
  do {                                                            \
    WDF_OBJECT_ATTRIBUTES_INIT(attributes);                       \
    (attributes)->ContextTypeInfo = &WDF_##type##_TYPE_INFO;      \
  } while (0)

// ---- driver and device
using PFN_WDF_DRIVER_DEVICE_ADD = NTSTATUS (*)(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit);

struct WDF_DRIVER_CONFIG {
  ULONG Size;
  PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd;
  void (*EvtDriverUnload)(WDFDRIVER Driver);
  ULONG DriverInitFlags;
  ULONG DriverPoolTag;
};
using PWDF_DRIVER_CONFIG = WDF_DRIVER_CONFIG*;

inline void WDF_DRIVER_CONFIG_INIT(PWDF_DRIVER_CONFIG config, PFN_WDF_DRIVER_DEVICE_ADD add) {
  *config = {};
  config->Size = sizeof(WDF_DRIVER_CONFIG);
  config->EvtDriverDeviceAdd = add;
}

enum WDF_POWER_DEVICE_STATE { WdfPowerDeviceInvalid = 0, WdfPowerDeviceD0, WdfPowerDeviceD1, WdfPowerDeviceD2, WdfPowerDeviceD3, WdfPowerDeviceD3Final, WdfPowerDevicePrepareForHibernation, WdfPowerDeviceMaximum };

using PFN_WDF_DEVICE_D0_ENTRY = NTSTATUS (*)(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState);

struct WDF_PNPPOWER_EVENT_CALLBACKS {
  ULONG Size;
  PFN_WDF_DEVICE_D0_ENTRY EvtDeviceD0Entry;
};
using PWDF_PNPPOWER_EVENT_CALLBACKS = WDF_PNPPOWER_EVENT_CALLBACKS*;

inline void WDF_PNPPOWER_EVENT_CALLBACKS_INIT(PWDF_PNPPOWER_EVENT_CALLBACKS callbacks) {
  *callbacks = {};
  callbacks->Size = sizeof(WDF_PNPPOWER_EVENT_CALLBACKS);
}

extern "C" {
NTSTATUS WdfDriverCreate(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                         PWDF_OBJECT_ATTRIBUTES DriverAttributes, PWDF_DRIVER_CONFIG DriverConfig,
                         WDFDRIVER* Driver);
void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT DeviceInit,
                                            PWDF_PNPPOWER_EVENT_CALLBACKS PnpPowerEventCallbacks);
NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* DeviceInit, PWDF_OBJECT_ATTRIBUTES DeviceAttributes,
                         WDFDEVICE* Device);
void WdfObjectDelete(WDFOBJECT Object);
void WdfObjectReference(WDFOBJECT Handle);
void WdfObjectDereference(WDFOBJECT Handle);
void WdfRequestComplete(WDFREQUEST Request, NTSTATUS Status);
}

// ---- IddCx: adapter
enum IDDCX_ADAPTER_FLAGS : UINT { IDDCX_ADAPTER_FLAGS_NONE = 0 };
enum IDDCX_TRANSMISSION_TYPE : UINT { IDDCX_TRANSMISSION_TYPE_OTHER = 3 };
enum IDDCX_FEATURE_IMPLEMENTATION : UINT { IDDCX_FEATURE_IMPLEMENTATION_UNINITIALIZED = 0, IDDCX_FEATURE_IMPLEMENTATION_NONE = 1 };

struct IDDCX_ENDPOINT_VERSION {
  UINT Size;
  UINT MajorVer;
  UINT MinorVer;
  UINT Build;
  UINT SKU;
};

struct IDDCX_ENDPOINT_DIAGNOSTIC_INFO {
  UINT Size;
  IDDCX_TRANSMISSION_TYPE TransmissionType;
  PCWSTR pEndPointFriendlyName;
  PCWSTR pEndPointModelName;
  PCWSTR pEndPointManufacturerName;
  IDDCX_ENDPOINT_VERSION* pHardwareVersion;
  IDDCX_ENDPOINT_VERSION* pFirmwareVersion;
  IDDCX_FEATURE_IMPLEMENTATION GammaSupport;
};

struct IDDCX_ADAPTER_CAPS {
  UINT Size;
  IDDCX_ADAPTER_FLAGS Flags;
  UINT64 MaxDisplayPipelineRate;
  UINT MaxMonitorsSupported;
  IDDCX_ENDPOINT_DIAGNOSTIC_INFO EndPointDiagnostics;
  UINT StaticDesktopReencodeFrameCount;
};

struct IDARG_IN_ADAPTER_INIT {
  WDFDEVICE WdfDevice;
  IDDCX_ADAPTER_CAPS* pCaps;
  WDF_OBJECT_ATTRIBUTES* ObjectAttributes;
};
struct IDARG_OUT_ADAPTER_INIT {
  IDDCX_ADAPTER AdapterObject;
};
struct IDARG_IN_ADAPTER_INIT_FINISHED {
  NTSTATUS AdapterInitStatus;
};
struct IDARG_IN_ADAPTERSETRENDERADAPTER {
  LUID PreferredRenderAdapter;
};

// ---- IddCx: paths and modes
enum IDDCX_PATH_FLAGS : UINT { IDDCX_PATH_FLAGS_NONE = 0, IDDCX_PATH_FLAGS_CHANGED = 1, IDDCX_PATH_FLAGS_ACTIVE = 2 };

struct IDDCX_PATH {
  UINT Size;
  IDDCX_MONITOR MonitorObject;
  IDDCX_PATH_FLAGS Flags;
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO TargetVideoSignalInfo;
};
struct IDARG_IN_COMMITMODES {
  UINT PathCount;
  const IDDCX_PATH* pPaths;
};

enum IDDCX_MONITOR_MODE_ORIGIN : UINT { IDDCX_MONITOR_MODE_ORIGIN_UNINITIALIZED = 0, IDDCX_MONITOR_MODE_ORIGIN_MONITORDESCRIPTOR = 1, IDDCX_MONITOR_MODE_ORIGIN_DRIVER = 2 };

struct IDDCX_MONITOR_MODE {
  UINT Size;
  IDDCX_MONITOR_MODE_ORIGIN Origin;
  DISPLAYCONFIG_VIDEO_SIGNAL_INFO MonitorVideoSignalInfo;
};

struct IDDCX_TARGET_MODE {
  UINT Size;
  DISPLAYCONFIG_TARGET_MODE TargetVideoSignalInfo;
  UINT RequiredBandwidth;
};

enum IDDCX_MONITOR_DESCRIPTION_TYPE : UINT { IDDCX_MONITOR_DESCRIPTION_TYPE_UNINITIALIZED = 0, IDDCX_MONITOR_DESCRIPTION_TYPE_EDID = 1 };

struct IDDCX_MONITOR_DESCRIPTION {
  UINT Size;
  IDDCX_MONITOR_DESCRIPTION_TYPE Type;
  UINT DataSize;
  PVOID pData;
};

inline constexpr UINT NO_PREFERRED_MODE = 0xFFFFFFFFu;

struct IDARG_IN_PARSEMONITORDESCRIPTION {
  IDDCX_MONITOR_DESCRIPTION MonitorDescription;
  UINT MonitorModeBufferInputCount;
  IDDCX_MONITOR_MODE* pMonitorModes;
};
struct IDARG_OUT_PARSEMONITORDESCRIPTION {
  UINT MonitorModeBufferOutputCount;
  UINT PreferredMonitorModeIdx;
};
struct IDARG_IN_GETDEFAULTDESCRIPTIONMODES {
  UINT DefaultMonitorModeBufferInputCount;
  IDDCX_MONITOR_MODE* pDefaultMonitorModes;
};
struct IDARG_OUT_GETDEFAULTDESCRIPTIONMODES {
  UINT DefaultMonitorModeBufferOutputCount;
  UINT PreferredMonitorModeIdx;
};
struct IDARG_IN_QUERYTARGETMODES {
  IDDCX_MONITOR_DESCRIPTION MonitorDescription;
  UINT TargetModeBufferInputCount;
  IDDCX_TARGET_MODE* pTargetModes;
};
struct IDARG_OUT_QUERYTARGETMODES {
  UINT TargetModeBufferOutputCount;
};

// ---- IddCx: monitors
struct IDDCX_MONITOR_INFO {
  UINT Size;
  DISPLAYCONFIG_VIDEO_OUTPUT_TECHNOLOGY MonitorType;
  UINT ConnectorIndex;
  IDDCX_MONITOR_DESCRIPTION MonitorDescription;
  GUID MonitorContainerId;
};
struct IDARG_IN_MONITORCREATE {
  WDF_OBJECT_ATTRIBUTES* ObjectAttributes;
  IDDCX_MONITOR_INFO* pMonitorInfo;
};
struct IDARG_OUT_MONITORCREATE {
  IDDCX_MONITOR MonitorObject;
};
struct IDARG_OUT_MONITORARRIVAL {
  LUID OsAdapterLuid;
  UINT OsTargetId;
};

// ---- IddCx: swap chains
struct IDARG_IN_SETSWAPCHAIN {
  IDDCX_SWAPCHAIN hSwapChain;
  HANDLE hNextSurfaceAvailable;
  LUID RenderAdapterLuid;
};
struct IDARG_IN_SWAPCHAINSETDEVICE {
  IDXGIDevice* pDevice;
};
struct IDDCX_METADATA {
  UINT Size;
  UINT64 PresentationFrameNumber;
  UINT DirtyRectCount;
  UINT MoveRegionCount;
  IDXGIResource* pSurface;
};
struct IDARG_OUT_RELEASEANDACQUIREBUFFER {
  IDDCX_METADATA MetaData;
};

// ---- IddCx: client configuration
using PFN_IDD_CX_DEVICE_IO_CONTROL = void (*)(WDFDEVICE Device, WDFREQUEST Request, size_t OutputBufferLength,
                                              size_t InputBufferLength, ULONG IoControlCode);
using PFN_IDD_CX_PARSE_MONITOR_DESCRIPTION = NTSTATUS (*)(const IDARG_IN_PARSEMONITORDESCRIPTION* pInArgs,
                                                          IDARG_OUT_PARSEMONITORDESCRIPTION* pOutArgs);
using PFN_IDD_CX_ADAPTER_INIT_FINISHED = NTSTATUS (*)(IDDCX_ADAPTER AdapterObject,
                                                      const IDARG_IN_ADAPTER_INIT_FINISHED* pInArgs);
using PFN_IDD_CX_ADAPTER_COMMIT_MODES = NTSTATUS (*)(IDDCX_ADAPTER AdapterObject, const IDARG_IN_COMMITMODES* pInArgs);
using PFN_IDD_CX_MONITOR_GET_DEFAULT_DESCRIPTION_MODES = NTSTATUS (*)(
    IDDCX_MONITOR MonitorObject, const IDARG_IN_GETDEFAULTDESCRIPTIONMODES* pInArgs,
    IDARG_OUT_GETDEFAULTDESCRIPTIONMODES* pOutArgs);
using PFN_IDD_CX_MONITOR_QUERY_TARGET_MODES = NTSTATUS (*)(IDDCX_MONITOR MonitorObject,
                                                           const IDARG_IN_QUERYTARGETMODES* pInArgs,
                                                           IDARG_OUT_QUERYTARGETMODES* pOutArgs);
using PFN_IDD_CX_MONITOR_ASSIGN_SWAPCHAIN = NTSTATUS (*)(IDDCX_MONITOR MonitorObject,
                                                         const IDARG_IN_SETSWAPCHAIN* pInArgs);
using PFN_IDD_CX_MONITOR_UNASSIGN_SWAPCHAIN = NTSTATUS (*)(IDDCX_MONITOR MonitorObject);

struct IDD_CX_CLIENT_CONFIG {
  ULONG Size;
  PFN_IDD_CX_DEVICE_IO_CONTROL EvtIddCxDeviceIoControl;
  PFN_IDD_CX_PARSE_MONITOR_DESCRIPTION EvtIddCxParseMonitorDescription;
  PFN_IDD_CX_ADAPTER_INIT_FINISHED EvtIddCxAdapterInitFinished;
  PFN_IDD_CX_ADAPTER_COMMIT_MODES EvtIddCxAdapterCommitModes;
  PFN_IDD_CX_MONITOR_GET_DEFAULT_DESCRIPTION_MODES EvtIddCxMonitorGetDefaultDescriptionModes;
  PFN_IDD_CX_MONITOR_QUERY_TARGET_MODES EvtIddCxMonitorQueryTargetModes;
  PFN_IDD_CX_MONITOR_ASSIGN_SWAPCHAIN EvtIddCxMonitorAssignSwapChain;
  PFN_IDD_CX_MONITOR_UNASSIGN_SWAPCHAIN EvtIddCxMonitorUnassignSwapChain;
};

inline void IDD_CX_CLIENT_CONFIG_INIT(IDD_CX_CLIENT_CONFIG* config) {
  *config = {};
  config->Size = sizeof(IDD_CX_CLIENT_CONFIG);
}

extern "C" {
NTSTATUS IddCxDeviceInitConfig(PWDFDEVICE_INIT DeviceInit, const IDD_CX_CLIENT_CONFIG* Config);
NTSTATUS IddCxDeviceInitialize(WDFDEVICE Device);
NTSTATUS IddCxAdapterInitAsync(const IDARG_IN_ADAPTER_INIT* pInArgs, IDARG_OUT_ADAPTER_INIT* pOutArgs);
NTSTATUS IddCxAdapterSetRenderAdapter(IDDCX_ADAPTER AdapterObject, const IDARG_IN_ADAPTERSETRENDERADAPTER* pInArgs);
NTSTATUS IddCxMonitorCreate(IDDCX_ADAPTER AdapterObject, const IDARG_IN_MONITORCREATE* pInArgs,
                            IDARG_OUT_MONITORCREATE* pOutArgs);
NTSTATUS IddCxMonitorArrival(IDDCX_MONITOR MonitorObject, IDARG_OUT_MONITORARRIVAL* pOutArgs);
NTSTATUS IddCxMonitorDeparture(IDDCX_MONITOR MonitorObject);
HRESULT IddCxSwapChainSetDevice(IDDCX_SWAPCHAIN SwapChainObject, const IDARG_IN_SWAPCHAINSETDEVICE* pInArgs);
HRESULT IddCxSwapChainReleaseAndAcquireBuffer(IDDCX_SWAPCHAIN SwapChainObject,
                                              IDARG_OUT_RELEASEANDACQUIREBUFFER* pOutArgs);
HRESULT IddCxSwapChainFinishedProcessingFrame(IDDCX_SWAPCHAIN SwapChainObject);

// Whether the running class extension offers a function (the kit's
// IDD_IS_FUNCTION_AVAILABLE); the name is the function's own.
BOOLEAN IddCxIsFunctionAvailable(PCSTR FunctionName);
}

#define IDD_IS_FUNCTION_AVAILABLE(name) (IddCxIsFunctionAvailable(#name) != 0)

#endif  // SLATEWING_DRIVER_KIT
