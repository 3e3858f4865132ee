#include "host/settings/data_folder.hpp"

#include <string>
#include <system_error>

#include "base/utf8.hpp"

namespace slatewing::host {
namespace {

// The value as UTF-8, nullopt when it is not Unicode text.
std::optional<std::string> as_text(const std::filesystem::path::string_type& raw) {
#ifdef _WIN32
  for (std::size_t i = 0; i < raw.size(); ++i) {
    wchar_t c = raw[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= raw.size() || raw[i + 1] < 0xDC00 || raw[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  return utf8::from_wide(raw);
#else
  if (!utf8::is_valid(raw)) return std::nullopt;
  return raw;
#endif
}

}  // namespace

std::filesystem::path data_folder_for(const std::optional<std::filesystem::path::string_type>& local_app_data,
                                      const std::filesystem::path& temp_folder) {
  if (local_app_data) {
    if (auto text = as_text(*local_app_data); text && !utf8::trim(*text).empty())
      return std::filesystem::path(*local_app_data) / kDataFolderName;
  }
  return temp_folder / kDataFolderName;
}

std::filesystem::path settings_dir() {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp.clear();
  return data_folder_for(local_app_data_variable(), temp);
}

}  // namespace slatewing::host
