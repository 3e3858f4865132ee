#include "host/shell/tray_win32.hpp"

#include <shellapi.h>

#include <mutex>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/win32_handle.hpp"

namespace slatewing::host {
namespace {

const log::Logger& tray_log() {
  static const log::Logger logger("slatewing_orlen::tray");
  return logger;
}

std::wstring wide(std::string_view text) { return utf8::to_wide(text).value_or(std::wstring()); }

constexpr UINT kIconId = 1;

void show_menu(HWND window, HMENU menu) {
  POINT p{};
  GetCursorPos(&p);
  // The owner must be in front, or the menu does not close when the user
  // clicks elsewhere.
  SetForegroundWindow(window);
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, p.x, p.y, 0, window, nullptr);
  PostMessageW(window, WM_NULL, 0, 0);
}

LRESULT CALLBACK shell_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* tray = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_COMMAND && tray) {
    const UINT id = LOWORD(wparam);
    if (id >= kTrayFirstCommand && id < kTrayFirstCommand + std::size(kTrayMenu)) {
      const auto& entry = kTrayMenu[id - kTrayFirstCommand];
      if (!entry.id.empty()) tray_event_queue().on_menu_event(entry.id);
    }
    return 0;
  }
  if (message == kTrayShellCallback && tray) {
    auto& q = tray_event_queue();
    switch (LOWORD(lparam)) {
      case WM_LBUTTONDOWN:
        q.on_tray_icon_event({TrayIconEventKind::Click, TrayButton::Left, TrayButtonState::Down});
        break;
      case WM_LBUTTONUP:
        q.on_tray_icon_event({TrayIconEventKind::Click, TrayButton::Left, TrayButtonState::Up});
        show_menu(window, tray->menu());  // the menu also opens on a left click
        break;
      case WM_LBUTTONDBLCLK:
        q.on_tray_icon_event({TrayIconEventKind::DoubleClick, TrayButton::Left, TrayButtonState::Up});
        break;
      case WM_RBUTTONUP:
        q.on_tray_icon_event({TrayIconEventKind::Click, TrayButton::Right, TrayButtonState::Up});
        show_menu(window, tray->menu());
        break;
      case WM_MOUSEMOVE:
        q.on_tray_icon_event({TrayIconEventKind::Move, TrayButton::Left, TrayButtonState::Up});
        break;
      default:
        break;
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::string last_error_text() { return win32::error_text(GetLastError()); }

}  // namespace

TrayEventQueue& tray_event_queue() {
  static TrayEventQueue queue;
  return queue;
}

Result<HICON, std::string> tray_icon_for_dpi(HINSTANCE module, unsigned dpi) {
  if (dpi == 0) dpi = GetDpiForSystem();
  int w, h;
  if (dpi != 0) {
    w = GetSystemMetricsForDpi(SM_CXSMICON, dpi);
    h = GetSystemMetricsForDpi(SM_CYSMICON, dpi);
  } else {
    w = GetSystemMetrics(SM_CXSMICON);
    h = GetSystemMetrics(SM_CYSMICON);
  }
  if (w < 16) w = 16;
  if (h < 16) h = 16;
  SetLastError(0);
  auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, w, h, 0));
  if (!icon) {
    const DWORD e = GetLastError();
    if (e != 0) return std::unexpected(win32::error_text(e));
    return std::unexpected(std::string("LoadImageW returned null HICON for resource ID 1"));
  }
  return icon;
}

Result<std::unique_ptr<Win32Tray>, std::string> build_tray(HWND host, UINT message, HINSTANCE module) {
  tray_event_queue().point_at([host, message] { PostMessageW(host, message, 0, 0); });

  std::unique_ptr<Win32Tray> tray(new Win32Tray());
  tray->module_ = module;
  tray->menu_ = CreatePopupMenu();
  if (!tray->menu_) return std::unexpected(last_error_text());
  for (std::size_t i = 0; i < std::size(kTrayMenu); ++i) {
    const auto& e = kTrayMenu[i];
    BOOL ok;
    if (e.id.empty()) {
      ok = AppendMenuW(tray->menu_, MF_SEPARATOR, 0, nullptr);
    } else {
      const std::wstring text = wide(e.text);
      ok = AppendMenuW(tray->menu_, MF_STRING | (e.enabled ? MF_ENABLED : MF_GRAYED), kTrayFirstCommand + i,
                       text.c_str());
    }
    if (!ok) return std::unexpected(last_error_text());
  }
  auto icon = tray_icon_for_dpi(module, 0);
  if (!icon) return std::unexpected(icon.error());
  tray->icon_ = *icon;

  static std::once_flag registered;
  std::call_once(registered, [module] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = shell_proc;
    wc.hInstance = module;
    wc.lpszClassName = kTrayShellClass;
    RegisterClassExW(&wc);
  });
  tray->shell_window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayShellClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, module, nullptr);
  if (!tray->shell_window_) return std::unexpected(last_error_text());
  SetWindowLongPtrW(tray->shell_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray.get()));

  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = tray->shell_window_;
  nid.uID = kIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kTrayShellCallback;
  nid.hIcon = tray->icon_;
  const std::wstring tip = wide(kTrayTooltip);
  wcsncpy_s(nid.szTip, tip.c_str(), _TRUNCATE);
  if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
    const DWORD e = GetLastError();
    return std::unexpected(e ? win32::error_text(e) : std::string("Shell_NotifyIconW(NIM_ADD) failed"));
  }
  tray->icon_added_ = true;
  return tray;
}

Win32Tray::~Win32Tray() {
  tray_event_queue().reset();
  if (icon_added_) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = shell_window_;
    nid.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &nid);
  }
  if (shell_window_) DestroyWindow(shell_window_);
  if (menu_) DestroyMenu(menu_);
  if (icon_) DestroyIcon(icon_);
}

std::vector<TrayAction> Win32Tray::drain() { return tray_event_queue().drain(); }

void Win32Tray::apply(const TrayStatusChange& change) {
  auto set_text = [this](std::size_t index, const std::string& text) {
    std::wstring w = wide(text);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = w.data();
    SetMenuItemInfoW(menu_, kTrayFirstCommand + static_cast<UINT>(index), FALSE, &info);
  };
  if (change.status_text) set_text(0, *change.status_text);
  if (change.session_text) set_text(1, *change.session_text);
  if (change.session_enabled) {
    EnableMenuItem(menu_, kTrayFirstCommand + 1, MF_BYCOMMAND | (*change.session_enabled ? MF_ENABLED : MF_GRAYED));
  }
}

void Win32Tray::reload_icon(unsigned dpi) {
  auto icon = tray_icon_for_dpi(module_, dpi);
  if (!icon) {
    tray_log().warn("[tray] failed to reload tray icon for dpi={}: {}", dpi, icon.error());
    return;
  }
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = shell_window_;
  nid.uID = kIconId;
  nid.uFlags = NIF_ICON;
  nid.hIcon = *icon;
  if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) {
    tray_log().warn("[tray] failed to update tray icon for dpi={}: {}", dpi, last_error_text());
    DestroyIcon(*icon);
    return;
  }
  if (icon_) DestroyIcon(icon_);
  icon_ = *icon;
}

}  // namespace slatewing::host
