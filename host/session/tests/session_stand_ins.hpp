#pragma once
// Stand-ins for the session's seams: an in-memory link to a scripted
// tablet, a capture pipeline factory that records what it was asked,
// displays and a virtual-display driver that play a script, and recording
// pen, key and window backends. Every recorder writes into one journal, so
// tests can assert the order of effects across them.


#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/channel.hpp"
#include "base/testing/virtual_clock.hpp"
#include "host/input/foreground_app.hpp"
#include "host/input/keyboard_injector.hpp"
#include "host/input/pen_injector.hpp"
#include "host/session/session.hpp"

namespace slatewing::host::testing {

using namespace std::chrono_literals;

// Lines in the order things happened, with a wait for a line to appear.
class Journal {
 public:
  // Appends under the lock and notifies after letting it go, so a woken waiter does not run
  // straight into a held mutex.
  void add(std::string line) {
    {
      std::lock_guard lock(m_);
      lines_.push_back(std::move(line));
    }
    cv_.notify_all();
  }
  // Returns a copy, so the caller can walk the lines while session threads keep adding new ones.
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_);
    return lines_;
  }
  // The predicate sees the whole journal, including lines written before the call, and runs again
  // after each added line and once more at the limit. It runs with the lock held, so it must not
  // call other Journal methods: the mutex is not recursive.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& pred,
                std::chrono::milliseconds limit = 10s) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return pred(lines_); });
  }
  // Also true at once for a line that was written long ago. To wait for a second occurrence, count
  // the lines in wait_for instead.
  bool wait_line(const std::string& line, std::chrono::milliseconds limit = 10s) const {
    return wait_for([&](const auto& l) { return std::find(l.begin(), l.end(), line) != l.end(); }, limit);
  }
  std::size_t count(const std::string& line) const {
    std::lock_guard lock(m_);
    return std::count(lines_.begin(), lines_.end(), line);
  }
  // Index of the first line equal to `line`, or -1.
  long index(const std::string& line) const {
    std::lock_guard lock(m_);
    auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : long(it - lines_.begin());
  }
  long index_prefix(const std::string& prefix) const {
    std::lock_guard lock(m_);
    // Searching backwards from position 0 can match only at the start of the line, so the prefix
    // found further inside a line does not count.
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].rfind(prefix, 0) == 0) return long(i);
    return -1;
  }

 private:
  // Mutable because the const readers lock it as well.
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// A short name of a control message for the journal.
inline std::string message_name(const protocol::ControlMessage& m) {
  using namespace protocol;
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Goodbye>) return "Goodbye";
        if constexpr (std::is_same_v<T, StreamActive>) return "StreamActive";
        if constexpr (std::is_same_v<T, DisplaySettings>) return "DisplaySettings";
        if constexpr (std::is_same_v<T, ViewportCommand>) return "ViewportCommand";
        // The journal's word differs from the type's name here; tests wait for "sent
        // WorkspaceUpdate".
        if constexpr (std::is_same_v<T, WorkspaceConfigMessage>) return "WorkspaceUpdate";
        if constexpr (std::is_same_v<T, ActiveAppChanged>) return "ActiveAppChanged";
        // The remaining kinds share one word, so the journal cannot tell them apart. A test that
        // needs one of them reads it through sent_of.
        return "other";
      },
      m);
}

// The tablet's end of the link, held by the test. Inbound messages come from a channel or, for
// try_recv alone, from a second queue behind it; outbound ones pass through send_control, whose
// stalls, delays and failures the test switches on while the session runs.
class StandInLink final : public SessionLink {
 public:
  explicit StandInLink(Journal& j) : journal_(j) {
    auto [tx, rx] = async::unbounded_channel<protocol::ControlMessage>();
    // The local sender goes away when the constructor returns, which leaves this copy as the one
    // that keeps the queue open.
    in_tx_ = tx;
    in_rx_ = std::move(rx);
    auto [ctx, crx] = async::watch(false);
    closed_tx_ = ctx;
    closed_rx_ = crx;
  }

  // From the tablet.
  void push(protocol::ControlMessage m) { in_tx_.send(std::move(m)); }
  // Drops the sender, so recv runs dry while closed() stays pending. No push may follow.
  void end_inbound() { in_tx_.reset(); }
  // Closes the link from the tablet's side. Unlike shutdown() it writes no journal line, so "link
  // shutdown" in the journal means that the session did it.
  void close() { closed_tx_.set(true); }
  // Queued, but only a try-receive finds it: a message that reaches the
  // inbound queue just as the close wins the race against it.
  void queue_behind_close(protocol::ControlMessage m) {
    std::lock_guard lock(m_);
    behind_close_.push_back(std::move(m));
  }

  std::vector<protocol::ControlMessage> sent() const {
    std::lock_guard lock(m_);
    return sent_;
  }
  template <class T>
  std::vector<T> sent_of() const {
    std::vector<T> out;
    // The range is a copy that lives until the loop ends, so filtering happens without the lock.
    for (auto& m : sent())
      if (auto* v = std::get_if<T>(&m)) out.push_back(*v);
    return out;
  }
  // Sends of this kind block until released (a stalled queue).
  void set_stall(bool stall) { stall_ = stall; }
  // A failing send is still stored and journalled as sent; just its result says that the link is
  // gone.
  void set_fail_sends(bool fail) { fail_ = fail; }
  // Every send takes this long before it counts as written.
  void set_send_delay(std::chrono::milliseconds d) { delay_ms_ = int(d.count()); }
  // Every send first waits this long on the blocking pool, where an abort
  // does not reach it (journalled as "deaf send" and "deaf send done").
  void set_deaf_delay(std::chrono::milliseconds d) { deaf_ms_ = int(d.count()); }

  // The switches apply in a fixed order: stall, deaf delay, plain delay, then store, journal and
  // result. A send that is cancelled during one of the waits leaves no "sent" line.
  async::Task<transport::TransportResult<void>> send_control(protocol::ControlMessage message) override {
    if (stall_) {
      // The switch is read once, at the start of a send, so set_stall(false) helps later sends and
      // not one already waiting here. An hour is far beyond the tests' limits, so in effect such a
      // send ends by cancellation.
      asio::steady_timer t(co_await asio::this_coro::executor, 1h);
      co_await t.async_wait(async::use_awaitable);
    }
    if (const int deaf = deaf_ms_.load(); deaf > 0) {
      journal_.add("deaf send " + message_name(message));
      // The sleep runs on a blocking thread and goes on when the awaiting task is aborted. It then
      // still writes to the journal, so link and journal must exist until it is done.
      co_await async::spawn_blocking([this, deaf] {
        std::this_thread::sleep_for(std::chrono::milliseconds(deaf));
        journal_.add("deaf send done");
      });
    }
    if (delay_ms_ > 0) {
      asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(delay_ms_.load()));
      co_await t.async_wait(async::use_awaitable);
    }
    const auto name = message_name(message);
    {
      std::lock_guard lock(m_);
      sent_.push_back(message);
    }
    // Written after the message is stored: a test woken by this line finds the message in sent()
    // at once.
    journal_.add("sent " + name);
    if (fail_) co_return fail(transport::TransportError::disconnected());
    co_return transport::TransportResult<void>{};
  }
  async::Task<std::optional<protocol::ControlMessage>> recv() override { co_return co_await in_rx_.recv(); }
  async::Task<std::optional<protocol::ControlMessage>> try_recv() override {
    // The real queue is emptied first, so what was queued behind the close comes out after it and
    // in its own order.
    auto r = in_rx_.try_recv();
    if (auto* m = std::get_if<protocol::ControlMessage>(&r)) co_return std::move(*m);
    std::lock_guard lock(m_);
    if (behind_close_.empty()) co_return std::nullopt;
    auto m = std::move(behind_close_.front());
    behind_close_.pop_front();
    co_return m;
  }
  async::Task<void> closed() override { co_await async::wait_for_true(closed_rx_); }
  bool is_closed() const override { return closed_rx_.get(); }
  // Counts the unit and lets it go. Tests read video_ to learn whether a picture got as far as the
  // link.
  bool send_video(protocol::VideoAccessUnit) override {
    ++video_;
    return false;
  }
  std::uint64_t queued_video_frames() const override { return 0; }
  std::uint64_t dropped_video_frames() const override { return dropped_; }
  // The line comes before the flag, so whatever the close sets off is journalled after it.
  void shutdown() override {
    journal_.add("link shutdown");
    closed_tx_.set(true);
  }

  std::atomic<std::uint64_t> video_{0};
  std::atomic<std::uint64_t> dropped_{0};

 private:
  Journal& journal_;
  async::UnboundedSender<protocol::ControlMessage> in_tx_;
  async::UnboundedReceiver<protocol::ControlMessage> in_rx_;
  async::WatchSender<bool> closed_tx_;
  async::WatchReceiver<bool> closed_rx_;
  // Guards sent_ and behind_close_. The switches below are atomics, since a test flips them while
  // a send may be running.
  mutable std::mutex m_;
  std::vector<protocol::ControlMessage> sent_;
  std::deque<protocol::ControlMessage> behind_close_;
  std::atomic<bool> stall_{false}, fail_{false};
  std::atomic<int> delay_ms_{0};
  std::atomic<int> deaf_ms_{0};
};

// Records the pen twice: phases in the journal, for order against keys and link, and whole frames
// for their positions.
class RecordingPen final : public PenBackend {
 public:
  explicit RecordingPen(Journal& j) : journal_(j) {}
  Result<PenDevice, Win32Error> create_pen_device() override {
    journal_.add("pen create");
    return PenDevice{7};
  }
  Status<Win32Error> inject_pen_frame(PenDevice, const PenFrame& f) override {
    // The line goes out before the frame is stored. A test that reads frames should first wait for
    // something later, such as Rig::sync, and then hold m_.
    journal_.add(fmt::format("pen {}", pen_phase_name(f.phase)));
    std::lock_guard lock(m_);
    frames.push_back(f);
    return {};
  }
  void destroy_pen_device(PenDevice) override { journal_.add("pen destroy"); }
  Status<Win32Error> send_mouse(const MouseInput&) override { return {}; }
  void set_cursor_pos(PixelPoint) override {}
  // Wide enough for the displays of the session tests; the rightmost, the 2388 wide virtual
  // monitor at x 2560, ends at 4948.
  VirtualScreen virtual_screen() override { return {0, 0, 7680, 4320}; }

  std::mutex m_;
  std::vector<PenFrame> frames;

 private:
  Journal& journal_;
};

class RecordingKeys final : public KeyBackend {
 public:
  explicit RecordingKeys(Journal& j) : journal_(j) {}
  Status<Win32Error> send_key(std::uint16_t vk, bool down) override {
    // The width of 4 includes the 0x, so Shift reads "key up 0x10". Tests compare these lines
    // literally, and a change of format breaks them.
    journal_.add(fmt::format("key {} {:#04x}", down ? "down" : "up", vk));
    return {};
  }
  Status<Win32Error> send_unicode(char16_t unit, bool down) override {
    // Four digits after the 0x: the letter h gives "unicode down 0x0068".
    journal_.add(fmt::format("unicode {} {:#06x}", down ? "down" : "up", unsigned(unit)));
    return {};
  }
  Status<Win32Error> send_wheel(bool horizontal, std::int32_t amount) override {
    journal_.add(fmt::format("wheel {} {}", horizontal ? "h" : "v", amount));
    return {};
  }

 private:
  Journal& journal_;
};

// One foreground application at a time, changed by the test.
class ScriptedWindows final : public WindowBackend {
 public:
  // No path stands for the desktop, with no application in front. The three values change together
  // under the lock.
  void set(std::optional<std::string> exe_path, std::uint32_t pid = 4242, std::string title = "Canvas") {
    std::lock_guard lock(m_);
    path_ = std::move(exe_path);
    pid_ = pid;
    title_ = std::move(title);
  }
  // Differs from the scripted 4242, so the application in front is not the host itself.
  std::uint32_t own_process_id() override { return 1; }
  bool started_by_host(std::uint32_t) override { return false; }
  std::optional<WindowFacts> foreground_window() override {
    // Calls a copy, taken before the lock: the hook may clear on_poll from inside its own call,
    // and it may call set().
    if (auto hook = on_poll) hook();
    std::lock_guard lock(m_);
    ++polls;
    if (!path_) return std::nullopt;
    WindowFacts f;
    f.pid = pid_;
    f.visible = true;
    f.title = title_;
    f.title_length = static_cast<std::int32_t>(title_.size());
    return f;
  }
  std::vector<WindowFacts> top_level_windows() override { return {}; }
  // Answers with the current path whichever process is asked for. If set() runs between the window
  // lookup and this call, the old window gets the new path.
  std::optional<std::string> process_image_path(std::uint32_t) override {
    std::lock_guard lock(m_);
    return path_;
  }
  std::atomic<int> polls{0};
  // Runs at the start of each look, on the looking thread (set it while nobody looks).
  std::function<void()> on_poll;

 private:
  std::mutex m_;
  std::optional<std::string> path_;
  std::uint32_t pid_ = 4242;
  std::string title_ = "Canvas";
};

// Builds one monitor entry whose name is its id. Only the x offset is chosen; the rest of the
// position keeps its default.
inline capture::DisplayInfo display(std::string id, std::int32_t x, std::uint32_t w, std::uint32_t h,
                                    bool primary = false, bool own_virtual = false) {
  capture::DisplayInfo d;
  d.id = std::move(id);
  d.name = d.id;
  d.gdi_name = own_virtual ? "\\\\.\\DISPLAY9" : "\\\\.\\DISPLAY1";
  d.x = x;
  d.width = w;
  d.height = h;
  d.is_primary = primary;
  d.is_own_virtual = own_virtual;
  return d;
}

class StandInMonitorClient final : public VirtualMonitorClient {
 public:
  // Takes functions and not values, so status and connect results follow the script at the time of
  // the call, even when the test changes it after the client was opened.
  StandInMonitorClient(Journal& j, std::function<Result<capture::DriverStatus, capture::VirtualDisplayControlError>()> st,
                       std::function<Result<capture::MonitorInfo, capture::VirtualDisplayControlError>()> conn)
      : journal_(j), status_(std::move(st)), connect_(std::move(conn)) {}
  // Makes the end of ownership visible: the line appears when whoever holds the client lets it go.
  ~StandInMonitorClient() override { journal_.add("vd release"); }
  Result<capture::DriverStatus, capture::VirtualDisplayControlError> get_status() override { return status_(); }
  Result<capture::MonitorInfo, capture::VirtualDisplayControlError> connect_monitor(std::uint32_t w, std::uint32_t h,
                                                                                   std::uint32_t r) override {
    // Written before the result is known, so a refused connect leaves a line too.
    journal_.add(fmt::format("vd connect {}x{}@{}", w, h, r));
    return connect_();
  }
  void disconnect_monitor() override { journal_.add("vd disconnect"); }

 private:
  Journal& journal_;
  std::function<Result<capture::DriverStatus, capture::VirtualDisplayControlError>()> status_;
  std::function<Result<capture::MonitorInfo, capture::VirtualDisplayControlError>()> connect_;
};

// Displays and the driver. `virtual_monitor` is what find_display lists,
// played in order from a script (the last entry repeats).
class ScriptedDisplays final : public DisplayPort {
 public:
  explicit ScriptedDisplays(Journal& j) : journal_(j) {}

  std::vector<capture::DisplayInfo> enumerate_displays() override {
    std::lock_guard lock(m_);
    return monitors;
  }
  std::optional<capture::DisplayInfo> find_display() override {
    std::lock_guard lock(m_);
    ++finds;
    // Runs with m_ held: the hook may sleep or change the script, but must not lock m_ again.
    if (on_find) on_find(finds);
    if (script.empty()) return std::nullopt;
    auto d = script.front();
    // The last entry stays. A script of {nullopt, vm} answers "nothing" once and then vm from the
    // second look on; an empty script finds nothing.
    if (script.size() > 1) script.pop_front();
    return d;
  }
  Status<capture::VirtualDisplayControlError> apply_display_mode(std::string_view gdi, std::uint32_t w,
                                                                std::uint32_t h, std::uint32_t r) override {
    journal_.add(fmt::format("mode {} {}x{}@{}", gdi, w, h, r));
    std::lock_guard lock(m_);
    // Counts down, so mode_fails = 2 refuses two switches and accepts the third. Refused ones are
    // in the journal as well.
    if (mode_fails > 0) {
      --mode_fails;
      return fail(capture::VirtualDisplayControlError::control("ChangeDisplaySettingsExW failed"));
    }
    // Lets a test make the switch take effect by replacing the script, so that the next
    // find_display reports the new size.
    if (on_mode) on_mode(w, h);
    return {};
  }
  Status<capture::VirtualDisplayControlError> extend_topology() override {
    journal_.add("topology");
    return {};
  }
  // The client calls back into this object, which must therefore outlive it.
  std::unique_ptr<VirtualMonitorClient> open_virtual_display() override {
    return std::make_unique<StandInMonitorClient>(
        journal_, [this] { return status(); }, [this] { return connect(); });
  }

  Result<capture::DriverStatus, capture::VirtualDisplayControlError> status() {
    std::lock_guard lock(m_);
    if (!driver_installed) return fail(capture::VirtualDisplayControlError::not_installed());
    capture::DriverStatus s;
    s.adapter_ready = 1;
    s.monitor_connected = monitor_connected ? 1 : 0;
    return s;
  }
  // The same monitor is returned whatever size was asked for, and connect_error is not used up: it
  // refuses until the test clears it.
  Result<capture::MonitorInfo, capture::VirtualDisplayControlError> connect() {
    std::lock_guard lock(m_);
    if (connect_error) return fail(*connect_error);
    return capture::MonitorInfo{1, 0, 2388, 1668};
  }

  // Public, because tests change the fields below while session threads read them, and have to
  // hold this lock when they do.
  std::mutex m_;
  std::vector<capture::DisplayInfo> monitors;
  std::deque<std::optional<capture::DisplayInfo>> script;  // for find_display
  std::function<void(int)> on_find;                         // called with the find count, under the lock
  std::function<void(std::uint32_t, std::uint32_t)> on_mode;  // under the lock
  int finds = 0;
  int mode_fails = 0;
  bool driver_installed = true;
  bool monitor_connected = false;
  std::optional<capture::VirtualDisplayControlError> connect_error;

 private:
  Journal& journal_;
};

// A capture pipeline that steps on its thread's clock and records what it
// was built with and told.
class StandInCaptureFactory final : public CaptureFactory {
 public:
  explicit StandInCaptureFactory(Journal& j) : journal_(j) {}

  // Holds references to the factory, the sink and the clock, so all three must outlive it.
  struct Pipe final : LiveCapture {
    StandInCaptureFactory& f;
    capture::AccessUnitSink& sink;
    Clock& clock;
    explicit Pipe(StandInCaptureFactory& factory, capture::AccessUnitSink& s, Clock& c) : f(factory), sink(s), clock(c) {}
    Result<capture::CaptureStep, capture::CaptureError> capture_frame(std::uint32_t, std::uint64_t) override {
      std::this_thread::sleep_for(1ms);  // the pacer's wait, in real time
      std::optional<protocol::VideoAccessUnit> unit;
      {
        // The queue belongs to the factory, not to the pipe: a picture left over by one pipe is
        // taken by the next one built.
        std::lock_guard lock(f.m_);
        if (!f.units.empty()) {
          unit = std::move(f.units.front());
          f.units.pop_front();
        }
      }
      if (!unit) return capture::CaptureStep::Idle;
      // A request marks the next picture and is then used up. With no picture waiting it stays
      // pending through the idle steps.
      if (std::exchange(keyframe, false)) unit->flags |= protocol::kVideoFlagKeyframe;
      sink.send(std::move(*unit));
      return capture::CaptureStep::Sent;
    }
    void set_viewport(const protocol::Viewport& v) override { f.journal_.add(fmt::format("capture viewport {} {} {} {}", v.x, v.y, v.width, v.height)); }
    void set_fps(std::uint32_t fps) override { f.journal_.add(fmt::format("capture fps {}", fps)); }
    void set_display_p3(bool p3) override { f.journal_.add(fmt::format("capture p3 {}", p3)); }
    void set_hide_cursor_while_drawing(bool hide) override { f.journal_.add(fmt::format("capture hide {}", hide)); }
    void set_pen_drawing(bool) override {}
    // The flag is a plain bool, which relies on the pipe being stepped and told things on one
    // thread.
    void request_keyframe() override { keyframe = true; f.journal_.add("capture keyframe"); }
    std::uint64_t frames_skipped() const override { return 0; }
    void shutdown() override {
      // Writes one line per pipe, however often shutdown is called.
      if (!std::exchange(shut, true)) f.journal_.add("capture shutdown");
    }
    bool keyframe = false;
    bool shut = false;
  };

  Result<std::unique_ptr<LiveCapture>, capture::CaptureError> create(const capture::CaptureConfig& config,
                                                                    capture::AccessUnitSink& sink,
                                                                    Clock& clock) override {
    {
      // Stored before the "capture built" line, so a test that waited for that line can read the
      // config from built().
      std::lock_guard lock(m_);
      configs.push_back(config);
    }
    journal_.add(fmt::format("capture built {} {}x{} fps {}", config.display_id, config.target_width,
                             config.target_height, config.fps));
    return std::make_unique<Pipe>(*this, sink, clock);
  }

  std::vector<capture::CaptureConfig> built() {
    std::lock_guard lock(m_);
    return configs;
  }
  void emit(protocol::VideoAccessUnit unit) {
    std::lock_guard lock(m_);
    units.push_back(std::move(unit));
  }

  std::mutex m_;
  std::vector<capture::CaptureConfig> configs;
  std::deque<protocol::VideoAccessUnit> units;

 private:
  Journal& journal_;
};

class StandInNames final : public ComputerNamePort {
 public:
  std::optional<std::string> dns, netbios, env;
  std::optional<std::string> computer_name(ComputerNameFormat f) override {
    // Every format but the DNS host name answers with the NetBIOS name.
    return f == ComputerNameFormat::DnsHostname ? dns : netbios;
  }
  std::optional<std::string> environment_computer_name() override { return env; }
};

// Every stand-in a session's platform needs, sharing one journal.
struct StandIns {
  // Declared first because the members below keep a reference to it; it is built before them and
  // destroyed after them.
  Journal journal;
  RecordingPen pen{journal};
  RecordingKeys keys{journal};
  ScriptedWindows windows;
  ScriptedDisplays displays{journal};
  StandInCaptureFactory capture{journal};
  StandInNames names;

  // The platform over them; time stays the system's unless the caller sets
  // make_clock.
  SessionPlatform platform() {
    SessionPlatform p;
    p.pen = &pen;
    p.keys = &keys;
    p.windows = &windows;
    p.displays = &displays;
    p.capture = &capture;
    p.names = &names;
    return p;
  }
};

}  // namespace slatewing::host::testing
