/*
 * Lets tests drive WindowCore without a real window, page, process or tray. The page, worker and
 * tray fakes write to logs held by shared_ptr, so a test keeps its own pointer and can still read
 * or change a log after the fake is gone. FakeWindow keeps its records itself and calls back into
 * the core from advance() and pump(). Its core pointer must therefore be set before a timer falls
 * due or a posted message is handled.
 */
#pragma once
// Stand-ins for the window logic's ports: a host window whose timers run on
// virtual time, a page window, a worker and a tray that record what they
// were asked.

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/virtual_clock.hpp"
#include "host/shell/window_core.hpp"

namespace slatewing::host::testing {

// Setting a timer id again replaces its entry and restarts the wait, as SetTimer does. Ids must
// not be 0, which advance() uses for "none due". The core pointer is not owned.
struct FakeWindow final : HostWindowPort {
  slatewing::testing::VirtualClock clock;
  std::map<unsigned, std::pair<Clock::Instant, std::chrono::milliseconds>> timers;  // id -> due, period
  std::deque<unsigned> posted;
  bool destroyed = false;
  WindowCore* core = nullptr;

  void set_timer(unsigned id, std::chrono::milliseconds period) override { timers[id] = {clock.now() + period, period}; }
  void kill_timer(unsigned id) override { timers.erase(id); }
  void post(unsigned message) override { posted.push_back(message); }
  void destroy() override { destroyed = true; }

  bool armed(unsigned id) const { return timers.contains(id); }
  std::chrono::milliseconds period(unsigned id) const { return timers.at(id).second; }

  // Moves virtual time on, firing each due timer in due order (repeating
  // timers re-arm as SetTimer's do), then handles posted messages.
  void advance(std::chrono::milliseconds d) {
    // With a 100 ms timer, advance(250 ms) fires at 100 and 200 and leaves the clock at 250.
    // Periods must be above zero, or a re-armed timer stays due and holds the loop until it is
    // killed.
    const auto end = clock.now() + d;
    for (;;) {
      unsigned next = 0;
      Clock::Instant due = end;
      for (const auto& [id, t] : timers) {
        // Starting from the end time, this also takes a timer due exactly then. On a tie the
        // higher id wins, because the map is walked in rising order and an equal due time replaces
        // the earlier pick.
        if (t.first <= due) {
          due = t.first;
          next = id;
        }
      }
      if (next == 0) break;
      clock.advance(due - clock.now());
      // Re-arming comes before the callback so that a kill_timer or set_timer made inside it has
      // the last word. The map is searched afresh on the next round, so the callback may change it
      // freely.
      timers[next].first = due + timers[next].second;
      core->on_timer(next);
    }
    clock.advance(end - clock.now());
    pump();
  }
  void pump() {
    while (!posted.empty()) {
      unsigned m = posted.front();
      // The message leaves the queue before it is handled; one posted by the handler goes to the
      // back and is still handled in this call.
      posted.pop_front();
      core->on_app_message(m);
    }
  }
};

struct PageLog {
  std::vector<PageEvent> events;
  std::vector<std::string> calls;  // show_front, hide, active=..., move, control, backdrop, close, reload, await_relaunch, relaunch
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool own_frame = false;
  std::optional<WindowBounds> bounds = WindowBounds{100, 100, 980, 700};

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
  }
  long count(std::string_view name) const {
    long n = 0;
    for (const auto& e : events) n += e.name == name;
    return n;
  }
  // Forgets what was recorded but keeps visibility, frame flags and bounds, so a test can clear
  // midway without resetting the page's state.
  void clear() {
    events.clear();
    calls.clear();
  }
};

struct FakePage final : PagePort {
  explicit FakePage(std::shared_ptr<PageLog> log) : log(std::move(log)) {}
  std::shared_ptr<PageLog> log;
  void deliver(const PageEvent& e) override { log->events.push_back(e); }
  void set_active(bool a) override { log->calls.push_back(a ? "active=1" : "active=0"); }
  void show_front() override {
    log->visible = true;
    log->minimized = false;
    log->calls.push_back("show_front");
  }
  void hide() override {
    log->visible = false;
    log->calls.push_back("hide");
  }
  bool visible() const override { return log->visible; }
  bool minimized() const override { return log->minimized; }
  bool maximized() const override { return log->maximized; }
  bool has_own_frame() const override { return log->own_frame; }
  std::optional<WindowBounds> bounds() const override { return log->bounds; }
  // Stores the new bounds too, so a later bounds() answers with the moved position.
  void move(const WindowBounds& b) override {
    log->bounds = b;
    log->calls.push_back("move");
  }
  // Just logged: minimized and maximized stay as the test set them.
  void control(const WindowCommand&) override { log->calls.push_back("control"); }
  void set_backdrop(std::uint32_t) override { log->calls.push_back("backdrop"); }
  void close() override { log->calls.push_back("close"); }
  void reload() override { log->calls.push_back("reload"); }
  void await_relaunch() override { log->calls.push_back("await_relaunch"); }
  void relaunch() override { log->calls.push_back("relaunch"); }
};

struct WorkerLog {
  std::vector<WorkerCommand> commands;
  DevicePresence presence;
  std::vector<UiEvent> events;
  TelemetryValues telemetry;
  bool shut_down = false;
  // Gives the position of each command's alternative within WorkerCommand, in sending order.
  // Reordering those alternatives changes the numbers that tests expect.
  std::vector<std::size_t> indices() const {
    std::vector<std::size_t> out;
    for (const auto& c : commands) out.push_back(c.index());
    return out;
  }
};

struct FakeWorker final : WorkerPort {
  explicit FakeWorker(std::shared_ptr<WorkerLog> log) : log(std::move(log)) {}
  std::shared_ptr<WorkerLog> log;
  void send(WorkerCommand c) override { log->commands.push_back(std::move(c)); }
  DevicePresence presence() override { return log->presence; }
  // The exchange leaves an empty list behind, so an event is handed out once.
  std::vector<UiEvent> take_events() override { return std::exchange(log->events, {}); }
  TelemetryValues telemetry() override { return log->telemetry; }
  void shutdown() override { log->shut_down = true; }
};

struct TrayLog {
  TrayEventQueue queue;
  std::vector<TrayStatusChange> changes;
  std::vector<unsigned> icon_dpis;
  bool destroyed = false;
};

struct FakeTray final : TrayPort {
  explicit FakeTray(std::shared_ptr<TrayLog> log) : log(std::move(log)) {}
  // Lets a test see that the owner released the tray; the shared log outlives it.
  ~FakeTray() override { log->destroyed = true; }
  std::shared_ptr<TrayLog> log;
  std::vector<TrayAction> drain() override { return log->queue.drain(); }
  void apply(const TrayStatusChange& c) override { log->changes.push_back(c); }
  void reload_icon(unsigned dpi) override { log->icon_dpis.push_back(dpi); }
};

}  // namespace slatewing::host::testing
