#include "capture/displays.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace slatewing::capture;

namespace {

DisplayInfo display(std::string id, std::int32_t x, std::int32_t y, bool primary = false, std::string name = "Dell") {
  DisplayInfo d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.gdi_name = "\\\\.\\DISPLAY1";
  d.x = x;
  d.y = y;
  d.width = 1920;
  d.height = 1080;
  d.is_primary = primary;
  return d;
}

std::vector<std::string> ids(const std::vector<DisplayInfo>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.id);
  return out;
}

using Ids = std::vector<std::string>;

MonitorFacts monitor(std::string gdi, std::int32_t left = 0, std::int32_t top = 0, bool primary = true) {
  MonitorFacts m;
  m.gdi_name = std::move(gdi);
  m.left = left;
  m.top = top;
  m.right = left + 1920;
  m.bottom = top + 1080;
  m.primary = primary;
  m.dpi_x = m.dpi_y = 96;
  return m;
}

}  // namespace

TEST(DisplayList, NormalisationTable) {
  struct Case {
    const char* what;
    std::vector<DisplayInfo> in;
    bool include_own;
    Ids want;
  } cases[] = {
      {"empty", {}, false, {"win-display-primary"}},
      {"equal ids apart", {display("dup", 1920, 0), display("dup", 0, 0, true)}, false, {"dup@0,0", "dup@1920,0"}},
      {"equal ids in one place",
       {display("dup", 0, 0), display("dup", 0, 0), display("dup", 0, 0)},
       false,
       {"dup@0,0", "dup@0,0#2", "dup@0,0#3"}},
      {"primary first, then x, y, id",
       {display("c", -1920, 0), display("b", 0, 500), display("a", 0, 0), display("p", 1920, 0, true),
        display("a0", 0, 500)},
       false,
       {"p", "c", "a", "a0", "b"}},
      {"foreign virtual removed",
       {display("real", 0, 0), display("v", 1920, 0, false, "Parsec Virtual Display")},
       false,
       {"real"}},
      {"only foreign virtual monitors stay",
       {display("SPACEDESK-1", 0, 0), display("x", 1920, 0, false, "MTT Virtual Display")},
       false,
       {"SPACEDESK-1", "x"}},
      {"own virtual left out",
       {display("real", 0, 0), display("\\\\?\\SlatewingOrlenIdd#1", 1920, 0)},
       false,
       {"real"}},
      {"own virtual kept when asked",
       {display("real", 0, 0), display("\\\\?\\SlatewingOrlenIdd#1", 1920, 0)},
       true,
       {"real", "\\\\?\\SlatewingOrlenIdd#1"}},
      {"only the own virtual monitor",
       {display("own", 0, 0, false, "Slatewing Orlen Virtual Display")},
       false,
       {"own"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(normalize_display_list(c.in, c.include_own)), c.want) << c.what;
}

TEST(DisplayList, NamesDpiAndOwnFlag) {
  auto unnamed = display("b", 1920, 0, false, "  ");
  unnamed.dpi_x = 0;
  unnamed.dpi_y = 0;
  auto hidpi = display("a", 0, 0, true);
  hidpi.dpi_x = 288;
  hidpi.dpi_y = 0;
  auto own = display("c", 3840, 0, false, "");
  own.adapter_name = "SlatewingOrlenIdd Adapter";
  const auto list = normalize_display_list({unnamed, hidpi, own}, true);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Dell");
  EXPECT_EQ(list[0].scale, 3.0);
  EXPECT_EQ(list[0].dpi_y, 288u);        // 0 takes dpi_x
  EXPECT_EQ(list[1].name, "Display 2");  // numbered by its place in the ordered list
  EXPECT_EQ(list[1].dpi_x, 96u);
  EXPECT_EQ(list[1].scale, 1.0);
  EXPECT_TRUE(list[2].is_own_virtual);  // by the adapter's device string
  EXPECT_EQ(list[2].name, "Display 3");
  EXPECT_EQ(normalize_display_list({}, false), std::vector<DisplayInfo>{default_display()});
}

TEST(DisplayList, VirtualDisplayWords) {
  struct Case {
    std::string adapter, name, id;
    bool own, foreign;
  } cases[] = {
      {"", "Slatewing Orlen Virtual Display", "", true, false},
      {"SLATEWINGORLENIDD", "", "", true, false},
      {"", "", "\\\\?\\root#slatewingorlenidd#0001", true, false},
      // Own words win over foreign ones in the same strings.
      {"Virtual Display Driver", "Slatewing Orlen Virtual Display", "", true, false},
      {"", "GameViewer", "", false, true},
      {"IddSampleDriver Device", "", "", false, true},
      {"", "", "sunshine virtual monitor", false, true},
      {"NVIDIA GeForce", "DELL U2720Q", "\\\\?\\DISPLAY#DEL1234", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_own_virtual_display(c.adapter, c.name, c.id), c.own) << c.adapter << "|" << c.name << "|" << c.id;
    EXPECT_EQ(is_foreign_virtual_display(c.adapter, c.name, c.id), c.foreign) << c.adapter << "|" << c.name;
  }
}

TEST(DisplayList, ProvisionalIds) {
  struct Case {
    std::string id, gdi;
    bool provisional;
  } cases[] = {
      {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY1", true},
      {"\\\\.\\display1", "\\\\.\\DISPLAY1", true},  // another letter case
      {"DISPLAY7", " DISPLAY7 ", true},              // equal to the trimmed GDI name
      {"\\\\.\\DISPLAY2", "", true},
      {"win-rect:0,0,1920x1080", "\\\\.\\DISPLAY1", true},
      {"win-rect:", "", true},
      {"win-rect", "", false},
      {"\\\\?\\DISPLAY#DEL40F7#5&1c2f&0&UID4352#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}", "\\\\.\\DISPLAY1", false},
      {"win-display-primary", "", false},
  };
  for (const auto& c : cases) {
    DisplayInfo d;
    d.id = c.id;
    d.gdi_name = c.gdi;
    EXPECT_EQ(is_provisional_id(d), c.provisional) << c.id << " / " << c.gdi;
  }
  EXPECT_FALSE(is_provisional_id(default_display()));
  EXPECT_EQ(display_geometry(display("g", -1920, -20)), (DisplayGeometry{"g", -1920, -20, 1920, 1080, 1}));
}

TEST(DisplayFacts, IdAndNameRules) {
  const std::string gdi = "\\\\.\\DISPLAY1";
  const std::string path = "\\\\?\\DISPLAY#DEL40F7#1";
  struct Case {
    const char* what;
    std::vector<MonitorDevice> devices;
    std::vector<DisplayPathFacts> active, all;
    std::string want_id, want_name;
  } cases[] = {
      {"active device path",
       {{"Generic PnP Monitor", "", true}, {"DELL U2720Q", path, true}},
       {},
       {},
       path,
       "DELL U2720Q"},
      {"active path beats the configuration",
       {{"Dell", path, true}},
       {{gdi, "\\\\?\\OTHER", "Other"}},
       {},
       path,
       "Dell"},
      {"active configuration path and its friendly name",
       {{"Generic PnP Monitor", "", true}, {"", "\\\\?\\SPARE", false}},
       {{"\\\\.\\DISPLAY9", "\\\\?\\WRONG", "Wrong"}, {"\\\\.\\display1", path, "LG UltraFine"}},
       {},
       path,
       "LG UltraFine"},
      {"a generic friendly name names nothing", {}, {{gdi, path, "generic pnp monitor"}}, {}, path, ""},
      {"all paths agreeing (in any case)",
       {},
       {},
       {{gdi, path, "A"}, {gdi, "\\\\?\\display#del40f7#1", "B"}, {"\\\\.\\DISPLAY2", "\\\\?\\X", "X"}},
       path,
       "A"},
      {"all paths disagreeing: the spare path",
       {{"Spare Monitor", "\\\\?\\SPARE", false}},
       {},
       {{gdi, path, "A"}, {gdi, "\\\\?\\OTHER", "B"}},
       "\\\\?\\SPARE",
       "Spare Monitor"},
      {"the GDI name", {{"", "", false}}, {}, {}, gdi, ""},
  };
  for (const auto& c : cases) {
    DisplayFacts facts;
    facts.monitors.push_back(monitor(gdi));
    facts.monitors[0].devices = c.devices;
    facts.active_paths = c.active;
    facts.all_paths = c.all;
    const auto list = displays_from_facts(facts);
    ASSERT_EQ(list.size(), 1u) << c.what;
    EXPECT_EQ(list[0].id, c.want_id) << c.what;
    EXPECT_EQ(list[0].name, c.want_name) << c.what;
  }
}

TEST(DisplayFacts, MonitorRecord) {
  DisplayFacts facts;
  facts.adapters = {{"\\\\.\\DISPLAY2", "Other GPU"}, {"\\\\.\\display1", "SlatewingOrlenIdd Adapter"}};
  auto own = monitor("\\\\.\\DISPLAY1", -1920, 0, false);
  own.dpi_x = 0;  // GetDpiForMonitor failed
  facts.monitors.push_back(own);
  auto nameless = monitor("", 100, 200);
  nameless.dpi_x = nameless.dpi_y = 1000;
  facts.monitors.push_back(nameless);
  auto empty = monitor("\\\\.\\DISPLAY3");
  empty.right = empty.left;  // an empty rectangle is skipped
  facts.monitors.push_back(empty);

  const auto list = displays_from_facts(facts);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].adapter_name, "SlatewingOrlenIdd Adapter");
  EXPECT_TRUE(list[0].is_own_virtual);
  EXPECT_EQ(list[0].name, "Slatewing Orlen Virtual Display");
  EXPECT_EQ(list[0].dpi_x, 96u);
  EXPECT_EQ(list[0].dpi_y, 96u);
  EXPECT_EQ(list[0].scale, 1.0);
  EXPECT_EQ(list[0].x, -1920);
  EXPECT_FALSE(list[0].is_primary);
  EXPECT_EQ(list[1].id, "win-rect:100,200,1920x1080");
  EXPECT_EQ(list[1].scale, 8.0);
  EXPECT_TRUE(list[1].is_primary);

  // Only empty rectangles: the default display alone.
  DisplayFacts none;
  none.monitors.push_back(empty);
  EXPECT_EQ(normalize_display_list(displays_from_facts(none), false), std::vector<DisplayInfo>{default_display()});
}
