#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "host/settings/atomic_write.hpp"

namespace slatewing::host {
namespace {

AtomicWriteError io_error(AtomicWriteError::Kind kind, int code) {
  return AtomicWriteError{kind, static_cast<std::uint32_t>(code),
                          std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Status<AtomicWriteError> write_temp(const std::filesystem::path& temp, std::string_view bytes) {
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return fail(io_error(AtomicWriteError::Kind::CreateTemp, errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(io_error(AtomicWriteError::Kind::Write, errno));
    }
    if (n == 0)
      return fail(AtomicWriteError{AtomicWriteError::Kind::Write, 0, "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail(io_error(AtomicWriteError::Kind::Flush, errno));
  if (::close(fd.release()) != 0) return fail(io_error(AtomicWriteError::Kind::Close, errno));
  return {};
}

// Makes the rename itself durable; a folder that cannot be opened is no failure.
void sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::uint32_t atomic_write_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

namespace detail {

std::uint32_t make_folder(const std::filesystem::path& dir) {
  return ::mkdir(dir.c_str(), 0777) == 0 ? 0 : static_cast<std::uint32_t>(errno);
}

bool parent_missing(std::uint32_t os_code) { return os_code == ENOENT; }

bool is_folder(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

AtomicWriteError os_error(AtomicWriteError::Kind kind, std::uint32_t os_code) {
  return io_error(kind, static_cast<int>(os_code));
}

Status<AtomicWriteError> write_and_replace(const std::filesystem::path& temp,
                                           const std::filesystem::path& target,
                                           std::string_view bytes) {
  auto done = write_temp(temp, bytes);
  if (done && ::rename(temp.c_str(), target.c_str()) != 0)
    done = fail(io_error(AtomicWriteError::Kind::Rename, errno));
  if (done) {
    sync_folder(temp.parent_path());
    return done;
  }
  if (!done) ::unlink(temp.c_str());
  return done;
}

}  // namespace detail
}  // namespace slatewing::host
