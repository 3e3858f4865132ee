/*
 * Rewrites verbatim Windows paths as ordinary ones on plain UTF-16, so the logic also builds
 * elsewhere; the Windows wrapper only converts between wchar_t and char16_t, both 16 bits wide
 * there.
 */
#include "host/shell/shell_paths.hpp"

namespace slatewing::host {

std::u16string strip_verbatim_prefix(std::u16string_view p) {
  constexpr std::u16string_view kUnc = u"\\\\?\\UNC\\";
  constexpr std::u16string_view kVerbatim = u"\\\\?\\";
  auto starts_nocase = [&](std::u16string_view prefix) {
    if (p.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char16_t a = p[i], b = prefix[i];
      // Folds only the path's a-z, so the prefix must be given in capitals.
      if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
      if (a != b) return false;
    }
    return true;
  };
  // Must come first: the shorter prefix matches UNC paths too.
  if (starts_nocase(kUnc)) return u"\\\\" + std::u16string(p.substr(kUnc.size()));
  if (p.starts_with(kVerbatim)) return std::u16string(p.substr(kVerbatim.size()));
  return std::u16string(p);
}

#ifdef _WIN32
std::wstring path_to_wide(const std::filesystem::path& path) {
  const std::wstring& w = path.native();
  auto s = strip_verbatim_prefix(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
  return std::wstring(s.begin(), s.end());
}
#endif

}  // namespace slatewing::host
