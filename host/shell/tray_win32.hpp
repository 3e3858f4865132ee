#pragma once
// The tray icon and menu shell on Windows: a notification-area icon with
// its popup menu, owned by a hidden window of its own. Clicks and choices go
// to the process-wide queue, which wakes the host window with its tray
// message; the host drains the queue on the main thread.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "host/shell/shell_ports.hpp"
#include "host/shell/tray_menu.hpp"

namespace slatewing::host {

inline constexpr wchar_t kTrayShellClass[] = L"SlatewingOrlenTrayShell";
inline constexpr UINT kTrayShellCallback = WM_APP + 20;  // the icon's own notifications
inline constexpr UINT kTrayFirstCommand = 100;           // menu item n has command 100 + n

// The one queue of the process.
TrayEventQueue& tray_event_queue();

// Icon resource 1 of `module` at the small-icon size for `dpi` (the system
// DPI when 0); every size below 16 becomes 16.
Result<HICON, std::string> tray_icon_for_dpi(HINSTANCE module, unsigned dpi);

class Win32Tray final : public TrayPort {
 public:
  ~Win32Tray() override;
  std::vector<TrayAction> drain() override;
  void apply(const TrayStatusChange& change) override;
  void reload_icon(unsigned dpi) override;

  HMENU menu() const noexcept { return menu_; }
  HWND shell_window() const noexcept { return shell_window_; }
  bool icon_added() const noexcept { return icon_added_; }

  friend Result<std::unique_ptr<Win32Tray>, std::string> build_tray(HWND host, UINT message, HINSTANCE module);

 private:
  Win32Tray() = default;
  HINSTANCE module_ = nullptr;
  HWND shell_window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  bool icon_added_ = false;
};

// Points the queue at the host window, builds the menu of the table, loads
// the icon and adds it to the notification area.
Result<std::unique_ptr<Win32Tray>, std::string> build_tray(HWND host, UINT message, HINSTANCE module);

}  // namespace slatewing::host
