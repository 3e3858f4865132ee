/*
 * Names the calling thread and reads the name back through kernel32 functions looked up on each
 * call. Where a lookup fails, setting does nothing and reading gives an empty string.
 */
#include "base/runtime.hpp"
#include "base/utf8.hpp"

#include <windows.h>

namespace slatewing::async {

namespace {
// Bound at run time: older Windows and some Wine builds lack these.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Null when the export is absent, so callers must test the result before calling it.
template <class F>
F kernel_proc(const char* name) {
  HMODULE k = GetModuleHandleW(L"kernel32.dll");
  if (!k) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(k, name)));
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  auto set = kernel_proc<SetDescription>("SetThreadDescription");
  if (!set) return;
  auto wide = utf8::to_wide(name);
  if (!wide) return;
  (void)set(GetCurrentThread(), wide->c_str());
}

std::string current_thread_name() {
  auto get = kernel_proc<GetDescription>("GetThreadDescription");
  if (!get) return {};
  PWSTR text = nullptr;
  if (FAILED(get(GetCurrentThread(), &text)) || !text) return {};
  std::string out = utf8::from_wide(text);
  // GetThreadDescription leaves the buffer to its caller, so free it once out is built.
  LocalFree(text);
  return out;
}

}  // namespace slatewing::async
