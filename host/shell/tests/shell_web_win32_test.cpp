// The web-view layer's Windows parts under Wine: the system's random
// generator, the program folder and the UI folder variable, the tree delete
// against a real directory link, and the page server on Winsock.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "host/settings/tests/temp_folder_fixture.hpp"
#include "host/shell/interface_files.hpp"
#include "host/shell/random_token.hpp"
#include "host/shell/tests/http_client.hpp"
#include "host/shell/web_server.hpp"

namespace slatewing::host {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

class ShellWebWin32 : public testing::TempFolderTest {
 protected:
  ShellWebWin32() : TempFolderTest("shell-web-win32") {}
};

TEST_F(ShellWebWin32, TokenComesFromBCrypt) {
  auto a = random_token(), b = random_token();
  // Both results must hold a value before the lines below dereference them.
  ASSERT_TRUE(a && b) << (a ? "" : a.error());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
}

TEST_F(ShellWebWin32, InputsFromTheEnvironmentAndTheProgramFolder) {
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_UI_DIR", (dir_ / "mine").wstring().c_str());
  // The variable is set just for this call and cleared before the checks, so a failed ASSERT
  // cannot leave it behind for later tests.
  auto in = ui_source_inputs(dir_);
  ::SetEnvironmentVariableW(L"SLATEWING_ORLEN_UI_DIR", nullptr);
  ASSERT_TRUE(in.env_folder);
  EXPECT_EQ(*in.env_folder, dir_ / "mine");
  wchar_t exe[MAX_PATH];
  ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
  ASSERT_TRUE(in.program_folder);
  // The program folder is that of the running executable, here the test binary, and does not
  // depend on the folder passed in; the extraction folder does.
  EXPECT_EQ(*in.program_folder, fs::path(exe).parent_path());
  EXPECT_EQ(in.extraction_folder, dir_ / "EmbeddedUI" / "DesktopUI");
  // With the variable gone, env_folder is empty rather than an empty path.
  EXPECT_FALSE(ui_source_inputs(dir_).env_folder);
}

TEST_F(ShellWebWin32, TreeDeleteLeavesTheTargetOfADirectoryLink) {
  fs::create_directories(dir_ / "outside");
  std::ofstream(dir_ / "outside" / "keep.txt") << "keep";
  fs::create_directories(dir_ / "preview" / "sub");
  std::ofstream(dir_ / "preview" / "sub" / "gone.txt") << "gone";
  std::wstring link = (dir_ / "preview" / "link").wstring();
  // The unprivileged flag lets Windows make the link without administrator rights in developer
  // mode. Where creation still fails, the test is skipped.
  if (!::CreateSymbolicLinkW(link.c_str(), (dir_ / "outside").wstring().c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
    GTEST_SKIP() << "CreateSymbolicLinkW failed: " << ::GetLastError();
  // Without a reparse point the link would be no real link, and the checks below would prove
  // nothing about following one.
  ASSERT_TRUE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) << "not a reparse point here";
  auto r = remove_tree_no_follow(dir_ / "preview");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(dir_ / "preview"));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / "keep.txt"));
}

TEST_F(ShellWebWin32, PageServerOnWinsock) {
  WebServerOptions o;
  o.files = interface_files();
  // Declared before the server, so it is destroyed after it: the callback holds a reference to
  // this vector.
  std::vector<std::string> got;
  o.on_message = [&](std::string m) { got.push_back(std::move(m)); };
  auto server = WebServer::start(std::move(o));
  ASSERT_TRUE(server) << server.error();
  auto& s = **server;
  // The port is known only after start, so the Host header is built from the running server.
  const std::string host = "127.0.0.1:" + std::to_string(s.port());
  const std::string base = "/" + s.token() + "/";
  auto page = testing::request(s.port(), http::verb::get, base + "index.html", {{"Host", host}});
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, find_interface_file(interface_files(), "index.html")->bytes);
  // The same file without the token in its path is refused with 403.
  EXPECT_EQ(testing::request(s.port(), http::verb::get, "/index.html", {{"Host", host}}).status, 403u);
  testing::EventClient events;
  // The event stream has to be open before send_event below, since its output is read from this
  // connection.
  ASSERT_TRUE(events.connect(s.port(), base + "events", host, s.origin()));
  EXPECT_EQ(testing::request(s.port(), http::verb::post, base + "bridge", {{"Host", host}, {"Origin", s.origin()}},
                             R"({"action":"ready"})")
                .status,
            204u);
  // Reading right after the 204 relies on the message being handed to the callback before the
  // response goes out.
  EXPECT_EQ(got, std::vector<std::string>{R"({"action":"ready"})"});
  s.send_event("stateSnapshot", "{}");
  // The data text is placed in the envelope as JSON, not as a quoted string.
  EXPECT_EQ(events.read(), R"({"event":"stateSnapshot","data":{}})");
  s.stop();
}

}  // namespace
}  // namespace slatewing::host
