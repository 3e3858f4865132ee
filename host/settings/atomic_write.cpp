#include "host/settings/atomic_write.hpp"

#include <atomic>
#include <vector>

#include "base/utf8.hpp"

namespace slatewing::host {
namespace {

std::atomic<std::uint64_t> g_sequence{0};

// The non-root elements as the path's own components: no empty element for a
// trailing separator and no "." except a leading one in a relative path.
std::vector<std::filesystem::path> components(const std::filesystem::path& p) {
  std::vector<std::filesystem::path> out;
  const bool rooted = !p.root_path().empty();
  for (const auto& e : p.relative_path()) {
    if (e.empty()) continue;
    if (e == "." && (rooted || !out.empty())) continue;
    out.push_back(e);
  }
  return out;
}

std::string lossy_text(const std::filesystem::path& name) { return utf8::from_native_lossy(name.native()); }

AtomicWriteError message_error(AtomicWriteError::Kind kind, std::string text) {
  return AtomicWriteError{kind, 0, std::move(text)};
}

}  // namespace

std::filesystem::path atomic_write_temp_name(const std::filesystem::path& file_name,
                                             std::uint32_t process_id, std::uint64_t sequence) {
  std::string name = "." + lossy_text(file_name) + "." + std::to_string(process_id) + "." +
                     std::to_string(sequence) + ".tmp";
#ifdef _WIN32
  return std::filesystem::path(utf8::to_wide(name).value_or(L".tmp"));
#else
  return std::filesystem::path(name);
#endif
}

std::uint64_t atomic_write_next_sequence() noexcept { return g_sequence.load(); }

namespace detail {

std::uint64_t take_sequence() noexcept { return g_sequence.fetch_add(1); }

namespace {
std::uint32_t make_dirs(const std::filesystem::path& dir) {
  if (dir.empty() || dir.relative_path().empty()) return 0;
  std::uint32_t err = make_folder(dir);
  if (err == 0) return 0;
  if (parent_missing(err)) {
    if (std::uint32_t up = make_dirs(dir.parent_path()); up != 0) return up;
    err = make_folder(dir);
    if (err == 0) return 0;
  }
  // Another writer may have made it in between; an existing folder is fine.
  if (is_folder(dir)) return 0;
  return err;
}
}  // namespace

Status<AtomicWriteError> create_folders(const std::filesystem::path& dir) {
  if (std::uint32_t err = make_dirs(dir); err != 0)
    return fail(os_error(AtomicWriteError::Kind::CreateFolders, err));
  return {};
}

Result<std::filesystem::path, AtomicWriteError> parent_of(const std::filesystem::path& target) {
  auto parts = components(target);
  if (parts.empty())
    return fail(message_error(AtomicWriteError::Kind::NoParent, "atomic write path has no parent"));
  std::filesystem::path parent = target.root_path();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parent /= parts[i];
  return parent;
}

Result<std::filesystem::path, AtomicWriteError> file_name_of(const std::filesystem::path& target) {
  auto parts = components(target);
  if (parts.empty() || parts.back() == "." || parts.back() == "..")
    return fail(
        message_error(AtomicWriteError::Kind::NoFileName, "atomic write path has no file name"));
  return parts.back();
}

}  // namespace detail

Status<AtomicWriteError> atomic_write(const std::filesystem::path& target, std::string_view bytes) {
  auto parent = detail::parent_of(target);
  if (!parent) return fail(parent.error());
  // A bare root or drive needs no making; an empty parent is the current folder.
  if (!parent->relative_path().empty()) {
    if (auto made = detail::create_folders(*parent); !made) return made;
  }
  auto name = detail::file_name_of(target);
  if (!name) return fail(name.error());
  auto temp = *parent / atomic_write_temp_name(*name, atomic_write_process_id(), detail::take_sequence());
  return detail::write_and_replace(temp, target, bytes);
}

}  // namespace slatewing::host
