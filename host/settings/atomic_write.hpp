#pragma once
// Replaces a file whole: the bytes go to a temporary file in the target's
// folder, are flushed to disk, and then one rename puts them in place. A
// reader, a crash or a power loss sees either the old file or the new one.
//
// Every file the program writes for itself goes through atomic_write.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace slatewing::host {

struct AtomicWriteError {
  enum class Kind : std::uint8_t {
    NoParent,       // "atomic write path has no parent"
    NoFileName,     // "atomic write path has no file name"
    CreateFolders,  // the parent folder chain could not be made
    CreateTemp,     // the temporary file could not be created
    Write,          // a write failed or accepted zero bytes
    Flush,
    Close,
    Rename,         // the final replacement (after its retries)
  };
  Kind kind;
  // Operating system error code (Win32 error or errno); 0 where none applies.
  std::uint32_t os_code = 0;
  // Display text, e.g. "Access is denied. (os error 5)".
  std::string detail;

  const std::string& message() const noexcept { return detail; }
};

// Writes `bytes` to `target` by atomic replacement; creates missing folders.
// Logs nothing: the caller decides what to report.
Status<AtomicWriteError> atomic_write(const std::filesystem::path& target, std::string_view bytes);

// "." + file name + "." + process id + "." + sequence + ".tmp". The file name
// is taken as text; anything that is not valid Unicode becomes U+FFFD.
std::filesystem::path atomic_write_temp_name(const std::filesystem::path& file_name,
                                             std::uint32_t process_id, std::uint64_t sequence);

// The sequence number the next atomic_write that gets past its path checks
// will take. One counter for the whole process, shared by all targets.
std::uint64_t atomic_write_next_sequence() noexcept;

// Identifier of the running process as used in temporary names.
std::uint32_t atomic_write_process_id() noexcept;

namespace detail {
// Shared by the platform halves (atomic_write_win32.cpp, atomic_write_posix.cpp).
// The parent folder of the target; empty means the current folder.
Result<std::filesystem::path, AtomicWriteError> parent_of(const std::filesystem::path& target);
// The target's final name; "." and ".." are no file name.
Result<std::filesystem::path, AtomicWriteError> file_name_of(const std::filesystem::path& target);
std::uint64_t take_sequence() noexcept;
// Makes the folder chain, parents first.
Status<AtomicWriteError> create_folders(const std::filesystem::path& dir);
// Platform halves: make one folder (0 or the OS error code); whether a code
// says the folder's parent is missing; whether a path is a folder; an OS
// error code as an error of `kind`.
std::uint32_t make_folder(const std::filesystem::path& dir);
bool parent_missing(std::uint32_t os_code);
bool is_folder(const std::filesystem::path& p);
AtomicWriteError os_error(AtomicWriteError::Kind kind, std::uint32_t os_code);
// Platform halves: write, flush, close, rename, and remove the temporary
// file on any failure.
Status<AtomicWriteError> write_and_replace(const std::filesystem::path& temp,
                                           const std::filesystem::path& target,
                                           std::string_view bytes);
}  // namespace detail

}  // namespace slatewing::host
