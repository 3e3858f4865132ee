// One updateSettings round (message text in, snapshot script out, settings
// saved, worker command made), and its parts, beside their floors: the same
// bytes replaced on disk by plain system calls, and a peer JSON library's
// parse and dump of the same snapshot.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/bridge/dispatch.hpp"
#include "host/bridge/snapshot.hpp"
#include "host/bridge/status.hpp"
#include "host/settings/atomic_write.hpp"
#include "protocol/pencil_catalog.hpp"
#include "protocol/pencil_json.hpp"

namespace fs = std::filesystem;
using namespace slatewing::host;
namespace protocol = slatewing::protocol;

namespace {

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("slatewing-bridge-bench-" + std::to_string(atomic_write_process_id()));
  fs::path settings = dir / "settings.json";
  Folder() { fs::create_directories(dir); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// A record as a running window holds it: two monitors, a device, a status.
BridgeRecord record(const fs::path& settings_path) {
  BridgeServices s;
  s.enumerate_displays = [] {
    return std::vector<BridgeDisplay>{{"win-display-primary", true, 2560, 1440}, {"win-display-2", false, 1920, 1080}};
  };
  s.driver_probe = [] { return true; };
  auto r = bootstrap_state(settings_path, default_settings(), protocol::parse_pencil_catalog(), std::move(s), {"en-US"});
  apply_device_presence(r, 1, std::string("iPad Pro 13-inch (M4)"), true);
  return r;
}

// The slider message the page sends on every move.
std::string slider_message(int i) {
  return R"({"action":"updateSettings","payload":{"strokeSmoothing":0.)" + std::to_string(10 + i % 80) +
         R"(,"coalesce":true}})";
}

void BM_UpdateSettingsRound(benchmark::State& state) {
  Folder folder;
  auto r = record(folder.settings);
  std::size_t bytes = 0;
  int i = 0;
  for (auto _ : state) {
    auto outcome = handle_page_message(r, slider_message(i++));
    auto command = worker_command_for(*outcome->session_request, r.settings);
    for (const auto& e : outcome->events) {
      std::string script = page_event_script(e);
      bytes += script.size();
      benchmark::DoNotOptimize(script);
    }
    benchmark::DoNotOptimize(command);
  }
  state.counters["script_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_UpdateSettingsRound)->Unit(benchmark::kMicrosecond);

void BM_SettingsSave(benchmark::State& state) {
  Folder folder;
  auto r = record(folder.settings);
  for (auto _ : state) benchmark::DoNotOptimize(save_settings(folder.settings, r.settings));
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMicrosecond);

// The floor of a save: the same bytes to a temporary file, flushed, renamed.
void BM_BaselineFileReplace(benchmark::State& state) {
  Folder folder;
  auto r = record(folder.settings);
  const std::string bytes = write_host_settings(r.settings);
  const fs::path temp = folder.dir / ".settings.json.tmp";
  for (auto _ : state) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(temp.c_str(), folder.settings.c_str());
  }
}
BENCHMARK(BM_BaselineFileReplace)->Unit(benchmark::kMicrosecond);

void BM_RoundWithoutSave(benchmark::State& state) {
  Folder folder;
  auto r = record(folder.settings);
  for (auto _ : state) {
    auto parsed = parse_page_message(slider_message(1));
    benchmark::DoNotOptimize(parsed);
    std::string script = send_page_event("stateSnapshot", state_snapshot(r));
    benchmark::DoNotOptimize(script);
  }
}
BENCHMARK(BM_RoundWithoutSave)->Unit(benchmark::kMicrosecond);

void BM_SnapshotText(benchmark::State& state) {
  Folder folder;
  auto r = record(folder.settings);
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = write_page_value(state_snapshot(r));
    size = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SnapshotText)->Unit(benchmark::kMicrosecond);

// A peer library on the same snapshot: parse and dump (sorted keys too).
void BM_BaselineNlohmannSnapshotRoundTrip(benchmark::State& state) {
  Folder folder;
  auto r = record(folder.settings);
  const std::string text = write_page_value(state_snapshot(r));
  for (auto _ : state) {
    std::string out = nlohmann::json::parse(text).dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BaselineNlohmannSnapshotRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
