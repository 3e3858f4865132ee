#pragma once
// The per-user data folder: "SlatewingOrlen" in the folder named by
// LOCALAPPDATA, or in the system's temporary folder when that variable is
// missing, not Unicode, or blank. Paths stay in the system's own form (UTF-16
// on Windows); the folder is not created here.

#include <filesystem>
#include <optional>

namespace slatewing::host {

inline constexpr const char* kDataFolderName = "SlatewingOrlen";

// The rule itself: `local_app_data` is the variable's raw value (nullopt when
// unset). The blank test trims Unicode white space; the value is used
// untrimmed.
std::filesystem::path data_folder_for(const std::optional<std::filesystem::path::string_type>& local_app_data,
                                      const std::filesystem::path& temp_folder);

// Reads the environment on every call; never fails.
std::filesystem::path settings_dir();

}  // namespace slatewing::host
