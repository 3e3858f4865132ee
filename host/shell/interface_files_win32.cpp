#include <windows.h>

#include <string>

#include "host/shell/interface_files.hpp"

namespace slatewing::host {

namespace fs = std::filesystem;

namespace {

std::optional<std::wstring> env_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;  // missing or empty: not a choice
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

std::optional<fs::path> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (int i = 0; i < 8; ++i) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return fs::path(buf);
    }
    buf.resize(buf.size() * 2);
  }
  return std::nullopt;
}

}  // namespace

UiSourceInputs ui_source_inputs(const fs::path& data_folder) {
  UiSourceInputs in;
  if (auto v = env_variable(L"SLATEWING_ORLEN_UI_DIR")) in.env_folder = fs::path(*v);
  if (auto exe = executable_path(); exe && exe->has_parent_path()) in.program_folder = exe->parent_path();
  in.extraction_folder = extraction_folder_for(data_folder);
  return in;
}

}  // namespace slatewing::host
