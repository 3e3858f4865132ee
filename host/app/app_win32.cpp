// The composition root: the one place where the settings, the worker, the
// page's window, the tray and the host window are made and taken down.

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "base/timer_thread.hpp"
#include "base/utf8.hpp"
#include "base/win32_handle.hpp"
#include "capture/displays.hpp"
#include "capture/virtual_display.hpp"
#include "host/app/app.hpp"
#include "host/app/platform_bindings_win32.hpp"
#include "host/app/session_binding.hpp"
#include "host/bridge/bridge_record.hpp"
#include "host/bridge/platform.hpp"
#include "host/bridge/update_manifest.hpp"
#include "host/settings/atomic_write.hpp"
#include "host/settings/data_folder.hpp"
#include "host/settings/launch_at_login.hpp"
#include "host/settings/settings.hpp"
#include "host/shell/driver_status.hpp"
#include "host/shell/host_window_win32.hpp"
#include "host/shell/placement.hpp"
#include "host/shell/remove_tree.hpp"
#include "host/shell/theme.hpp"
#include "host/shell/tray_win32.hpp"
#include "host/shell/window_core.hpp"
#include "host/shell/page_host.hpp"
#include "host/shell/ui_tasks.hpp"
#include "protocol/pencil_catalog.hpp"
#include "protocol/pencil_json.hpp"

#include "host/worker/window_notifier_win32.hpp"
#include "host/worker/worker.hpp"

#include "host/shell/browser_window.hpp"
#include "host/shell/interface_files.hpp"
#include "host/shell/loopback_web_view.hpp"

namespace slatewing::host {
namespace {

namespace fs = std::filesystem;

const log::Logger& window_log() {
  static const log::Logger logger("slatewing_orlen::window");
  return logger;
}

// The file system reports errno values on this runtime, Windows errors elsewhere.
std::string error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category()) return win32::error_text(static_cast<DWORD>(ec.value()));
  return ec.message();
}

std::string folder_error(const fs::path& folder, const std::error_code& ec) {
  return "cannot create folder " + utf8::from_wide(folder.native()) + ": " + error_text(ec);
}

// The worker's handle as the window logic uses it.
class WorkerHandlePort final : public WorkerPort {
 public:
  explicit WorkerHandlePort(std::unique_ptr<WorkerHandle> handle) : handle_(std::move(handle)) {}
  void send(WorkerCommand command) override { handle_->send(std::move(command)); }
  DevicePresence presence() override { return handle_->presence(); }
  std::vector<UiEvent> take_events() override { return handle_->take_statuses(); }
  TelemetryValues telemetry() override { return handle_->telemetry(); }
  void shutdown() override { handle_->shutdown(); }

 private:
  std::unique_ptr<WorkerHandle> handle_;
};

Result<std::unique_ptr<WorkerPort>, std::string> start_worker(const HostSettings& settings, HWND window) {
  auto handle = start_usbmux_worker(settings, make_post_message_notifier(window), system_session_port());
  if (!handle) return std::unexpected(handle.error());
  return std::unique_ptr<WorkerPort>(std::make_unique<WorkerHandlePort>(std::move(*handle)));
}

std::vector<BridgeDisplay> bridge_displays() {
  std::vector<BridgeDisplay> out;
  for (const auto& d : capture::enumerate_displays()) out.push_back({d.id, d.is_primary, d.width, d.height});
  return out;
}

bool probe_driver() {
  auto client = capture::vd_client_new();
  const bool running = capture::vd_driver_running(client);
  capture::vd_client_close(client);
  return running;
}

const log::Logger& update_log() {
  static const log::Logger logger("slatewing_orlen::updater");
  return logger;
}

// How long the end of the run waits for update checks still in flight.
constexpr std::chrono::milliseconds kUpdateCheckGrace{1000};

// Closes the single-instance mutex once (main thread only).
void release_single_instance(HANDLE& mutex) {
  if (mutex) CloseHandle(std::exchange(mutex, nullptr));
}

std::int64_t seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

Result<void, std::string> window_run(const LaunchOptions& options) {
  const bool dev = options.dev_preview_window;
  HANDLE mutex = nullptr;
  if (!dev) {
    auto si = single_instance(kSingleInstanceMutex);
    if (!si) return std::unexpected(si.error());
    if (si->answer == SingleInstance::Answer::AlreadyRunning) {
      window_log().info("Slatewing Orlen is already running; waking existing window");
      wake_first_instance(kHostWindowClass, kWakeMessage);
      return {};
    }
    mutex = si->mutex;  // held until the end of the run
  }
  auto fatal = [&](std::string text) -> Result<void, std::string> {
    release_single_instance(mutex);
    return std::unexpected(std::move(text));
  };

  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr)) {
    return fatal(win32::error_text(static_cast<DWORD>(hr)));
  }
  struct ComScope {
    ~ComScope() { CoUninitialize(); }
  } com;

  std::error_code ec;
  fs::path data = settings_dir();
  if (dev) {
    data = fs::temp_directory_path(ec) / ("SlatewingOrlen-DevPreview-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(data, ec);
    if (ec) return fatal(folder_error(data, ec));
  }
  // The page window's browser profile lives beside the settings.
  const fs::path profile = data / "WebView2";
  fs::create_directories(profile, ec);
  if (ec) return fatal(folder_error(profile, ec));

  // The interface folder: the user's SLATEWING_ORLEN_UI_DIR, the program's
  // own DesktopUI, else the compiled-in files copied to the data folder.
  auto ui = ui_source(ui_source_inputs(data), interface_files());
  if (!ui) return fatal(ui.error());

  const fs::path settings_path = data / "settings.json";
  HostSettings settings = dev ? default_settings() : load_settings(settings_path);
  if (!dev) {
    if (auto enabled = login_start_enabled()) settings.launch_at_login = *enabled;
  }

  const std::uint32_t theme = read_theme();
  const auto monitors = collect_monitors();
  const WindowBounds placed =
      place_window(settings.window_bounds, kDefaultWindowWidth, kDefaultWindowHeight, kMinWindowWidth,
                   kMinWindowHeight, monitors);

  SetLastError(0);
  HINSTANCE module = GetModuleHandleW(nullptr);
  if (!module && GetLastError() != 0) return fatal(win32::error_text(GetLastError()));

  const RECT rect{placed.x, placed.y, placed.x + placed.width, placed.y + placed.height};
  auto created = create_host_window(module, dev ? kDevPreviewWindowClass : kHostWindowClass, rect);
  if (!created) return fatal(created.error());
  HWND hwnd = *created;

  const bool wts = WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION) != FALSE;
  if (!wts) window_log().warn("[window] WTSRegisterSessionNotification failed; lock/unlock notifications unavailable");
  apply_frame_theme(hwnd, theme);

  std::unique_ptr<WorkerPort> worker;
  std::unique_ptr<TrayPort> tray;
  if (!dev) {
    if (auto w = start_worker(settings, hwnd)) {
      worker = std::move(*w);
    } else {
      window_log().warn("usbmuxd worker failed to start: {}", w.error());
    }
    if (auto t = build_tray(hwnd, kTrayMessage, module)) {
      tray = std::move(*t);
    } else {
      window_log().warn("system tray initialization failed: {}", t.error());
    }
  }

  // The probe is a pipe exchange of up to seconds: never on this thread.
  auto driver = std::make_shared<DriverStatusCache>(probe_driver,
                                                    [hwnd] { PostMessageW(hwnd, kDriverStatusMessage, 0, 0); });
  BridgeServices services;
  services.enumerate_displays = bridge_displays;
  services.driver_probe = [driver] { return driver->value(); };
  services.driver_answer = [driver] { return driver->answer(); };
  services.running_apps = app::list_running_apps;
  services.copy_to_clipboard = copy_text_to_clipboard;
  services.shell_open = shell_open;

  auto catalog = protocol::parse_pencil_catalog();
  if (auto own = read_ui_pencil_catalog(ui->folder)) catalog = std::move(*own);

  WindowState state;
  state.bridge = bootstrap_state(settings_path, settings, std::move(catalog), std::move(services),
                                 preferred_ui_languages());
  state.tray = std::move(tray);
  state.dev_preview_script = dev_preview_page_script(options);
  state.dev_preview_report = options.dev_preview_report;
  state.pending_bounds = settings.window_bounds ? settings.window_bounds : std::optional<WindowBounds>(placed);
  state.theme_word = theme;
  state.start_minimized = options.minimized && !dev;
  state.hidden = state.start_minimized;
  state.wts_registered = wts;
  state.dev_preview = dev;

  // Update checks end before the program does: the end of the run waits a
  // moment for them, then ends the process without them (see there).
  async::ThreadGroup update_checks;
  ShellServices shell;
  shell.login_start = [](bool enabled) -> Result<void, std::string> {
    if (auto r = login_start(enabled); !r) return std::unexpected(r.error().detail);
    return {};
  };
  shell.start_update_check = [hwnd, &update_checks](UpdateCheckJob job, std::shared_ptr<UpdateMailbox> mailbox) {
    job.fetch = fetch_update_manifest;
    job.now_seconds = seconds_now;
    job.notify = [hwnd] { post_update_results(hwnd); };
    start_update_check(std::move(job), std::move(mailbox), update_checks);
  };
  shell.launch_installer = [](const std::string& url) { shell_open(url); };
  shell.pick_application = [hwnd] { return app::pick_exe(hwnd); };
  shell.write_report = [](const std::u16string& path, const std::string& text) {
    return atomic_write(fs::path(std::wstring(path.begin(), path.end())), text).has_value();
  };
  shell.read_theme = [] { return read_theme(); };
  shell.apply_theme = [hwnd](std::uint32_t word) { apply_frame_theme(hwnd, word); };
  shell.monitors = [] { return collect_monitors(); };
  shell.unregister_session_notifications = [hwnd] { WTSUnRegisterSessionNotification(hwnd); };
  shell.release_instance = [&mutex] { release_single_instance(mutex); };

  // Tasks from the page's server thread run on this thread, in order.
  UiTaskQueue tasks([hwnd] { PostMessageW(hwnd, kUiTaskMessage, 0, 0); });
  attach_ui_tasks(&tasks);
  struct MainThread final : UiThread {
    explicit MainThread(UiTaskQueue& q) : queue(q) {}
    void post(std::function<void()> task) override { queue.post(std::move(task)); }
    UiTaskQueue& queue;
  } main_thread(tasks);
  // Lives inside main_thread's life: a timer still firing posts to it.
  TimerThread page_timers;
  auto page = std::make_unique<PageHost>();
  PageHost* page_host = page.get();
  LoopbackWebViewBackend backend(interface_files(), system_page_windows(), &page_timers);
  WebViewOptions view_options;
  view_options.interface_folder = ui->folder;
  view_options.profile_folder = profile;
  view_options.parent_window = hwnd;
  view_options.background_color = theme_colorref(theme);
  view_options.bounds = WebViewRect{placed.x, placed.y, placed.width, placed.height};
  view_options.visible = !state.start_minimized;
  view_options.dev_preview_script = state.dev_preview_script;
  if (auto view = backend.create(view_options, *page, main_thread)) {
    page->attach_view(std::move(*view));
    page->move(placed);
    if (auto r = page->start(!state.start_minimized); !r) {
      window_log().error("[webview2] initial startup failed: {}", r.error());
    }
  } else {
    window_log().error("[webview2] initial startup failed: {}", view.error());
  }
  state.page = std::move(page);

  Win32HostWindow window(hwnd);
  {
    WindowCore core(std::move(state), std::move(worker), window, std::move(shell));
    attach_core(hwnd, &core);
    page_host->attach_core(&core);
    core.start();
    run_message_loop(core);
    if (!core.quit_requested()) core.shutdown_window();
    core.stop_worker();
    if (IsWindow(hwnd)) {
      attach_core(hwnd, nullptr);
      DestroyWindow(hwnd);
    }
  }
  tasks.stop();
  attach_ui_tasks(nullptr);
  if (dev) remove_folder_no_follow(data);
  // Another instance may start now, even where the orderly shutdown could
  // not get as far (a shutdown inside another step).
  release_single_instance(mutex);
  if (!update_checks.join_for(kUpdateCheckGrace)) {
    // A check still in its request (WinHTTP under Wine ends neither a TLS
    // handshake that is never answered nor one whose handles are closed):
    // nothing waits for its result, and no static destructor may run while
    // its thread does, so the process ends here.
    update_log().info("[updater] update check still waiting for the server; ending without it");
    std::fflush(nullptr);
    ExitProcess(0);
  }
  return {};
}

int user_main() {
  log::configure_from_env();
  std::vector<std::u16string> args;
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) {
      const std::wstring_view a(argv[i]);
      args.emplace_back(a.begin(), a.end());
    }
    LocalFree(argv);
  }
  return exit_status_for(window_run(parse_args(args)), stderr);
}

}  // namespace slatewing::host
