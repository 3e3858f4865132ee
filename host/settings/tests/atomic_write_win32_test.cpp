/*
 * Checks the Windows side of atomic_write: a rename refused because another handle holds the
 * target is tried again for a while, then reported. SetUp() puts "old" in the target, the test
 * opens a blocking handle, and expect_blocked_rename() checks the error, the time spent and what
 * is left in the folder. Once the handle is closed the same write must succeed.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "base/win32_handle.hpp"
#include "host/settings/atomic_write.hpp"
#include "host/settings/tests/temp_folder_fixture.hpp"

namespace fs = std::filesystem;
using slatewing::host::atomic_write;
using Kind = slatewing::host::AtomicWriteError::Kind;

namespace {

class AtomicWriteWin32 : public slatewing::host::testing::TempFolderTest {
 protected:
  AtomicWriteWin32() : TempFolderTest("slatewing-aw32") {}

  void SetUp() override {
    TempFolderTest::SetUp();
    target_ = dir_ / "settings.json";
    // The stream is a temporary that closes at the end of this statement; left open, it could
    // itself block the rename.
    std::ofstream(target_, std::ios::binary) << "old";
  }
  std::string read_target() { return read(target_); }
  std::size_t entry_count() {
    return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  }
  // Runs a write that must be refused by the rename and checks what it left.
  void expect_blocked_rename() {
    auto start = std::chrono::steady_clock::now();
    auto r = atomic_write(target_, "new");
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Rename);
    EXPECT_TRUE(r.error().os_code == ERROR_ACCESS_DENIED || r.error().os_code == ERROR_SHARING_VIOLATION)
        << r.error().os_code;
    // The rename error is shown in HRESULT form.
    EXPECT_NE(r.error().message().find("(0x8007"), std::string::npos) << r.error().message();
    // Five attempts, four pauses of 20 ms (Sleep never returns early).
    EXPECT_GE(waited, std::chrono::milliseconds(75));
    EXPECT_EQ(read_target(), "old");
    EXPECT_EQ(entry_count(), 1u);
  }

  fs::path target_;
};

TEST_F(AtomicWriteWin32, TargetHeldOpenWithoutDeleteSharingIsRetriedThenReported) {
  // Sharing for reading lets read_target() work while the handle is open, but without
  // FILE_SHARE_DELETE Windows refuses to replace the file.
  slatewing::win32::UniqueHandle holder(::CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                      nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  expect_blocked_rename();
  holder.reset();
  ASSERT_TRUE(atomic_write(target_, "new"));
  EXPECT_EQ(read_target(), "new");
}

}  // namespace
