/*
 * Runs one update check and brings its result back to the window. The worker fetches the feed, has
 * the reply judged, stamps the time, puts the result in the mailbox and then notifies. A thread
 * that cannot be started reports through the same mailbox and notification, so the receiver needs
 * just one path. The mailbox's lock guards the entries that check threads and the window share.
 */
#include "host/bridge/update_check.hpp"

#include <cstdio>
#include <system_error>

#include "base/log.hpp"
#include "base/runtime.hpp"

namespace slatewing::host {

namespace {
const log::Logger& logger() {
  static const log::Logger l("slatewing_orlen::updater");
  return l;
}
}  // namespace

std::string_view update_status_name(UpdateStatus status) noexcept {
  // Indexed by the enumerator's value, so the order must match UpdateStatus; a value out of range
  // reads as "idle".
  static constexpr std::string_view names[] = {"idle",      "checking",    "upToDate",      "available",
                                               "downloading", "readyToInstall", "error"};
  const auto i = static_cast<std::size_t>(status);
  return i < std::size(names) ? names[i] : names[0];
}

PageValue update_state_to_json(const UpdateState& s) {
  auto text = [](const std::optional<std::string>& v) { return v ? PageValue(*v) : PageValue(); };
  PageValue o = PageValue::object();
  o.set("automaticallyChecks", s.automatically_checks);
  o.set("availableVersion", text(s.available_version));
  o.set("canCheckForUpdates", s.can_check_for_updates);
  o.set("downloadProgress", s.download_progress ? PageValue(*s.download_progress) : PageValue());
  o.set("errorMessage", text(s.error_message));
  o.set("lastCheckedAt", text(s.last_checked_at));
  o.set("status", update_status_name(s.status));
  o.set("supported", s.supported);
  return o;
}

std::string format_check_time(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / 86400;
  const std::int64_t rem = seconds % 86400;
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Years are counted from March here, which puts the leap day last. Day 11016 (2000-02-29) gives
  // z = 730484, era 4, doe 146096, yoe 399 and doy 365.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month from March: doy 365 gives 1827 / 153 = 11, hence day 29 and month 2.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil one: 399 +
  // 1600 + 1 = 2000.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rem / 3600),
                static_cast<long long>(rem % 3600 / 60), static_cast<long long>(rem % 60));
  return out;
}

void UpdateMailbox::push(UpdateCheckResult result) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(result));
}

std::vector<UpdateCheckResult> UpdateMailbox::take_all() {
  std::lock_guard lock(mutex_);
  // Taken and emptied under one lock, so no result is lost or handed out twice.
  return std::exchange(entries_, {});
}

void update_check_worker(const UpdateCheckJob& job, UpdateMailbox& mailbox) {
  auto reply = job.fetch ? job.fetch(job.feed_url) : Result<HttpReply, std::string>(fail(std::string("Could not reach the update server.")));
  UpdateOutcome outcome = reply ? parse_update_manifest(reply->status, reply->body, job.installed_version)
                                : UpdateOutcome(update_outcome::Failed{std::move(reply.error())});
  // Delivered before the notification, so whoever is woken finds the result waiting.
  mailbox.push({format_check_time(job.now_seconds ? job.now_seconds() : 0), std::move(outcome), job.generation, job.silent});
  if (job.notify) job.notify();
}

void start_update_check(UpdateCheckJob job, std::shared_ptr<UpdateMailbox> mailbox, const ThreadSpawner& spawn) {
  // Captures copies: the thread may outlive this call, and the catch below still needs the job and
  // the mailbox.
  auto body = [job, mailbox] {
    async::set_current_thread_name("slatewing-update-check");
    update_check_worker(job, *mailbox);
  };
  try {
    spawn(std::move(body));
  } catch (const std::system_error& e) {
    logger().warn("[updater] failed to spawn update check thread: {}", e.what());
    mailbox->push({format_check_time(job.now_seconds ? job.now_seconds() : 0),
                   update_outcome::Failed{"Could not start update check."}, job.generation, job.silent});
    if (job.notify) job.notify();
  }
}

void start_update_check(UpdateCheckJob job, std::shared_ptr<UpdateMailbox> mailbox, async::ThreadGroup& threads) {
  start_update_check(std::move(job), std::move(mailbox), [&threads](std::function<void()> body) {
    threads.spawn(std::move(body));
  });
}

}  // namespace slatewing::host
