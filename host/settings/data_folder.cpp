/*
 * Chooses the data folder in two steps: settings_dir gathers the environment value and the
 * temporary folder, and data_folder_for decides between them from its arguments alone.
 */
#include "host/settings/data_folder.hpp"

#include <string>
#include <system_error>

#include "base/environment.hpp"
#include "base/utf8.hpp"

namespace slatewing::host {
std::filesystem::path data_folder_for(const std::optional<std::filesystem::path::string_type>& local_app_data,
                                      const std::filesystem::path& temp_folder) {
  if (local_app_data) {
    if (auto text = utf8::from_native(*local_app_data); text && !utf8::trim(*text).empty())
      return std::filesystem::path(*local_app_data) / kDataFolderName;
  }
  return temp_folder / kDataFolderName;
}

std::filesystem::path settings_dir() {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  // With an empty temp the fallback is the bare relative name kDataFolderName, so the caller still
  // gets a path.
  if (ec) temp.clear();
  return data_folder_for(env::raw("LOCALAPPDATA"), temp);
}

}  // namespace slatewing::host
