/*
 * Walks the tree depth first on the Win32 calls, taking each entry's kind from its own attributes
 * to decide whether to enter it and which call deletes it. One error slot is passed down, and the
 * first failure stays in it.
 */
#include <windows.h>

#include <string>

#include "host/shell/remove_tree.hpp"

namespace slatewing::host {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

void remove_entry(const std::wstring& p, std::error_code& first) {
  const DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (!first && e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) first = {static_cast<int>(e), std::system_category()};
    return;
  }
  const bool directory = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // DeleteFileW refuses a read-only file, so the flag goes first.
  if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if (directory && !link) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW((p + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    // A folder that cannot be listed records nothing here; if it still holds entries,
    // RemoveDirectoryW below reports the failure.
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        // "." would recurse into this folder again and ".." would climb out of it.
        if (name == L"." || name == L"..") continue;
        remove_entry(p + L"\\" + name, first);
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
  }
  // A junction or directory link is removed as a directory entry, never entered.
  const BOOL ok = directory ? RemoveDirectoryW(p.c_str()) : DeleteFileW(p.c_str());
  if (!ok && !first) first = last_error();
}

}  // namespace

std::error_code remove_folder_no_follow(const std::filesystem::path& folder) {
  std::error_code first;
  remove_entry(folder.native(), first);
  return first;
}

}  // namespace slatewing::host
