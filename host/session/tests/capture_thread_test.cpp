// The capture thread's loop, run inline on virtual time against a scripted
// pipeline: commands, the rebuild budget and back-off, step errors and the
// end report.

#include "host/session/capture_thread.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/testing/virtual_clock.hpp"
#include "host/session/tests/session_stand_ins.hpp"

namespace slatewing::host {
namespace {

using namespace std::chrono_literals;
using capture::CaptureError;
using capture::CaptureStep;
using StepResult = Result<CaptureStep, CaptureError>;

// Runs the capture loop against fakes that play a script and record what the loop did. The factory
// takes build outcomes from the script and hands out pipes that take step results from it, and
// both append to one shared event list. A rig owns the script, a virtual clock, the command
// channel and the log; it runs the loop on the test's thread while a driver thread advances time
// whenever the loop waits. Tests fill the script first, run once, then check events, logs, end
// reports and elapsed time. The last two tests spawn a real thread instead.
struct Script {
  std::deque<std::optional<CaptureError>> builds;  // nullopt: builds; an error: fails (last entry repeats)
  std::deque<StepResult> steps;                    // played in order; then Idle
  std::vector<std::string> events;
  std::vector<capture::CaptureConfig> configs;
  std::vector<Clock::Instant> build_times;  // on the thread's clock
  std::vector<bool> pen_drawing;            // what each step was told
  std::function<void(int)> on_step;  // with the step number, before it runs
  int step_count = 0;
};

class ScriptedPipe final : public LiveCapture {
 public:
  explicit ScriptedPipe(Script& s) : s_(s) {}
  // The step is counted and on_step runs before a result is taken, so a hook can send a command or
  // flip a flag during the step it names. Once the script is used up, each further step is Idle
  // and leaves a pending key frame request alone.
  StepResult capture_frame(std::uint32_t timeout_ms, std::uint64_t) override {
    EXPECT_EQ(timeout_ms, 16u);
    ++s_.step_count;
    if (s_.on_step) s_.on_step(s_.step_count);
    if (s_.steps.empty()) return CaptureStep::Idle;
    auto r = s_.steps.front();
    s_.steps.pop_front();
    if (r && *r == CaptureStep::Sent) s_.events.push_back(keyframe_ ? "frame key" : "frame");
    // A scripted success uses up the key frame request, even an Idle one; an error keeps it, so a
    // request made before ten failures still marks the next Sent as "frame key".
    if (r) keyframe_ = false;
    return r;
  }
  void set_viewport(const protocol::Viewport& v) override { s_.events.push_back(fmt::format("viewport {}", v.x)); }
  void set_fps(std::uint32_t fps) override { s_.events.push_back(fmt::format("fps {}", fps)); }
  void set_display_p3(bool p3) override { s_.events.push_back(fmt::format("p3 {}", p3)); }
  void set_hide_cursor_while_drawing(bool h) override { s_.events.push_back(fmt::format("hide {}", h)); }
  void set_pen_drawing(bool drawing) override { s_.pen_drawing.push_back(drawing); }
  void request_keyframe() override {
    keyframe_ = true;
    s_.events.push_back("keyframe");
  }
  std::uint64_t frames_skipped() const override { return 3; }
  void shutdown() override {
    if (!std::exchange(shut_, true)) s_.events.push_back("shutdown");
  }

 private:
  Script& s_;
  bool keyframe_ = false;
  bool shut_ = false;
};

class ScriptedFactory final : public CaptureFactory {
 public:
  explicit ScriptedFactory(Script& s) : s_(s) {}
  Result<std::unique_ptr<LiveCapture>, CaptureError> create(const capture::CaptureConfig& config,
                                                            capture::AccessUnitSink&, Clock& clock) override {
    s_.configs.push_back(config);
    s_.build_times.push_back(clock.now());
    std::optional<CaptureError> outcome;
    if (!s_.builds.empty()) {
      outcome = s_.builds.front();
      // The last entry stays in the queue: {error} fails at every attempt, while {error, nullopt}
      // fails once and then builds each time. An empty queue builds at the first attempt.
      if (s_.builds.size() > 1) s_.builds.pop_front();
    }
    if (outcome) {
      s_.events.push_back("build failed");
      return fail(*outcome);
    }
    s_.events.push_back("built");
    // Every pipe refers to the same Script, so steps not played by a dropped pipe go on in its
    // successor, and step_count runs across rebuilds.
    return std::make_unique<ScriptedPipe>(s_);
  }

 private:
  Script& s_;
};

// records is declared before capture, so it exists before the callback can fire and is destroyed
// after it. The callback holds this, so the object has to stay where it was made.
struct LogLines {
  std::vector<log::Record> records;
  log::Capture capture{[this](const log::Record& r) { records.push_back(r); }};
  std::vector<std::string> at(log::Level level) const {
    std::vector<std::string> out;
    for (auto& r : records)
      if (r.level == level && r.target == "slatewing_orlen::session") out.push_back(r.message);
    return out;
  }
};

// One run per rig: the receiver is moved into the loop, so tests with several cases make a new Rig
// for each. Member order matters, since link is built from journal, factory from script, and start
// from clock.
struct Rig {
  Rig() : link(std::make_shared<testing::StandInLink>(journal)) {
    auto [tx, rx] = capture_command_channel();
    sender = std::move(tx);
    receiver.emplace(std::move(rx));
  }

  void run(CaptureThreadConfig config = {}) {
    CaptureThreadContext ctx;
    ctx.config = config;
    ctx.stop = stop;
    ctx.pencil_active = pencil_active;
    ctx.link = link;
    ctx.telemetry = telemetry;
    ctx.end_reporter = [this](EndReason r) { ends.push_back(std::move(r)); };
    ctx.factory = &factory;
    ctx.clock = clock;
    run_with(std::move(ctx));
  }

  // Runs the loop inline while another thread moves virtual time on
  // whenever the loop waits, as real time would, and runs `at` from outside
  // the loop once time has reached its instant.
  void run_with(CaptureThreadContext ctx) {
    std::atomic<bool> done{false};
    std::thread driver([&] {
      // A loop that never waits on its clock is stopped after a while, so a
      // fault fails the test instead of hanging it.
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (!done) {
        if (std::chrono::steady_clock::now() > give_up) stop->store(true);
        // With no timer set within 2 ms of real time the pass starts over, so done and the give-up
        // limit are looked at again even while the loop is busy.
        if (!clock->wait_timers(1, 2ms)) continue;
        const auto next = clock->next_deadline();
        if (!next) continue;
        // The outside action goes first if it is due no later than the next deadline. With at =
        // 120ms and a back-off ending at 500ms, time stops at 120ms and the action runs there;
        // with a deadline at 100ms the clock would go to that one first.
        if (at && start + at->first <= *next) {
          clock->advance_to(start + at->first);
          auto action = std::move(at->second);
          at.reset();
          action();
          // Time stands while the loop takes the command: its wait's timer
          // goes once it has woken (or, if it never wakes, after a while).
          const auto limit = std::chrono::steady_clock::now() + 1s;
          while (!done && clock->next_deadline() == next && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(100us);
        } else {
          clock->advance_to_next();
        }
      }
    });
    capture_thread_main(std::move(ctx), std::move(*receiver));
    done = true;
    driver.join();
  }

  Clock::Duration elapsed() const { return clock->now() - start; }

  testing::Journal journal;
  std::shared_ptr<testing::StandInLink> link;
  Script script;
  ScriptedFactory factory{script};
  std::shared_ptr<slatewing::testing::VirtualClock> clock = std::make_shared<slatewing::testing::VirtualClock>();
  Clock::Instant start = clock->now();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pencil_active = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<SessionTelemetry> telemetry = std::make_shared<SessionTelemetry>();
  std::unique_ptr<CaptureCommandSender> sender;
  std::optional<CaptureCommandReceiver> receiver;
  std::optional<std::pair<Clock::Duration, std::function<void()>>> at;
  std::vector<EndReason> ends;
  LogLines logs;
};

class CaptureThreadTest : public ::testing::Test, public Rig {};

// The waits add up to the budget: 0.5 + 0.75 + 8 x 1 + 0.75 = 10 s, so the last one is cut from 1
// s to what is left. Each failed build before that logs the delay that follows it, and the failure
// at 10 s logs the error and makes the single end report.
TEST(CaptureThread, FailedBuildsBackOffWithinTheBudgetThenReportOnce) {
  struct Case {
    CaptureError error;
    SessionIssueKind kind;
  };
  for (const auto& c : {Case{CaptureError::init("no adapter"), SessionIssueKind::CaptureFailed},
                        Case{CaptureError::encoder("no HEVC transform"), SessionIssueKind::EncoderFailed}}) {
    Rig t;
    t.script.builds = {c.error};
    t.run();
    std::vector<std::string> delays;
    for (auto& w : t.logs.at(log::Level::warn)) {
      const auto in = w.find("retrying rebuild in ");
      ASSERT_NE(in, std::string::npos) << w;
      // The searched text is 20 characters long, so this cuts out the word after it, such as
      // "500ms".
      delays.push_back(w.substr(in + 20, w.find(' ', in + 20) - in - 20));
    }
    const std::vector<std::string> expected = {"500ms", "750ms", "1s", "1s", "1s", "1s",
                                               "1s",    "1s",    "1s", "1s", "750ms"};
    EXPECT_EQ(delays, expected);
    EXPECT_EQ(t.logs.at(log::Level::warn).front(),
              fmt::format("[session] capture pipeline start failed ({}); retrying rebuild in 500ms (0ns/10s budget)",
                          c.error.message()));
    EXPECT_EQ(t.logs.at(log::Level::error),
              std::vector<std::string>{
                  fmt::format("[session] capture pipeline rebuild exhausted 10s budget: {}", c.error.message())});
    ASSERT_EQ(t.ends.size(), 1u);
    const auto& failed = std::get<end_reason::Failed>(t.ends[0]);
    EXPECT_EQ(failed.issue, SessionIssue::make(c.kind, "Video pipeline error: " + c.error.message()));
    EXPECT_EQ(t.elapsed(), 10s);
  }
}

TEST_F(CaptureThreadTest, StopFlagDuringAnExhaustedBudgetReportsNothing) {
  script.builds = {CaptureError::init("gone")};
  // The flag goes up as the budget runs out.
  auto* flag = stop.get();
  auto* c = clock.get();
  const auto t0 = start;
  // Raises the stop flag inside the build attempt at 10 s, before passing the call on. The loop
  // then finds the budget spent and the flag set at the same moment. The pointers come through the
  // constructor because a local class can't use the function's own variables.
  struct Watch final : CaptureFactory {
    CaptureFactory& inner;
    std::atomic<bool>* flag;
    slatewing::testing::VirtualClock* clock;
    Clock::Instant t0;
    Watch(CaptureFactory& i, std::atomic<bool>* f, slatewing::testing::VirtualClock* c, Clock::Instant t)
        : inner(i), flag(f), clock(c), t0(t) {}
    Result<std::unique_ptr<LiveCapture>, CaptureError> create(const capture::CaptureConfig& cfg,
                                                              capture::AccessUnitSink& sink, Clock& clk) override {
      if (clock->now() - t0 >= 10s) flag->store(true);
      return inner.create(cfg, sink, clk);
    }
  } watch(factory, flag, c, t0);
  CaptureThreadContext ctx;
  ctx.stop = stop;
  ctx.link = link;
  ctx.telemetry = telemetry;
  ctx.end_reporter = [this](EndReason r) { ends.push_back(std::move(r)); };
  ctx.factory = &watch;
  ctx.clock = clock;
  run_with(std::move(ctx));
  EXPECT_TRUE(ends.empty());
  EXPECT_EQ(elapsed(), 10s);
  // The exhausted budget is still logged; the stop flag holds back just the end report.
  EXPECT_EQ(logs.at(log::Level::error).size(), 1u);
}

TEST(CaptureThread, NineteenStepErrorsKeepThePipelineTheTwentiethDropsIt) {
  // With 19 errors, step 20 sends a frame on the first pipeline. With 20, the pipeline is dropped
  // after step 20, and step 21 sends the frame on the rebuilt one.
  for (int errors : {19, 20}) {
    Rig t;
    t.link->dropped_ = 2;
    for (int i = 0; i < errors; ++i) t.script.steps.push_back(fail(CaptureError::init("acquire timeout")));
    t.script.steps.push_back(CaptureStep::Sent);
    t.script.on_step = [&](int n) {
      if (n == 40) t.sender->send(capture_command::Stop{});
    };
    t.run();
    const auto warnings = t.logs.at(log::Level::warn);
    const auto builds = std::count(t.script.events.begin(), t.script.events.end(), "built");
    if (errors == 19) {
      EXPECT_EQ(builds, 1);
      EXPECT_EQ(warnings.size(), 19u);
      EXPECT_EQ(warnings.back(),
                "[session] capture pipeline step error (19/20): capture initialization failed: acquire timeout");
      EXPECT_EQ(t.telemetry->encoded_frame_count.load(), 1u);
      // The pipeline's skipped pictures and the frames the link dropped.
      EXPECT_EQ(t.telemetry->dropped_video_frames.load(), 3u + 2u);
    } else {
      EXPECT_EQ(builds, 2);
      EXPECT_EQ(warnings.back(),
                "[session] capture pipeline hit sustained capture failure (capture initialization failed: acquire "
                "timeout); dropping dead pipeline and attempting rebuild");
      // Rebuilt inside the window: logged, and the first frame is a key frame.
      EXPECT_EQ(t.logs.at(log::Level::info), std::vector<std::string>{"[session] capture pipeline rebuilt successfully"});
      EXPECT_NE(std::find(t.script.events.begin(), t.script.events.end(), "frame key"), t.script.events.end());
    }
    EXPECT_TRUE(t.ends.empty());
  }
}

TEST_F(CaptureThreadTest, DeviceLostDropsAtOnceAndAFrameClosesTheWindow) {
  script.steps = {fail(CaptureError::device_lost("DXGI_ERROR_DEVICE_REMOVED")), CaptureStep::Sent,
                  fail(CaptureError::device_lost("again"))};
  script.on_step = [&](int n) {
    if (n == 4) sender->send(capture_command::Stop{});
  };
  run();
  const auto warnings = logs.at(log::Level::warn);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "[session] capture pipeline encountered GPU TDR / DeviceLost (graphics device lost or reset: "
            "DXGI_ERROR_DEVICE_REMOVED); dropping dead pipeline and attempting rebuild");
  // Each drop waited the first back-off: the frame in between closed the window.
  EXPECT_EQ(elapsed(), 1000ms);
  EXPECT_EQ(std::count(script.events.begin(), script.events.end(), "built"), 3);
}

TEST(CaptureThread, FiveIdleStepsCloseTheWindow) {
  for (int idle : {4, 5}) {
    Rig t;
    t.script.steps.push_back(fail(CaptureError::device_lost("first")));
    for (int i = 0; i < idle; ++i) t.script.steps.push_back(CaptureStep::Idle);
    t.script.steps.push_back(fail(CaptureError::device_lost("second")));
    // One lost step, the idle ones, another lost step, then one step on the third pipeline: 7 for
    // four idle steps, 8 for five. Elapsed time is then the two back-offs, 500 + 750 ms while the
    // window stays open and 500 + 500 ms once five idle steps have closed it.
    const int stop_at = 1 + idle + 2;
    t.script.on_step = [&](int n) {
      if (n == stop_at) t.sender->send(capture_command::Stop{});
    };
    t.run();
    // Still open after four: the second drop backs off 750ms.
    EXPECT_EQ(t.elapsed(), idle == 4 ? 1250ms : 1000ms) << idle;
  }
}

TEST(CaptureThread, StopEndsTheThreadWithOrWithoutAPipeline) {
  {
    // Queued before the start: nothing is built.
    Rig t;
    t.sender->send(capture_command::Stop{});
    t.run();
    EXPECT_TRUE(t.script.events.empty());
  }
  {
    // The sender goes away while the thread waits out a back-off.
    Rig t;
    t.script.builds = {CaptureError::init("busy")};
    // With the sender already gone, one build is still tried; the closed channel is what ends the
    // back-off after it, without an end report.
    t.sender.reset();
    t.run();
    EXPECT_EQ(std::count(t.script.events.begin(), t.script.events.end(), "build failed"), 1);
    EXPECT_TRUE(t.ends.empty());
  }
}

TEST_F(CaptureThreadTest, CommandsChangeTheConfigAndTheLivePipeline) {
  // The first attempt fails, and the three commands below are queued before the run, while there
  // is no pipeline. They reach the second attempt through its config and leave no viewport, fps or
  // p3 event of their own.
  script.builds = {CaptureError::init("not yet"), std::nullopt};
  // While no pipeline exists the viewport only changes the config.
  sender->send(capture_command::SetViewport{{0.25, 0, 0.5, 0.5}});
  sender->send(capture_command::SetFrameRate{120});
  sender->send(capture_command::SetColorProfile{protocol::ColorProfile::SRgb});
  script.on_step = [&](int n) {
    if (n == 1) {
      // Sent during the first live step, so these go to the pipeline itself, in sending order,
      // before step 2 asks for Stop.
      sender->send(capture_command::SetHideCursor{true});
      sender->send(capture_command::SetViewport{{0.5, 0, 0.5, 0.5}});
    }
    if (n == 2) sender->send(capture_command::Stop{});
  };
  CaptureThreadConfig config;
  config.display_id = "win-display-primary";
  config.video_width = 2388;
  config.video_height = 1668;
  run(config);
  ASSERT_EQ(script.configs.size(), 2u);
  const auto& built = script.configs[1];
  EXPECT_EQ(built.viewport, (protocol::Viewport{0.25, 0, 0.5, 0.5}));
  EXPECT_EQ(built.fps, 120u);
  EXPECT_FALSE(built.display_p3);
  EXPECT_EQ(built.target_width, 2388u);
  EXPECT_EQ(built.display_id, "win-display-primary");
  const std::vector<std::string> expected = {"build failed", "built", "keyframe", "hide true", "viewport 0.5",
                                             "shutdown"};
  EXPECT_EQ(script.events, expected);
}

TEST_F(CaptureThreadTest, PauseAndResumeResetStepErrorsAndAskForAKeyFrame) {
  // Steps 1 to 15 fail before the pause and 16 to 25 after it, and step 26 sends. If the pause and
  // resume didn't clear the count, step 20 would be the twentieth failure in a row and drop the
  // pipeline.
  for (int i = 0; i < 15; ++i) script.steps.push_back(fail(CaptureError::init("busy")));
  for (int i = 0; i < 10; ++i) script.steps.push_back(fail(CaptureError::init("busy")));
  script.steps.push_back(CaptureStep::Sent);
  script.on_step = [&](int n) {
    if (n == 15) {
      sender->send(capture_command::Pause{});
      sender->send(capture_command::Resume{});
    }
    if (n == 27) sender->send(capture_command::Stop{});
  };
  run();
  // 25 errors in all, but never 20 in a row: one pipeline throughout.
  EXPECT_EQ(std::count(script.events.begin(), script.events.end(), "built"), 1);
  // The key frame is asked for ahead of ten failing steps, which don't use up the request, so the
  // frame at step 26 still counts as one.
  EXPECT_NE(std::find(script.events.begin(), script.events.end(), "frame key"), script.events.end());
}

TEST(CaptureThread, AWaitEndsTheMomentACommandComes) {
  {
    // Paused from the start: nothing is built until Resume, and the build
    // follows it at once, not at the end of a wait.
    Rig t;
    t.sender->send(capture_command::Pause{});
    // The driver stops the clock at exactly 520 ms to send Resume, so a build time of 520 ms shows
    // that the loop woke for the command. A later build time would mean it had slept on to its
    // timer.
    t.at = {520ms, [&] { t.sender->send(capture_command::Resume{}); }};
    t.script.on_step = [&](int) { t.sender->send(capture_command::Stop{}); };
    t.run();
    ASSERT_EQ(t.script.build_times.size(), 1u);
    EXPECT_EQ(t.script.build_times[0] - t.start, 520ms);
    EXPECT_EQ(t.script.step_count, 1);
  }
  {
    // A Stop during a 500 ms back-off ends the thread when it comes.
    Rig t;
    t.script.builds = {CaptureError::init("busy")};
    t.at = {120ms, [&] { t.sender->send(capture_command::Stop{}); }};
    t.run();
    EXPECT_EQ(t.elapsed(), 120ms);
    EXPECT_EQ(t.script.build_times.size(), 1u);
  }
}

TEST_F(CaptureThreadTest, EachStepKnowsWhetherThePencilIsDown) {
  // The flag is passed on before the step runs, so a change made inside step 1 shows up in step 2:
  // false, true, false.
  script.on_step = [&](int n) {
    if (n == 1) pencil_active->store(true);
    if (n == 2) pencil_active->store(false);
    if (n == 3) sender->send(capture_command::Stop{});
  };
  run();
  EXPECT_EQ(script.pen_drawing, (std::vector<bool>{false, true, false}));
}

TEST(SpawnCaptureThread, RunsOnItsNamedThreadAndTakesCommandsThroughTheSlot) {
  testing::Journal journal;
  auto link = std::make_shared<testing::StandInLink>(journal);
  testing::StandInCaptureFactory factory(journal);
  CaptureSlot slot;
  EXPECT_TRUE(slot.empty());
  slot.send(capture_command::RequestKeyframe{});  // dropped: nobody listens yet

  std::string name;
  struct Naming final : CaptureFactory {
    CaptureFactory& inner;
    std::string& name;
    Naming(CaptureFactory& i, std::string& n) : inner(i), name(n) {}
    Result<std::unique_ptr<LiveCapture>, CaptureError> create(const capture::CaptureConfig& c,
                                                              capture::AccessUnitSink& s, Clock& k) override {
      name = async::current_thread_name();
      return inner.create(c, s, k);
    }
  } naming(factory, name);

  CaptureThreadContext ctx;
  ctx.link = link;
  ctx.telemetry = std::make_shared<SessionTelemetry>();
  ctx.factory = &naming;
  ctx.clock = std::make_shared<SystemClock>();
  auto thread = spawn_capture_thread(std::move(ctx), slot);
  ASSERT_TRUE(thread);
  EXPECT_FALSE(slot.empty());
  factory.emit(protocol::VideoAccessUnit{});
  ASSERT_TRUE(journal.wait_line("capture built  0x0 fps 60"));
  slot.send(capture_command::SetFrameRate{30});
  ASSERT_TRUE(journal.wait_line("capture fps 30"));
  slot.send(capture_command::Stop{});
  thread->thread.join();
  // Linux keeps the first 15 bytes of the name.
  EXPECT_GE(name.size(), 15u);
  // True when name is a prefix of the full name, so both a cut-off and a whole name pass; the
  // length check above rules out an empty one.
  EXPECT_EQ(std::string("slatewing-display-capture").rfind(name, 0), 0u) << name;
  EXPECT_EQ(journal.count("capture shutdown"), 1u);
  EXPECT_EQ(link->video_.load(), 1u);
}

TEST(SpawnCaptureThread, TheStopFlagEndsAWaitAtOnce) {
  testing::Journal journal;
  auto link = std::make_shared<testing::StandInLink>(journal);
  testing::StandInCaptureFactory factory(journal);
  CaptureSlot slot;
  // Never moved on: only a wake-up can end the paused thread's wait.
  auto clock = std::make_shared<slatewing::testing::VirtualClock>();
  CaptureThreadContext ctx;
  ctx.link = link;
  ctx.telemetry = std::make_shared<SessionTelemetry>();
  ctx.factory = &factory;
  ctx.clock = clock;
  auto thread = spawn_capture_thread(std::move(ctx), slot);
  ASSERT_TRUE(thread);
  slot.send(capture_command::Pause{});
  // Makes sure the thread is in a timed wait before the stop is requested; a flag raised earlier
  // could be found without any wake-up.
  ASSERT_TRUE(clock->wait_timers(1, 10s));
  std::promise<void> ended;
  auto joined = ended.get_future();
  // join has no time limit, so a helper thread does it and the promise lets the test wait at most
  // 10 s.
  std::thread joiner([&] {
    thread->thread.join();
    ended.set_value();
  });
  thread->request_stop();
  const bool stopped = joined.wait_for(10s) == std::future_status::ready;
  if (!stopped) slot.take();  // the sender gone ends the wait, so the test ends
  joiner.join();
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace slatewing::host
