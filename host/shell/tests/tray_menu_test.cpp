/*
 * Checks the tray's logic without a real tray, by calling its event handlers and status functions
 * directly. Menu and icon events go into a queue, which wakes its owner through a callback and
 * later hands over the collected actions in one drain. Session state goes through a text function
 * and a view that remembers what was last shown, so that an update returns just the differences.
 * The last test ties the fixed menu table to the texts and states that the status code starts
 * from.
 */
#include "host/shell/tray_menu.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace slatewing::host {
namespace {

using K = TrayAction::Kind;

TEST(TrayQueue, MenuActionsThenIconActionsAndOnlyLeftReleasesOrDoubleClicks) {
  TrayEventQueue q;
  int wakes = 0;
  q.point_at([&] { ++wakes; });
  q.on_tray_icon_event({TrayIconEventKind::Click, TrayButton::Right, TrayButtonState::Up});
  q.on_tray_icon_event({TrayIconEventKind::Click, TrayButton::Left, TrayButtonState::Down});
  q.on_tray_icon_event({TrayIconEventKind::Move, TrayButton::Left, TrayButtonState::Up});
  EXPECT_EQ(wakes, 0);
  q.on_tray_icon_event({TrayIconEventKind::Click, TrayButton::Left, TrayButtonState::Up});
  q.on_menu_event(tray_item::kPencil);
  q.on_menu_event(tray_item::kStatus);
  q.on_menu_event(tray_item::kSession);
  q.on_tray_icon_event({TrayIconEventKind::DoubleClick, TrayButton::Left, TrayButtonState::Up});
  q.on_menu_event(tray_item::kQuit);
  // Six wakes for five actions: the status item wakes the owner but leaves nothing to drain.
  EXPECT_EQ(wakes, 6);
  // The left click arrived first, yet its OpenWindow comes after Quit, because a drain returns
  // menu actions before icon actions.
  EXPECT_EQ(q.drain(), (std::vector<TrayAction>{{K::OpenPane, "pencil"},
                                                {K::ToggleSession, {}},
                                                {K::Quit, {}},
                                                {K::OpenWindow, {}},
                                                {K::OpenWindow, {}}}));
  EXPECT_TRUE(q.drain().empty());
  q.reset();
  q.on_menu_event(tray_item::kOpen);
  EXPECT_EQ(wakes, 6);  // queued, but nobody is woken after the tray is gone
}

TEST(TrayQueue, CallbacksFromOtherThreadsAllArrive) {
  TrayEventQueue q;
  q.point_at([] {});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 250; ++i) q.on_menu_event(tray_item::kOpen);
    });
  }
  // Draining while the callbacks run loses nothing and duplicates nothing.
  std::size_t total = q.drain().size();
  // After the joins no callback can still add anything, so the second drain must hold the rest of
  // the 4 x 250 actions, however many the first one caught.
  for (auto& t : threads) t.join();
  total += q.drain().size();
  EXPECT_EQ(total, 1000u);
}

TEST(TrayStatus, TextsByPhase) {
  struct Case {
    SessionPhase phase;
    std::uint64_t attached;
    std::optional<std::string> model;
    std::string text;
  } cases[] = {
      {SessionPhase::NoIpad, 0, std::nullopt, "No iPad"},
      {SessionPhase::NoIpad, 1, std::nullopt, "iPad detected"},
      {SessionPhase::IpadUsbOnly, 1, "iPad Pro", "iPad Pro detected"},
      {SessionPhase::IpadReady, 1, "   ", "iPad ready"},
      {SessionPhase::Starting, 1, "iPad Air", "iPad Air connecting\u2026"},
      {SessionPhase::Streaming, 1, "iPad Air", "iPad Air connected"},
      {SessionPhase::Stopping, 1, "iPad Air", "Stopping session\u2026"},
  };
  // A blank model counts as none, and the attached count decides between the two NoIpad texts.
  for (const auto& c : cases) EXPECT_EQ(tray_status_text(c.phase, c.attached, c.model), c.text);
}

TEST(TrayStatus, OnlyChangesAreApplied) {
  TrayStatusView view;
  // A new view already stands for the table's initial menu, so this first state changes nothing.
  EXPECT_EQ(update_tray_status(view, 0, std::nullopt, SessionPhase::NoIpad, false, false), TrayStatusChange{});
  auto c = update_tray_status(view, 1, "iPad mini", SessionPhase::Streaming, false, true);
  EXPECT_EQ(c, (TrayStatusChange{"iPad mini connected", "Stop Session", true}));
  c = update_tray_status(view, 1, "iPad mini", SessionPhase::Stopping, false, false);
  EXPECT_EQ(c, (TrayStatusChange{"Stopping session\u2026", "Start Session", false}));
  // Extend without the driver: ready, but the session item stays disabled.
  c = update_tray_status(view, 1, std::nullopt, SessionPhase::IpadReady, false, false);
  // Label and enabled state are as the previous call left them, so both stay empty.
  EXPECT_EQ(c, (TrayStatusChange{"iPad ready", std::nullopt, std::nullopt}));
}

TEST(TrayMenu, TableMatchesTheMenu) {
  ASSERT_EQ(std::size(kTrayMenu), 11u);
  EXPECT_EQ(kTrayMenu[0].text, "No iPad");
  EXPECT_FALSE(kTrayMenu[0].enabled);
  EXPECT_FALSE(kTrayMenu[1].enabled);
  EXPECT_TRUE(kTrayMenu[2].id.empty());
  EXPECT_TRUE(kTrayMenu[9].id.empty());
  EXPECT_EQ(kTrayMenu[10].text, "Quit Slatewing Orlen");
}

}  // namespace
}  // namespace slatewing::host
