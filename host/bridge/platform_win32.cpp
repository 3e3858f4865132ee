#include "host/bridge/platform.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

#include "base/utf8.hpp"
#include "base/window_messages.hpp"

namespace slatewing::host {

void copy_text_to_clipboard(std::string_view text) {
  const std::u16string units = clipboard_units(text);
  if (!OpenClipboard(nullptr)) return;
  EmptyClipboard();
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, units.size() * sizeof(char16_t))) {
    if (void* p = GlobalLock(block)) {
      std::memcpy(p, units.data(), units.size() * sizeof(char16_t));
      GlobalUnlock(block);
      // After a success the clipboard owns the block.
      if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    } else {
      GlobalFree(block);
    }
  }
  CloseClipboard();
}

std::vector<std::string> preferred_ui_languages() {
  ULONG count = 0, size = 0;
  std::vector<std::string> names;
  if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) && size > 0) {
    std::u16string buffer(size, u'\0');
    if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, reinterpret_cast<PZZWSTR>(buffer.data()), &size))
      names = split_language_list(std::u16string_view(buffer).substr(0, std::min<std::size_t>(size, buffer.size())));
  }
  if (names.empty()) names.push_back("en-US");
  return names;
}

bool shell_open(std::string_view address) {
  const auto wide = utf8::to_wide(address);
  if (!wide) return false;
  const auto result = ShellExecuteW(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

bool post_update_results(void* window) {
  return PostMessageW(static_cast<HWND>(window), kUpdateMessage, 0, 0) != 0;
}

}  // namespace slatewing::host
