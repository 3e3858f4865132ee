// The workspace's two JSON forms against DOM parses of the same text in the
// same run: nlohmann-json's, and RapidJSON's, the real limit for a reader
// built on RapidJSON. Our strict readers should not be slower than a DOM parse.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include "base/testing/bench_load.hpp"
#include "protocol/workspace_json.hpp"
#include "protocol/workspace_records.hpp"

using namespace slatewing;
using namespace slatewing::protocol;

namespace {

// Encoded once, on the first call, and shared by reference from then on, so the tablet benchmarks
// all work on the same bytes. `value()` presumes that the built-in profiles encode.
const std::string& tablet_text() {
  static const std::string text = encode_workspace_json(default_profiles()).value();
  return text;
}

// About the size of a well-used settings file: the built-ins plus a dozen
// profiles of the user's own, pretty-printed.
const WorkspaceConfig& large_workspace() {
  static const WorkspaceConfig w = [] {
    WorkspaceConfig c = default_profiles();
    for (int i = 0; i < 12; ++i) {
      // A copy, so the edits below leave the built-in profile alone. The index wraps at 5, so at
      // least five built-ins must exist: i = 0, 5 and 10 all copy the first one.
      ShortcutProfile p = builtin_profiles()[static_cast<std::size_t>(i % 5)];
      // Keeps copies of one profile apart: those made at i = 0 and i = 5 end in "-0" and "-5".
      p.id += "-" + std::to_string(i);
      p.bundle_id_patterns.push_back("com.example.app" + std::to_string(i));
      // Three bytes of UTF-8 for one character, so the text holds non-ASCII strings too.
      for (auto& k : p.quick_keys) k.label += " \xE2\x9C\x8E";
      c.profiles.push_back(std::move(p));
    }
    return c;
  }();
  return w;
}
const std::string& settings_text() {
  static const std::string text = json::write(large_workspace(), json::Style::Pretty);
  return text;
}

// Call it after the timing loop, when `iterations()` is final. `text` stands for the bytes of one
// iteration, so 1000 iterations over 2000 bytes report 2,000,000.
void set_bytes(benchmark::State& state, const std::string& text) {
  slatewing::testing::record_load(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_TabletEncode(benchmark::State& state) {
  const WorkspaceConfig w = default_profiles();
  for (auto _ : state) benchmark::DoNotOptimize(encode_workspace_json(w));
  set_bytes(state, tablet_text());
}
void BM_TabletDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(decode_workspace_json(tablet_text()));
  set_bytes(state, tablet_text());
}
void BM_TabletNlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(tablet_text()));
  set_bytes(state, tablet_text());
}
void rapidjson_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // Built anew in each iteration, so the time includes allocating and freeing the DOM. This
    // `Parse` overload leaves its input unchanged, which lets every pass read the same shared
    // string.
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    benchmark::DoNotOptimize(doc.HasParseError());
  }
  set_bytes(state, text);
}
void BM_TabletRapidJsonParse(benchmark::State& state) { rapidjson_parse(state, tablet_text()); }
void BM_TabletNlohmannDump(benchmark::State& state) {
  // Parsed ahead of the loop, so only the dump is timed.
  const auto dom = nlohmann::json::parse(tablet_text());
  for (auto _ : state) benchmark::DoNotOptimize(dom.dump());
  // Counts the source text, not the dump's own length, so the rate has the same base as
  // BM_TabletEncode.
  set_bytes(state, tablet_text());
}

void BM_SettingsWrite(benchmark::State& state) {
  const WorkspaceConfig& w = large_workspace();
  for (auto _ : state) benchmark::DoNotOptimize(json::write(w, json::Style::Pretty));
  set_bytes(state, settings_text());
}
void BM_SettingsRead(benchmark::State& state) {
  for (auto _ : state) {
    // Reading moves the reader through the text, so each pass needs a new one.
    json::Reader r(settings_text());
    benchmark::DoNotOptimize(read_workspace_config(r));
  }
  set_bytes(state, settings_text());
}
void BM_SettingsNlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(settings_text()));
  set_bytes(state, settings_text());
}
void BM_SettingsRapidJsonParse(benchmark::State& state) { rapidjson_parse(state, settings_text()); }
void BM_SettingsNlohmannDump(benchmark::State& state) {
  const auto dom = nlohmann::json::parse(settings_text());
  // Indented by two spaces to stand beside the pretty-printed write; the tablet dump takes no
  // indent and stays compact.
  for (auto _ : state) benchmark::DoNotOptimize(dom.dump(2));
  set_bytes(state, settings_text());
}

}  // namespace

// Benchmarks run in the order registered here, which puts each reference right after the code it
// is compared with.
BENCHMARK(BM_TabletEncode);
BENCHMARK(BM_TabletDecode);
BENCHMARK(BM_TabletNlohmannParse);
BENCHMARK(BM_TabletRapidJsonParse);
BENCHMARK(BM_TabletNlohmannDump);
BENCHMARK(BM_SettingsWrite);
BENCHMARK(BM_SettingsRead);
BENCHMARK(BM_SettingsNlohmannParse);
BENCHMARK(BM_SettingsRapidJsonParse);
BENCHMARK(BM_SettingsNlohmannDump);
