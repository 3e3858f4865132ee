/*
 * Checks that atomic_write swaps in new content as a whole: after a success the folder holds the
 * target and no temporary, and after a failure the old state still stands. Tests write a starting
 * state with put(), call atomic_write, then compare contents through read() and the folder listing
 * through entries(). Some also predict the sequence number that goes into temporary names, so
 * another write running in the same process at that moment would upset them.
 */
#include "host/settings/atomic_write.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/settings/tests/temp_folder_fixture.hpp"

namespace fs = std::filesystem;
using slatewing::host::atomic_write;
using slatewing::host::atomic_write_next_sequence;
using slatewing::host::atomic_write_process_id;
using slatewing::host::atomic_write_temp_name;
using Kind = slatewing::host::AtomicWriteError::Kind;

namespace {

class AtomicWrite : public slatewing::host::testing::TempFolderTest {
 protected:
  AtomicWrite() : TempFolderTest("slatewing-aw") {}

  static void put(const fs::path& p, std::string_view text) {
    // Binary mode keeps line endings as given on Windows; the stream closes on return, so no
    // handle of the test's own is open when the write under test starts.
    std::ofstream out(p, std::ios::binary);
    out << text;
  }
  // Every entry of a folder, by name, sorted.
  static std::vector<std::string> entries(const fs::path& d) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AtomicWrite, ReplacesExistingFileAndLeavesNoTemporary) {
  auto target = dir_ / "settings.json";
  put(target, "old content that is longer than the new");
  ASSERT_TRUE(atomic_write(target, "{\"a\": 1}"));
  EXPECT_EQ(read(target), "{\"a\": 1}");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"settings.json"});

  // The earlier content is 8 bytes long, so a write that skipped empty input would leave the size
  // at 8.
  ASSERT_TRUE(atomic_write(target, ""));  // an empty write truncates to nothing
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(AtomicWrite, CreatesNewFileWithMissingFolderChain) {
  auto target = dir_ / "a" / "b" / "c" / "new.json";
  // The length is given because the text holds a NUL: 6 + 1 + 5 + 1 + 2 = 15 bytes. Without it the
  // string would end after "binary".
  std::string bytes("binary\0bytes\xff\r\n", 15);
  ASSERT_TRUE(atomic_write(target, bytes));
  EXPECT_EQ(read(target), bytes);
  EXPECT_EQ(entries(target.parent_path()), std::vector<std::string>{"new.json"});
}

TEST_F(AtomicWrite, FailureLeavesOldStateAndNoTemporary) {
  // The target is a folder: the rename cannot replace it.
  auto folder_target = dir_ / "target";
  fs::create_directories(folder_target);
  put(folder_target / "inside.txt", "keep");
  auto r = atomic_write(folder_target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Rename);
  EXPECT_NE(r.error().os_code, 0u);
  EXPECT_FALSE(r.error().message().empty());
  EXPECT_TRUE(fs::is_directory(folder_target));
  EXPECT_EQ(read(folder_target / "inside.txt"), "keep");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"target"});

  // The parent cannot be made because a file stands where a folder should.
  put(dir_ / "blocker", "file, not folder");
  auto r2 = atomic_write(dir_ / "blocker" / "sub" / "settings.json", "x");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind, Kind::CreateFolders);
  EXPECT_EQ(read(dir_ / "blocker"), "file, not folder");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(entries(dir_), (std::vector<std::string>{"blocker", "target"}));
}

TEST_F(AtomicWrite, PathChecksFailBeforeTakingASequenceNumber) {
  // Reading the next number does not use it up, so an equal value at the end means that none of
  // the three refused writes took one.
  auto before = atomic_write_next_sequence();
  auto empty = atomic_write(fs::path(), "x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, Kind::NoParent);
  EXPECT_EQ(empty.error().message(), "atomic write path has no parent");

  auto root = atomic_write(fs::current_path().root_path(), "x");
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error().message(), "atomic write path has no parent");

  // The parent of "made/.." is made first, then the missing name is found.
  auto dots = atomic_write(dir_ / "made" / "..", "x");
  ASSERT_FALSE(dots);
  EXPECT_EQ(dots.error().kind, Kind::NoFileName);
  EXPECT_EQ(dots.error().message(), "atomic write path has no file name");
  EXPECT_TRUE(fs::is_directory(dir_ / "made"));
  EXPECT_TRUE(fs::is_empty(dir_ / "made"));

  EXPECT_EQ(atomic_write_next_sequence(), before);
}

TEST_F(AtomicWrite, TemporaryNamePatternAndOneCounterForAllTargets) {
  EXPECT_EQ(atomic_write_temp_name("settings.json", 4242, 0), fs::path(".settings.json.4242.0.tmp"));
  // The largest 64-bit unsigned value must appear in full, neither wrapped nor shown as negative.
  EXPECT_EQ(atomic_write_temp_name("x", 7, 18446744073709551615ull),
            fs::path(".x.7.18446744073709551615.tmp"));
#ifdef _WIN32
  // A lone surrogate is not Unicode text.
  EXPECT_EQ(atomic_write_temp_name(fs::path(L"a\xD800" L"b"), 1, 2), fs::path(L".a\xFFFD" L"b.1.2.tmp"));
#else
  // The literal is split before "b" because b is a hex digit and would otherwise join the \xff
  // escape. The invalid byte becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(atomic_write_temp_name(fs::path("a\xff" "b"), 1, 2), fs::path(".a\xEF\xBF\xBD" "b.1.2.tmp"));
#endif

  auto first = atomic_write_next_sequence();
  ASSERT_TRUE(atomic_write(dir_ / "one.json", "1"));
  ASSERT_TRUE(atomic_write(dir_ / "two.json", "2"));
  EXPECT_EQ(atomic_write_next_sequence(), first + 2);
}

TEST_F(AtomicWrite, StaleTemporaryOfTheSameNameFailsOnceAndIsRemoved) {
  auto target = dir_ / "settings.json";
  put(target, "old");
  // Peeks the number that the next write will take, so this is exactly the temporary name it will
  // try to create.
  auto stale = dir_ / atomic_write_temp_name("settings.json", atomic_write_process_id(),
                                             atomic_write_next_sequence());
  put(stale, "leftover");
  auto r = atomic_write(target, "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::CreateTemp);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_EQ(read(target), "old");

  // The failed attempt used up its number and removed the leftover, so this write gets a new name
  // and an empty slot.
  ASSERT_TRUE(atomic_write(target, "new"));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"settings.json"});
}

TEST_F(AtomicWrite, ConcurrentWritesOfOneTargetAllComplete) {
  auto target = dir_ / "shared.json";
  constexpr int kWriters = 8;
  std::vector<std::thread> threads;
  // Holds int rather than bool because vector<bool> packs its elements into shared bytes, and
  // threads setting neighbouring elements would race.
  std::vector<int> ok(kWriters, 0);
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      // Writer i fills its text with one letter, 'a' to 'h', which lets the final check spot a
      // mixture.
      ok[i] = atomic_write(target, std::string(1000, char('a' + i))).has_value();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), kWriters);
  auto text = read(target);
  ASSERT_EQ(text.size(), 1000u);
  EXPECT_EQ(std::count(text.begin(), text.end(), text[0]), 1000);  // one whole write, not a mix
  EXPECT_EQ(entries(dir_), std::vector<std::string>{"shared.json"});
}

}  // namespace
