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

std::string win_error(const std::wstring& path, const char* call) {
  return fs::path(path).string() + ": " + call + " failed: " + std::to_string(::GetLastError());
}

// Windows' own attributes, not libstdc++'s, decide what is a link here: a
// junction is a reparse point that std::filesystem would walk into.
Status<std::string> remove_entry(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return fail(win_error(path, "GetFileAttributesW"));
  }
  bool dir = attrs & FILE_ATTRIBUTE_DIRECTORY;
  if (attrs & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    // The link itself: a folder link goes with RemoveDirectoryW, which
    // removes the reparse point and leaves its target alone.
    BOOL ok = dir ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    if (!ok) return fail(win_error(path, dir ? "RemoveDirectoryW" : "DeleteFileW"));
    return {};
  }
  if (!dir) {
    if (!::DeleteFileW(path.c_str())) return fail(win_error(path, "DeleteFileW"));
    return {};
  }
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    Status<std::string> result;
    do {
      std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      result = remove_entry(path + L"\\" + name);
    } while (result && ::FindNextFileW(find, &data));
    ::FindClose(find);
    if (!result) return result;
  }
  if (!::RemoveDirectoryW(path.c_str())) return fail(win_error(path, "RemoveDirectoryW"));
  return {};
}

}  // namespace

UiSourceInputs ui_source_inputs(const fs::path& data_folder) {
  UiSourceInputs in;
  if (auto v = env_variable(L"SLATEWING_ORLEN_UI_DIR")) in.env_folder = fs::path(*v);
  if (auto exe = executable_path(); exe && exe->has_parent_path()) in.program_folder = exe->parent_path();
  in.extraction_folder = extraction_folder_for(data_folder);
  return in;
}

Status<std::string> remove_tree_no_follow(const fs::path& folder) {
  std::wstring p = fs::path(folder).make_preferred().wstring();
  while (p.size() > 3 && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  return remove_entry(p);
}

}  // namespace slatewing::host
