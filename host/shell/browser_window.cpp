#include "host/shell/browser_window.hpp"

#include <cmath>

namespace slatewing::host {

BrowserChoice browser_choice(const std::optional<std::string>& variable) {
  if (!variable || variable->empty()) return {};
  if (*variable == "none") return {BrowserChoice::NoWindow, {}};
  return {BrowserChoice::Executable, std::filesystem::path(*variable)};
}

std::vector<PageWindowChange> page_window_changes(const PageWindowLook& before, const PageWindowLook& after) {
  std::vector<PageWindowChange> out;
  if (!after.rect) return out;
  if (after.dpi != before.dpi) out.push_back(PageWindowChange::DpiChanged);
  if (after.minimized && !before.minimized) out.push_back(PageWindowChange::Minimized);
  if (!after.minimized && before.minimized) out.push_back(PageWindowChange::Restored);
  if (after.maximized != before.maximized) out.push_back(PageWindowChange::Maximized);
  if (after.rect != before.rect) out.push_back(PageWindowChange::Moved);
  if (after.foreground != before.foreground)
    out.push_back(after.foreground ? PageWindowChange::Activated : PageWindowChange::Deactivated);
  return out;
}

WebViewRect physical_to_dips(const WebViewRect& p, unsigned dpi) {
  if (dpi == 0) dpi = 96;
  auto dips = [dpi](std::int32_t v) {
    return static_cast<std::int32_t>(std::lround(static_cast<double>(v) * 96.0 / static_cast<double>(dpi)));
  };
  return {dips(p.x), dips(p.y), dips(p.width), dips(p.height)};
}

std::vector<std::wstring> browser_executable_names() {
  return {L"msedge.exe", L"chrome.exe", L"brave.exe", L"chromium.exe"};
}

std::vector<std::wstring> browser_app_arguments(const std::wstring& url, const std::filesystem::path& profile,
                                                const std::optional<WebViewRect>& bounds) {
  std::vector<std::wstring> args{
      L"--app=" + url,
      L"--user-data-dir=" + profile.wstring(),
      L"--no-first-run",
      L"--no-default-browser-check",
  };
  if (bounds && bounds->width > 0 && bounds->height > 0) {
    args.push_back(L"--window-position=" + std::to_wstring(bounds->x) + L"," + std::to_wstring(bounds->y));
    args.push_back(L"--window-size=" + std::to_wstring(bounds->width) + L"," + std::to_wstring(bounds->height));
  }
  return args;
}

std::wstring quote_windows_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so they stay literal.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring windows_command_line(const std::filesystem::path& exe, const std::vector<std::wstring>& args) {
  std::wstring line = quote_windows_argument(exe.wstring());
  for (const auto& a : args) {
    line.push_back(L' ');
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace slatewing::host
