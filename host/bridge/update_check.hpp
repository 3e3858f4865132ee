#pragma once
// Update checks off the main thread: each check runs on its own short-lived
// thread "slatewing-update-check" of a group the program waits for before
// it ends, leaves its result in the mailbox shared
// with the window and wakes the window. The window applies only results of
// its newest check (the generation decides).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/thread_group.hpp"
#include "host/bridge/page_value.hpp"
#include "host/bridge/update_manifest.hpp"

namespace slatewing::host {

enum class UpdateStatus : std::uint8_t { Idle, Checking, UpToDate, Available, Downloading, ReadyToInstall, Error };

// "idle", "checking", "upToDate", "available", "downloading", "readyToInstall", "error".
std::string_view update_status_name(UpdateStatus status) noexcept;

// What the page shows in its Software Update section.
struct UpdateState {
  UpdateStatus status = UpdateStatus::Idle;
  std::optional<std::string> available_version;
  std::optional<double> download_progress;
  std::optional<std::string> last_checked_at;
  std::optional<std::string> error_message;
  bool automatically_checks = true;
  bool can_check_for_updates = true;
  bool supported = true;
  bool operator==(const UpdateState&) const = default;
};

// All eight members, absent ones as null.
PageValue update_state_to_json(const UpdateState& state);

// UTC "YYYY-MM-DDTHH:MM:SSZ"; a time before 1970 gives 1970-01-01T00:00:00Z.
std::string format_check_time(std::int64_t seconds_since_1970);

struct UpdateCheckResult {
  std::string check_time;
  UpdateOutcome outcome;
  std::uint64_t generation = 0;
  bool silent = false;
};

// First in, first out, shared by the window and every check thread.
class UpdateMailbox {
 public:
  void push(UpdateCheckResult result);
  std::vector<UpdateCheckResult> take_all();

 private:
  std::mutex mutex_;
  std::vector<UpdateCheckResult> entries_;
};

// One check, with what it calls outside itself.
struct UpdateCheckJob {
  std::uint64_t generation = 0;
  std::string feed_url;
  std::string installed_version{kInstalledVersion};
  bool silent = false;
  // The HTTP fetch (fetch_update_manifest on Windows).
  std::function<Result<HttpReply, std::string>(std::string_view url)> fetch;
  // Seconds since 1970 (the system clock).
  std::function<std::int64_t()> now_seconds;
  // Wakes the window (posts WM_APP+4); a failure is the window's to live with.
  std::function<void()> notify;
};

// The thread body: fetch, judge, stamp, deliver, notify.
void update_check_worker(const UpdateCheckJob& job, UpdateMailbox& mailbox);

// Starts the thread and returns at once. If the thread cannot be started,
// logs "[updater] failed to spawn update check thread: {}" and delivers
// "Could not start update check." as if the check had failed.
using ThreadSpawner = std::function<void(std::function<void()>)>;
void start_update_check(UpdateCheckJob job, std::shared_ptr<UpdateMailbox> mailbox, const ThreadSpawner& spawn);
// On a thread of `threads`, whose end waits for the check.
void start_update_check(UpdateCheckJob job, std::shared_ptr<UpdateMailbox> mailbox, async::ThreadGroup& threads);

}  // namespace slatewing::host
