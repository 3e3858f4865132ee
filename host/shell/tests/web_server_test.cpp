// The page server on a real loopback socket, with a Beast client that sends
// exactly the headers each case names.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/settings/tests/temp_folder_fixture.hpp"
#include "host/shell/tests/http_client.hpp"
#include "host/shell/web_server.hpp"

namespace slatewing::host {
namespace {

using testing::EventClient;
using testing::Reply;
using testing::request;
namespace http = boost::beast::http;

// Creates the missing parent folders and replaces an existing file. Binary mode keeps Windows from
// turning line feeds into CR LF, so the bytes served can be compared with the text written.
void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The table of files the servers here may serve. The image needs its explicit length of 6: built
// from the literal alone, the view would end at the zero byte after 4. Tests refer to entries 0
// and 3 by index, so new files belong at the end.
const InterfaceFile kFiles[] = {
    {"index.html", "<!doctype html><title>t</title>"},
    {"app.js", "export const x = 1;"},
    {"locales/en.js", "export default {};"},
    {"brand-icon.png", std::string_view("\x89PNG\0\1", 6)},
};

// Routing is tested without a socket: route_request() gets a parsed head, the token, the port and
// the file table, and returns a route with a status. The head's fields are method, target, Host,
// Origin and whether an upgrade was asked for.
TEST(PageRouting, DecidesFromTheHeadAlone) {
  const std::string token = "00112233445566778899aabbccddeeff";
  const std::uint16_t port = 4321;
  const std::string host = "127.0.0.1:4321", origin = "http://127.0.0.1:4321";
  struct Case {
    const char* name;
    WebRequestHead head;
    WebRoute route;
    // The status of the verdict, not always that of the reply: a Bridge verdict carries 200, while
    // the running server answers an accepted message with 204.
    unsigned status;
  };
  auto t = [&](std::string_view rest) { return std::string("/") + token + "/" + std::string(rest); };
  // Keep the targets alive for the string_views in the heads.
  const std::string index = t("index.html"), query = t("index.html?x=1"), locale = t("locales/en.js"),
                    bridge = t("bridge"), events = t("events"), missing = t("nothing.js"), up = t("../index.html"),
                    folder = t("locales/"), wrong = "/00112233445566778899aabbccddeefe/index.html",
                    short_token = "/0011/index.html";
  // A wrong token, Host or Origin gives 403, a path outside the table 404, a wrong method 405, and
  // an event stream without an upgrade 400. Files may come without an Origin, but one that is
  // present must match; the bridge and the event stream insist on it. The wrong token differs from
  // the right one in its last character alone, so a check of length or prefix would not pass.
  const Case cases[] = {
      {"page", {"GET", index, host, {}, false}, WebRoute::File, 200},
      {"query ignored", {"GET", query, host, {}, false}, WebRoute::File, 200},
      {"head", {"HEAD", index, host, {}, false}, WebRoute::File, 200},
      {"nested file", {"GET", locale, host, origin, false}, WebRoute::File, 200},
      {"no token", {"GET", "/index.html", host, {}, false}, WebRoute::Refused, 403},
      {"wrong token", {"GET", wrong, host, {}, false}, WebRoute::Refused, 403},
      {"short token", {"GET", short_token, host, {}, false}, WebRoute::Refused, 403},
      {"no Host", {"GET", index, {}, {}, false}, WebRoute::Refused, 403},
      {"localhost", {"GET", index, "localhost:4321", {}, false}, WebRoute::Refused, 403},
      {"rebinding name", {"GET", index, "evil.example:4321", {}, false}, WebRoute::Refused, 403},
      {"other port", {"GET", index, "127.0.0.1:4322", {}, false}, WebRoute::Refused, 403},
      {"foreign Origin on a file", {"GET", index, host, "http://evil.example", false}, WebRoute::Refused, 403},
      {"not in the table", {"GET", missing, host, {}, false}, WebRoute::Refused, 404},
      {"dot-dot", {"GET", up, host, {}, false}, WebRoute::Refused, 404},
      {"listing", {"GET", folder, host, {}, false}, WebRoute::Refused, 404},
      {"file by POST", {"POST", index, host, origin, false}, WebRoute::Refused, 405},
      {"bridge", {"POST", bridge, host, origin, false}, WebRoute::Bridge, 200},
      {"bridge without Origin", {"POST", bridge, host, {}, false}, WebRoute::Refused, 403},
      {"bridge, foreign Origin", {"POST", bridge, host, "http://evil.example", false}, WebRoute::Refused, 403},
      {"bridge, https Origin", {"POST", bridge, host, "https://127.0.0.1:4321", false}, WebRoute::Refused, 403},
      {"bridge, null Origin", {"POST", bridge, host, "null", false}, WebRoute::Refused, 403},
      {"bridge by GET", {"GET", bridge, host, origin, false}, WebRoute::Refused, 405},
      {"events", {"GET", events, host, origin, true}, WebRoute::Events, 101},
      {"events without upgrade", {"GET", events, host, origin, false}, WebRoute::Refused, 400},
      {"events without Origin", {"GET", events, host, {}, true}, WebRoute::Refused, 403},
      {"events, foreign Origin", {"GET", events, host, "http://evil.example", true}, WebRoute::Refused, 403},
  };
  for (const auto& c : cases) {
    WebVerdict v = route_request(c.head, token, port, kFiles);
    EXPECT_EQ(v.route, c.route) << c.name;
    EXPECT_EQ(v.status, c.status) << c.name;
  }
  EXPECT_EQ(route_request({"GET", index, host, {}, false}, "", port, kFiles).route, WebRoute::Refused)
      << "no token configured opens nothing";
}

TEST(PageRouting, LaunchParameterIsPlainOrNothing) {
  // The key must match exactly, so launchx and xlaunch yield nothing. Values may hold letters,
  // digits, hyphen and underscore, and a percent escape is rejected, not decoded. The last two
  // cases mark the length limit: 32 characters pass, 33 give an empty result and are not cut
  // short.
  const std::pair<const char*, const char*> cases[] = {
      {"/t/events?launch=3", "3"},
      {"/t/events?lang=de&launch=ab-c_9", "ab-c_9"},
      {"/t/events", ""},
      {"/t/events?launch=", ""},
      {"/t/events?launchx=1", ""},
      {"/t/events?xlaunch=1", ""},
      {"/t/events?launch=a%20b", ""},
      {"/t/events?launch=a/b", ""},
      {"/t/events?launch=012345678901234567890123456789ab", "012345678901234567890123456789ab"},
      {"/t/events?launch=012345678901234567890123456789abc", ""},
  };
  for (const auto& [target, launch] : cases) EXPECT_EQ(launch_parameter(target), launch) << target;
}

TEST(PageRouting, EventMessageCarriesNameAndJson) {
  EXPECT_EQ(event_message("stateSnapshot", "{\"a\":1}"), "{\"event\":\"stateSnapshot\",\"data\":{\"a\":1}}");
  // The name is escaped as a JSON string, while the data is inserted as it stands, so callers must
  // pass valid JSON. Empty data becomes {} to keep the message parseable.
  EXPECT_EQ(event_message("x\"y", ""), "{\"event\":\"x\\\"y\",\"data\":{}}");
}

// Runs a real server for each test and records what its callbacks report. A test calls start()
// first, since host and path() depend on the running server's port and token.
class PageServerTest : public slatewing::host::testing::TempFolderTest {
 protected:
  PageServerTest() : TempFolderTest("page-server") {}

  // Returns void because ASSERT_TRUE requires it; a failed start leaves the server pointer null.
  // Without a folder the files come from the table's own bytes.
  void start(std::filesystem::path folder = {}) {
    WebServerOptions o;
    o.files = kFiles;
    o.folder = std::move(folder);
    // Runs on the server's thread while the test's thread reads the list, hence the lock.
    o.on_message = [this](std::string m) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(m));
    };
    o.on_event_stream = [this](std::string launch, bool open) {
      std::lock_guard lock(mutex);
      // A stream with launch 7 is recorded as "open 7" and later "end 7"; one without a launch
      // leaves a trailing space, "open ".
      stream_changes.push_back((open ? "open " : "end ") + launch);
    };
    auto s = WebServer::start(std::move(o));
    ASSERT_TRUE(s) << s.error();
    server = std::move(*s);
    host = "127.0.0.1:" + std::to_string(server->port());
  }
  // Hands out a copy made under the lock, so the caller can compare it while further messages
  // arrive.
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return messages;
  }
  std::vector<std::string> streams_seen() {
    std::lock_guard lock(mutex);
    return stream_changes;
  }
  // Polls about every 10 ms for up to 10 seconds. The condition is evaluated again for the result,
  // so it must be repeatable and free of side effects.
  template <class F>
  static bool eventually(F done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  }
  std::string path(std::string_view rest) const { return "/" + server->token() + "/" + std::string(rest); }

  std::unique_ptr<WebServer> server;
  std::string host;
  std::mutex mutex;
  std::vector<std::string> messages;
  std::vector<std::string> stream_changes;
};

TEST_F(PageServerTest, ServesTableFilesWithTypesAndPolicy) {
  start();
  EXPECT_EQ(server->token().size(), 64u);
  EXPECT_EQ(server->page_url(), server->origin() + "/" + server->token() + "/index.html");
  Reply r = request(server->port(), http::verb::get, path("index.html"), {{"Host", host}});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, kFiles[0].bytes);
  EXPECT_EQ(r.headers["Content-Type"], "text/html; charset=utf-8");
  // The policy depends on the port, so the expected value is computed for this server and can't be
  // a constant.
  EXPECT_EQ(r.headers["Content-Security-Policy"], content_security_policy(server->port()));
  EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(r.headers["Cache-Control"], "no-store");
  Reply png = request(server->port(), http::verb::get, path("brand-icon.png"), {{"Host", host}});
  EXPECT_EQ(png.headers["Content-Type"], "image/png");
  // The image holds a zero byte, so this also shows that the body is sent by length and not as a C
  // string.
  EXPECT_EQ(png.body, kFiles[3].bytes);
  Reply js = request(server->port(), http::verb::get, path("locales/en.js"), {{"Host", host}});
  EXPECT_EQ(js.headers["Content-Type"], "text/javascript; charset=utf-8");
}

TEST_F(PageServerTest, RefusalsDispatchNothing) {
  start();
  const std::string body = R"({"action":"startSession","payload":{}})";
  const std::string origin = server->origin();
  // Each request up to the empty-list check breaks one rule and keeps the rest right: no token in
  // the path, no Origin, a foreign Origin, a Host given by name, and a file asked for without the
  // token.
  EXPECT_EQ(request(server->port(), http::verb::post, "/bridge", {{"Host", host}, {"Origin", origin}}, body).status, 403u);
  EXPECT_EQ(request(server->port(), http::verb::post, path("bridge"), {{"Host", host}}, body).status, 403u);
  EXPECT_EQ(request(server->port(), http::verb::post, path("bridge"), {{"Host", host}, {"Origin", "http://evil.example"}}, body).status, 403u);
  EXPECT_EQ(request(server->port(), http::verb::post, path("bridge"), {{"Host", "localhost:" + std::to_string(server->port())}, {"Origin", origin}}, body).status, 403u);
  EXPECT_EQ(request(server->port(), http::verb::get, "/index.html", {{"Host", host}}).status, 403u);
  EXPECT_TRUE(received().empty());
  // The same body is accepted once path, Host and Origin are all right, which proves that the
  // refusals were not caused by its content.
  EXPECT_EQ(request(server->port(), http::verb::post, path("bridge"), {{"Host", host}, {"Origin", origin}}, body).status, 204u);
  EXPECT_EQ(received(), std::vector<std::string>{body});
}

TEST_F(PageServerTest, BridgeMessagesArriveInOrderOnOneConnectionOrMany) {
  start();
  std::vector<std::string> sent;
  for (int i = 0; i < 30; ++i) {
    // The running number makes every body distinct, so a lost, repeated or swapped message shows
    // up in the final comparison.
    sent.push_back(R"({"action":"updateSettings","payload":{"n":)" + std::to_string(i) + "}}");
    Reply r = request(server->port(), http::verb::post, path("bridge"), {{"Host", host}, {"Origin", server->origin()}}, sent.back());
    // Waiting for each reply before sending the next message fixes the order that the server must
    // keep.
    ASSERT_EQ(r.status, 204u);
  }
  EXPECT_EQ(received(), sent);
}

TEST_F(PageServerTest, OversizedMessageIsRefusedUnread) {
  start();
  // Only the head is sent: the size it announces is refused before any body is read.
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), server->port()));
  // Written by hand so that Content-Length can announce 5 MiB (5 x 1024 x 1024 = 5242880) while
  // two bytes follow. A server that waited for the whole body would never answer, and the read
  // below would hang.
  const std::string head = "POST " + path("bridge") + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + server->origin() +
                           "\r\nContent-Length: 5242880\r\n\r\n{}";
  boost::asio::write(stream, boost::asio::buffer(head));
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  boost::beast::error_code ec;
  http::read(stream, buf, res, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.result_int(), 413u);
  EXPECT_TRUE(received().empty());
}

TEST_F(PageServerTest, EventsReachEveryOpenStreamInOrder) {
  start();
  EventClient a, b, foreign;
  ASSERT_TRUE(a.connect(server->port(), path("events"), host, server->origin()));
  ASSERT_TRUE(b.connect(server->port(), path("events"), host, server->origin()));
  EXPECT_FALSE(foreign.connect(server->port(), path("events"), host, "http://evil.example"));
  // Checked with no wait after the connects, so a stream has to be counted by the time its
  // handshake is answered; the refused one must not count.
  EXPECT_EQ(server->event_streams(), 2u);
  server->send_event("connectionChanged", R"({"n":1})");
  server->send_event("stateSnapshot", R"({"n":2})");
  // Each client reads both events in full, so one stream's reads take nothing from the other.
  for (EventClient* c : {&a, &b}) {
    EXPECT_EQ(c->read(), R"({"event":"connectionChanged","data":{"n":1}})");
    EXPECT_EQ(c->read(), R"({"event":"stateSnapshot","data":{"n":2}})");
  }
}

TEST_F(PageServerTest, StreamThatReadsNothingIsDroppedMidWrite) {
  start();
  EventClient idle;
  ASSERT_TRUE(idle.connect(server->port(), path("events"), host, server->origin(), 4096));
  // Sent until the loopback buffers are full, a write is still out, and the
  // idle stream's queue overflows: the stream is dropped then.
  const std::string payload = "\"" + std::string(4 * 1024, 'x') + "\"";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int sent = 0;
  // Ends at the drop, at 40000 events or after 30 seconds, whichever comes first, so that a server
  // that never drops the stream can't hang the test.
  for (; sent < 40000 && server->event_streams() == 1 && std::chrono::steady_clock::now() < deadline; ++sent) {
    server->send_event("frame", payload);
    // A pause of 1 ms after every 256 events lets the server's thread work through what was sent.
    if (sent % 256 == 255) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The drop itself comes on the server's thread once it reaches the overflow.
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server->event_streams() == 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Taken only if every event was sent and the stream is still open. A loop that ran out of time
  // has a smaller count and goes on to the check below, where a stream still open fails the test.
  if (sent == 40000 && server->event_streams() == 1) {
    // Wine can complete every write at once, so the queue never fills there:
    // close the stream mid-write by stopping instead, which must hold too.
    server->stop();
    EXPECT_EQ(server->event_streams(), 0u);
    return;
  }
  EXPECT_EQ(server->event_streams(), 0u) << "after " << sent << " events";
  // The server goes on serving streams opened afterwards.
  EventClient fresh;
  ASSERT_TRUE(fresh.connect(server->port(), path("events"), host, server->origin()));
  server->send_event("after", "{}");
  EXPECT_EQ(fresh.read(), R"({"event":"after","data":{}})");
}

TEST_F(PageServerTest, StopClosesStreamsAndJoins) {
  start();
  EventClient a;
  ASSERT_TRUE(a.connect(server->port(), path("events"), host, server->origin()));
  server->stop();
  // No polling here: stop() must have closed the streams by the time it returns.
  EXPECT_EQ(server->event_streams(), 0u);
  // The client sees the close as an error on its read, not as an empty message.
  EXPECT_THROW(a.read(), boost::system::system_error);
  server->send_event("late", "{}");  // ignored
  server->stop();                    // twice is fine
}

TEST_F(PageServerTest, StreamsAreReportedWithTheLaunchTheirAddressNames) {
  start();
  {
    EventClient mine;
    ASSERT_TRUE(mine.connect(server->port(), path("events?launch=7"), host, server->origin()));
    EventClient other;
    ASSERT_TRUE(other.connect(server->port(), path("events"), host, server->origin()));
    // Both openings must have been reported when connect() returns, in the order of the connects.
    EXPECT_EQ(streams_seen(), (std::vector<std::string>{"open 7", "open "}));
  }
  // Leaving the block closes both clients, and the server notices that on its own thread, so the
  // two "end" entries are awaited. Their order is left open.
  ASSERT_TRUE(eventually([&] { return streams_seen().size() == 4; }));
  EventClient left;
  ASSERT_TRUE(left.connect(server->port(), path("events?launch=8"), host, server->origin()));
  server->stop();
  // The end of a stream that stop() closed is not reported.
  EXPECT_EQ(streams_seen().size(), 5u);
  EXPECT_EQ(streams_seen().back(), "open 8");
}

TEST_F(PageServerTest, StopFinishesEveryConnectionsWork) {
  start();
  // An idle connection that has sent nothing, one kept alive after a
  // request, and an event stream.
  boost::asio::io_context ioc;
  // The calls on these streams are synchronous, so the io_context is never run.
  boost::beast::tcp_stream idle(ioc), kept(ioc);
  const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address_v4("127.0.0.1"), server->port());
  idle.connect(at);
  kept.connect(at);
  // 11 is Beast's notation for HTTP/1.1.
  http::request<http::string_body> req{http::verb::get, path("index.html"), 11};
  req.set(http::field::host, host);
  req.keep_alive(true);
  http::write(kept, req);
  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  // Once the reply has been read, this connection has finished its request and merely stays open,
  // which is the state that stop() has to cope with.
  http::read(kept, buf, res);
  ASSERT_EQ(res.result_int(), 200u);
  EventClient events;
  ASSERT_TRUE(events.connect(server->port(), path("events"), host, server->origin()));
  // A connect can succeed before the server has accepted it, so the count is polled until idle,
  // kept and the event stream are all included. Stopping earlier could miss the idle one.
  ASSERT_TRUE(eventually([&] { return server->connections() == 3; })) << server->connections();
  server->stop();
  // Both counts are read directly after stop(), so the work must be finished inside that call.
  EXPECT_EQ(server->connections(), 0u) << "a connection's work was left to the end of the server";
  EXPECT_EQ(server->event_streams(), 0u);
}

TEST_F(PageServerTest, FolderServesOnlyTablePaths) {
  write(dir_ / "index.html", "from the folder");
  write(dir_ / "secret.txt", "not in the table");
  start(dir_);
  // With a folder set, its file is sent in place of the table's bytes under the same path.
  EXPECT_EQ(request(server->port(), http::verb::get, path("index.html"), {{"Host", host}}).body, "from the folder");
  // The table still decides which paths exist: the file is in the folder, but not listed.
  EXPECT_EQ(request(server->port(), http::verb::get, path("secret.txt"), {{"Host", host}}).status, 404u);
  // In the table but not in the folder.
  EXPECT_EQ(request(server->port(), http::verb::get, path("app.js"), {{"Host", host}}).status, 404u);
}

TEST_F(PageServerTest, TwoServersHaveTheirOwnPortsAndTokens) {
  start();
  WebServerOptions o;
  o.files = kFiles;
  auto other = WebServer::start(std::move(o));
  ASSERT_TRUE(other);
  // Both servers run at the same time here, so neither can have taken over the other's port. In
  // the request below the Host fits the second server and path() supplies the first one's token,
  // so the token alone causes the 403.
  EXPECT_NE((*other)->port(), server->port());
  EXPECT_NE((*other)->token(), server->token());
  // One server's token opens nothing on the other.
  EXPECT_EQ(request((*other)->port(), http::verb::get, path("index.html"),
                    {{"Host", "127.0.0.1:" + std::to_string((*other)->port())}})
                .status,
            403u);
}

TEST(PageRouting, DevPreviewScriptIsReachedOnlyWhereOneIsServed) {
  const std::string token = "00112233445566778899aabbccddeeff";
  const std::uint16_t port = 4321;
  const std::string host = "127.0.0.1:4321", origin = "http://127.0.0.1:4321";
  const std::string script = "/" + token + "/dev-preview.js", nested = "/" + token + "/locales/dev-preview.js",
                    wrong = "/00112233445566778899aabbccddeefe/dev-preview.js";
  // Each head is routed twice, with and without a script being served, and the two verdicts may
  // differ in nothing but the script's own path.
  struct Case {
    const char* name;
    WebRequestHead head;
    WebRoute served;  // with a script
    unsigned served_status;
    unsigned other_status;  // without one
  };
  // The script lives directly under the token, so the same name in a subfolder is 404 either way.
  // POST gives 405 and a wrong token, Host or Origin 403 even where no script exists, so those
  // answers don't reveal whether one is served.
  const Case cases[] = {
      {"script", {"GET", script, host, {}, false}, WebRoute::DevPreviewScript, 200, 404},
      {"script from the page", {"GET", script, host, origin, false}, WebRoute::DevPreviewScript, 200, 404},
      {"head", {"HEAD", script, host, {}, false}, WebRoute::DevPreviewScript, 200, 404},
      {"by POST", {"POST", script, host, origin, false}, WebRoute::Refused, 405, 405},
      {"wrong token", {"GET", wrong, host, {}, false}, WebRoute::Refused, 403, 403},
      {"no token", {"GET", "/dev-preview.js", host, {}, false}, WebRoute::Refused, 403, 403},
      {"rebinding name", {"GET", script, "evil.example:4321", {}, false}, WebRoute::Refused, 403, 403},
      {"foreign Origin", {"GET", script, host, "http://evil.example", false}, WebRoute::Refused, 403, 403},
      {"other folder", {"GET", nested, host, {}, false}, WebRoute::Refused, 404, 404},
  };
  for (const auto& c : cases) {
    // The last argument says whether a script is served; the calls in the tests above leave it
    // out.
    const WebVerdict with = route_request(c.head, token, port, kFiles, true);
    EXPECT_EQ(with.route, c.served) << c.name;
    EXPECT_EQ(with.status, c.served_status) << c.name;
    const WebVerdict without = route_request(c.head, token, port, kFiles, false);
    EXPECT_EQ(without.route, WebRoute::Refused) << c.name;
    EXPECT_EQ(without.status, c.other_status) << c.name;
  }
  // The page's own files route as before beside a script.
  const std::string index = "/" + token + "/index.html";
  // Serving a script must not change how the table's own files are routed.
  EXPECT_EQ(route_request({"GET", index, host, {}, false}, token, port, kFiles, true).route, WebRoute::File);
}

TEST_F(PageServerTest, DevPreviewScriptIsServedAsAScriptOfThePageOrNotAtAll) {
  // Holds accented letters, the last one spelled as its two UTF-8 bytes, so the comparison of the
  // body fails if the text is re-encoded or cut on the way.
  const std::string text = "window.__ran = '\u00e9t\u00e9'; // \xc3\xa9";
  WebServerOptions o;
  o.files = kFiles;
  o.dev_preview_script = text;
  auto dev = WebServer::start(std::move(o));
  ASSERT_TRUE(dev) << dev.error();
  const std::string dev_host = "127.0.0.1:" + std::to_string((*dev)->port());
  const std::string at = "/" + (*dev)->token() + "/dev-preview.js";
  Reply r = request((*dev)->port(), http::verb::get, at, {{"Host", dev_host}});
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, text);
  EXPECT_EQ(r.headers["Content-Type"], "text/javascript; charset=utf-8");
  // The script gets the same policy and nosniff headers as the page's files, with the policy built
  // for this server's port.
  EXPECT_EQ(r.headers["Content-Security-Policy"], content_security_policy((*dev)->port()));
  EXPECT_EQ(r.headers["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(r.headers["Cross-Origin-Resource-Policy"], "same-origin");
  // An empty script is still a script.
  WebServerOptions e;
  e.files = kFiles;
  e.dev_preview_script = "";
  auto empty = WebServer::start(std::move(e));
  ASSERT_TRUE(empty);
  Reply er = request((*empty)->port(), http::verb::get, "/" + (*empty)->token() + "/dev-preview.js",
                     {{"Host", "127.0.0.1:" + std::to_string((*empty)->port())}});
  EXPECT_EQ(er.status, 200u);
  EXPECT_EQ(er.body, "");

  // The fixture's own server sets no script, so the path that works on the other two is 404 here.
  start();
  EXPECT_EQ(request(server->port(), http::verb::get, path("dev-preview.js"), {{"Host", host}}).status, 404u);
}

}  // namespace
}  // namespace slatewing::host
