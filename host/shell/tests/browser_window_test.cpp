// The browser app window's command line, read back the way Windows reads it.

#include <gtest/gtest.h>

#include "host/shell/browser_window.hpp"

namespace slatewing::host {
namespace {

// CommandLineToArgvW's rules, for arguments after the program name.
std::vector<std::wstring> split_like_windows(const std::wstring& line) {
  // Each turn of the outer loop skips blanks and reads one argument; each turn of the inner loop
  // consumes at least one character, so both end.
  std::vector<std::wstring> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    // Blanks end an argument only outside quotes. A bare pair of quotes passes through here and
    // leaves arg empty, which is how an empty argument still gets its own entry.
    while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == L'\\') ++slashes, ++i;
      if (i < line.size() && line[i] == L'"') {
        // Backslashes before a quote count in pairs: three and a quote give one backslash and a
        // literal quote, while two and a quote give one backslash and open or close the quoted
        // part.
        arg.append(slashes / 2, L'\\');
        if (slashes % 2) {
          arg.push_back(L'"');
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // Not followed by a quote, backslashes stand for themselves, as in C:\x.
        arg.append(slashes, L'\\');
        // Checked again because the backslashes may have run up to the end of the line or of the
        // argument.
        if (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) arg.push_back(line[i++]);
      }
    }
    out.push_back(arg);
  }
  return out;
}

TEST(BrowserCommandLine, QuotingRoundTrips) {
  // The hard cases are backslashes at the end of an argument that needs quotes: left single, the
  // last one would turn the closing quote into a literal one and the argument would run on.
  const std::wstring cases[] = {
      L"plain", L"with space", L"", L"C:\\Program Files\\x\\", L"a\"b", L"tail\\\\", L"\\\"", L"x\\y z\\",
      L"--user-data-dir=C:\\Users\\Jo Smith\\AppData\\Local\\SlatewingOrlen\\Browser",
  };
  for (const auto& c : cases) {
    auto back = split_like_windows(quote_windows_argument(c));
    // Stops here on a wrong count, since back[0] needs an entry and a split argument would give
    // two.
    ASSERT_EQ(back.size(), 1u) << std::string(c.begin(), c.end());
    EXPECT_EQ(back[0], c);
  }
}

TEST(BrowserCommandLine, AppWindowOnItsOwnProfile) {
  auto args = browser_app_arguments(L"http://127.0.0.1:5000/abc/index.html", std::filesystem::path("/data/Browser"),
                                    WebViewRect{10, -20, 1180, 820});
  // Compared as a whole vector, so the order counts as well as the text, and the negative y must
  // keep its sign.
  const std::vector<std::wstring> expected{
      L"--app=http://127.0.0.1:5000/abc/index.html", L"--user-data-dir=/data/Browser", L"--no-first-run",
      L"--no-default-browser-check",  L"--window-position=10,-20", L"--window-size=1180,820"};
  EXPECT_EQ(args, expected);
  // An empty rectangle drops position and size together: 6 arguments less 2 leave 4.
  EXPECT_EQ(browser_app_arguments(L"u", "p", WebViewRect{0, 0, 0, 0}).size(), 4u) << "no size without a size";
  auto line = windows_command_line("C:\\Program Files\\Browser\\msedge.exe", args);
  auto back = split_like_windows(line);
  // The program plus its 6 arguments; the space in the program's path must not split it.
  ASSERT_EQ(back.size(), 7u);
  EXPECT_EQ(back[0], L"C:\\Program Files\\Browser\\msedge.exe");
  EXPECT_EQ(std::vector<std::wstring>(back.begin() + 1, back.end()), expected);
}

TEST(BrowserCommandLine, BoundsInDipsAtEveryScale) {
  struct Case {
    unsigned dpi;
    // Both are x, y, width, height, not corners.
    WebViewRect physical, dips;
  };
  // Every value is scaled by 96 / dpi: at 144 a width of 1470 gives 1470 * 96 / 144 = 980, and at
  // 192 a width of 1521 gives 760.5, expected as 761.
  const Case cases[] = {
      {96, {100, 80, 980, 700}, {100, 80, 980, 700}},
      {144, {150, 120, 1470, 1050}, {100, 80, 980, 700}},   // 150 %
      {192, {200, 160, 1960, 1400}, {100, 80, 980, 700}},   // 200 %
      {192, {-1920, 0, 1521, 1041}, {-960, 0, 761, 521}},   // left of the primary; halves round
      {0, {10, 10, 800, 600}, {10, 10, 800, 600}},          // unknown counts as 96
  };
  for (const auto& c : cases) EXPECT_EQ(physical_to_dips(c.physical, c.dpi), c.dips) << c.dpi;
}

TEST(PageWindowWatch, ChangesInTheOrderTheHostWindowWouldHaveSeenThem) {
  using C = PageWindowChange;
  const PageWindowLook shown{WebViewRect{10, 10, 980, 700}, false, false, true, 96};
  struct Case {
    const char* what;
    PageWindowLook before, after;
    std::vector<C> changes;
  };
  // Edits a copy of shown, so each case differs from it only in the fields it sets.
  auto with = [&](auto f) {
    PageWindowLook l = shown;
    f(l);
    return l;
  };
  // The order within changes is part of the check: DPI first, then minimised, maximised or
  // restored, then the move, then focus. A host acting on a move thus already knows the new scale
  // and state.
  const Case cases[] = {
      {"nothing", shown, shown, {}},
      {"first sight", PageWindowLook{}, shown, {C::Moved, C::Activated}},
      {"moved", shown, with([](auto& l) { l.rect->x = 40; }), {C::Moved}},
      {"minimised", shown,
       with([](auto& l) {
         l.minimized = true;
         // Windows parks a minimised window at these coordinates, so a move is reported along with
         // the minimising.
         l.rect = WebViewRect{-32000, -32000, 160, 28};
         l.foreground = false;
       }),
       {C::Minimized, C::Moved, C::Deactivated}},
      {"restored", with([](auto& l) { l.minimized = true; }), shown, {C::Restored}},
      {"maximised on another monitor", shown,
       with([](auto& l) {
         l.maximized = true;
         l.dpi = 144;
         l.rect = WebViewRect{1920, 0, 2560, 1400};
       }),
       {C::DpiChanged, C::Maximized, C::Moved}},
      {"focus lost", shown, with([](auto& l) { l.foreground = false; }), {C::Deactivated}},
      // A window that has gone reads as no window, not as one at 96 DPI
      // that lost the focus: what it was stays what was seen last.
      {"window gone", shown, PageWindowLook{}, {}},
      {"gone from a scaled monitor", with([](auto& l) { l.dpi = 144; }), PageWindowLook{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_window_changes(c.before, c.after), c.changes) << c.what;
}

TEST(BrowserCommandLine, ChoiceFromTheVariable) {
  // An unset variable and an empty one mean the same; "none" is a word of its own, and other text
  // is taken as the path of a program.
  EXPECT_EQ(browser_choice(std::nullopt).kind, BrowserChoice::Search);
  EXPECT_EQ(browser_choice(std::string()).kind, BrowserChoice::Search);
  EXPECT_EQ(browser_choice(std::string("none")).kind, BrowserChoice::NoWindow);
  auto exe = browser_choice(std::string("D:\\b\\chrome.exe"));
  EXPECT_EQ(exe.kind, BrowserChoice::Executable);
  EXPECT_EQ(exe.executable, std::filesystem::path("D:\\b\\chrome.exe"));
  EXPECT_EQ(browser_executable_names().front(), L"msedge.exe");
}

}  // namespace
}  // namespace slatewing::host
