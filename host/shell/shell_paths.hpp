#pragma once
// Folders handed to other programs as UTF-16 text. Canonical paths on
// Windows carry the verbatim prefix "\\?\", which is dropped; a verbatim UNC
// path "\\?\UNC\server\share" becomes "\\server\share" (dropping only the
// prefix would leave the relative path "UNC\server\share").

#include <filesystem>
#include <string>
#include <string_view>

namespace slatewing::host {

std::u16string strip_verbatim_prefix(std::u16string_view path);

#ifdef _WIN32
// NUL-terminated by std::wstring; invalid UTF-16 is kept unit for unit.
std::wstring path_to_wide(const std::filesystem::path& path);
#endif

}  // namespace slatewing::host
