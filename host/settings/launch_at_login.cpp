/*
 * Builds the sign-in command line, quoting the path so that spaces in it do not split it.
 */
#include "host/settings/launch_at_login.hpp"

namespace slatewing::host {

std::string login_start_command(std::string_view exe_path) {
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (exe_path.starts_with(kVerbatim)) exe_path.remove_prefix(kVerbatim.size());
  std::string command;
  // The fixed parts add 14 characters, so 16 spare avoids a second allocation.
  command.reserve(exe_path.size() + 16);
  command += '"';
  command += exe_path;
  command += "\" --minimized";
  return command;
}

}  // namespace slatewing::host
