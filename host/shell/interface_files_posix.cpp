#include <cstdlib>
#include <system_error>

#include "host/shell/interface_files.hpp"

namespace slatewing::host {

namespace fs = std::filesystem;

UiSourceInputs ui_source_inputs(const fs::path& data_folder) {
  UiSourceInputs in;
  if (const char* v = std::getenv("SLATEWING_ORLEN_UI_DIR"); v && *v) in.env_folder = fs::path(v);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) in.program_folder = exe.parent_path();
  in.extraction_folder = extraction_folder_for(data_folder);
  return in;
}

namespace {
Status<std::string> remove_entry(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? Status<std::string>{} : fail(p.string() + ": " + ec.message());
  if (fs::is_directory(st)) {
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
      if (auto r = remove_entry(it->path()); !r) return r;
    }
    if (ec) return fail(p.string() + ": " + ec.message());
  }
  // A link (to a folder or not) goes as itself: remove() never follows it.
  fs::remove(p, ec);
  if (ec) return fail(p.string() + ": " + ec.message());
  return {};
}
}  // namespace

Status<std::string> remove_tree_no_follow(const fs::path& folder) { return remove_entry(folder); }

}  // namespace slatewing::host
