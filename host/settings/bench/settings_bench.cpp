// Settings load and save against plain baselines in the same run: DOM parses
// of the same text (nlohmann-json; RapidJSON, on which our reader is built)
// and the same bytes saved with bare POSIX calls.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "base/testing/bench_load.hpp"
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
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannDomParse)->Unit(benchmark::kMicrosecond);

void BM_RapidJsonDomParse(benchmark::State& state) {
  const std::string& text = full_text();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(doc.HasParseError());
  }
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidJsonDomParse)->Unit(benchmark::kMicrosecond);

void BM_ParseHostSettings(benchmark::State& state) {
  const std::string& text = full_text();
  for (auto _ : state) benchmark::DoNotOptimize(parse_host_settings_record(text));
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseHostSettings)->Unit(benchmark::kMicrosecond);

void BM_WriteHostSettings(benchmark::State& state) {
  HostSettings s = full_settings();
  for (auto _ : state) benchmark::DoNotOptimize(write_host_settings(s));
  slatewing::testing::record_load(state);
}
BENCHMARK(BM_WriteHostSettings)->Unit(benchmark::kMicrosecond);

// The start-up read: both files, their parsing and the pencil check.
void BM_LoadSettings(benchmark::State& state) {
  Folder folder;
  for (auto _ : state) benchmark::DoNotOptimize(load_settings(folder.settings));
  slatewing::testing::record_load(state);
}
BENCHMARK(BM_LoadSettings)->Unit(benchmark::kMicrosecond);

// A save as the bridge makes it: text, temporary file, flush, rename.
void BM_SaveSettings(benchmark::State& state) {
  Folder folder;
  HostSettings s = full_settings();
  for (auto _ : state) benchmark::DoNotOptimize(save_settings(folder.settings, s));
  slatewing::testing::record_load(state);
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMicrosecond);

// The floor of a durable save: the same bytes to a temporary file, fsync,
// rename, then fsync of the folder, with nothing else around them.
void BM_BareDurableSave(benchmark::State& state) {
  Folder folder;
  const std::string& text = full_text();
  const std::string temp = (folder.dir / "bare.tmp").string();
  const std::string target = (folder.dir / "bare.json").string();
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
      if (fd >= 0) ::close(fd);
      state.SkipWithError("temporary file write failed");
      break;
    }
    ::close(fd);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      state.SkipWithError("rename failed");
      break;
    }
    const int dir = ::open(folder.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  slatewing::testing::record_load(state);
}
BENCHMARK(BM_BareDurableSave)->Unit(benchmark::kMicrosecond);

}  // namespace
