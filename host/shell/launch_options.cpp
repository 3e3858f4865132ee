/*
 * Turns UTF-16 arguments into LaunchOptions and decides which script the preview page gets.
 * parse_args converts each argument strictly before comparing it with the option names, so a
 * malformed one is skipped, while option values are converted lossily or stay UTF-16. Both
 * converters rely on next_unit to advance their index, which is why their loops have no step of
 * their own.
 */
#include "host/shell/launch_options.hpp"

#include <string_view>

#include "base/utf8.hpp"

namespace slatewing::host {
namespace {

// Decodes one code point at `i`; nullopt for an unpaired surrogate.
std::optional<char32_t> next_unit(std::u16string_view s, std::size_t& i) {
  char16_t u = s[i++];
  if (u < 0xD800 || u > 0xDFFF) return u;
  // A high surrogate with no low one after it consumes only itself, so the following unit is still
  // decoded in its own right.
  if (u <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i] - 0xDC00);
    ++i;
    return cp;
  }
  return std::nullopt;
}

// Only A to Z fold.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

constexpr std::string_view kMinimized = "--minimized";
constexpr std::string_view kWindow = "--dev-preview-window";
constexpr std::string_view kScript = "--dev-preview-script";
constexpr std::string_view kReport = "--dev-preview-report";
constexpr std::string_view kScriptJoined = "--dev-preview-script=";
constexpr std::string_view kReportJoined = "--dev-preview-report=";

}  // namespace

std::optional<std::string> utf16_to_text(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    auto cp = next_unit(units, i);
    if (!cp) return std::nullopt;
    utf8::append(out, *cp);
  }
  return out;
}

std::string utf16_to_text_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size();) {
    auto cp = next_unit(units, i);
    utf8::append(out, cp.value_or(U'\uFFFD'));
  }
  return out;
}

LaunchOptions parse_args(const std::vector<std::u16string>& args) {
  LaunchOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto text = utf16_to_text(args[i]);
    if (!text) continue;
    const std::string& a = *text;
    if (a.size() == kMinimized.size() && equals_ascii_nocase(a, kMinimized)) {
      o.minimized = true;
    } else if (a.size() == kWindow.size() && equals_ascii_nocase(a, kWindow)) {
      o.dev_preview_window = true;
    } else if (a.size() == kScript.size() && equals_ascii_nocase(a, kScript)) {
      // The next argument is the value even if it looks like an option, and ++i keeps it from
      // being parsed again. As the last argument, the option changes nothing.
      if (i + 1 < args.size()) o.dev_preview_script = utf16_to_text_lossy(args[++i]);
    } else if (a.size() == kReport.size() && equals_ascii_nocase(a, kReport)) {
      if (i + 1 < args.size()) o.dev_preview_report = args[++i];
    } else if (a.size() >= kScriptJoined.size() && a.starts_with(kScriptJoined)) {
      // Nothing after the equals sign still sets the option, to an empty string rather than
      // nullopt.
      o.dev_preview_script = a.substr(kScriptJoined.size());
    } else if (a.size() >= kReportJoined.size() && a.starts_with(kReportJoined)) {
      // The prefix is ASCII, so it is as many UTF-16 units as bytes.
      o.dev_preview_report = args[i].substr(kReportJoined.size());
    }
  }
  return o;
}

std::optional<std::string> dev_preview_page_script(const LaunchOptions& options) {
  // The check sits here and not in parse_args, so the order of the options does not matter.
  if (!options.dev_preview_window) return std::nullopt;
  return options.dev_preview_script;
}

}  // namespace slatewing::host
