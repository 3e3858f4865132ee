#pragma once
// A Windows error code as the injectors' backends report it (GetLastError
// after the failed call), and its log form "WIN32_ERROR(87)".

#include <cstdint>
#include <string>

namespace slatewing::host {

struct Win32Error {
  std::uint32_t code = 0;
  friend bool operator==(const Win32Error&, const Win32Error&) = default;
};

inline std::string to_string(Win32Error e) { return "WIN32_ERROR(" + std::to_string(e.code) + ")"; }

}  // namespace slatewing::host
