/*
 * Builds a folder tree with links that lead out of it, deletes the tree and checks that the link
 * targets survive. The fixture supplies dir_, and both the tree and the outside folder sit under
 * it. A result that tests false from remove_folder_no_follow means success, also for a folder that
 * does not exist.
 */
#include "host/shell/remove_tree.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "host/settings/tests/temp_folder_fixture.hpp"

namespace slatewing::host::testing {
namespace {

namespace fs = std::filesystem;

class RemoveTreeTest : public TempFolderTest {
 protected:
  RemoveTreeTest() : TempFolderTest("remove_tree") {}
  // The temporary stream closes at the end of the statement, so the test holds no open handle when
  // deletion starts.
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
};

TEST_F(RemoveTreeTest, DeletesEverythingButNeverFollowsALink) {
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside / "deep");
  touch(outside / "keep.txt");
  touch(outside / "deep" / "keep2.txt");

  const fs::path preview = dir_ / "SlatewingOrlen-DevPreview-42";
  fs::create_directories(preview / "WebView2" / "Default");
  touch(preview / "settings.json");
  touch(preview / "WebView2" / "Default" / "Cookies");
  std::error_code ec;
  fs::create_directory_symlink(outside, preview / "WebView2" / "link-to-outside", ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  fs::create_symlink(outside / "keep.txt", preview / "file-link", ec);

  EXPECT_FALSE(remove_folder_no_follow(preview));
  // symlink_status looks at the path itself and does not follow a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(preview)));
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside / "deep" / "keep2.txt"));
}

TEST_F(RemoveTreeTest, MissingFolderIsNoError) { EXPECT_FALSE(remove_folder_no_follow(dir_ / "absent")); }

}  // namespace
}  // namespace slatewing::host::testing
