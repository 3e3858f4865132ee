/*
 * Fetches the system's text for an HRESULT as UTF-8, without trailing line breaks and spaces, or
 * an empty string when there is none.
 */
#include <windows.h>

#include <cstdint>
#include <string>

#include "base/utf8.hpp"

namespace slatewing::capture {

std::string hresult_system_message(std::int32_t hresult) {
  wchar_t* buf = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(hresult), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) text = utf8::from_wide(std::wstring_view(buf, n));
  // FormatMessageW allocated this buffer, so it is released with LocalFree, after the text has
  // been copied out.
  if (buf) ::LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace slatewing::capture
