/*
 * Reads LOCALAPPDATA as UTF-16 into a buffer that is resized until the value fits.
 */
#include <windows.h>

#include "host/settings/data_folder.hpp"

namespace slatewing::host {

std::optional<std::filesystem::path::string_type> local_app_data_variable() {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();  // set but empty
    }
    // A value of 255 characters returns 255 and fits in 256; one of 256 returns 257, the size for
    // the next try.
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n includes the terminating NUL here
  }
}

}  // namespace slatewing::host
