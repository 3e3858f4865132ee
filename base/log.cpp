/*
 * Turns a textual filter into a level for each target and prints the lines that pass through one
 * spdlog logger. A single Registry holds the filter, the per-target records, the output and the
 * optional capture function, and its mutex guards changes to them. Loggers with the same target
 * share one record, whose level is recomputed whenever the filter changes. The check made for a
 * log call is therefore a single atomic read that takes no lock.
 */
#include "base/log.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace slatewing::log {

// Each Logger keeps a plain pointer to its record, so a record must stay at one address and must
// not be dropped from the map. The level is atomic because a filter change writes it while other
// threads read it without the mutex.
struct Logger::Entry {
  std::string target;
  std::atomic<int> level{static_cast<int>(Level::info)};
};

namespace {

std::optional<Level> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info},
      {"warn", Level::warn},   {"warning", Level::warn}, {"error", Level::error},
      {"off", Level::off}};
  std::string lower;
  for (char c : s) lower.push_back((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
  for (auto& [name, level] : names)
    if (lower == name) return level;
  return std::nullopt;
}

std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Filter {
  Level fallback = Level::info;
  std::vector<std::pair<std::string, Level>> targets;

  // Items that cannot be read are skipped silently and the others still apply. "warn, net=debug,
  // x=loud" gives the fallback warn and one target, net at debug. Empty text gives info and no
  // targets, and a later bare level replaces an earlier one.
  static Filter parse(std::string_view text) {
    Filter f;
    while (!text.empty()) {
      auto comma = text.find(',');
      auto item = strip(text.substr(0, comma));
      text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
      if (item.empty()) continue;
      auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (auto l = parse_level(item)) f.fallback = *l;
        continue;
      }
      auto target = strip(item.substr(0, eq));
      auto level = parse_level(strip(item.substr(eq + 1)));
      if (!level) continue;
      if (target.empty() || target == "*") f.fallback = *level;
      else f.targets.emplace_back(std::string(target), *level);
    }
    return f;
  }

  // With "a=debug,a::b=error", the target "a::b::c" matches both entries and gets error, since
  // length 4 beats 1. "ab" matches neither, because the rest after "a" must begin with "::". On
  // equal length `>=` lets the later entry win.
  Level level_for(std::string_view target) const {
    Level best = fallback;
    std::size_t best_len = 0;
    for (auto& [t, l] : targets) {
      bool matches = target == t || (target.size() > t.size() && target.starts_with(t) &&
                                     target.substr(t.size()).starts_with("::"));
      if (matches && t.size() >= best_len) best = l, best_len = t.size();
    }
    return best;
  }
};

struct Registry {
  std::mutex mutex;
  Filter filter;
  std::map<std::string, std::unique_ptr<Logger::Entry>, std::less<>> entries;
  std::shared_ptr<spdlog::logger> out;
  std::function<void(const Record&)> capture;

  Registry() {
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    out = std::make_shared<spdlog::logger>("slatewing", sink);
    // Opens spdlog's own threshold fully, so the record levels alone decide what is printed.
    out->set_level(spdlog::level::trace);
    out->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%-5l%$ %v", spdlog::pattern_time_type::utc);
    apply_env();
  }

  // The caller must hold the mutex, except in the constructor, where nothing else can reach the
  // registry yet. An unset filter variable counts as empty text, so a call also discards what
  // set_filter put in place.
  void apply_env() {
    const char* f = std::getenv("SLATEWING_ORLEN_LOG");
    filter = Filter::parse(f ? f : "");
    const char* style = std::getenv("SLATEWING_ORLEN_LOG_STYLE");
    std::string_view s = style ? style : "auto";
    // The cast is unchecked and relies on the constructor having made this sink type the first
    // one.
    auto* sink = static_cast<spdlog::sinks::stderr_color_sink_mt*>(out->sinks().front().get());
    if (s == "always") sink->set_color_mode(spdlog::color_mode::always);
    else if (s == "never") sink->set_color_mode(spdlog::color_mode::never);
    else sink->set_color_mode(spdlog::color_mode::automatic);
    for (auto& [t, e] : entries) e->level = static_cast<int>(filter.level_for(t));
  }
};

Registry& registry() {
  // Built on first use, so a Logger that is a global in another file can be constructed before
  // main.
  static Registry r;
  return r;
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: break;
  }
  return spdlog::level::off;
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::trace: return "trace";
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
    case Level::off: break;
  }
  return "off";
}

Logger::Logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.entries.find(target);
  if (it == r.entries.end()) {
    auto e = std::make_unique<Entry>();
    e->target = std::string(target);
    // A target first seen after a filter change still starts at the level now in force.
    e->level = static_cast<int>(r.filter.level_for(target));
    it = r.entries.emplace(e->target, std::move(e)).first;
  }
  entry_ = it->second.get();
}

std::string_view Logger::target() const noexcept { return entry_->target; }

bool Logger::enabled(Level level) const noexcept {
  return level != Level::off && static_cast<int>(level) >= entry_->level.load(std::memory_order_relaxed);
}

void Logger::write(Level level, std::string_view message) const {
  // Checked again because write is public and can be called without going through emit.
  if (!enabled(level)) return;
  auto& r = registry();
  std::function<void(const Record&)> capture;
  {
    std::lock_guard lock(r.mutex);
    // The function is copied out and called after the lock is released, so a sink that logs or
    // creates a Logger does not deadlock on this mutex.
    capture = r.capture;
  }
  if (capture) capture(Record{level, entry_->target, std::string(message)});
  r.out->log(to_spdlog(level), "{}: {}", entry_->target, message);
}

void set_filter(std::string_view filter) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = Filter::parse(filter);
  for (auto& [t, e] : r.entries) e->level = static_cast<int>(r.filter.level_for(t));
}

void configure_from_env() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.apply_env();
}

Capture::Capture(std::function<void(const Record&)> sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.capture = std::move(sink);
}

Capture::~Capture() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.capture = nullptr;
}

}  // namespace slatewing::log
