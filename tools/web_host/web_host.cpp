// Serves the settings page on the loopback web view with the program's own
// window logic and bridge behind it, for the browser tests. Stand-ins for
// the rest: the worker prints the commands it is sent, the host window's
// timers run on this program's loop, there is no tray.
//
//   slatewing_web_host <data folder> [<interface folder>] [-- <program options>]
//
// The program options are the program's own command line (--minimized,
// --dev-preview-window, --dev-preview-script, --dev-preview-report).
//
// stdout, one line each: "url <page address>", then "message <json>" for
// every page message the shell received, "event <name> <json>" for every
// event the window logic sent the page, "command <n>" for every worker
// command (its index in WorkerCommand). stdin, one line each:
// "event <name> <json>" sends an event to the page; "step" is the
// dev-preview step message; "quit" or the end of input stops.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.hpp"
#include "base/window_messages.hpp"
#include "host/bridge/bridge_record.hpp"
#include "host/bridge/page_value.hpp"
#include "host/settings/atomic_write.hpp"
#include "host/shell/interface_files.hpp"
#include "host/shell/launch_options.hpp"
#include "host/shell/loopback_web_view.hpp"
#include "host/shell/page_host.hpp"
#include "host/shell/window_core.hpp"
#include "protocol/pencil_catalog.hpp"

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

// The main thread's loop: posted tasks in order, and the host window's
// timers (repeating, as SetTimer's are), both on this thread.
class MainLoop final : public UiThread {
 public:
  using Time = std::chrono::steady_clock::time_point;

  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(m_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  void quit() {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    cv_.notify_one();
  }
  // On the loop's thread.
  void set_timer(unsigned id, std::chrono::milliseconds period) {
    timers_[id] = {std::chrono::steady_clock::now() + period, period};
  }
  void kill_timer(unsigned id) { timers_.erase(id); }

  void run(const std::function<void(unsigned)>& on_timer) {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(m_);
        Time due = Time::max();
        for (const auto& [id, t] : timers_) due = std::min(due, t.first);
        cv_.wait_until(lock, due, [&] { return quit_ || !tasks_.empty(); });
        if (quit_) return;
        if (!tasks_.empty()) {
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
      }
      if (task) {
        task();
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      std::vector<unsigned> due_ids;
      for (auto& [id, t] : timers_) {
        if (t.first <= now) {
          t.first = now + t.second;
          due_ids.push_back(id);
        }
      }
      for (unsigned id : due_ids) {
        if (timers_.contains(id)) on_timer(id);
      }
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
  std::map<unsigned, std::pair<Time, std::chrono::milliseconds>> timers_;
};

class LoopWindow final : public HostWindowPort {
 public:
  explicit LoopWindow(MainLoop& loop) : loop_(loop) {}
  WindowCore* core = nullptr;
  void set_timer(unsigned id, std::chrono::milliseconds period) override { loop_.set_timer(id, period); }
  void kill_timer(unsigned id) override { loop_.kill_timer(id); }
  void post(unsigned message) override {
    loop_.post([this, message] {
      if (core) core->on_app_message(message);
    });
  }
  void destroy() override { loop_.quit(); }

 private:
  MainLoop& loop_;
};

class PrintingWorker final : public WorkerPort {
 public:
  void send(WorkerCommand command) override { print("command " + std::to_string(command.index())); }
  DevicePresence presence() override { return {}; }
  std::vector<UiEvent> take_events() override { return {}; }
  TelemetryValues telemetry() override { return {}; }
  void shutdown() override {}
};

// The page's messages as they reach the shell.
class PrintingEvents final : public WebViewEvents {
 public:
  explicit PrintingEvents(PageHost& page) : page_(page) {}
  void on_page_message(std::string_view json) override {
    print("message " + std::string(json));
    page_.on_page_message(json);
  }
  void on_process_failed(WebViewFailure kind) override {
    print("failed " + std::to_string(static_cast<unsigned>(kind)));
    page_.on_process_failed(kind);
  }
  void on_page_window_closed() override {
    print("closed");
    page_.on_page_window_closed();
  }
  void on_page_window_changed(PageWindowChange change) override { page_.on_page_window_changed(change); }

 private:
  PageHost& page_;
};

// The page as the window logic sees it, printing what it is sent.
class PrintingPage final : public PagePort {
 public:
  explicit PrintingPage(PageHost& page) : page_(page) {}
  void deliver(const PageEvent& event) override {
    print("event " + event.name + " " + write_page_value(event.payload));
    page_.deliver(event);
  }
  void set_active(bool active) override { page_.set_active(active); }
  void show_front() override { page_.show_front(); }
  void hide() override { page_.hide(); }
  bool visible() const override { return page_.visible(); }
  bool minimized() const override { return page_.minimized(); }
  bool maximized() const override { return page_.maximized(); }
  bool has_own_frame() const override { return page_.has_own_frame(); }
  std::optional<WindowBounds> bounds() const override { return page_.bounds(); }
  void move(const WindowBounds& bounds) override { page_.move(bounds); }
  void control(const WindowCommand& command) override { page_.control(command); }
  void set_backdrop(std::uint32_t theme_word) override { page_.set_backdrop(theme_word); }
  void close() override { page_.close(); }
  void reload() override { page_.reload(); }
  void await_relaunch() override { page_.await_relaunch(); }
  void relaunch() override { page_.relaunch(); }

 private:
  PageHost& page_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  std::vector<std::u16string> program_args{u"slatewing-orlen.exe"};
  bool options_follow = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!options_follow && a == "--") {
      options_follow = true;
    } else if (options_follow) {
      program_args.push_back(utf8::to_utf16(a).value_or(u""));
    } else {
      positional.push_back(std::move(a));
    }
  }
  if (positional.empty() || positional.size() > 2) {
    std::fprintf(stderr, "usage: slatewing_web_host <data folder> [<interface folder>] [-- <program options>]\n");
    return 2;
  }
  const LaunchOptions options = parse_args(program_args);
  const bool dev = options.dev_preview_window;
  std::filesystem::path data = positional[0];
  std::filesystem::create_directories(data);
  BridgeServices services;
  services.enumerate_displays = [] {
    return std::vector<BridgeDisplay>{{"win-display-primary", true, 2560, 1440}};
  };

  MainLoop loop;
  PageHost page;
  PrintingEvents events(page);
  LoopbackWebViewBackend backend(interface_files(), system_page_windows());
  WebViewOptions view_options;
  if (positional.size() > 1) view_options.interface_folder = positional[1];
  view_options.profile_folder = data / "browser";
  view_options.dev_preview_script = dev_preview_page_script(options);
  auto view = backend.create(view_options, events, loop);
  if (!view) {
    std::fprintf(stderr, "Error: %s\n", view.error().c_str());
    return 1;
  }
  page.attach_view(std::move(*view));
  const std::string url = page.view()->page_url();

  WindowState state;
  state.bridge = bootstrap_state(data / "settings.json", default_settings(), protocol::parse_pencil_catalog(), services,
                                 {"en-US"});
  state.page = std::make_unique<PrintingPage>(page);
  state.dev_preview = dev;
  state.dev_preview_script = dev_preview_page_script(options);
  state.dev_preview_report = options.dev_preview_report;
  state.start_minimized = options.minimized && !dev;
  state.hidden = state.start_minimized;
  ShellServices shell;
  shell.write_report = [](const std::u16string& path, const std::string& text) {
    return atomic_write(std::filesystem::path(utf8::from_utf16(path)), text).has_value();
  };

  LoopWindow window(loop);
  WindowCore core(std::move(state), std::make_unique<PrintingWorker>(), window, std::move(shell));
  window.core = &core;
  page.attach_core(&core);
  core.start();
  (void)page.start(!options.minimized || dev);
  print("url " + url);

  std::thread input([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line == "quit") break;
      if (line == "step") {
        loop.post([&core] { core.on_app_message(kDevPreviewStepMessage); });
      } else if (line.rfind("event ", 0) == 0) {
        auto rest = line.substr(6);
        auto space = rest.find(' ');
        std::string name = rest.substr(0, space);
        std::string json = space == std::string::npos ? "{}" : rest.substr(space + 1);
        loop.post([&page, name, json] {
          auto value = parse_page_value(json);
          page.deliver(PageEvent{name, value ? std::move(*value) : PageValue::object()});
        });
      }
    }
    loop.quit();
  });
  loop.run([&core](unsigned id) { core.on_timer(id); });
  if (!core.quit_requested()) core.shutdown_window();
  input.join();
  return 0;
}
