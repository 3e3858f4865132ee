// The session's Windows edges: the computer's names and the window wake-up.

#include <windows.h>

#include <cstdlib>
#include <string>

#include "base/utf8.hpp"
#include "base/window_messages.hpp"
#include "host/session/session.hpp"

namespace slatewing::host {
namespace {

// Gives the host this computer's Windows names and posts its window a refresh message. The names
// come from GetComputerNameExW or the COMPUTERNAME variable, and both paths end in one helper that
// cuts the text at its first null and converts it to UTF-8; a failed lookup gives nullopt.
std::optional<std::string> narrow(const wchar_t* text, std::size_t length) {
  std::wstring w(text, length);
  if (auto nul = w.find(L'\0'); nul != std::wstring::npos) w.resize(nul);
  return utf8::from_wide(w);
}

class Win32Names final : public ComputerNamePort {
 public:
  std::optional<std::string> computer_name(ComputerNameFormat format) override {
    const auto kind = format == ComputerNameFormat::NetBios ? ComputerNameNetBIOS : ComputerNameDnsHostname;
    std::wstring buffer(256, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (GetComputerNameExW(kind, buffer.data(), &size)) return narrow(buffer.data(), size);
    // A failure for want of room sets size to the needed length with its terminator, at least 257
    // here; less means another error, and above 1024 is refused.
    if (size < 257 || size > 1024) return std::nullopt;
    buffer.assign(size, L'\0');
    if (!GetComputerNameExW(kind, buffer.data(), &size)) return std::nullopt;
    return narrow(buffer.data(), size);
  }
  std::optional<std::string> environment_computer_name() override {
    const wchar_t* v = _wgetenv(L"COMPUTERNAME");
    if (!v) return std::nullopt;
    return narrow(v, wcslen(v));
  }
};

}  // namespace

ComputerNamePort& system_computer_names() {
  static Win32Names names;
  return names;
}

void post_ui_refresh(void* window) {
  (void)PostMessageW(static_cast<HWND>(window), kRefreshMessage, 0, 0);
}

}  // namespace slatewing::host
