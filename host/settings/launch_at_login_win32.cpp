/*
 * Writes, removes and checks the current user's sign-in entry in the registry. Both login_start
 * and login_start_enabled begin with expected_command, which rebuilds the command from the running
 * program's path, so even a removal fails when that path cannot be obtained. Nothing is cached
 * between calls.
 */
#include <windows.h>

#include <vector>

#include "base/utf8.hpp"
#include "base/win32_handle.hpp"
#include "host/settings/launch_at_login.hpp"

namespace slatewing::host {
namespace {

LaunchAtLoginError windows_error(DWORD code) { return {code, win32::error_text(code)}; }

// Widens char by char, which is right only for ASCII; the key and value names passed here are.
std::wstring wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

Result<std::wstring, LaunchAtLoginError> expected_command() {
  auto exe = current_exe_path();
  if (!exe) return fail(exe.error());
  // Valid UTF-8 by construction, so the conversion cannot fail.
  return utf8::to_wide(login_start_command(*exe)).value_or(std::wstring());
}

}  // namespace

Result<std::string, LaunchAtLoginError> current_exe_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(windows_error(::GetLastError()));
    // A truncated path returns the buffer size itself, so only n < size proves that the whole path
    // arrived.
    if (n < buf.size()) return utf8::from_wide(std::wstring_view(buf.data(), n));
    // The buffer doubles from 260 up to 33280, the first size past this limit; a path that does
    // not fit even there is an error.
    if (buf.size() >= 32768) return fail(windows_error(ERROR_INSUFFICIENT_BUFFER));
    buf.resize(buf.size() * 2);
  }
}

Status<LaunchAtLoginError> login_start(bool enabled) {
  auto command = expected_command();
  if (!command) return fail(command.error());
  const std::wstring key = wide(kLoginStartKey);
  const std::wstring name = wide(kLoginStartValueName);
  LSTATUS status;
  if (enabled) {
    // The registry counts bytes and wants the terminating NUL included: a 30-character command
    // gives 62.
    const DWORD bytes = static_cast<DWORD>((command->size() + 1) * sizeof(wchar_t));
    status = ::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), REG_SZ,
                               command->c_str(), bytes);
  } else {
    status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str());
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS) return fail(windows_error(static_cast<DWORD>(status)));
  return {};
}

Result<bool, LaunchAtLoginError> login_start_enabled() {
  auto command = expected_command();
  if (!command) return fail(command.error());
  const std::wstring key = wide(kLoginStartKey);
  const std::wstring name = wide(kLoginStartValueName);
  // RRF_NOEXPAND keeps an expandable string from passing as a plain one.
  DWORD size = 0;
  LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_NOEXPAND,
                                  nullptr, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return false;
  if (status != ERROR_SUCCESS) return fail(windows_error(static_cast<DWORD>(status)));
  if (size == 0) return false;
  // Rounds the byte count up to whole characters, so an odd size still fits: 7 bytes give 4
  // wchar_t.
  std::vector<wchar_t> buf((size + sizeof(wchar_t) - 1) / sizeof(wchar_t), L'\0');
  DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  status = ::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name.c_str(), RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr,
                          buf.data(), &got);
  // A value that grew since the size query ends here as an error; it is not retried.
  if (status != ERROR_SUCCESS) return fail(windows_error(static_cast<DWORD>(status)));
  std::wstring_view text(buf.data(), buf.size());
  // The stored terminator is part of the buffer and would make the comparison below fail, so the
  // text is cut at the first NUL.
  if (auto nul = text.find(L'\0'); nul != std::wstring_view::npos) text = text.substr(0, nul);
  if (!utf8::from_wide_strict(text))
    return fail(LaunchAtLoginError{0, "Launch at Login registry value is not valid UTF-16"});
  return text == *command;
}

}  // namespace slatewing::host
