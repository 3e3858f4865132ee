// The framework stub's export: the loader calls it, it calls the driver's entry.
#include "driver/framework/wdf_iddcx.hpp"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

#ifdef _WIN32
#define SLATEWING_IDD_EXPORT __declspec(dllexport)
#else
#define SLATEWING_IDD_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SLATEWING_IDD_EXPORT NTSTATUS FxDriverEntryUm(PVOID, PVOID, PVOID DriverObject, PVOID RegistryPath) {
  return DriverEntry(static_cast<PDRIVER_OBJECT>(DriverObject), static_cast<PUNICODE_STRING>(RegistryPath));
}
