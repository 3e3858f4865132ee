#pragma once
// The session's capture thread, "slatewing-display-capture": owns the
// capture pipeline, applies the commands of the session's tasks, steps the
// pipeline (which hands each access unit to the link's video queue), keeps
// the frame counters, and rebuilds a failed pipeline within a 10 s budget
// (back-off 500 ms, 750 ms, then 1 s). When the budget runs out it reports
// the failure through the end reporter and ends.
//
// The tasks reach it only through the command slot (never blocks) and the
// stop flag. Every wait is cut short by a command or the stop flag, and
// lasts at most 50 ms on the thread's clock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "base/clock.hpp"
#include "capture/pipeline.hpp"
#include "host/session/session_ports.hpp"
#include "host/session/session_records.hpp"

namespace slatewing::host {

namespace capture_command {
struct RequestKeyframe {
  friend bool operator==(const RequestKeyframe&, const RequestKeyframe&) = default;
};
struct SetViewport {
  protocol::Viewport viewport;
  friend bool operator==(const SetViewport&, const SetViewport&) = default;
};
struct SetFrameRate {
  std::uint32_t fps = 60;
  friend bool operator==(const SetFrameRate&, const SetFrameRate&) = default;
};
struct SetColorProfile {
  protocol::ColorProfile profile = protocol::ColorProfile::SRgb;
  friend bool operator==(const SetColorProfile&, const SetColorProfile&) = default;
};
struct SetHideCursor {
  bool hide = false;
  friend bool operator==(const SetHideCursor&, const SetHideCursor&) = default;
};
struct Pause {
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Resume {
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
}  // namespace capture_command

// The variant index is the command's tag.
using CaptureCommand =
    std::variant<capture_command::RequestKeyframe, capture_command::SetViewport, capture_command::SetFrameRate,
                 capture_command::SetColorProfile, capture_command::SetHideCursor, capture_command::Pause,
                 capture_command::Resume, capture_command::Stop>;

// The unbounded command channel: one sender (in the slot), one receiver (the thread).
namespace detail {
struct CommandChannel {
  std::mutex mutex;
  std::condition_variable ready;  // a command, the sender gone, or a wake
  std::deque<CaptureCommand> queue;
  bool sender_gone = false;
  // Wakes a waiting receiver so it looks at its stop flag.
  void wake();
};
}  // namespace detail

class CaptureCommandSender {
 public:
  explicit CaptureCommandSender(std::shared_ptr<detail::CommandChannel> c) : c_(std::move(c)) {}
  ~CaptureCommandSender();
  CaptureCommandSender(const CaptureCommandSender&) = delete;
  CaptureCommandSender& operator=(const CaptureCommandSender&) = delete;
  void send(CaptureCommand command) const;

 private:
  std::shared_ptr<detail::CommandChannel> c_;
};

enum class CommandWait { Command, Empty, Disconnected };

class CaptureCommandReceiver {
 public:
  explicit CaptureCommandReceiver(std::shared_ptr<detail::CommandChannel> c) : c_(std::move(c)) {}
  // A waiting command, or Empty / Disconnected (once the sender is gone and
  // the queue drained).
  CommandWait try_recv(CaptureCommand& out);
  // As try_recv, first waiting up to `limit` on `clock` for a command, the
  // sender to go or `stop` to be set. A TimerClock's own timer ends the
  // wait, so virtual time decides it; any other clock waits in real time.
  CommandWait wait_for(Clock& clock, Clock::Duration limit, CaptureCommand& out,
                       const std::atomic<bool>* stop = nullptr);

 private:
  std::shared_ptr<detail::CommandChannel> c_;
};

std::pair<std::unique_ptr<CaptureCommandSender>, CaptureCommandReceiver> capture_command_channel();

// The slot every task sends through; empty until a thread runs.
class CaptureSlot {
 public:
  // Dropped when the slot is empty or the thread has ended.
  void send(CaptureCommand command);
  // Puts a new sender in; the one there before is released.
  void put(std::unique_ptr<CaptureCommandSender> sender);
  std::unique_ptr<CaptureCommandSender> take();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<CaptureCommandSender> sender_;
};

// Called with the session's end; only its first call per session reports.
using EndReporter = std::function<void(EndReason)>;

// What the thread is built from.
struct CaptureThreadConfig {
  std::string display_id;
  protocol::Viewport viewport;
  std::uint32_t video_width = 0, video_height = 0;
  std::uint32_t fps = 60;
  protocol::ColorProfile color_profile = protocol::ColorProfile::DisplayP3;
  std::uint8_t encoder = 0;  // 0: HEVC
  bool hide_cursor_while_drawing = false;
  protocol::QualityMode quality = protocol::QualityMode::Balanced;
  friend bool operator==(const CaptureThreadConfig&, const CaptureThreadConfig&) = default;
};

capture::CaptureConfig pipeline_config(const CaptureThreadConfig& config);

struct CaptureThreadContext {
  CaptureThreadConfig config;
  std::shared_ptr<const std::atomic<bool>> stop;
  std::shared_ptr<const std::atomic<bool>> pencil_active;
  std::shared_ptr<SessionLink> link;
  std::shared_ptr<SessionTelemetry> telemetry;
  EndReporter end_reporter;
  CaptureFactory* factory = nullptr;
  std::shared_ptr<Clock> clock;
};

// Constants of the rebuild loop.
inline constexpr std::chrono::milliseconds kRebuildBudget{10000};
inline constexpr std::chrono::milliseconds kInitialBackoff{500};
inline constexpr std::chrono::milliseconds kMaxBackoff{1000};
inline constexpr std::chrono::milliseconds kCommandSlice{50};
inline constexpr std::chrono::milliseconds kStepErrorDelay{50};
inline constexpr std::uint32_t kStepErrorLimit = 20;
inline constexpr std::uint32_t kHealthyStepsToClose = 5;
inline constexpr std::uint32_t kAcquireTimeoutMs = 16;

// The thread's body; runs until it must end. Public so tests run it inline.
void capture_thread_main(CaptureThreadContext context, CaptureCommandReceiver commands);

struct CaptureThread {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
  std::shared_ptr<detail::CommandChannel> channel;
  // Sets the stop flag and wakes the thread if it waits.
  void request_stop() const;
};

// Starts the thread and puts its sender in the slot. When the system refuses
// a thread: reports capture_failed "failed to spawn capture thread: {}" and
// gives nothing; the slot keeps what it held.
std::optional<CaptureThread> spawn_capture_thread(CaptureThreadContext context, CaptureSlot& slot);

}  // namespace slatewing::host
