// The pen injector over the real Windows backend: the synthetic pen bound at
// run time, and the mouse path through SendInput seen by a real window.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "host/input/pen_injector.hpp"
#include "host/input/tests/probe_window.hpp"

using namespace slatewing;
using namespace slatewing::host;
using host::testing::ProbeWindow;

namespace {

bool synthetic_pen_available() {
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  return user32 && ::GetProcAddress(user32, "CreateSyntheticPointerDevice");
}

MonitorArea primary_monitor() {
  return {0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

// A tablet sample that lands on pixel (px, py) of the primary monitor.
protocol::PencilEvent sample_at(int type, int tool, LONG px, LONG py) {
  const MonitorArea m = primary_monitor();
  protocol::PencilEvent e;
  e.event_type = static_cast<protocol::PencilEventType>(type);
  e.tool_type = static_cast<protocol::PencilToolType>(tool);
  e.x = static_cast<float>((px + 0.25) / (m.right - m.left));
  e.y = static_cast<float>((py + 0.25) / (m.bottom - m.top));
  e.pressure = 0.5f;
  return e;
}

POINT cursor() {
  POINT p{};
  ::GetCursorPos(&p);
  return p;
}

}  // namespace

TEST(PenWin32, AMissingSyntheticPenIsAFailedCreateLoggedOnce) {
  if (synthetic_pen_available()) GTEST_SKIP() << "this system has synthetic pointer devices";
  std::vector<log::Record> lines;
  log::Capture capture([&](const log::Record& r) { lines.push_back(r); });
  PenInjector pen(win32_pen_backend(), {0, 0, 1920, 1080});
  pen.update_mapping(primary_monitor(), protocol::kFullViewport);
  for (int i = 0; i < 240; ++i) pen.handle_sample(sample_at(i == 0 ? 0 : 1, 0, 10, 10));
  pen.handle_sample(sample_at(2, 0, 10, 10));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "[pen] CreateSyntheticPointerDevice failed: WIN32_ERROR(127)");
}

TEST(PenWin32, VirtualScreenIsReadFromTheSystem) {
  const VirtualScreen vs = win32_pen_backend().virtual_screen();
  EXPECT_EQ(vs, (VirtualScreen{::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
                               ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)}));
  EXPECT_GT(vs.width, 1);
  EXPECT_GT(vs.height, 1);
}

// Each step waits for the window to see the previous one: under Wine a
// window that is slow to read its pointer events can otherwise move the
// cursor back to where an earlier event put it.
TEST(PenWin32, MouseContactClicksAndDragsInTheWindowUnderIt) {
  ProbeWindow& probe = host::testing::shared_probe_window();
  ASSERT_TRUE(probe.wait_for("focus"));
  const POINT origin = probe.client_origin();

  PenInjector pen(win32_pen_backend(), {0, 0, 1920, 1080});
  pen.update_mapping(primary_monitor(), protocol::kFullViewport);

  std::size_t from = probe.count();
  pen.handle_sample(sample_at(0, 3, origin.x + 40, origin.y + 30));
  ASSERT_TRUE(probe.wait_for("ldown", from));
  EXPECT_EQ(probe.only({"ldown"}, from), std::vector<std::string>{"ldown 40,30"});
  EXPECT_EQ(cursor().x, origin.x + 40);
  EXPECT_EQ(cursor().y, origin.y + 30);

  from = probe.count();
  pen.handle_sample(sample_at(1, 3, origin.x + 200, origin.y + 150));
  ASSERT_TRUE(probe.wait_for("move 200,150", from));

  from = probe.count();
  pen.handle_sample(sample_at(2, 3, origin.x + 300, origin.y + 300));  // lifts where the drag was
  ASSERT_TRUE(probe.wait_for("lup", from));
  EXPECT_EQ(probe.only({"lup"}, from), std::vector<std::string>{"lup 200,150"});
  EXPECT_EQ(cursor().x, origin.x + 200);
  EXPECT_EQ(cursor().y, origin.y + 150);

  // release_contact lifts an open mouse contact too.
  from = probe.count();
  pen.handle_sample(sample_at(0, 3, origin.x + 60, origin.y + 70));
  ASSERT_TRUE(probe.wait_for("ldown 60,70", from));
  pen.release_contact();
  ASSERT_TRUE(probe.wait_for("lup 60,70", from));
}
