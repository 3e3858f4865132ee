// The worker's runtime and its main task: the thin loop over the real
// sources (the window's commands, the usbmuxd Listen supervisor, the standby
// probe, the start task, the session, two timers) that feeds WorkerCore one
// event at a time and carries out its effects in order.

#include <array>
#include <deque>
#include <future>
#include <random>
#include <thread>

#include "base/log.hpp"
#include "host/worker/lease_release.hpp"
#include "host/worker/start_road.hpp"
#include "host/worker/standby_probe.hpp"
#include "host/worker/worker.hpp"
#include "host/worker/worker_core.hpp"
#include "transport/standby.hpp"
#include "transport/usbmux.hpp"

namespace slatewing::host {

namespace {

const log::Logger logger{"slatewing_orlen::usbmux_worker"};

using worker_text::kFailedToStart;

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

constexpr auto kExitNoticeLimit = std::chrono::milliseconds(150);

// The sources of the wait, in their rotation order.
enum Source : std::size_t { kAutoTimer, kDecodeTimer, kStandby, kOutcome, kReport, kCommand, kListen, kSources };

struct Tagged {
  Source source = kCommand;
  std::uint64_t epoch = 0;  // listen supervisor or timer arming it came from
  WorkerEvent event;
};

ListenEvent to_listen_event(transport::UsbmuxEvent e) {
  using K = transport::UsbmuxEventKind;
  switch (e.kind) {
    case K::Available:
      return listen_event::Connected{};
    case K::Unavailable:
      return listen_event::Unavailable{};
    case K::Reset:
      return listen_event::Lost{};
    case K::Device:
      break;
  }
  if (e.device) {
    if (auto* a = std::get_if<transport::DeviceAttached>(&*e.device))
      return listen_event::Attached{
          AttachedDevice{a->device.serial_number, a->device.connection_type, a->device.device_id}};
    if (auto* d = std::get_if<transport::DeviceDetached>(&*e.device)) return listen_event::Detached{d->device_id};
  }
  return listen_event::Connected{};  // a device message without a device: only says usbmuxd answers
}

template <class T>
async::Task<void> forward(async::UnboundedReceiver<T> rx, Source source, std::uint64_t epoch,
                          async::UnboundedSender<Tagged> out) {
  while (auto v = co_await rx.recv()) out.send(Tagged{source, epoch, WorkerEvent{std::move(*v)}});
}

async::Task<void> forward_listen(async::UnboundedReceiver<transport::UsbmuxEvent> rx, std::uint64_t epoch,
                                 async::UnboundedSender<Tagged> out) {
  while (auto v = co_await rx.recv()) out.send(Tagged{kListen, epoch, WorkerEvent{to_listen_event(std::move(*v))}});
  out.send(Tagged{kListen, epoch, WorkerEvent{ListenEvent{listen_event::Closed{}}}});
}

async::Task<void> fire_after(std::chrono::milliseconds after, WorkerTimer timer, std::uint64_t epoch,
                             async::UnboundedSender<Tagged> out) {
  co_await async::sleep_for(after);
  out.send(Tagged{timer == WorkerTimer::AutoStart ? kAutoTimer : kDecodeTimer, epoch, WorkerEvent{TimerFired{timer}}});
}

// The port used when the composition root gives none: no driver, no sessions.
class NoSessionPort final : public WorkerSessionPort {
 public:
  bool probe_virtual_display() override { return false; }
  ActivateResult activate_extend(ExtendMode, CancelFlag) override {
    return fail(capture::VirtualDisplayError{capture::VirtualDisplayError::Kind::DriverNotInstalled, {}});
  }
  ExtendMode display_profile(const std::optional<std::string>&) override { return {2732, 2048, 60}; }
  std::optional<std::string> standby_workspace(const HostSettings&) override { return std::nullopt; }
  async::Task<std::unique_ptr<WorkerSession>> start_session(WorkerSessionStart start) override {
    if (start.client) start.client->shutdown();
    co_return nullptr;
  }
};

struct MainParts {
  HostSettings settings;
  WorkerConfig config;
  transport::UsbmuxClient usbmuxd;
  std::shared_ptr<WorkerShared> shared;
  std::shared_ptr<WorkerSessionPort> port;
  async::UnboundedReceiver<WorkerCommand> commands;
  std::uint32_t seed = 0;
};

class MainLoop {
 public:
  explicit MainLoop(MainParts p)
      : parts_(std::move(p)),
        settings_(std::make_shared<SharedSettings>(parts_.settings)),
        core_(WorkerCore::Deps{parts_.config, settings_, &parts_.shared->presence,
                               [port = parts_.port] { return port->probe_virtual_display(); }}),
        rng_(parts_.seed) {}

  async::Task<void> run() {
    ex_ = co_await asio::this_coro::executor;
    auto [tx, rx] = async::unbounded_channel<Tagged>();
    events_tx_ = tx;
    auto [standby_tx, standby_rx] = async::unbounded_channel<StandbyReport>();
    auto [outcome_tx, outcome_rx] = async::unbounded_channel<SessionStartOutcome>();
    auto [report_tx, report_rx] = async::unbounded_channel<SessionReport>();
    standby_tx_ = standby_tx;
    outcome_tx_ = outcome_tx;
    report_tx_ = report_tx;
    helpers_.push_back(async::spawn(ex_, forward(std::move(standby_rx), kStandby, 0, tx)));
    helpers_.push_back(async::spawn(ex_, forward(std::move(outcome_rx), kOutcome, 0, tx)));
    helpers_.push_back(async::spawn(ex_, forward(std::move(report_rx), kReport, 0, tx)));
    helpers_.push_back(async::spawn(ex_, forward(std::move(parts_.commands), kCommand, 0, tx)));
    spawn_listen();

    try {
      while (!ended_) {
        auto next = co_await next_event(rx);
        if (!next) break;
        auto effects = core_.handle(std::move(*next), async::clock_of(ex_).now());
        for (auto& e : effects) co_await perform(std::move(e));
      }
    } catch (...) {
      cleanup_now();
      throw;
    }
    co_await finish();
  }

 private:
  // One event: everything that arrived meanwhile is sorted into its
  // source's queue, and the first non-empty queue from a random start wins.
  async::Task<std::optional<WorkerEvent>> next_event(async::UnboundedReceiver<Tagged>& rx) {
    while (true) {
      while (true) {
        auto got = rx.try_recv();
        if (auto* t = std::get_if<Tagged>(&got)) {
          accept(std::move(*t));
          continue;
        }
        break;
      }
      const std::size_t first = rng_() % kSources;
      for (std::size_t i = 0; i < kSources; ++i) {
        const auto s = (first + i) % kSources;
        if (s == kListen && core_.suspended()) continue;  // waits unread
        if (queues_[s].empty()) continue;
        WorkerEvent e = std::move(queues_[s].front());
        queues_[s].pop_front();
        co_return e;
      }
      auto t = co_await rx.recv();
      if (!t) co_return std::nullopt;
      accept(std::move(*t));
    }
  }

  void accept(Tagged t) {
    if (t.source == kListen && t.epoch != listen_epoch_) return;  // from a supervisor already replaced
    if (t.source == kAutoTimer && t.epoch != timer_epoch_[0]) return;
    if (t.source == kDecodeTimer && t.epoch != timer_epoch_[1]) return;
    queues_[t.source].push_back(std::move(t.event));
  }

  void spawn_listen() {
    ++listen_epoch_;
    queues_[kListen].clear();
    auto [rx, task] =
        transport::usbmux_spawn_listen(ex_, parts_.usbmuxd.addr(), parts_.config.listen_retry_delay);
    listen_task_ = task;
    listen_forward_ = async::spawn(ex_, forward_listen(std::move(rx), listen_epoch_, events_tx_));
  }

  void stop_listen() {
    listen_task_.abort();
    listen_forward_.abort();
    ++listen_epoch_;
    queues_[kListen].clear();
  }

  void disarm(WorkerTimer t) {
    auto& task = timers_[static_cast<std::size_t>(t)];
    task.abort();
    task = {};
    ++timer_epoch_[static_cast<std::size_t>(t)];
  }

  ProbeParams probe_params(DeviceId id, std::uint64_t generation) {
    ProbeParams p{parts_.usbmuxd, id, generation, settings_, {}, parts_.config.probe_timeout,
                  parts_.config.probe_retry_delay, standby_tx_};
    p.workspace = [port = parts_.port](const HostSettings& s) { return port->standby_workspace(s); };
    return p;
  }

  async::Task<void> perform(WorkerEffect e) {
    auto& shared = *parts_.shared;
    if (auto* p = std::get_if<effect::Publish>(&e)) {
      shared.notify_window(std::move(p->status));
    } else if (std::holds_alternative<effect::WakeWindow>(e)) {
      shared.wake_window();
    } else if (std::holds_alternative<effect::StopProbe>(e)) {
      co_await stop_standby_probe(probe_);
    } else if (auto* sp = std::get_if<effect::SpawnProbe>(&e)) {
      co_await stop_standby_probe(probe_);
      probe_ = spawn_standby_probe(ex_, probe_params(sp->device_id, sp->generation));
    } else if (auto* st = std::get_if<effect::SpawnStart>(&e)) {
      StartRoad road{parts_.usbmuxd, [sh = parts_.shared](UiEvent ev) { sh->notify_window(std::move(ev)); },
                     parts_.port.get(), outcome_tx_, releases_};
      start_task_ = async::spawn(ex_, start_session(std::move(st->request), std::move(road)));
    } else if (std::holds_alternative<effect::AbortStart>(e)) {
      start_task_.abort();
      start_task_ = {};
    } else if (auto* a = std::get_if<effect::ArmTimer>(&e)) {
      disarm(a->timer);
      const auto i = static_cast<std::size_t>(a->timer);
      timers_[i] = async::spawn(ex_, fire_after(a->after, a->timer, timer_epoch_[i], events_tx_));
    } else if (auto* d = std::get_if<effect::DisarmTimer>(&e)) {
      disarm(d->timer);
    } else if (auto* b = std::get_if<effect::BuildSession>(&e)) {
      if (session_) co_await session_->teardown(true);  // never two at once
      session_.reset();
      WorkerSessionStart start;
      start.client = std::move(b->client);
      start.settings = std::move(b->settings);
      start.extend = std::move(b->extend);
      start.model_name = std::move(b->model_name);
      start.screen_size = b->screen_size;
      start.telemetry = std::shared_ptr<SessionTelemetry>(parts_.shared, &parts_.shared->telemetry);
      start.notify_window = [sh = parts_.shared](UiEvent ev) { sh->notify_window(std::move(ev)); };
      start.reports = [tx = report_tx_, token = b->token](SessionReport r) {
        std::visit([token](auto& x) { x.token = token; }, r);
        tx.send(std::move(r));
      };
      const auto token = b->token;
      session_ = co_await parts_.port->start_session(std::move(start));
      // No session came of it (a build without the session controller):
      // say so now rather than after the decode timeout.
      if (!session_)
        report_tx_.send(session_report::Ended{
            token, end_reason::Failed{SessionIssue::make(SessionIssueKind::GenericError, kFailedToStart)}});
    } else if (auto* ds = std::get_if<effect::DiscardStarted>(&e)) {
      if (ds->client) ds->client->shutdown();
      releases_->release(ex_, std::move(ds->extend));  // not awaited: the loop answers on meanwhile
    } else if (auto* td = std::get_if<effect::Teardown>(&e)) {
      if (auto s = std::move(session_)) co_await s->teardown(td->notify_tablet);
    } else if (auto* fc = std::get_if<effect::ForwardCommand>(&e)) {
      if (session_) {
        switch (fc->kind) {
          case SessionCommandKind::ResetMoveAndZoom:
            session_->reset_move_and_zoom();
            break;
          case SessionCommandKind::DisplaysChanged:
            session_->displays_changed();
            break;
          case SessionCommandKind::SessionLocked:
            session_->session_locked();
            break;
          case SessionCommandKind::SessionUnlocked:
            session_->session_unlocked();
            break;
        }
      }
    } else if (auto* as = std::get_if<effect::ApplySettings>(&e)) {
      if (session_) session_->apply_settings_update(as->settings);
    } else if (std::holds_alternative<effect::RestartListen>(e)) {
      stop_listen();
      spawn_listen();
    } else if (std::holds_alternative<effect::StopListen>(e)) {
      stop_listen();
    } else if (auto* n = std::get_if<effect::NotifyTabletOnExit>(&e)) {
      auto notice = async::with_timeout(kExitNoticeLimit,
                                        transport::send_standby_notice(parts_.usbmuxd, n->device.device_id));
      (void)co_await std::move(notice);
    } else if (auto* ack = std::get_if<effect::Acknowledge>(&e)) {
      ack->ack.send(std::monostate{});
    } else if (std::holds_alternative<effect::End>(e)) {
      ended_ = true;
    }
  }

  // Ending: nothing of the worker's may run on.
  async::Task<void> finish() {
    co_await stop_standby_probe(probe_);
    if (core_.start_cancel()) core_.start_cancel()->store(true);
    cleanup_now();
    if (auto s = std::move(session_)) co_await s->teardown(false);
  }

  void cleanup_now() {
    if (probe_) {
      probe_->stop.set(true);
      probe_->task.abort();
      probe_.reset();
    }
    if (core_.start_cancel()) core_.start_cancel()->store(true);
    start_task_.abort();
    stop_listen();
    disarm(WorkerTimer::AutoStart);
    disarm(WorkerTimer::Decode);
    for (auto& h : helpers_) h.abort();
  }

  MainParts parts_;
  std::shared_ptr<SharedSettings> settings_;
  WorkerCore core_;
  std::minstd_rand rng_;
  async::Executor ex_;
  async::UnboundedSender<Tagged> events_tx_;
  async::UnboundedSender<StandbyReport> standby_tx_;
  async::UnboundedSender<SessionStartOutcome> outcome_tx_;
  async::UnboundedSender<SessionReport> report_tx_;
  std::array<std::deque<WorkerEvent>, kSources> queues_;
  std::vector<async::TaskHandle<void>> helpers_;
  async::TaskHandle<void> listen_task_, listen_forward_;
  std::uint64_t listen_epoch_ = 0;
  std::array<async::TaskHandle<void>, 2> timers_;
  std::array<std::uint64_t, 2> timer_epoch_{};
  std::optional<StandbyProbe> probe_;
  async::TaskHandle<void> start_task_;
  // Every Extend lease the worker lets go of is released through it.
  std::shared_ptr<LeaseReleases> releases_ = std::make_shared<LeaseReleases>();
  std::unique_ptr<WorkerSession> session_;
  bool ended_ = false;
};

async::Task<void> usbmux_worker_main(MainParts parts) {
  MainLoop loop(std::move(parts));
  co_await loop.run();
}

}  // namespace

// ------------------------------------------------------------------ the handle

class WorkerRuntime {
 public:
  WorkerRuntime(async::Runtime::Options options, WorkerOptions worker_options)
      : runtime(std::make_unique<async::Runtime>(std::move(options))), options(std::move(worker_options)) {}

  std::unique_ptr<async::Runtime> runtime;
  WorkerOptions options;
  async::UnboundedSender<WorkerCommand> commands;
};

WorkerHandle::WorkerHandle(std::shared_ptr<WorkerShared> shared, std::unique_ptr<WorkerRuntime> runtime)
    : shared_(std::move(shared)), runtime_(std::move(runtime)) {}

WorkerHandle::~WorkerHandle() { shutdown(); }

void WorkerHandle::send(WorkerCommand command) {
  std::lock_guard lock(mutex_);
  if (runtime_) runtime_->commands.send(std::move(command));
}

bool WorkerHandle::running() const {
  std::lock_guard lock(mutex_);
  return runtime_ != nullptr;
}

void WorkerHandle::shutdown() {
  std::unique_ptr<WorkerRuntime> rt;
  {
    std::lock_guard lock(mutex_);
    rt = std::move(runtime_);
  }
  if (!rt) return;
  auto [ack_tx, ack_rx] = async::oneshot<std::monostate>();
  const auto ack_limit = rt->options.ack_limit;
  const auto grace = rt->options.grace;
  if (rt->commands.send(worker_command::Shutdown{std::move(ack_tx)})) {
    auto wait = [](async::OneshotReceiver<std::monostate> rx, async::Duration limit) -> async::Task<void> {
      (void)co_await async::with_timeout(limit, rx.recv());
    };
    // Bounded twice: the waiting task may not even get a thread.
    (void)rt->runtime->spawn(wait(std::move(ack_rx), ack_limit)).wait_for(ack_limit + std::chrono::milliseconds(20));
  }
  rt->commands.reset();
  // The runtime joins its threads; a blocking job that outlives the grace is
  // abandoned with the runtime to finish on its own.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread stopper([rt = std::move(rt), done]() mutable {
    rt->runtime->shutdown();
    rt.reset();
    done->set_value();
  });
  if (finished.wait_for(grace + std::chrono::milliseconds(50)) == std::future_status::ready) {
    stopper.join();
  } else {
    logger.warn("[usbmux] worker runtime still busy after shutdown grace; abandoning it");
    stopper.detach();
  }
}

Result<std::unique_ptr<WorkerHandle>, std::string> start_usbmux_worker(HostSettings settings,
                                                                       std::shared_ptr<WindowNotifier> notifier,
                                                                       std::shared_ptr<WorkerSessionPort> session,
                                                                       WorkerOptions options) {
  auto address = options.usbmuxd_address_value ? transport::usbmuxd_address_from(*options.usbmuxd_address_value)
                                                : transport::usbmuxd_address();
  if (!address) {
    const auto& e = address.error();  // "invalid usbmuxd address '...': ..."
    return fail(e.kind() == transport::TransportErrorKind::UsbmuxdError ? e.detail() : e.message());
  }
  if (!session) session = std::make_shared<NoSessionPort>();

  WorkerConfig config = options.config.value_or(WorkerConfig{});
  config.usbmuxd_address = address->addr();

  async::Runtime::Options rt_options;
  rt_options.threads = 3;
  rt_options.thread_name = "slatewing-usbmux";
  rt_options.shutdown_grace = options.grace;
  rt_options.clock = options.clock;
  std::unique_ptr<WorkerRuntime> rt;
  try {
    rt = std::make_unique<WorkerRuntime>(rt_options, options);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }

  auto shared = std::make_shared<WorkerShared>();
  shared->notifier = std::move(notifier);
  auto [tx, rx] = async::unbounded_channel<WorkerCommand>();
  rt->commands = tx;
  const std::uint32_t seed = options.select_seed ? *options.select_seed : std::random_device{}();
  MainParts parts{std::move(settings), config, *address, shared, std::move(session), std::move(rx), seed};
  (void)rt->runtime->spawn(usbmux_worker_main(std::move(parts)));  // detached; ends with the runtime
  return std::make_unique<WorkerHandle>(std::move(shared), std::move(rt));
}

}  // namespace slatewing::host
