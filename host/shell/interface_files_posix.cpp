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

}  // namespace slatewing::host
