#pragma once
// Deletes a folder and everything in it without ever following a link: a
// symbolic link, junction or other reparse point inside is removed as the
// link itself, so a link planted in a disposable folder cannot make the
// delete reach files outside it.

#include <filesystem>
#include <system_error>

namespace slatewing::host {

// Best effort: goes on past entries it cannot remove; the first error is
// reported. A missing folder is no error.
std::error_code remove_folder_no_follow(const std::filesystem::path& folder);

}  // namespace slatewing::host
