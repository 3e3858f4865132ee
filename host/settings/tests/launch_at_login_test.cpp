#include "host/settings/launch_at_login.hpp"

#include <gtest/gtest.h>

using slatewing::host::login_start_command;

TEST(LoginStartCommand, QuotesThePathAndDropsTheVerbatimPrefix) {
  struct Case {
    std::string_view exe, command;
  } cases[] = {
      {"C:\\Program Files\\Slatewing Orlen\\slatewing-orlen.exe",
       "\"C:\\Program Files\\Slatewing Orlen\\slatewing-orlen.exe\" --minimized"},
      {"\\\\?\\C:\\Apps\\slatewing-orlen.exe", "\"C:\\Apps\\slatewing-orlen.exe\" --minimized"},
      // Only a leading prefix is removed, and only once.
      {"\\\\?\\\\\\?\\x.exe", "\"\\\\?\\x.exe\" --minimized"},
      {"C:\\a\\\\?\\b.exe", "\"C:\\a\\\\?\\b.exe\" --minimized"},
      {"C:\\Users\\\xE5\xA4\xAA\xE9\x83\x8E\\o.exe", "\"C:\\Users\\\xE5\xA4\xAA\xE9\x83\x8E\\o.exe\" --minimized"},
      {"", "\"\" --minimized"},
  };
  // An empty path is still quoted, and c.exe in the output tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(login_start_command(c.exe), c.command) << c.exe;
}
