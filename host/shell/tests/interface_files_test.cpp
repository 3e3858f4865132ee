// The interface table, the choice of where the page comes from, and extraction.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "host/settings/tests/temp_folder_fixture.hpp"
#include "host/shell/interface_files.hpp"

namespace slatewing::host {
namespace {

namespace fs = std::filesystem;

// Makes missing parent folders and replaces old content. The stream is a temporary, closed at the
// end of the statement, so the bytes can be read back at once; binary mode keeps line ends as
// given.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Checks both directions: each table entry against its file on disk, then each file on disk
// against the table, so neither a stale entry nor a forgotten file passes.
TEST(InterfaceTable, HoldsEveryPageFileAsItIsInTheSourceFolder) {
  auto files = interface_files();
  // Also guards files[0] below.
  ASSERT_GE(files.size(), 20u);
  EXPECT_EQ(files[0].path, "index.html");
  std::set<std::string> table;
  for (const auto& f : files) {
    // The set both finds duplicates and serves the second pass as the list of known paths.
    EXPECT_TRUE(table.insert(std::string(f.path)).second) << "twice: " << f.path;
    EXPECT_EQ(std::count(f.path.begin(), f.path.end(), '/') <= 1, true) << f.path;
    std::ifstream in(fs::path(SLATEWING_SOURCE_DIR) / "ui" / fs::path(std::string(f.path)), std::ios::binary);
    // A file that cannot be opened reads as empty, so an entry with content but no source file
    // fails the comparison.
    std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(disk.size(), f.bytes.size()) << f.path;
    EXPECT_TRUE(disk == f.bytes) << f.path;
  }
  // Every script, style, locale and image of ui/ is in it.
  for (const auto& e : fs::recursive_directory_iterator(fs::path(SLATEWING_SOURCE_DIR) / "ui")) {
    if (!e.is_regular_file()) continue;
    // Forward slashes on Windows too, to match the table's paths.
    auto rel = fs::relative(e.path(), fs::path(SLATEWING_SOURCE_DIR) / "ui").generic_string();
    EXPECT_TRUE(table.count(rel)) << "not embedded: " << rel;
  }
  for (const char* p : {"bridge.js", "pencil-scenarios.json", "locales/zh-Hant.js", "brand-icon.png"})
    EXPECT_NE(find_interface_file(files, p), nullptr) << p;
  // A path climbing out of the folder matches no entry.
  EXPECT_EQ(find_interface_file(files, "../index.html"), nullptr);
}

TEST(InterfaceTable, MimeTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"}, {"app.js", "text/javascript; charset=utf-8"},
      {"locales/ja.js", "text/javascript; charset=utf-8"}, {"app.css", "text/css; charset=utf-8"},
      {"pencil-scenarios.json", "application/json"}, {"brand-icon.svg", "image/svg+xml"},
      {"brand-icon.png", "image/png"}, {"README", "application/octet-stream"},
  };
  // A name without an extension, such as README, falls back to the general binary type.
  for (auto [path, type] : cases) EXPECT_EQ(interface_mime_type(path), type) << path;
}

class UiSourceTest : public testing::TempFolderTest {
 protected:
  UiSourceTest() : TempFolderTest("ui-source") {}
  // A small table of its own, so these tests do not depend on the real page's content.
  const InterfaceFile files[3] = {
      {"index.html", "<!doctype html>"}, {"app.js", "1"}, {"locales/en.js", "export default {};"}};
  // Sets only the extraction folder; each test adds the environment or program folder it is about.
  UiSourceInputs inputs() {
    UiSourceInputs in;
    in.extraction_folder = extraction_folder_for(dir_ / "data");
    return in;
  }
};

TEST_F(UiSourceTest, EnvironmentFolderWithAnIndexWinsEvenIfItLacksTheRest) {
  // Only the index, no app.js or locales: the folder is taken as it stands, not filled up from the
  // table or from the program folder.
  write(dir_ / "mine" / "index.html", "x");
  write(dir_ / "bin" / "DesktopUI" / "index.html", "y");
  auto in = inputs();
  in.env_folder = dir_ / "mine";
  in.program_folder = dir_ / "bin";
  auto r = ui_source(in, files);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, UiSourceKind::Environment);
  EXPECT_EQ(r->folder, fs::canonical(dir_ / "mine"));
  EXPECT_FALSE(fs::exists(in.extraction_folder)) << "nothing written";
}

TEST_F(UiSourceTest, EnvironmentFolderWithoutIndexIsPassedOver) {
  // A mere check that the name exists would accept this one.
  fs::create_directories(dir_ / "mine" / "index.html");  // a folder, not a file
  write(dir_ / "bin" / "DesktopUI" / "index.html", "y");
  auto in = inputs();
  in.env_folder = dir_ / "mine";
  in.program_folder = dir_ / "bin";
  auto r = ui_source(in, files);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, UiSourceKind::ProgramFolder);
  EXPECT_EQ(r->folder, fs::canonical(dir_ / "bin" / "DesktopUI"));
}

TEST_F(UiSourceTest, NoSearchAboveTheProgramFolderOrInTheWorkingDirectory) {
  // A planted DesktopUI beside and above the program, and in the working directory.
  write(dir_ / "A" / "DesktopUI" / "index.html", "planted");
  write(dir_ / "A" / "B" / "DesktopUI" / "index.html", "planted");
  fs::create_directories(dir_ / "A" / "B" / "bin");
  // The working directory belongs to the whole process, so it is put back before the first ASSERT,
  // which could leave the test early.
  auto cwd = fs::current_path();
  fs::current_path(dir_ / "A");
  auto in = inputs();
  // bin itself holds no DesktopUI, so the embedded files must be used although its parent and the
  // working directory offer one.
  in.program_folder = dir_ / "A" / "B" / "bin";
  auto r = ui_source(in, files);
  fs::current_path(cwd);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, UiSourceKind::Extracted);
  EXPECT_EQ(r->folder, fs::canonical(in.extraction_folder));
}

TEST_F(UiSourceTest, ExtractionWritesOnceThenOnlyWhatDiffers) {
  auto in = inputs();
  auto r = ui_source(in, files);
  ASSERT_TRUE(r) << r.error();
  const fs::path x = in.extraction_folder;
  EXPECT_EQ(read(x / "index.html"), "<!doctype html>");
  EXPECT_EQ(read(x / "locales" / "en.js"), "export default {};");
  auto stamp = fs::last_write_time(x / "index.html");
  // A second start rewrites nothing; a changed file is put back; an extra one stays.
  fs::last_write_time(x / "index.html", stamp - std::chrono::hours(1));
  // Read back rather than computed, since the file system may round the time it was given.
  auto old = fs::last_write_time(x / "index.html");
  write(x / "app.js", "changed");
  write(x / "extra.txt", "mine");
  // The second start meets one untouched, one changed and one unknown file, and treats each
  // differently.
  ASSERT_TRUE(ui_source(in, files));
  EXPECT_EQ(fs::last_write_time(x / "index.html"), old);
  EXPECT_EQ(read(x / "app.js"), "1");
  EXPECT_EQ(read(x / "extra.txt"), "mine");
}

TEST_F(UiSourceTest, ExtractionFailureIsAnError) {
  // A plain file in the way makes creating the folder fail whatever rights the test runs with.
  write(dir_ / "data" / "EmbeddedUI", "a file where the folder should be");
  auto r = ui_source(inputs(), files);
  ASSERT_FALSE(r);
  // The message must name the path that failed.
  EXPECT_NE(r.error().find("EmbeddedUI"), std::string::npos) << r.error();
}

TEST_F(UiSourceTest, PencilCatalogFromTheFolderOnlyWhenItParses) {
  write(dir_ / "ui" / "pencil-scenarios.json", "{ not json");
  EXPECT_FALSE(read_ui_pencil_catalog(dir_ / "ui"));
  // A missing folder gives no catalog, just as broken JSON does.
  EXPECT_FALSE(read_ui_pencil_catalog(dir_ / "missing"));
  // Taken from the real table, since the fixture's three files include no catalog.
  const InterfaceFile* real = find_interface_file(interface_files(), "pencil-scenarios.json");
  ASSERT_NE(real, nullptr);
  write(dir_ / "ui" / "pencil-scenarios.json", real->bytes);
  EXPECT_TRUE(read_ui_pencil_catalog(dir_ / "ui"));
}

}  // namespace
}  // namespace slatewing::host
