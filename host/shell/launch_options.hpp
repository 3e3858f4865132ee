#pragma once
// The command line of the program: which options it knows and how they are
// read. Arguments arrive as the operating system's own UTF-16 strings; the
// report path stays in that form and is never turned into text and back.

#include <optional>
#include <string>
#include <vector>

namespace slatewing::host {

struct LaunchOptions {
  bool minimized = false;           // start in the notification area only
  bool dev_preview_window = false;  // disposable preview instance
  std::optional<std::string> dev_preview_script;
  std::optional<std::u16string> dev_preview_report;
  bool operator==(const LaunchOptions&) const = default;
};

// Never fails: unknown, malformed and stray arguments are ignored silently.
// `args` holds the program path first.
LaunchOptions parse_args(const std::vector<std::u16string>& args);

// The script the page runs once it is ready: only a dev-preview instance
// has one; elsewhere the option is ignored.
std::optional<std::string> dev_preview_page_script(const LaunchOptions& options);

// Strict conversion: nullopt when the units are not well-formed UTF-16.
std::optional<std::string> utf16_to_text(std::u16string_view units);
// Lossy conversion: every unpaired surrogate becomes U+FFFD.
std::string utf16_to_text_lossy(std::u16string_view units);

}  // namespace slatewing::host
