#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "base/log.hpp"
#include "host/app/app.hpp"

namespace slatewing::host {
namespace {

TEST(ExitStatus, FatalErrorGoesToStderrAndTheLog) {
  std::vector<log::Record> lines;
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  int status;
  {
    log::Capture capture([&](const log::Record& r) { lines.push_back(r); });
    status = exit_status_for(std::unexpected(std::string("window creation failed")), err);
  }
  EXPECT_EQ(status, 1);
  std::rewind(err);
  char buf[128] = {};
  std::fread(buf, 1, sizeof buf - 1, err);
  std::fclose(err);
  EXPECT_STREQ(buf, "Error: window creation failed\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::error);
  EXPECT_EQ(lines[0].message, "Error: window creation failed");

  EXPECT_EQ(exit_status_for({}, nullptr), 0);
}

}  // namespace
}  // namespace slatewing::host
