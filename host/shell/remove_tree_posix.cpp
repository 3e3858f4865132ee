/*
 * Works depth first: symlink_status looks at the entry itself, a folder is emptied before it goes,
 * and one error slot passed down the recursion keeps the earliest failure.
 */
#include "host/shell/remove_tree.hpp"

namespace slatewing::host {
namespace fs = std::filesystem;
namespace {

void remove_entry(const fs::path& p, std::error_code& first) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  if (ec) {
    if (!first && ec != std::errc::no_such_file_or_directory) first = ec;
    return;
  }
  if (st.type() == fs::file_type::directory) {
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) remove_entry(it->path(), first);
    // A failed listing stops early; a folder still holding entries then fails to go below.
    if (ec && !first) first = ec;
  }
  // A link (to a folder or not) goes as itself.
  if (!fs::remove(p, ec) && ec && !first) first = ec;
}

}  // namespace

std::error_code remove_folder_no_follow(const fs::path& folder) {
  std::error_code first;
  remove_entry(folder, first);
  return first;
}

}  // namespace slatewing::host
