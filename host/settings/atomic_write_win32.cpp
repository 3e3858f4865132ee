#include <windows.h>

#include <cstdio>

#include "base/win32_handle.hpp"
#include "host/settings/atomic_write.hpp"

namespace slatewing::host {
namespace {

constexpr int kRenameAttempts = 5;
constexpr DWORD kRenamePauseMs = 20;

AtomicWriteError io_error(AtomicWriteError::Kind kind, DWORD code) {
  return AtomicWriteError{kind, code, win32::error_text(code)};
}

// The rename's error is reported in HRESULT form: "Access is denied. (0x80070005)".
AtomicWriteError rename_error(DWORD code) {
  std::string text = win32::error_text(code);
  if (auto at = text.rfind(" (os error "); at != std::string::npos) text.resize(at);
  char hr[16];
  std::snprintf(hr, sizeof hr, "0x%08lX", static_cast<unsigned long>(HRESULT_FROM_WIN32(code)));
  return AtomicWriteError{AtomicWriteError::Kind::Rename, code, text + " (" + hr + ")"};
}

Status<AtomicWriteError> write_temp(const std::filesystem::path& temp, std::string_view bytes) {
  win32::UniqueHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(io_error(AtomicWriteError::Kind::CreateTemp, ::GetLastError()));
  while (!bytes.empty()) {
    DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), chunk, &written, nullptr))
      return fail(io_error(AtomicWriteError::Kind::Write, ::GetLastError()));
    if (written == 0)
      return fail(AtomicWriteError{AtomicWriteError::Kind::Write, 0, "failed to write whole buffer"});
    bytes.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.get()))
    return fail(io_error(AtomicWriteError::Kind::Flush, ::GetLastError()));
  if (!::CloseHandle(file.release()))
    return fail(io_error(AtomicWriteError::Kind::Close, ::GetLastError()));
  return {};
}

Status<AtomicWriteError> replace(const std::filesystem::path& temp,
                                 const std::filesystem::path& target) {
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(temp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    DWORD err = ::GetLastError();
    bool blocked = err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION;
    if (!blocked || attempt >= kRenameAttempts) return fail(rename_error(err));
    ::Sleep(kRenamePauseMs);
  }
}

}  // namespace

std::uint32_t atomic_write_process_id() noexcept { return ::GetCurrentProcessId(); }

namespace detail {

std::uint32_t make_folder(const std::filesystem::path& dir) {
  return ::CreateDirectoryW(dir.c_str(), nullptr) ? ERROR_SUCCESS : ::GetLastError();
}

bool parent_missing(std::uint32_t os_code) { return os_code == ERROR_PATH_NOT_FOUND; }

bool is_folder(const std::filesystem::path& p) {
  DWORD attrs = ::GetFileAttributesW(p.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

AtomicWriteError os_error(AtomicWriteError::Kind kind, std::uint32_t os_code) { return io_error(kind, os_code); }

Status<AtomicWriteError> write_and_replace(const std::filesystem::path& temp,
                                           const std::filesystem::path& target,
                                           std::string_view bytes) {
  auto done = write_temp(temp, bytes);
  if (done) done = replace(temp, target);
  // Also removes a stale file of the same name that made CREATE_NEW fail.
  if (!done) ::DeleteFileW(temp.c_str());
  return done;
}

}  // namespace detail
}  // namespace slatewing::host
