/*
 * Checks how command-line arguments become LaunchOptions, and when those options yield a script
 * for the page. Each test passes only the arguments after the program name; parse puts a program
 * path in front and hands the whole list to parse_args.
 */
#include "host/shell/launch_options.hpp"

#include <gtest/gtest.h>

namespace slatewing::host {
namespace {

LaunchOptions parse(std::vector<std::u16string> args) {
  args.insert(args.begin(), u"C:\\Program Files\\Slatewing Orlen\\slatewing-orlen.exe");
  return parse_args(args);
}

TEST(ParseArgs, FlagsFoldAsciiCaseOnlyInTheirExactForm) {
  struct Case {
    std::u16string arg;
    bool minimized;
  } cases[] = {
      {u"--minimized", true},  {u"--MINIMIZED", true},  {u"--MiniMized", true}, {u"-minimized", false},
      {u"--minimized=1", false}, {u"--minimize", false}, {u"minimized", false},
      {u"--m\u0130nimized", false},  // only A to Z fold
  };
  for (const auto& c : cases) {
    // The failure text narrows each UTF-16 unit to one byte, so U+0130 would print as 0.
    EXPECT_EQ(parse({c.arg}).minimized, c.minimized) << std::string(c.arg.begin(), c.arg.end());
  }
  EXPECT_TRUE(parse({u"--DEV-preview-WINDOW"}).dev_preview_window);
}

TEST(ParseArgs, ValuesSeparateAndJoined) {
  // The separate form folds case in the flag and takes the next argument as its value.
  EXPECT_EQ(parse({u"--DEV-PREVIEW-SCRIPT", u"step()"}).dev_preview_script, "step()");
  // The joined form is matched byte for byte.
  EXPECT_FALSE(parse({u"--DEV-PREVIEW-SCRIPT=step()"}).dev_preview_script);
  // An empty joined value counts as given, unlike a missing one.
  EXPECT_EQ(parse({u"--dev-preview-script="}).dev_preview_script, "");
  EXPECT_EQ(parse({u"--dev-preview-report="}).dev_preview_report, u"");
  EXPECT_EQ(parse({u"--dev-preview-report=C:\\r.json"}).dev_preview_report, u"C:\\r.json");

  // The argument after the flag is consumed even if it looks like a flag itself, so minimized
  // stays false.
  auto o = parse({u"--dev-preview-script", u"--minimized"});
  EXPECT_EQ(o.dev_preview_script, "--minimized");
  EXPECT_FALSE(o.minimized);

  // As the last argument the flag has no value to take, and the option stays unset.
  EXPECT_FALSE(parse({u"--dev-preview-script"}).dev_preview_script);
  EXPECT_FALSE(parse({u"--dev-preview-report"}).dev_preview_report);
  // The later value wins, across both forms.
  EXPECT_EQ(parse({u"--dev-preview-script", u"a", u"--dev-preview-script=b"}).dev_preview_script, "b");
}

TEST(ParseArgs, InvalidUtf16IsSkippedAloneAndKeptOrReplacedAsAValue) {
  // 0xD800 is a high surrogate with no low one after it.
  const std::u16string bad{u'x', char16_t(0xD800), u'y'};
  EXPECT_EQ(parse({bad}), LaunchOptions{});
  EXPECT_EQ(parse({u"--dev-preview-report", bad}).dev_preview_report, bad);
  // The script is held as UTF-8, which cannot carry a lone surrogate, so U+FFFD (EF BF BD) takes
  // its place; the report above keeps its UTF-16 units.
  EXPECT_EQ(parse({u"--dev-preview-script", bad}).dev_preview_script, "x\xEF\xBF\xBDy");
  // A valid pair is not replaced.
  EXPECT_EQ(parse({u"--dev-preview-script", u"\U0001F58A"}).dev_preview_script, "\xF0\x9F\x96\x8A");
}

TEST(ParseArgs, MinimizedWithDevPreviewParsesBoth) {
  // The window host ignores minimized in dev-preview mode.
  auto o = parse({u"--minimized", u"--dev-preview-window"});
  EXPECT_TRUE(o.minimized);
  EXPECT_TRUE(o.dev_preview_window);
  EXPECT_EQ(parse({}), LaunchOptions{});
}

TEST(ParseArgs, OnlyADevPreviewInstanceHasAPageScript) {
  EXPECT_EQ(dev_preview_page_script(parse({u"--dev-preview-window", u"--dev-preview-script", u"go()"})), "go()");
  EXPECT_EQ(dev_preview_page_script(parse({u"--dev-preview-script", u"go()"})), std::nullopt);
  EXPECT_EQ(dev_preview_page_script(parse({u"--dev-preview-window"})), std::nullopt);
  // An empty script is still a script, distinct from nullopt.
  EXPECT_EQ(dev_preview_page_script(parse({u"--dev-preview-window", u"--dev-preview-script="})), "");
}

}  // namespace
}  // namespace slatewing::host
