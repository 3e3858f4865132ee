/*
 * Checks which records a logger lets through under a filter string, and how the kept ones are
 * formatted. The filter is shared state that reaches loggers made before and after it is set, so
 * each test sets the one it needs, and those that install a non-empty filter put the empty one
 * back at the end.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace slatewing;

namespace {
std::vector<log::Record> capture_lines(auto&& body) {
  std::vector<log::Record> lines;
  {
    // The inner scope destroys the capture, whose callback refers to lines, before the vector is
    // handed back.
    log::Capture cap([&](const log::Record& r) { lines.push_back(r); });
    body();
  }
  return lines;
}
}  // namespace

TEST(Log, DefaultsToInfoAndFormats) {
  log::set_filter("");
  log::Logger logger("display_transport::dual_channel");
  auto lines = capture_lines([&] {
    logger.debug("hidden {}", 1);
    logger.info("[transport] kept {}", 2);
  });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::info);
  EXPECT_EQ(lines[0].target, "display_transport::dual_channel");
  EXPECT_EQ(lines[0].message, "[transport] kept 2");
}

TEST(Log, TargetDirectivesApplyToTheTargetAndBelow) {
  log::Logger a("display_transport::dual_channel");
  log::Logger b("display_transport");
  log::Logger c("display_transportx");
  log::Logger d("slatewing_orlen::session");
  // The bare level covers targets that no directive names: c falls to warn, while a takes debug
  // from its parent.
  log::set_filter("warn,display_transport=debug,slatewing_orlen::session=off");
  EXPECT_TRUE(a.enabled(log::Level::debug));
  EXPECT_TRUE(b.enabled(log::Level::debug));
  EXPECT_FALSE(c.enabled(log::Level::info));  // a name prefix is not a parent target
  EXPECT_TRUE(c.enabled(log::Level::warn));
  EXPECT_FALSE(d.enabled(log::Level::error));
  // A logger made after the filter was set gets the filter too.
  log::Logger e("display_transport::usbmux");
  EXPECT_TRUE(e.enabled(log::Level::debug));
  log::set_filter("");
  EXPECT_FALSE(a.enabled(log::Level::debug));
}

TEST(Log, UnknownLevelsAreIgnored) {
  // Neither word is a level, so l behaves as under the empty filter.
  log::set_filter("loud,display_capture=shouty");
  log::Logger l("display_capture::mf_encoder");
  EXPECT_TRUE(l.enabled(log::Level::info));
  EXPECT_FALSE(l.enabled(log::Level::debug));
  log::set_filter("");
}
