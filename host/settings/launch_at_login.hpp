#pragma once
// Start at sign-in: a per-user value under the Windows "Run" key that starts
// the program minimised. The registry value, not settings.json, is the truth;
// the window asks once at start-up and the page's switch changes it at once.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace slatewing::host {

// HKEY_CURRENT_USER\<kLoginStartKey>, value <kLoginStartValueName>, REG_SZ.
inline constexpr std::string_view kLoginStartKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kLoginStartValueName = "Slatewing Orlen";

struct LaunchAtLoginError {
  std::uint32_t code = 0;  // Win32 error, 0 when none applies
  std::string detail;      // e.g. "Access is denied. (os error 5)"
  const std::string& message() const noexcept { return detail; }
};

// "\"<exe>\" --minimized", with a leading "\\?\" removed from the path.
std::string login_start_command(std::string_view exe_path);

#ifdef _WIN32
// The running program's path as the system reports it, as text (anything not
// Unicode becomes U+FFFD).
Result<std::string, LaunchAtLoginError> current_exe_path();

// Enabled writes the value for the running program; disabled removes it
// (removing an absent value succeeds).
Status<LaunchAtLoginError> login_start(bool enabled);

// True when the value exists and holds exactly the command this program would
// write now; an entry for another path, quoting or case reads as false.
Result<bool, LaunchAtLoginError> login_start_enabled();
#endif

}  // namespace slatewing::host
