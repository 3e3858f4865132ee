// Serves the settings page on the loopback web view with the real bridge
// behind it, for the browser tests. A stand-in for the worker: session
// requests are printed, not carried out.
//
//   slatewing_web_host <data folder> [<interface folder>]
//
// stdout, one line each: "url <page address>", then "message <json>" for
// every page message the shell received, "outcome <action> ..." for what the
// bridge made of it. stdin, one line each: "event <name> <json>" sends an
// event to the page; "quit" or the end of input stops.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "host/bridge/dispatch.hpp"
#include "host/bridge/page_events.hpp"
#include "host/bridge/snapshot.hpp"
#include "host/shell/interface_files.hpp"
#include "host/shell/loopback_web_view.hpp"
#include "protocol/pencil_json.hpp"

using namespace slatewing;
using namespace slatewing::host;

namespace {

std::mutex out_mutex;
void print(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class MainLoop final : public UiThread {
 public:
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(m_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  void quit() { post({}); }
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (!task) return;
      task();
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

class Shell final : public WebViewEvents {
 public:
  explicit Shell(BridgeRecord& record) : record_(record) {}
  WebView* view = nullptr;

  void on_page_message(std::string_view json) override {
    print("message " + std::string(json));
    auto outcome = handle_page_message(record_, json);
    if (!outcome) return;
    std::string line = "outcome";
    if (outcome->session_request) line += " session:" + std::to_string(static_cast<int>(*outcome->session_request));
    if (outcome->page_ready) line += " ready";
    for (const auto& e : outcome->events) line += " " + e.name;
    print(line);
    for (const auto& e : outcome->events) view->post_to_page(e);
    if (outcome->page_ready) {
      if (!view->has_own_frame()) view->post_to_page(custom_titlebar_event(false));
      view->post_to_page(window_state_event(false));
    }
  }
  void on_process_failed(WebViewFailure kind) override {
    print("failed " + std::to_string(static_cast<unsigned>(kind)));
  }
  void on_page_window_closed() override { print("closed"); }

 private:
  BridgeRecord& record_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: slatewing_web_host <data folder> [<interface folder>]\n");
    return 2;
  }
  std::filesystem::path data = argv[1];
  std::filesystem::create_directories(data);
  BridgeServices services;
  services.enumerate_displays = [] {
    return std::vector<BridgeDisplay>{{"win-display-primary", true, 2560, 1440}};
  };
  BridgeRecord record =
      bootstrap_state(data / "settings.json", default_settings(), protocol::parse_pencil_catalog(), services, {"en-US"});

  MainLoop loop;
  Shell shell(record);
  LoopbackWebViewBackend backend(interface_files(), system_page_windows());
  WebViewOptions options;
  if (argc > 2) options.interface_folder = argv[2];
  options.profile_folder = data / "browser";
  auto view = backend.create(options, shell, loop);
  if (!view) {
    std::fprintf(stderr, "Error: %s\n", view.error().c_str());
    return 1;
  }
  shell.view = view->get();
  (void)(*view)->navigate();
  print("url " + (*view)->page_url());

  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
      if (line.rfind("event ", 0) == 0) {
        auto rest = line.substr(6);
        auto space = rest.find(' ');
        std::string name = rest.substr(0, space);
        std::string json = space == std::string::npos ? "{}" : rest.substr(space + 1);
        loop.post([&shell, name, json] {
          auto value = parse_page_value(json);
          shell.view->post_to_page(PageEvent{name, value ? std::move(*value) : PageValue::object()});
        });
      }
    }
    loop.quit();
  });
  loop.run();
  (*view)->close();
  input.join();
  return 0;
}
