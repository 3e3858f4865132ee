#pragma once
// One logging facade for the whole program. Each module keeps one Logger for
// its target ("display_transport::dual_channel", "slatewing_orlen::session").
//
// Filter:  SLATEWING_ORLEN_LOG="info" or "warn,display_transport=debug"
//          (a bare level sets the default; target=level applies to that target
//          and everything below it, the longest matching target wins).
// Colour:  SLATEWING_ORLEN_LOG_STYLE="auto" (default), "always" or "never".
// The default level is info. Output goes to standard error.
//
// spdlog stays inside log.cpp: it costs seconds of compile time per file.

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace slatewing::log {

enum class Level : int { trace = 0, debug, info, warn, error, off };

std::string_view level_name(Level level) noexcept;

class Logger {
 public:
  explicit Logger(std::string_view target);

  std::string_view target() const noexcept;
  bool enabled(Level level) const noexcept;
  void write(Level level, std::string_view message) const;

  template <class... A>
  void trace(fmt::format_string<A...> f, A&&... a) const { emit(Level::trace, f, std::forward<A>(a)...); }
  template <class... A>
  void debug(fmt::format_string<A...> f, A&&... a) const { emit(Level::debug, f, std::forward<A>(a)...); }
  template <class... A>
  void info(fmt::format_string<A...> f, A&&... a) const { emit(Level::info, f, std::forward<A>(a)...); }
  template <class... A>
  void warn(fmt::format_string<A...> f, A&&... a) const { emit(Level::warn, f, std::forward<A>(a)...); }
  template <class... A>
  void error(fmt::format_string<A...> f, A&&... a) const { emit(Level::error, f, std::forward<A>(a)...); }

  struct Entry;  // registry record, owned by log.cpp

 private:
  template <class... A>
  void emit(Level level, fmt::format_string<A...> f, A&&... a) const {
    if (enabled(level)) write(level, fmt::format(f, std::forward<A>(a)...));
  }

  Entry* entry_;
};

// Replaces the filter of every logger, as if SLATEWING_ORLEN_LOG held `filter`.
void set_filter(std::string_view filter);

// Re-reads the environment variables; called once by the program at start.
void configure_from_env();

// A line as it was logged, for tests that check what a module reported.
struct Record {
  Level level;
  std::string target;
  std::string message;
};

// While alive, every line that passes the filter is also handed to `sink`
// (on the logging thread). Only one capture at a time.
class Capture {
 public:
  explicit Capture(std::function<void(const Record&)> sink);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
};

}  // namespace slatewing::log
