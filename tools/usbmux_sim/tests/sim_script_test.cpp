/*
 * Checks the translation between JSON lines and message structs in both directions, without
 * starting a simulator. Inbound lines are compared with the expected struct or must be refused.
 * Outbound lines are parsed again before their fields are checked, so the order of keys does not
 * matter.
 */
#include "tools/usbmux_sim/sim_script.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace slatewing;
using namespace slatewing::usbmux_sim;

TEST(SimScript, TabletMessagesFromJsonLines) {
  auto text = parse_tablet_message(R"({"kind":"TextInput","text":"hello ✓"})");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<protocol::TextInput>(*text).text, "hello ✓");

  auto key = parse_tablet_message(R"({"kind":"KeyEvent","key_code":14,"modifiers":8,"phase":1})");
  ASSERT_TRUE(key);
  EXPECT_EQ(std::get<protocol::KeyEvent>(*key), (protocol::KeyEvent{14, 8, 1}));

  auto settings = parse_tablet_message(R"({"kind":"DisplaySettings","display_mode":1,"mirror_fill":true})");
  ASSERT_TRUE(settings);
  const auto& s = std::get<protocol::DisplaySettings>(*settings);
  EXPECT_EQ(s.display_mode, protocol::DisplayMode::Extend);
  EXPECT_EQ(s.mirror_fill, std::optional<bool>(true));

  // Each encodes to a frame the host's reader accepts.
  for (const auto* line : {R"({"kind":"Goodbye"})", R"({"kind":"PencilEvent","x":0.5,"y":0.25,"pressure":1})",
                           R"({"kind":"Identity","name":"iPad16,5","width":2752,"height":2064})"}) {
    auto m = parse_tablet_message(line);
    ASSERT_TRUE(m) << line;
    // Parsing alone would let through a message that cannot be put on the wire, so encoding is
    // checked too.
    EXPECT_TRUE(protocol::encode_message(*m)) << line;
  }
}

TEST(SimScript, RefusesWhatTheTabletCannotSend) {
  // The inputs fail at different stages: the empty and the cut-off line in the JSON parser, "[]",
  // "{}" and the numeric kind at the check for a string, Pong and StreamActive for want of a
  // branch, and the other two on a field of the wrong type.
  for (const auto* line : {"", "[]", "{}", R"({"kind":3})", R"({"kind":"Pong"})", R"({"kind":"StreamActive"})",
                           R"({"kind":"TextInput","text":7})", R"({"kind":"KeyEvent","key_code":"a"})", "{\"kind\":"}) {
    EXPECT_FALSE(parse_tablet_message(line)) << line;
  }
}

TEST(SimScript, HostMessagesAsOneJsonLine) {
  const auto line = describe_message(protocol::ActiveAppChanged{"notepad.exe", "Notepad"});
  const auto j = nlohmann::json::parse(line);
  EXPECT_EQ(j["kind"], "ActiveAppChanged");
  EXPECT_EQ(j["display_name"], "Notepad");
  EXPECT_EQ(line.find('\n'), std::string::npos);

  protocol::VideoAccessUnit au;
  au.data = protocol::Bytes(1000, 0);
  EXPECT_EQ(nlohmann::json::parse(describe_message(au))["bytes"], 1000);

  // Bytes that are not UTF-8 do not lose the line.
  protocol::WorkspaceConfigMessage bad{protocol::Bytes{'{', 0xFF, '}'}};
  EXPECT_EQ(nlohmann::json::parse(describe_message(bad))["kind"], "WorkspaceConfigMessage");
}
