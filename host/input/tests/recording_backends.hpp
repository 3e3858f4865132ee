/*
 * In-memory implementations of three backend interfaces let a test drive the injectors without
 * touching Windows. The pen and key backends append a line to `calls` for failed requests as well
 * as successful ones, then return the result scripted in their public fields; a test sets those
 * fields first, acts, and compares what `take()` hands back. The window backend instead answers
 * from plain fields and logs only path lookups. Nothing here locks, so calls and the test's own
 * reads must not overlap on different threads.
 */
#pragma once
// Stand-ins for the injectors' Windows calls: each records what it was asked
// to do as one line of text and answers as the test tells it.

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/input/foreground_app.hpp"
#include "host/input/keyboard_injector.hpp"
#include "host/input/pen_injector.hpp"

namespace slatewing::host::testing {

// Pen, mouse and cursor calls share one list, so a test can check their order relative to each
// other.
class RecordingPenBackend final : public PenBackend {
 public:
  std::vector<std::string> calls;
  // Holds failed injections too, and `take()` does not clear it.
  std::vector<PenFrame> frames;
  VirtualScreen screen{0, 0, 1920, 1080};
  std::optional<Win32Error> create_error;            // every create fails while set
  std::deque<Win32Error> inject_errors;              // the next injections fail, one each
  std::map<MouseInput::Action, Win32Error> mouse_errors;  // that action fails while set

  Result<PenDevice, Win32Error> create_pen_device() override {
    if (create_error) {
      calls.push_back("create failed");
      return fail(*create_error);
    }
    // The counter advances only on success, so handles start at 1 and a failure uses up no number:
    // create, failed create, create logs "create #1", "create failed", "create #2".
    calls.push_back(fmt::format("create #{}", ++devices_));
    return static_cast<PenDevice>(devices_);
  }

  Status<Win32Error> inject_pen_frame(PenDevice device, const PenFrame& f) override {
    frames.push_back(f);
    std::string line = fmt::format("#{} {} {},{} p={} r={} t={},{}{}", static_cast<std::uintptr_t>(device),
                                   pen_phase_name(f.phase), f.position.x, f.position.y, f.pressure, f.rotation,
                                   f.tilt_x, f.tilt_y, f.eraser ? " eraser" : "");
    // Errors are consumed in queue order: with two queued, the first two frames fail and the third
    // succeeds.
    if (!inject_errors.empty()) {
      const Win32Error e = inject_errors.front();
      inject_errors.pop_front();
      calls.push_back(line + " failed");
      return fail(e);
    }
    calls.push_back(std::move(line));
    return {};
  }

  // Does not check that the device exists, so destroying one twice shows up as two lines.
  void destroy_pen_device(PenDevice device) override {
    calls.push_back(fmt::format("destroy #{}", static_cast<std::uintptr_t>(device)));
  }

  Status<Win32Error> send_mouse(const MouseInput& in) override {
    std::string line;
    switch (in.action) {
      case MouseInput::Action::AbsoluteMove: line = fmt::format("move {},{}", in.dx, in.dy); break;
      case MouseInput::Action::LeftDown: line = "left down"; break;
      case MouseInput::Action::LeftUp: line = "left up"; break;
    }
    // The entry stays in the map, so the action keeps failing until the test erases it, unlike the
    // queued pen errors.
    if (auto e = mouse_errors.find(in.action); e != mouse_errors.end()) {
      calls.push_back(line + " failed");
      return fail(e->second);
    }
    calls.push_back(std::move(line));
    return {};
  }

  void set_cursor_pos(PixelPoint p) override { calls.push_back(fmt::format("cursor {},{}", p.x, p.y)); }

  // Read on each call, so a test can change `screen` midway.
  VirtualScreen virtual_screen() override { return screen; }

  // The calls since the last take.
  std::vector<std::string> take() { return std::exchange(calls, {}); }

 private:
  std::uintptr_t devices_ = 0;
};

class RecordingKeyBackend final : public KeyBackend {
 public:
  std::vector<std::string> calls;
  // Keys whose key-down / key-up Windows refuses, while listed.
  std::map<std::uint16_t, Win32Error> refuse_down, refuse_up;
  // Covers every unit, both down and up, whereas the maps above refuse single keys in one
  // direction.
  bool refuse_unicode = false;
  bool refuse_wheel = false;

  Status<Win32Error> send_key(std::uint16_t vk, bool down) override {
    auto& refused = down ? refuse_down : refuse_up;
    // Key 0x41 gives "down 41", or "down 41 refused" when listed.
    std::string line = fmt::format("{} {:02X}", down ? "down" : "up", vk);
    if (auto e = refused.find(vk); e != refused.end()) {
      calls.push_back(line + " refused");
      return fail(e->second);
    }
    calls.push_back(std::move(line));
    return {};
  }

  Status<Win32Error> send_unicode(char16_t unit, bool down) override {
    std::string line = fmt::format("unicode {} {:04X}", down ? "down" : "up", static_cast<unsigned>(unit));
    if (refuse_unicode) {
      calls.push_back(line + " refused");
      return fail(Win32Error{5});
    }
    calls.push_back(std::move(line));
    return {};
  }

  Status<Win32Error> send_wheel(bool horizontal, std::int32_t amount) override {
    // The sign is kept, as in "wheel -120".
    std::string line = fmt::format("{} {}", horizontal ? "hwheel" : "wheel", amount);
    if (refuse_wheel) {
      calls.push_back(line + " refused");
      return fail(Win32Error{5});
    }
    calls.push_back(std::move(line));
    return {};
  }

  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

class ScriptedWindowBackend final : public WindowBackend {
 public:
  std::uint32_t own_pid = 100;
  std::vector<std::uint32_t> started;  // processes the host started
  // Independent of `windows`: a test that wants the foreground window enumerated must put it in
  // both.
  std::optional<WindowFacts> foreground;
  std::vector<WindowFacts> windows;
  std::map<std::uint32_t, std::string> paths;
  std::vector<std::uint32_t> path_queries;

  std::uint32_t own_process_id() override { return own_pid; }
  // `own_pid` is not implied; it counts only if listed.
  bool started_by_host(std::uint32_t pid) override { return std::ranges::find(started, pid) != started.end(); }
  std::optional<WindowFacts> foreground_window() override { return foreground; }
  std::vector<WindowFacts> top_level_windows() override { return windows; }
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    // Logged before the lookup, so misses and repeated queries are visible to the test.
    path_queries.push_back(pid);
    if (auto p = paths.find(pid); p != paths.end()) return p->second;
    return std::nullopt;
  }
};

}  // namespace slatewing::host::testing
