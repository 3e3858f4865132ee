// Settings load and save against a plain DOM parse of the same text.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "host/settings/atomic_write.hpp"
#include "host/settings/settings.hpp"
#include "protocol/pencil_json.hpp"

namespace fs = std::filesystem;
using namespace slatewing::host;

namespace {

// A full record as a user would have it: bounds, a custom curve, all profiles.
HostSettings full_settings() {
  HostSettings s = default_settings();
  s.window_bounds = WindowBounds{120, 80, 1280, 820};
  s.pressure_preset = PressurePreset::Custom;
  s.selected_display_uuid = "win-display-primary";
  return s;
}

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("slatewing-settings-bench-" + std::to_string(atomic_write_process_id()));
  fs::path settings = dir / "settings.json";
  Folder() {
    fs::create_directories(dir);
    (void)save_settings(settings, full_settings());
    (void)save_pencil_shortcuts(settings, full_settings());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const std::string& full_text() {
  static const std::string text = write_host_settings(full_settings());
  return text;
}

void BM_NlohmannDomParse(benchmark::State& state) {
  const std::string& text = full_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannDomParse)->Unit(benchmark::kMicrosecond);

void BM_ParseHostSettings(benchmark::State& state) {
  const std::string& text = full_text();
  for (auto _ : state) benchmark::DoNotOptimize(parse_host_settings_record(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseHostSettings)->Unit(benchmark::kMicrosecond);

void BM_WriteHostSettings(benchmark::State& state) {
  HostSettings s = full_settings();
  for (auto _ : state) benchmark::DoNotOptimize(write_host_settings(s));
}
BENCHMARK(BM_WriteHostSettings)->Unit(benchmark::kMicrosecond);

// The start-up read: both files, their parsing and the pencil check.
void BM_LoadSettings(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) benchmark::DoNotOptimize(load_settings(folder.settings));
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

// A save as the bridge makes it: text, temporary file, flush, rename.
void BM_SaveSettings(benchmark::State& state) {
  Folder folder;
  HostSettings s = full_settings();
  for (auto _ : state) benchmark::DoNotOptimize(save_settings(folder.settings, s));
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

}  // namespace
