#include "host/input/foreground_app.hpp"

#include <gtest/gtest.h>

#include "host/input/tests/recording_backends.hpp"

using namespace slatewing::host;
using slatewing::host::testing::ScriptedWindowBackend;

namespace {

WindowFacts window(std::uint32_t pid, std::string title) {
  WindowFacts w;
  w.pid = pid;
  w.visible = true;
  w.title_length = static_cast<std::int32_t>(title.size());
  if (!title.empty()) w.title = std::move(title);
  return w;
}

}  // namespace

TEST(AppIdentity, KnownAndGenericExecutables) {
  struct Case {
    const char* path;
    std::optional<AppIdentity> identity;
  } cases[] = {
      {"C:\\Program Files\\Adobe\\Photoshop.exe", AppIdentity{"com.adobe.Photoshop", "Adobe Photoshop"}},
      {"krita.exe", AppIdentity{"org.kde.krita", "Krita"}},
      {"D:/Apps/CLIPStudioPaint.EXE", AppIdentity{"jp.co.celsys.CLIPSTUDIOPAINT", "Clip Studio Paint"}},
      {"C:\\Windows\\notepad.exe", AppIdentity{"notepad.exe", "notepad"}},
      {"C:\\Tools\\MyPaint", AppIdentity{"mypaint", "mypaint"}},
      {"C:\\x\\  chrome.exe  ", AppIdentity{"com.google.Chrome", "Google Chrome"}},  // trimmed
      {"C:\\x\\Slatewing-Orlen.exe", std::nullopt},
      {"C:\\x\\slatewing orlen.exe", std::nullopt},
      {"C:\\x\\", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_identity(c.path), c.identity) << c.path;

  const std::pair<const char*, const char*> table[] = {
      {"arc.exe", "company.thebrowser.Browser"},       {"figma.exe", "com.figma.Desktop"},
      {"photo.exe", "com.seriflabs.affinityphoto2"},   {"brave.exe", "com.brave.Browser"},
      {"opera.exe", "com.operasoftware.Opera"},        {"msedge.exe", "com.microsoft.edgemac"},
      {"blender.exe", "org.blenderfoundation.blender"}, {"onenote.exe", "com.microsoft.onenote.mac"},
      {"firefox.exe", "org.mozilla.firefox"},          {"vivaldi.exe", "com.vivaldi.Vivaldi"},
      {"designer.exe", "com.seriflabs.affinitydesigner2"}, {"publisher.exe", "com.seriflabs.affinitypublisher2"},
  };
  for (auto [exe, bundle] : table) EXPECT_EQ(app_identity(exe)->bundle_id, bundle) << exe;
}

TEST(AppIdentity, FileNamesAndDisplayNames) {
  EXPECT_EQ(exe_file_name("C:\\a\\b.exe"), "b.exe");
  EXPECT_EQ(exe_file_name("/a/b/c.exe"), "c.exe");
  EXPECT_EQ(exe_file_name("C:\\a/b\\ c d.exe \t"), "c d.exe");
  EXPECT_EQ(exe_file_name("plain.exe"), "plain.exe");
  EXPECT_TRUE(is_own_exe("slatewing-orlen.exe"));
  EXPECT_FALSE(is_own_exe("Slatewing-Orlen.exe"));  // callers pass lower case
  // The file the build makes is one the check knows.
  EXPECT_EQ(program_file_name(), "slatewing-orlen.exe");
  EXPECT_TRUE(is_own_exe(program_file_name()));

  struct Case {
    const char* path;
    std::optional<std::string_view> title;
    const char* name;
  } cases[] = {
      {"C:\\x\\photoshop.exe", std::nullopt, "Adobe Photoshop"},
      {"C:\\x\\Krita.exe", std::nullopt, "Krita"},
      {"C:\\x\\krita.exe", std::nullopt, "krita"},
      {"C:\\Windows\\Notepad.exe", std::nullopt, "Notepad"},
      {"C:\\x\\Tool.v2.exe", std::nullopt, "Tool.v2"},
      {"C:\\x\\.hidden", std::nullopt, ".hidden"},
      {"C:\\x\\", "  Some Window ", "Some Window"},  // no file name: the title
      {"C:\\x\\", std::nullopt, ""},
      {"C:\\x\\.exe", std::nullopt, ".exe"},
      {"C:\\x\\slatewing-orlen.exe", std::nullopt, "slatewing-orlen"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_display_name(c.path, c.title), c.name) << c.path;
}

TEST(AppIdentity, PickedFiles) {
  EXPECT_EQ(picked_app_from_path("C:\\Tools\\App.EXE"), (PickedApp{"App", "App.EXE"}));
  EXPECT_EQ(picked_app_from_path("C:\\Adobe\\Photoshop.exe"), (PickedApp{"Adobe Photoshop", "Photoshop.exe"}));
  EXPECT_EQ(picked_app_from_path("C:\\Tools\\App.exe  "), (PickedApp{"App", "App.exe"}));
  for (const char* path : {"C:\\Tools\\App.lnk", "C:\\Tools\\run.bat", "C:\\Tools\\App", "C:\\Tools\\", "",
                           "C:\\Tools\\App.exe.lnk", "C:\\Tools\\App.exex"})
    EXPECT_FALSE(picked_app_from_path(path)) << path;
}

TEST(ForegroundApp, TheApplicationInFront) {
  ScriptedWindowBackend b;
  b.paths = {{7, "C:\\Program Files\\Adobe\\Photoshop.exe"},
             {8, "C:\\Windows\\notepad.exe"},
             {100, "C:\\Program Files\\Slatewing Orlen\\slatewing-orlen.exe"},
             {9, "C:\\Other\\Slatewing-Orlen.exe"}};

  b.foreground = window(7, "  Untitled-1 @ 50%  ");
  EXPECT_EQ(foreground_app(b),
            (ForegroundApp{"Photoshop.exe", "com.adobe.Photoshop", "Adobe Photoshop", "Untitled-1 @ 50%", 7}));

  b.foreground = window(8, " \t ");
  EXPECT_EQ(foreground_app(b), (ForegroundApp{"notepad.exe", "notepad.exe", "notepad", std::nullopt, 8}));

  b.foreground.reset();
  EXPECT_FALSE(foreground_app(b));
  b.foreground = window(0, "x");
  EXPECT_FALSE(foreground_app(b));
  b.foreground = window(100, "Slatewing Orlen");  // the host's own process
  EXPECT_FALSE(foreground_app(b));
  b.foreground = window(9, "another copy");  // the host's executable in another process
  EXPECT_FALSE(foreground_app(b));
  b.foreground = window(55, "elevated");  // its image cannot be read
  EXPECT_FALSE(foreground_app(b));
}

// The settings page runs in a browser the host started: that process's
// windows are the host's, while the user's own windows of the same browser
// are still that browser.
TEST(ForegroundApp, TheHostsBrowserProcessIsItsOwn) {
  ScriptedWindowBackend b;
  b.paths = {{20, "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"},
             {21, "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"}};
  b.started = {20};
  const ForegroundApp edge{"msedge.exe", "com.microsoft.edgemac", "Microsoft Edge", "News", 21};

  b.foreground = window(20, "Slatewing Orlen");
  EXPECT_FALSE(foreground_app(b));
  b.foreground = window(21, "News");
  EXPECT_EQ(foreground_app(b), edge);

  b.windows = {window(20, "Slatewing Orlen")};
  EXPECT_TRUE(running_apps(b).empty());
  b.windows.push_back(window(21, "News"));
  EXPECT_EQ(running_apps(b), (std::vector<RunningApp>{{"Microsoft Edge", "msedge.exe"}}));

  // Once the host's browser is gone its process id may belong to anyone.
  b.started.clear();
  b.foreground = window(20, "Reused");
  EXPECT_EQ(foreground_app(b), (ForegroundApp{"msedge.exe", "com.microsoft.edgemac", "Microsoft Edge", "Reused", 20}));
}

TEST(ForegroundApp, AsPencilMatchingSeesIt) {
  const auto krita = pencil_app_context({"Krita.exe", "org.kde.krita", "Krita", "sketch.kra", 42});
  EXPECT_EQ(krita.app_id, "org.kde.krita");
  EXPECT_EQ(krita.app_name, "Krita");
  EXPECT_EQ(krita.window_title, "sketch.kra");
  EXPECT_EQ(krita.exe_name, "Krita.exe");

  const ForegroundApp general = general_app();
  EXPECT_EQ(general, (ForegroundApp{"", "", "General", std::nullopt, 0}));
  const auto none = pencil_app_context(general);
  EXPECT_EQ(none.app_id, "");
  EXPECT_EQ(none.app_name, "General");
  EXPECT_FALSE(none.window_title);
  EXPECT_FALSE(none.exe_name);
}

TEST(RunningApps, OneEntryPerExecutableWithAWindowSorted) {
  ScriptedWindowBackend b;
  b.paths = {{1, "C:\\Windows\\Notepad.exe"},        {2, "C:\\x\\photoshop.exe"},
             {3, "C:\\x\\zed.exe"},                  {4, "C:\\x\\slatewing orlen.exe"},
             {5, "C:\\Windows\\TextInputHost.exe"},  {6, "C:\\Windows\\ApplicationFrameHost.exe"},
             {7, "C:\\x\\ÉCLAIR.exe"},               {8, "C:\\x\\éclair-beta.exe"},
             {9, "C:\\x\\owned.exe"},                {10, "C:\\x\\tool.exe"},
             {11, "C:\\x\\hidden.exe"},              {12, "C:\\x\\untitled.exe"},
             {100, "C:\\x\\me.exe"}};
  WindowFacts owned = window(9, "dialog");
  owned.owned = true;
  WindowFacts tool = window(10, "palette");
  tool.tool_window = true;
  WindowFacts hidden = window(11, "hidden");
  hidden.visible = false;
  b.windows = {window(3, "zed"),    window(1, "Untitled - Notepad"), window(1, "Second - Notepad"),
               window(2, "Photo"),  window(4, "Slatewing Orlen"),    window(5, "Input"),
               window(6, "Frame"),  window(7, "a"),                  window(8, "b"),
               owned,               tool,                            hidden,
               window(12, ""),      window(100, "own window"),       window(0, "pid 0"),
               window(13, "gone")};

  // Lower-cased names compared byte by byte: "é" sorts after "z", a prefix first.
  const std::vector<RunningApp> expected = {
      {"Adobe Photoshop", "photoshop.exe"}, {"Notepad", "Notepad.exe"},          {"zed", "zed.exe"},
      {"ÉCLAIR", "ÉCLAIR.exe"},             {"éclair-beta", "éclair-beta.exe"},
  };
  EXPECT_EQ(running_apps(b), expected);
  // Image paths are looked up only for windows that pass the cheap checks.
  for (std::uint32_t pid : b.path_queries) EXPECT_TRUE(pid <= 8 || pid == 13) << pid;
}
