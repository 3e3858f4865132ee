#include <windows.h>

#include "base/environment.hpp"

namespace slatewing::env {

// The wide environment: the narrow one would pass the value through the ANSI
// code page.
std::optional<utf8::NativeString> raw(std::string_view name) {
  const std::wstring wide_name(name.begin(), name.end());
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();  // set but empty
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n includes the terminating NUL here
  }
}

}  // namespace slatewing::env
