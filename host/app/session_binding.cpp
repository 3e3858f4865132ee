#include "host/app/session_binding.hpp"

#include <boost/asio/this_coro.hpp>

#include "host/session/session.hpp"
#include "protocol/pencil_match.hpp"
#include "protocol/workspace_json.hpp"

namespace slatewing::host {
namespace {

// The activation as the worker hands it around; the session takes it back.
class ActivationLease final : public ExtendLease {
 public:
  explicit ActivationLease(ExtendActivation activation) : activation(std::move(activation)) {}
  ExtendActivation activation;
};

class BoundSession final : public WorkerSession {
 public:
  explicit BoundSession(SessionHandle handle) : handle_(std::move(handle)) {}
  void reset_move_and_zoom() override { handle_.reset_move_and_zoom(); }
  void apply_settings_update(const HostSettings& settings) override { handle_.apply_settings_update(settings); }
  void displays_changed() override { handle_.displays_changed(); }
  void session_locked() override { handle_.session_locked(); }
  void session_unlocked() override { handle_.session_unlocked(); }
  async::Task<void> teardown(bool notify_tablet) override {
    co_await teardown_session(std::move(handle_), notify_tablet);
  }

 private:
  SessionHandle handle_;
};

class BoundPort final : public WorkerSessionPort {
 public:
  explicit BoundPort(const SessionPlatform& platform) : platform_(platform) {}

  bool probe_virtual_display() override {
    auto client = platform_.displays->open_virtual_display();
    auto status = client->get_status();
    return status && status->adapter_ready != 0;
  }

  ActivateResult activate_extend(ExtendMode mode, CancelFlag cancel) override {
    auto clock = platform_.make_clock();
    auto activation =
        host::activate_extend(*platform_.displays, *clock, MonitorMode{mode.width, mode.height, mode.refresh_hz}, *cancel);
    if (!activation) return fail(std::move(activation.error()));
    return ExtendLeasePtr(std::make_unique<ActivationLease>(std::move(*activation)));
  }

  ExtendMode display_profile(const std::optional<std::string>& model_name) override {
    const auto p = model_display_profile(model_name.value_or(std::string()));
    return {p.width, p.height, p.max_refresh};
  }

  std::optional<std::string> standby_workspace(const HostSettings& settings) override {
    const auto app = platform_.windows ? foreground_app(*platform_.windows) : std::nullopt;
    auto ws = protocol::resolve_pencil_bindings(settings.workspace_config, settings.pencil_shortcuts,
                                                pencil_app_context(app.value_or(general_app())));
    protocol::set_host_name(ws, host_name(*platform_.names));
    auto json = protocol::encode_workspace_json(ws);
    if (!json) return std::nullopt;
    return std::string(json->begin(), json->end());
  }

  async::Task<std::unique_ptr<WorkerSession>> start_session(WorkerSessionStart start) override {
    const auto executor = co_await boost::asio::this_coro::executor;
    SessionStart s;
    s.client = dual_channel_link(std::move(start.client));
    s.settings = std::move(start.settings);
    if (auto* lease = dynamic_cast<ActivationLease*>(start.extend.get())) s.extend = std::move(lease->activation);
    s.model_name = std::move(start.model_name);
    s.screen_size = start.screen_size;
    s.telemetry = std::move(start.telemetry);
    s.notify_window = [notify = std::move(start.notify_window)](SessionEvent e) { notify(UiEvent{std::move(e)}); };
    s.worker_events = std::move(start.reports);
    co_return std::make_unique<BoundSession>(session_start_handler(executor, platform_, std::move(s)));
  }

 private:
  SessionPlatform platform_;
};

}  // namespace

std::shared_ptr<WorkerSessionPort> session_port(const SessionPlatform& platform) {
  return std::make_shared<BoundPort>(platform);
}

}  // namespace slatewing::host
