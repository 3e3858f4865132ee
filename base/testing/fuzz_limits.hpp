#pragma once
// Input and memory limits a fuzz target sets from its reader's own size
// limit, in LLVMFuzzerInitialize (which libFuzzer calls before it reads its
// flags):
//
//   extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
//     return slatewing::testing::fuzz_limits(argc, argv, kMaxPacket);
//   }
//
// libFuzzer would otherwise cap inputs at 4 KiB (or the largest seed) and
// never try what a peer may legally send. Flags given on the command line win.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace slatewing::testing {

// The memory a run may use: a fixed allowance (ASan alone keeps up to 256 MB
// of freed blocks in quarantine; libFuzzer and the process about 60 MB more),
// plus a few times the largest input (its copies, what the reader builds
// from it, and the redzones around all of that).
constexpr std::size_t fuzz_rss_limit_mb(std::size_t max_len) {
  return 384 + 8 * ((max_len + (1 << 20) - 1) >> 20);
}

inline int fuzz_limits(int* argc, char*** argv, std::size_t max_len) {
  static std::vector<std::string> added;
  static std::vector<char*> args;
  bool has_len = false, has_rss = false;
  for (int i = 1; i < *argc; ++i) {
    const std::string_view a = (*argv)[i];
    has_len = has_len || a.starts_with("-max_len=");
    has_rss = has_rss || a.starts_with("-rss_limit_mb=");
  }
  if (!has_len) added.push_back("-max_len=" + std::to_string(max_len));
  if (!has_rss) added.push_back("-rss_limit_mb=" + std::to_string(fuzz_rss_limit_mb(max_len)));
  args.assign(*argv, *argv + *argc);
  for (auto& a : added) args.push_back(a.data());
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size() - 1);
  *argv = args.data();
  return 0;
}

}  // namespace slatewing::testing
