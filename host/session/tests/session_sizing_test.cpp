// The session's pure helpers: tablet profiles, video sizes, the target
// display and the computer's name as the tablet shows it.

#include <gtest/gtest.h>

#include "host/session/session.hpp"
#include "host/session/tests/session_stand_ins.hpp"
#include "host/settings/settings.hpp"

namespace slatewing::host {
namespace {

using testing::display;

// A profile is written here as width, height and refresh rate. The longer side comes first, so
// sizes are landscape until an orientation is applied elsewhere.
TEST(SessionSizing, ModelProfiles) {
  struct Case {
    const char* name;
    TabletProfile profile;
  };
  // Spaces around a name do not matter, but the spelling does: "ipad pro 13" ends in the same
  // 2388x1668 at 60 as an empty name. The two 11-inch Pro models differ by generation, 2420
  // against 2388 wide.
  for (const auto& c : {Case{"iPad Pro 13-inch (M4)", {2752, 2064, 120}},
                        Case{"  iPad Pro 12.9-inch (6th generation) ", {2732, 2048, 120}},
                        Case{"iPad Pro 11-inch (M4)", {2420, 1668, 120}},
                        Case{"iPad Pro 11-inch (4th generation)", {2388, 1668, 120}},
                        Case{"iPad Air 13-inch (M2)", {2732, 2048, 60}}, Case{"iPad mini (A17 Pro)", {2266, 1488, 60}},
                        Case{"iPad Air (5th generation)", {2360, 1640, 60}}, Case{"iPad (10th generation)", {2360, 1640, 60}},
                        Case{"ipad pro 13", {2388, 1668, 60}}, Case{"", {2388, 1668, 60}}}) {
    EXPECT_EQ(model_display_profile(c.name), c.profile) << c.name;
  }
}

TEST(SessionSizing, VideoSizes) {
  auto mirror = default_settings();
  mirror.display_mode = DisplayMode::Mirror;
  EXPECT_EQ(session_video_size(mirror, std::nullopt, std::nullopt), (ScreenSize{2266, 1488}));
  // A blank model name counts as no name and gives the same default size.
  EXPECT_EQ(tablet_size(std::nullopt, std::string("  ")), (ScreenSize{2266, 1488}));
  // Sizes outside 2..=16384 are ignored.
  EXPECT_EQ(session_video_size(mirror, ScreenSize{1, 2000}, std::nullopt), (ScreenSize{2266, 1488}));
  // One side out of range discards the whole size. It is not clamped to 16384.
  EXPECT_EQ(session_video_size(mirror, ScreenSize{20000, 1000}, std::nullopt), (ScreenSize{2266, 1488}));
  // Fit turns the picture landscape; fill keeps the tablet's orientation.
  EXPECT_EQ(session_video_size(mirror, ScreenSize{1668, 2388}, std::nullopt), (ScreenSize{2388, 1668}));
  mirror.mirror_fit_mode = MirrorFitMode::Fill;
  EXPECT_EQ(session_video_size(mirror, ScreenSize{1668, 2388}, std::nullopt), (ScreenSize{1668, 2388}));

  auto extend = default_settings();
  const std::optional<std::string> pro13 = std::string("iPad Pro 13-inch (M4)");
  // With no reported size the model name decides.
  EXPECT_EQ(session_video_size(extend, std::nullopt, pro13), (ScreenSize{2752, 2064}));
  extend.extend_orientation = ExtendOrientation::Portrait;
  // Portrait swaps the sides of the same profile: 2752x2064 becomes 2064x2752.
  EXPECT_EQ(session_video_size(extend, std::nullopt, pro13), (ScreenSize{2064, 2752}));
  extend.extend_orientation = ExtendOrientation::Landscape;
  // A size reported by the tablet wins over the model's, and the orientation is still applied to
  // it, so 1668x2388 comes out as 2388x1668 and not as 2752x2064.
  EXPECT_EQ(session_video_size(extend, ScreenSize{1668, 2388}, pro13), (ScreenSize{2388, 1668}));
}

TEST(SessionSizing, TargetDisplay) {
  testing::Journal journal;
  testing::ScriptedDisplays displays(journal);
  // The display list is still empty here, so the result is a made-up primary display instead of a
  // failure.
  auto fallback = resolve_target_display(displays, "", false);
  EXPECT_EQ(fallback.id, "win-display-primary");
  EXPECT_EQ(fallback.gdi_name, "\\\\.\\DISPLAY1");
  EXPECT_EQ(fallback.width, 1920u);
  EXPECT_TRUE(fallback.is_primary);

  displays.monitors = {display("left", -1920, 1920, 1080), display("main", 0, 2560, 1440, true)};
  EXPECT_EQ(resolve_target_display(displays, "left", false).id, "left");
  EXPECT_EQ(resolve_target_display(displays, "LEFT", false).id, "main");  // byte for byte
  // An empty id selects the primary display, as an unknown id does.
  EXPECT_EQ(resolve_target_display(displays, "", false).id, "main");
  displays.script = {display("vm", 2560, 2388, 1668, false, true)};
  // In Extend the virtual display found by the driver side wins, even though "left" names a listed
  // monitor.
  EXPECT_EQ(resolve_target_display(displays, "left", true).id, "vm");
}

TEST(SessionNames, HostNameForTheTablet) {
  struct Case {
    std::optional<std::string> dns, netbios, env;
    std::optional<std::string> expected;
  };
  // Longer than the limit on purpose: 80 characters are cut to 64.
  const std::string long_name(80, 'x');
  const Case cases[] = {
      {"studio.local", "STUDIO", std::nullopt, "STUDIO"},
      {"studio-pc.example.org", "STUDIO", std::nullopt, "studio-pc.example.org"},
      {std::nullopt, std::nullopt, "ATELIER.LOCAL", "ATELIER"},
      {std::nullopt, "STUDIO", "IGNORED", "STUDIO"},
      {"  \t", std::nullopt, "ENV", "ENV"},
      {long_name, std::nullopt, std::nullopt, std::string(64, 'x')},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  // The order shown by the table is the DNS name, then NetBIOS, then the environment. A DNS name
  // ending in .local gives way to the NetBIOS name, and a blank one counts as missing.
  for (const auto& c : cases) {
    testing::StandInNames names;
    names.dns = c.dns;
    names.netbios = c.netbios;
    names.env = c.env;
    EXPECT_EQ(host_name(names), c.expected) << c.dns.value_or("-") << " / " << c.netbios.value_or("-");
  }
  EXPECT_EQ(strip_local_suffix(" mac.LOCAL "), "mac");
  // A name that is nothing but the suffix stays whole, since stripping it would leave an empty
  // name.
  EXPECT_EQ(strip_local_suffix(".local"), ".local");
}

}  // namespace
}  // namespace slatewing::host
