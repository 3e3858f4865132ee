/*
 * Opens a standby link to one tablet, sends each identity the app announces as a Ready report, and
 * after a failure or a loss pauses and tries again until told to stop. spawn_standby_probe moves
 * the watch's receiver into the task and keeps its sender in the returned record, through which
 * stop_standby_probe ends the loop. The exchange, the reads and the pause are all raced against
 * that watch, so a stop cuts short whichever wait is running and the task returns without a
 * further report.
 */
#include "host/worker/standby_probe.hpp"

#include "protocol/tablet_models.hpp"
#include "transport/standby.hpp"

namespace slatewing::host {
namespace {

bool plausible(std::uint32_t v) { return v >= 2 && v <= 16384; }

// Returns a value so that the race has a result: an empty one then means the stop came first.
async::Task<bool> pause(async::Duration d) {
  co_await async::sleep_for(d);
  co_return true;
}

}  // namespace

standby_report::Ready ready_report(std::uint64_t generation, DeviceId device_id, std::string_view product_type,
                                   std::optional<protocol::IdentitySize> size) {
  standby_report::Ready r;
  r.generation = generation;
  r.device_id = device_id;
  const auto name = protocol::ipad_model_name(product_type);
  r.model_name = name ? std::string(*name) : std::string("iPad");
  if (size && plausible(size->width) && plausible(size->height)) r.screen_size = ScreenSize{size->width, size->height};
  return r;
}

async::Task<void> probe_standby(ProbeParams p, async::WatchReceiver<bool> stop) {
  const auto gen = p.generation;
  const auto id = p.device_id;
  while (true) {
    if (stop.get()) co_return;
    // A fresh copy of the settings, the application in front and the
    // workspace for every attempt.
    std::optional<std::string> workspace;
    {
      const auto settings = p.settings->get();
      if (p.workspace) workspace = p.workspace(settings);
    }
    // Each awaited task is built first: g++ 12 mishandles temporaries inside a co_await.
    auto exchange = async::with_timeout(p.probe_timeout, transport::open_standby_link(p.usbmuxd, id, std::move(workspace)));
    auto raced = async::race_stop(stop, std::move(exchange));
    auto opened = co_await std::move(raced);
    if (!opened) co_return;  // stopped; the connection closed with the operation
    // Three layers: the outer one is empty on a stop, the next on a timeout, and the innermost
    // holds the link or its error.
    if (!*opened) {
      p.reports.send(standby_report::Failed{gen, id, kStandbyTimeoutText, false});
    } else if (!**opened) {
      const auto& e = (**opened).error();
      // A refused port is neither kind, so a closed app gives false here.
      const bool link = e.kind() == transport::TransportErrorKind::Io ||
                        e.kind() == transport::TransportErrorKind::UsbmuxdError;
      p.reports.send(standby_report::Failed{gen, id, e.message(), link});
    } else {
      transport::StandbyLink link = std::move(***opened);
      p.reports.send(ready_report(gen, id, link.identity.name, link.identity.size));
      while (true) {
        auto read = async::race_stop(stop, transport::next_identity(link));
        auto next = co_await std::move(read);
        if (!next) co_return;
        // The link has ended: leave the read loop, report Lost and retry after the pause.
        if (!*next) break;
        p.reports.send(ready_report(gen, id, (*next)->name, (*next)->size));
      }
      ErrorCode ec;
      link.stream.close(ec);
      p.reports.send(standby_report::Lost{gen, id});
    }
    auto pausing = async::race_stop(stop, pause(p.probe_retry_delay));
    auto waited = co_await std::move(pausing);
    if (!waited) co_return;
  }
}

StandbyProbe spawn_standby_probe(const async::Executor& ex, ProbeParams params) {
  auto [tx, rx] = async::watch<bool>(false);
  const auto id = params.device_id;
  auto task = async::spawn(ex, probe_standby(std::move(params), std::move(rx)));
  return StandbyProbe{std::move(tx), std::move(task), id};
}

async::Task<void> stop_standby_probe(std::optional<StandbyProbe>& slot, async::Duration limit) {
  if (!slot) co_return;
  // The slot is emptied before the first wait, so nobody finds a half-stopped probe in it.
  StandbyProbe probe = std::move(*slot);
  slot.reset();
  probe.stop.set(true);
  auto joined = co_await probe.task.join_for(limit);
  if (!joined && joined.error() == async::JoinError::TimedOut) {
    probe.task.abort();
    (void)co_await probe.task.join();
  }
}

}  // namespace slatewing::host
