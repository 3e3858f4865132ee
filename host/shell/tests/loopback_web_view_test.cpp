// The loopback web view: page messages reach the shell on its own thread
// only, events reach the page, and the page window follows show, hide and
// its own end. The server is real; the page window is a recording stand-in.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "base/testing/virtual_clock.hpp"
#include "host/shell/loopback_web_view.hpp"
#include "host/shell/random_token.hpp"
#include "host/shell/tests/http_client.hpp"

namespace slatewing::host {
namespace {

namespace http = boost::beast::http;

const InterfaceFile kFiles[] = {{"index.html", "<!doctype html>"}};

// Tasks run only when the test says so, on the test's thread.
class ManualUi final : public UiThread {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(m_);
    tasks_.push_back(std::move(task));
  }
  std::size_t run() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(m_);
      now.swap(tasks_);
    }
    for (auto& t : now) t();
    return now.size();
  }

 private:
  std::mutex m_;
  std::deque<std::function<void()>> tasks_;
};

struct Recorder final : WebViewEvents {
  std::vector<std::string> messages;
  std::vector<WebViewFailure> failures;
  int closed = 0;
  std::function<void()> answer;  // the shell's reply, sent as it hears the message
  void on_page_message(std::string_view json) override {
    messages.emplace_back(json);
    if (answer) answer();
  }
  void on_process_failed(WebViewFailure kind) override { failures.push_back(kind); }
  void on_page_window_closed() override { ++closed; }
};

struct WindowLog {
  std::vector<std::string> calls;
  bool open = false;
  PageWindowEnded ended;
  std::optional<WebViewRect> rect;
  std::function<void(PageWindowChange)> changed;
};

class StandInWindow final : public PageWindow {
 public:
  explicit StandInWindow(WindowLog& log) : log_(log) {}
  Status<std::string> open(const std::string& url, const std::optional<WebViewRect>& bounds) override {
    log_.calls.push_back("open " + url + (bounds ? " " + std::to_string(bounds->width) : ""));
    log_.open = true;
    return {};
  }
  bool is_open() const override { return log_.open; }
  void set_visible(bool v) override { log_.calls.push_back(v ? "show" : "hide"); }
  void bring_to_front() override { log_.calls.push_back("front"); }
  void set_bounds(const WebViewRect& b) override { log_.calls.push_back("bounds " + std::to_string(b.x)); }
  void close() override {
    log_.calls.push_back("close");
    log_.open = false;
  }
  std::optional<WebViewRect> rect() const override { return log_.rect; }
  void watch(std::function<void(PageWindowChange)> changed) override { log_.changed = std::move(changed); }

 private:
  WindowLog& log_;
};

class LoopbackViewTest : public ::testing::Test {
 protected:
  std::unique_ptr<WebView> make(WebViewOptions options = {}) {
    LoopbackWebViewBackend backend(kFiles, [this](const WebViewOptions&, PageWindowEnded ended) {
      log.ended = std::move(ended);
      return std::make_unique<StandInWindow>(log);
    });
    auto v = backend.create(options, events, ui);
    EXPECT_TRUE(v) << (v ? "" : v.error());
    return v ? std::move(*v) : nullptr;
  }
  static std::pair<std::uint16_t, std::string> address(const WebView& v) {
    std::string url = v.page_url();  // http://127.0.0.1:<port>/<token>/index.html[?launch=<n>]
    url = url.substr(0, url.find('?'));
    auto port_start = url.find(':', 5) + 1;
    auto slash = url.find('/', port_start);
    auto port = static_cast<std::uint16_t>(std::stoi(url.substr(port_start, slash - port_start)));
    return {port, url.substr(slash, url.rfind('/') - slash + 1)};
  }
  // The page of the window opened last, as its channel connects: its event
  // stream names the launch its address carries.
  static bool connect_page(testing::EventClient& page, const WebView& v, std::string launch = "this window") {
    auto [port, base] = address(v);
    const std::string url = v.page_url();
    if (launch == "this window") launch = url.find('?') == std::string::npos ? "" : url.substr(url.find("?launch=") + 8);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    return page.connect(port, base + "events" + (launch.empty() ? "" : "?launch=" + launch), host, "http://" + host);
  }
  // The page reports ready, and the shell hears it.
  void ready(const WebView& v) {
    auto [port, base] = address(v);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(testing::request(port, http::verb::post, base + "bridge", {{"Host", host}, {"Origin", "http://" + host}},
                               R"({"action":"ready"})")
                  .status,
              204u);
    const auto before = events.messages.size();
    ui.run();
    ASSERT_EQ(events.messages.size(), before + 1);
  }
  Recorder events;
  ManualUi ui;
  WindowLog log;
};

TEST_F(LoopbackViewTest, PageMessagesReachTheShellOnlyThroughItsThread) {
  auto view = make();
  auto [port, base] = address(*view);
  const std::string host = "127.0.0.1:" + std::to_string(port), origin = "http://" + host;
  for (const char* m : {R"({"action":"ready"})", R"({"action":"stopSession"})"}) {
    ASSERT_EQ(testing::request(port, http::verb::post, base + "bridge", {{"Host", host}, {"Origin", origin}}, m).status,
              204u);
  }
  EXPECT_TRUE(events.messages.empty()) << "not on the server's thread";
  EXPECT_EQ(ui.run(), 2u);
  EXPECT_EQ(events.messages, (std::vector<std::string>{R"({"action":"ready"})", R"({"action":"stopSession"})"}));
  // After close, a message already queued is dropped.
  ASSERT_EQ(testing::request(port, http::verb::post, base + "bridge", {{"Host", host}, {"Origin", origin}}, "{}").status,
            204u);
  view->close();
  ui.run();
  EXPECT_EQ(events.messages.size(), 2u);
  EXPECT_TRUE(view->page_url().empty());
}

TEST_F(LoopbackViewTest, EventsReachThePageAsNameAndJson) {
  auto view = make();
  EXPECT_TRUE(view->has_own_frame());
  auto [port, base] = address(*view);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  testing::EventClient page;
  ASSERT_TRUE(page.connect(port, base + "events", host, "http://" + host));
  ready(*view);
  PageValue data = PageValue::object();
  data.set("pane", "general");
  view->post_to_page(PageEvent{"navigatePane", data});
  view->post_to_page(custom_titlebar_event(true));
  view->reload();
  EXPECT_EQ(page.read(), R"({"event":"navigatePane","data":{"pane":"general"}})");
  EXPECT_EQ(page.read(), R"({"event":"enableWinCustomTitlebar","data":{"maximized":true}})");
  EXPECT_EQ(page.read(), R"({"event":"reloadPage","data":{}})");
}

TEST_F(LoopbackViewTest, EventsForALoadingPageWaitForItsReady) {
  auto view = make();
  auto [port, base] = address(*view);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  auto pane = [](const char* name) {
    PageValue data = PageValue::object();
    data.set("pane", name);
    return PageEvent{"navigatePane", data};
  };
  // Before any page is there (the tray's pane item on a closed window).
  view->post_to_page(pane("pencil"));
  testing::EventClient page;
  ASSERT_TRUE(page.connect(port, base + "events", host, "http://" + host));
  view->post_to_page(pane("sidebar"));  // connected, not ready yet
  // The shell hears ready after the held events went out, so its answer
  // comes last.
  events.answer = [&] { view->post_to_page(PageEvent{"stateSnapshot", PageValue::object()}); };
  ready(*view);
  events.answer = nullptr;
  EXPECT_EQ(page.read(), R"({"event":"navigatePane","data":{"pane":"pencil"}})");
  EXPECT_EQ(page.read(), R"({"event":"navigatePane","data":{"pane":"sidebar"}})");
  EXPECT_EQ(page.read(), R"({"event":"stateSnapshot","data":{}})");
  // A reload starts a new load: held again until the new page's ready.
  view->reload();
  EXPECT_EQ(page.read(), R"({"event":"reloadPage","data":{}})");
  view->post_to_page(pane("general"));
  view->post_to_page(pane("display"));
  ready(*view);
  EXPECT_EQ(page.read(), R"({"event":"navigatePane","data":{"pane":"general"}})");
  EXPECT_EQ(page.read(), R"({"event":"navigatePane","data":{"pane":"display"}})");
}

TEST_F(LoopbackViewTest, WindowFollowsNavigateShowHideAndItsOwnEnd) {
  WebViewOptions o;
  o.bounds = WebViewRect{5, 6, 900, 700};
  auto view = make(o);
  ASSERT_TRUE(view->navigate());
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0], "open " + view->page_url() + " 900");
  view->set_visible(false);
  view->set_visible(true);
  view->bring_to_front();
  view->set_bounds(WebViewRect{42, 0, 800, 600});
  EXPECT_EQ(std::vector<std::string>(log.calls.begin() + 1, log.calls.end()),
            (std::vector<std::string>{"hide", "show", "front", "bounds 42"}));
  // The user closes the browser window: the shell hears it on its thread; showing opens it again.
  log.open = false;
  log.ended(false);
  EXPECT_EQ(events.closed, 0);
  ui.run();
  EXPECT_EQ(events.closed, 1);
  log.calls.clear();
  view->bring_to_front();
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].rfind("open ", 0), 0u);
  // A crash is a browser process failure.
  log.ended(true);
  ui.run();
  EXPECT_EQ(events.failures, std::vector<WebViewFailure>{WebViewFailure::BrowserProcessExited});
  // Nothing after close.
  view->close();
  log.ended(false);
  ui.run();
  EXPECT_EQ(events.closed, 1);
}

TEST_F(LoopbackViewTest, StartInTheTrayOpensNoWindowUntilShown) {
  WebViewOptions o;
  o.visible = false;
  auto view = make(o);
  ASSERT_TRUE(view->navigate());
  EXPECT_TRUE(log.calls.empty());
  view->set_visible(true);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0].rfind("open ", 0), 0u);
  // Navigating with the window open reloads the page instead of opening another.
  log.calls.clear();
  ASSERT_TRUE(view->navigate());
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(LoopbackViewTest, OnlyThePageOfTheWindowItOpenedCounts) {
  auto view = make();
  ASSERT_TRUE(view->navigate());
  ASSERT_NE(view->page_url().find("?launch=1"), std::string::npos) << view->page_url();
  // Another tab of the page: no launch, or an earlier one.
  auto other = std::make_unique<testing::EventClient>(), earlier = std::make_unique<testing::EventClient>();
  ASSERT_TRUE(connect_page(*other, *view, ""));
  ASSERT_TRUE(connect_page(*earlier, *view, "0"));
  ui.run();
  // Events wait for the window's own page, not for any page.
  PageValue data = PageValue::object();
  data.set("pane", "pencil");
  view->post_to_page(PageEvent{"navigatePane", data});
  auto mine = std::make_unique<testing::EventClient>();
  ASSERT_TRUE(connect_page(*mine, *view));
  events.answer = [&] { view->post_to_page(PageEvent{"stateSnapshot", PageValue::object()}); };
  ready(*view);
  events.answer = nullptr;
  EXPECT_EQ(mine->read(), R"({"event":"navigatePane","data":{"pane":"pencil"}})");
  EXPECT_EQ(mine->read(), R"({"event":"stateSnapshot","data":{}})");

  // The user closes the window, its page with it; the other tabs stay.
  // Showing opens the window again, on an address of its own.
  mine.reset();
  log.open = false;
  log.ended(false);
  ui.run();
  ASSERT_EQ(events.closed, 1);
  log.calls.clear();
  view->bring_to_front();
  ASSERT_EQ(log.calls.size(), 1u) << "the other tabs stood in for the window";
  EXPECT_EQ(log.calls[0].rfind("open ", 0), 0u);
  EXPECT_NE(view->page_url().find("?launch=2"), std::string::npos) << view->page_url();
  log.calls.clear();
  view->set_visible(true);
  EXPECT_EQ(log.calls, std::vector<std::string>{"show"}) << "opened once";
}

TEST_F(LoopbackViewTest, APageGoneWhileItsWindowStaysIsTakenForADeadRenderer) {
  slatewing::testing::VirtualClock clock;
  LoopbackWebViewBackend backend(kFiles, [this](const WebViewOptions&, PageWindowEnded ended) {
    log.ended = std::move(ended);
    return std::make_unique<StandInWindow>(log);
  }, &clock);
  WebViewOptions o;
  o.bounds = WebViewRect{5, 6, 900, 700};
  auto made = backend.create(o, events, ui);
  ASSERT_TRUE(made);
  auto view = std::move(*made);
  ASSERT_TRUE(view->navigate());
  // Where the user put the window, as its watch saw it.
  log.rect = WebViewRect{210, 140, 880, 600};
  log.changed(PageWindowChange::Moved);
  // Another tab of the page stays open throughout: it is not the window's.
  testing::EventClient other;
  ASSERT_TRUE(connect_page(other, *view, ""));
  auto page = std::make_unique<testing::EventClient>();
  ASSERT_TRUE(connect_page(*page, *view));
  ready(*view);
  // The server's word of a stream's end reaches this thread as a task.
  auto ended = [&] {
    for (int i = 0; i < 2500; ++i) {
      if (ui.run() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };

  // The user's own reload: the stream ends and a page of the window is
  // back within the bound.
  page.reset();
  ASSERT_TRUE(ended());
  clock.advance(kPageLostAfter - std::chrono::milliseconds(500));
  page = std::make_unique<testing::EventClient>();
  ASSERT_TRUE(connect_page(*page, *view));
  ui.run();  // its open was told before its handshake ended
  clock.advance(std::chrono::seconds(10));
  ui.run();
  EXPECT_TRUE(events.failures.empty());

  // A page that does not come back.
  page.reset();
  ASSERT_TRUE(ended());
  clock.advance(kPageLostAfter - std::chrono::milliseconds(1));
  ui.run();
  EXPECT_TRUE(events.failures.empty()) << "not before its time";
  clock.advance(std::chrono::milliseconds(1));
  ui.run();
  ASSERT_EQ(events.failures, std::vector<WebViewFailure>{WebViewFailure::RenderProcessExited});
  // A reload cannot reach it: the window opens again where the user left it.
  log.calls.clear();
  view->reload();
  ASSERT_EQ(log.calls.size(), 2u);
  EXPECT_EQ(log.calls[0], "close");
  EXPECT_EQ(log.calls[1], "open " + view->page_url() + " 880");
  EXPECT_NE(view->page_url().find("?launch=2"), std::string::npos);

  // The new window's page comes and goes while the user closes the window:
  // nothing is left to reload.
  page = std::make_unique<testing::EventClient>();
  ASSERT_TRUE(connect_page(*page, *view));
  ui.run();
  page.reset();
  ASSERT_TRUE(ended());
  log.open = false;
  log.ended(false);
  ui.run();
  clock.advance(std::chrono::seconds(10));
  ui.run();
  EXPECT_EQ(events.failures.size(), 1u);
  EXPECT_EQ(events.closed, 1);
}

TEST(RecordedChordEvent, OnlyWhileRecordingAndWithinRange) {
  BridgeRecord r;
  EXPECT_FALSE(recorded_chord_event(r, 15, 1));
  r.key_recording_owner = RecordingOwner::QuickKey;
  auto e = recorded_chord_event(r, 15, 1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "recordedChord");
  EXPECT_EQ(write_page_value(e->payload), R"({"keyCode":15,"modifiers":1,"owner":"quickKey"})");
  r.key_recording_owner = RecordingOwner::Pencil;
  EXPECT_EQ(write_page_value(recorded_chord_event(r, 127, 15)->payload), R"({"keyCode":127,"modifiers":15,"owner":"pencil"})");
  EXPECT_FALSE(recorded_chord_event(r, 128, 0));
  EXPECT_FALSE(recorded_chord_event(r, 0, 16));
}

TEST(RandomToken, HexFromTheSystemAndFreshEachTime) {
  auto a = random_token(16), b = random_token(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(secret_equal("abc", "abc"));
  EXPECT_FALSE(secret_equal("abc", "abd"));
  EXPECT_FALSE(secret_equal("abc", "abcd"));
}

}  // namespace
}  // namespace slatewing::host
