#include "host/bridge/platform.hpp"

#include "base/utf8.hpp"
#include "host/bridge/page_value.hpp"

namespace slatewing::host {

std::vector<std::string> split_language_list(std::u16string_view list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = list.find(u'\0', start);
    const auto name = list.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
    if (name.empty()) break;  // the empty name ends the list
    names.push_back(utf8::from_utf16(name));
    if (end == std::u16string_view::npos) break;
    start = end + 1;
  }
  return names;
}

std::u16string clipboard_units(std::string_view text) {
  std::u16string out = utf8::to_utf16(valid_utf8(std::string(text))).value_or(u"");
  out.push_back(u'\0');
  return out;
}

}  // namespace slatewing::host
