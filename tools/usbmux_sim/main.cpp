// usbmux_sim [--port N] [--tablets N] [--model NAME] [--size WxH] [--detached]
// Serves a simulated usbmuxd on 127.0.0.1 with N attached tablets (ids 1..N)
// whose ports 24360 and 24361 lead to a simulated tablet app each, answering
// the standby hello with an Identity of the given model and size.
//
// Standard input takes one command a line, standard output gives one JSON
// object a line (see sim_script.hpp):
//   attach ID | detach ID          the device comes and goes
//   usbmuxd stop | usbmuxd start   the service goes down and comes back
//   send ID {"kind":…}             the tablet app sends a control message
//   close ID                       the tablet app closes its control link
//   quit                           (or end of input) stops
// Out: {"event":"ready",…}, {"event":"control","device":ID,"message":{…}},
// {"event":"video","device":ID,"frames":N,"bytes":B} when the counts move,
// {"event":"error","text":…} for a command it could not carry out.

#include <atomic>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/usbmux_sim/sim_script.hpp"
#include "tools/usbmux_sim/usbmux_sim.hpp"

namespace {

using namespace slatewing;
using namespace std::chrono_literals;
using nlohmann::json;

std::mutex out_mutex;

void emit(const json& line) {
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void emit_raw_message(std::int64_t device, const std::string& message_json) {
  std::lock_guard lock(out_mutex);
  std::printf("{\"event\":\"control\",\"device\":%lld,\"message\":%s}\n", static_cast<long long>(device),
              message_json.c_str());
  std::fflush(stdout);
}

void error_line(const std::string& text) { emit(json{{"event", "error"}, {"text", text}}); }

struct Tablet {
  std::int64_t id = 0;
  usbmux_sim::SimDevice device;
  std::unique_ptr<usbmux_sim::TabletSim> app;
  std::thread watcher;
};

bool parse_int(const std::string& s, long long& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

int usage() {
  std::fprintf(stderr, "usage: usbmux_sim [--port N] [--tablets N] [--model NAME] [--size WxH] [--detached]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long long port = 27015;
  long long tablets = 1;
  std::string model = "iPad16,5";  // iPad Pro 13-inch (M4)
  long long width = 2752, height = 2064;
  bool attached = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--detached") {
      attached = false;
    } else if (a == "--port" && has_value) {
      if (!parse_int(argv[++i], port) || port < 0 || port > 65535) return usage();
    } else if (a == "--tablets" && has_value) {
      if (!parse_int(argv[++i], tablets) || tablets < 1 || tablets > 8) return usage();
    } else if (a == "--model" && has_value) {
      model = argv[++i];
    } else if (a == "--size" && has_value) {
      const std::string s = argv[++i];
      const auto x = s.find('x');
      if (x == std::string::npos || !parse_int(s.substr(0, x), width) || !parse_int(s.substr(x + 1), height)) {
        return usage();
      }
    } else {
      return usage();
    }
  }

  usbmux_sim::UsbmuxSim mux(static_cast<std::uint16_t>(port));
  std::atomic<bool> stopping{false};
  std::vector<Tablet> all(static_cast<std::size_t>(tablets));
  for (std::size_t i = 0; i < all.size(); ++i) {
    Tablet& t = all[i];
    t.id = static_cast<std::int64_t>(i + 1);
    t.device.id = t.id;
    t.device.serial = "00008103-000A1B2C3D4E5F6" + std::to_string(i);
    t.app = std::make_unique<usbmux_sim::TabletSim>();
    t.app->set_hello_reply(usbmux_sim::TabletSim::frame(protocol::Identity{
        model, protocol::IdentitySize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}}));
    t.app->set_keep_video(false);
    mux.route_tablet(t.id, *t.app);
    if (attached) mux.attach(t.device);
  }
  for (Tablet& t : all) {
    t.watcher = std::thread([&t, &stopping] {
      std::uint64_t frames = 0;
      auto last_report = std::chrono::steady_clock::now();
      while (!stopping.load()) {
        if (auto m = t.app->next_control(100ms)) emit_raw_message(t.id, usbmux_sim::describe_message(*m));
        const auto now = std::chrono::steady_clock::now();
        if (now - last_report >= 500ms) {
          last_report = now;
          const std::uint64_t n = t.app->video_frame_count();
          if (n != frames) {
            frames = n;
            emit(json{{"event", "video"}, {"device", t.id}, {"frames", n}, {"bytes", t.app->video_bytes()}});
          }
        }
      }
    });
  }

  json ids = json::array();
  for (const Tablet& t : all) ids.push_back(t.id);
  emit(json{{"event", "ready"}, {"port", mux.endpoint().port()}, {"devices", ids}, {"attached", attached},
            {"model", model}, {"width", width}, {"height", height}});

  auto find = [&](const std::string& word) -> Tablet* {
    long long id = 0;
    if (!parse_int(word, id)) return nullptr;
    for (Tablet& t : all) {
      if (t.id == id) return &t;
    }
    return nullptr;
  };

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command, arg;
    words >> command;
    if (command.empty()) continue;
    if (command == "quit") break;
    if (command == "usbmuxd") {
      words >> arg;
      if (arg == "stop") mux.stop();
      else if (arg == "start") mux.start();
      else error_line("usbmuxd takes stop or start");
      continue;
    }
    words >> arg;
    Tablet* t = find(arg);
    if (!t) {
      error_line("no such device: " + line);
      continue;
    }
    if (command == "attach") {
      mux.attach(t->device);
    } else if (command == "detach") {
      mux.detach(t->id);
    } else if (command == "close") {
      t->app->close_control();
    } else if (command == "send") {
      std::string rest;
      std::getline(words, rest);
      auto message = usbmux_sim::parse_tablet_message(rest);
      if (!message) error_line(message.error());
      else t->app->send_control(*message);
    } else {
      error_line("unknown command: " + command);
    }
  }

  stopping = true;
  for (Tablet& t : all) t.watcher.join();
  return 0;
}
