#pragma once
// A bridge record over real files in a folder of the test's own, with
// stand-ins that record what the bridge asked of the system.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bridge/dispatch.hpp"
#include "host/settings/tests/temp_folder_fixture.hpp"
#include "protocol/pencil_catalog.hpp"
#include "protocol/pencil_json.hpp"

namespace slatewing::host::testing {

class BridgeTest : public TempFolderTest {
 protected:
  BridgeTest() : TempFolderTest("bridge") {}

  void SetUp() override {
    TempFolderTest::SetUp();
    settings_path = dir_ / "settings.json";
  }

  BridgeRecord make(HostSettings settings = default_settings()) {
    BridgeServices s;
    s.enumerate_displays = [this] { return displays; };
    s.driver_probe = [this] {
      ++probe_calls;
      return driver_running;
    };
    s.driver_answer = [this] {
      ++answer_calls;
      if (driver_after_wait) driver_running = *driver_after_wait;
      return driver_running.value_or(false);
    };
    s.running_apps = [this] { return apps; };
    s.copy_to_clipboard = [this](std::string_view text) { clipboard = std::string(text); };
    s.shell_open = [this](std::string_view address) {
      opened.emplace_back(address);
      return true;
    };
    return bootstrap_state(settings_path, std::move(settings), protocol::parse_pencil_catalog(), std::move(s),
                           languages);
  }

  static PageValue value(std::string_view json) {
    auto v = parse_page_value(json);
    EXPECT_TRUE(v) << json;
    return v ? std::move(*v) : PageValue();
  }

  static ActionOutcome dispatch(BridgeRecord& r, std::string_view action, std::string_view payload = "{}") {
    return bridge_dispatch(r, action, value(payload));
  }

  static std::vector<std::string> names(const std::vector<PageEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }

  // settings.json as the next start would read it.
  HostSettings stored() const { return load_settings(settings_path); }

  std::filesystem::path settings_path;
  std::vector<BridgeDisplay> displays{{"win-display-primary", true, 2560, 1440}, {"win-display-2", false, 1920, 1080}};
  std::optional<bool> driver_running = true;  // absent: the first probe has not answered
  std::optional<bool> driver_after_wait;       // what a wait for the answer learns
  int probe_calls = 0;
  int answer_calls = 0;
  std::vector<protocol::RunningApp> apps;
  std::string clipboard;
  std::vector<std::string> opened;
  std::vector<std::string> languages{"en-US"};
};

}  // namespace slatewing::host::testing
