/*
 * Decodes, checks, repairs and converts UTF-8. The decoding rests on next(), which either yields
 * one scalar value and moves the position past it, or yields nullopt and leaves the position
 * alone; callers then choose to fail, stop or replace a byte. append() is the matching encoder,
 * used by from_utf16. The strict UTF-16 path checks the surrogates first and then shares the lossy
 * converter.
 */
#include "base/utf8.hpp"

namespace slatewing::utf8 {

std::optional<char32_t> next(std::string_view s, std::size_t& pos) noexcept {
  if (pos >= s.size()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  // The smallest value that needs this length. C0 AF decodes to 0x2F, below 0x80, so it is refused
  // as overlong.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte, or F8 to FF, cannot start a sequence.
    return std::nullopt;
  }
  // `pos` is below the size here, so the subtraction cannot wrap, and the loop below stays inside
  // the text.
  if (s.size() - pos < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    // For C3 A9, 0x03 shifted by 6 is 0xC0, and with 0x29 it gives 0xE9.
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  pos += len;
  return cp;
}

bool is_valid(std::string_view s) noexcept {
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Fast path for ASCII runs.
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    if (!next(s, pos)) return false;
  }
  return true;
}

std::optional<std::size_t> code_point_count(std::string_view s) noexcept {
  std::size_t pos = 0, n = 0;
  while (pos < s.size()) {
    if (!next(s, pos)) return std::nullopt;
    ++n;
  }
  return n;
}

void append(std::string& out, char32_t cp) {
  // Surrogates and values above the Unicode range have no UTF-8 form; replacing them keeps the
  // appended bytes valid whatever is passed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) noexcept {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes alone are escaped; a newline passes through as it is.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string_view trim(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t pos = begin;
    auto cp = next(s, pos);
    if (!cp || !is_white_space(*cp)) break;
    begin = pos;
  }
  // `end` moves only past code points that are not white space, so inner blanks stay and trailing
  // ones fall off. For text of blanks alone it stays at `begin` and the result is empty.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < s.size()) {
    auto cp = next(s, pos);
    if (!cp) {
      // An undecodable byte stops the scan, and the rest is kept whole, trailing blanks included.
      end = s.size();
      break;
    }
    if (!is_white_space(*cp)) end = pos;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::u16string> to_utf16(std::string_view s) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    auto cp = next(s, pos);
    if (!cp) return std::nullopt;
    if (*cp >= 0x10000) {
      // For U+1F58A, v is 0xF58A: its top bits 0x3D give D83D and its low ten bits 0x18A give
      // DD8A.
      const char32_t v = *cp - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(*cp));
    }
  }
  return out;
}

std::string from_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = s[i];
    // The index is checked before the next unit is read, so a high surrogate at the end falls to
    // the replacement branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    append(out, u);
  }
  return out;
}

std::optional<std::string> from_utf16_strict(std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
  }
  // Each surrogate is known to be paired by now, so this call has nothing to replace.
  return from_utf16(s);
}

std::string repair(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t at = pos;
    if (next(text, pos)) {
      out.append(text, at, pos - at);
    } else {
      out += "\xEF\xBF\xBD";
      // Resumes one byte on, not past the length the lead byte claimed, so valid text after it
      // survives. A cut-short E3 80 at the end therefore gives two U+FFFD.
      pos = at + 1;
    }
  }
  return out;
}

#ifdef _WIN32
std::optional<std::wstring> to_wide(std::string_view s) {
  auto u = to_utf16(s);
  if (!u) return std::nullopt;
  // Both unit types hold 16 bits on Windows, so the units copy one for one.
  return std::wstring(u->begin(), u->end());
}

std::string from_wide(std::wstring_view s) {
  return from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::optional<std::string> from_wide_strict(std::wstring_view s) {
  return from_utf16_strict(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::optional<std::string> from_native(NativeStringView text) { return from_wide_strict(text); }
std::string from_native_lossy(NativeStringView text) { return from_wide(text); }
#else
std::optional<std::string> from_native(NativeStringView text) {
  if (!is_valid(text)) return std::nullopt;
  return std::string(text);
}
std::string from_native_lossy(NativeStringView text) { return repair(text); }
#endif

}  // namespace slatewing::utf8
