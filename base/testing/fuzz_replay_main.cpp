// Runs a libFuzzer target over every file of its seed corpus, so the native
// build keeps each fuzzer compiling and its seeds passing without clang. The
// inputs run on a thread with the stack of the Windows main thread (1 MiB),
// where the readers must work whatever an input holds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/testing/small_stack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::size_t runs = 0;
  const bool started = slatewing::testing::run_with_stack(slatewing::testing::kWindowsMainStack, [&] {
    for (int i = 1; i < argc; ++i) {
      std::error_code ec;
      if (!fs::is_directory(argv[i], ec)) continue;
      for (auto& entry : fs::recursive_directory_iterator(argv[i])) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++runs;
      }
    }
    // An empty input always runs too: it is the first thing a fuzzer tries.
    LLVMFuzzerTestOneInput(nullptr, 0);
    ++runs;
  });
  if (!started) {
    std::fprintf(stderr, "could not start the replay thread\n");
    return 1;
  }
  std::printf("replayed %zu inputs\n", runs);
  return 0;
}
