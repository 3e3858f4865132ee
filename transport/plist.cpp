#include "transport/plist.hpp"

#include "base/utf8.hpp"

#include <rapidxml/rapidxml.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cstring>

namespace slatewing::transport {

PlistDict& PlistDict::set(std::string key, PlistValue value) {
  entries_.push_back(PlistEntry{std::move(key), std::move(value)});
  return *this;
}
PlistDict& PlistDict::set_string(std::string key, std::string value) {
  return set(std::move(key), PlistValue{std::move(value)});
}
PlistDict& PlistDict::set_integer(std::string key, std::int64_t value) {
  return set(std::move(key), PlistValue{PlistInteger{value}});
}

const PlistValue* PlistDict::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}
const std::string* PlistDict::get_string(std::string_view key) const {
  const auto* v = find(key);
  return v ? std::get_if<std::string>(&v->v) : nullptr;
}
std::optional<std::int64_t> PlistDict::get_integer(std::string_view key) const {
  const auto* v = find(key);
  if (!v) return std::nullopt;
  const auto* i = std::get_if<PlistInteger>(&v->v);
  return i ? i->value : std::nullopt;
}
const PlistDict* PlistDict::get_dict(std::string_view key) const {
  const auto* v = find(key);
  return v ? std::get_if<PlistDict>(&v->v) : nullptr;
}

bool operator==(const PlistDict& a, const PlistDict& b) { return a.entries_ == b.entries_; }

// ------------------------------------------------------------------ writer

namespace {

constexpr int kMaxDepth = 32;

// XML 1.0 allows tab, LF, CR and everything from U+0020 except U+FFFE/FFFF.
Status<std::string> escape_into(std::string& out, std::string_view text) {
  if (!utf8::is_valid(text)) return fail(std::string("string is not valid UTF-8"));
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    auto cp = utf8::next(text, pos);
    if (!cp) return fail(std::string("string is not valid UTF-8"));
    char32_t c = *cp;
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || c == 0xFFFE || c == 0xFFFF)
      return fail(fmt::format("character U+{:04X} cannot be written in XML", static_cast<std::uint32_t>(c)));
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.append(text.substr(start, pos - start));
    }
  }
  return {};
}

Status<std::string> write_value(std::string& out, const PlistValue& v, int level);

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level), '\t'); }

Status<std::string> write_dict(std::string& out, const PlistDict& d, int level) {
  if (level > kMaxDepth) return fail(std::string("nesting too deep"));
  indent(out, level);
  if (d.empty()) {
    out += "<dict/>\n";
    return {};
  }
  out += "<dict>\n";
  for (const auto& e : d.entries()) {
    indent(out, level + 1);
    out += "<key>";
    if (auto s = escape_into(out, e.key); !s) return s;
    out += "</key>\n";
    if (auto s = write_value(out, e.value, level + 1); !s) return s;
  }
  indent(out, level);
  out += "</dict>\n";
  return {};
}

Status<std::string> write_value(std::string& out, const PlistValue& v, int level) {
  if (const auto* d = std::get_if<PlistDict>(&v.v)) return write_dict(out, *d, level);
  if (const auto* a = std::get_if<PlistArray>(&v.v)) {
    if (level > kMaxDepth) return fail(std::string("nesting too deep"));
    indent(out, level);
    if (a->empty()) {
      out += "<array/>\n";
      return {};
    }
    out += "<array>\n";
    for (const auto& item : *a)
      if (auto s = write_value(out, item, level + 1); !s) return s;
    indent(out, level);
    out += "</array>\n";
    return {};
  }
  indent(out, level);
  if (const auto* s = std::get_if<std::string>(&v.v)) {
    out += "<string>";
    if (auto r = escape_into(out, *s); !r) return r;
    out += "</string>\n";
  } else if (const auto* i = std::get_if<PlistInteger>(&v.v)) {
    if (!i->value) return fail(std::string("integer out of range"));
    out += fmt::format("<integer>{}</integer>\n", *i->value);
  } else if (const auto* b = std::get_if<bool>(&v.v)) {
    out += *b ? "<true/>\n" : "<false/>\n";
  } else if (const auto* r = std::get_if<double>(&v.v)) {
    out += fmt::format("<real>{}</real>\n", *r);
  } else if (const auto* data = std::get_if<PlistData>(&v.v)) {
    out += "<data>";
    if (auto e = escape_into(out, data->text); !e) return e;
    out += "</data>\n";
  } else if (const auto* date = std::get_if<PlistDate>(&v.v)) {
    out += "<date>";
    if (auto e = escape_into(out, date->text); !e) return e;
    out += "</date>\n";
  }
  return {};
}

}  // namespace

Result<std::string, std::string> plist_write(const PlistDict& root) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  if (auto s = write_dict(out, root, 0); !s) return fail(std::move(s.error()));
  out += "</plist>\n";
  return out;
}

// ------------------------------------------------------------------ reader

namespace {

using Node = rapidxml::xml_node<char>;

// rapidxml recurses once per element level; bound the nesting before it
// parses so a hostile body cannot exhaust the stack. Overcounts (a '<' in
// CDATA or a comment is skipped properly; anything odd only makes the count
// larger), which can only refuse, never let through.
bool nesting_within(std::string_view xml, int limit) {
  int depth = 0;
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string_view::npos) {
    std::string_view rest = xml.substr(i);
    if (rest.starts_with("<!--")) {
      auto end = xml.find("-->", i + 4);
      if (end == std::string_view::npos) return true;  // the parser reports it
      i = end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      auto end = xml.find("]]>", i + 9);
      if (end == std::string_view::npos) return true;
      i = end + 3;
      continue;
    }
    if (rest.starts_with("<?") || rest.starts_with("<!")) {
      i += 2;
      continue;
    }
    if (rest.starts_with("</")) {
      --depth;
      i += 2;
      continue;
    }
    auto close = xml.find('>', i);
    bool self_closing = close != std::string_view::npos && close > i && xml[close - 1] == '/';
    if (!self_closing && ++depth > limit) return false;
    i += 1;
  }
  return true;
}

std::string_view text_of(const Node* n) {
  // Text lives in the element's value (rapidxml folds the first data node into it).
  return std::string_view(n->value(), n->value_size());
}

Result<PlistValue, std::string> convert(const Node* n, int depth);

Result<PlistValue, std::string> convert_dict(const Node* n, int depth) {
  PlistDict d;
  for (const Node* c = n->first_node(); c; c = c->next_sibling()) {
    if (c->type() != rapidxml::node_element) continue;
    std::string_view name(c->name(), c->name_size());
    if (name != "key") return fail(fmt::format("expected <key> in <dict>, found <{}>", name));
    const Node* v = c->next_sibling();
    while (v && v->type() != rapidxml::node_element) v = v->next_sibling();
    if (!v) return fail(std::string("<key> without a value"));
    auto value = convert(v, depth + 1);
    if (!value) return value;
    std::string key(text_of(c));
    if (!utf8::is_valid(key)) return fail(std::string("key is not valid UTF-8"));
    d.set(std::move(key), std::move(*value));
    c = v;
  }
  return PlistValue{std::move(d)};
}

Result<PlistValue, std::string> convert(const Node* n, int depth) {
  if (depth > kMaxDepth) return fail(std::string("nesting too deep"));
  std::string_view name(n->name(), n->name_size());
  if (name == "dict") return convert_dict(n, depth);
  if (name == "array") {
    PlistArray a;
    for (const Node* c = n->first_node(); c; c = c->next_sibling()) {
      if (c->type() != rapidxml::node_element) continue;
      auto v = convert(c, depth + 1);
      if (!v) return v;
      a.push_back(std::move(*v));
    }
    return PlistValue{std::move(a)};
  }
  std::string_view text = text_of(n);
  if (name == "string") {
    if (!utf8::is_valid(text)) return fail(std::string("string is not valid UTF-8"));
    return PlistValue{std::string(text)};
  }
  if (name == "integer") {
    std::string_view t = utf8::trim(text);
    std::string_view digits = t;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    bool numeric = !digits.empty();
    for (char c : digits) numeric = numeric && c >= '0' && c <= '9';
    if (!numeric) return fail(fmt::format("invalid integer '{}'", t));
    if (t[0] == '+') t.remove_prefix(1);
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // A number outside the signed 64-bit range counts as missing.
    if (ec != std::errc() || p != t.data() + t.size()) return PlistValue{PlistInteger{}};
    return PlistValue{PlistInteger{v}};
  }
  if (name == "true") return PlistValue{true};
  if (name == "false") return PlistValue{false};
  if (name == "real") {
    std::string t(utf8::trim(text));
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    if (t.empty() || end != t.c_str() + t.size()) return fail(fmt::format("invalid real '{}'", t));
    return PlistValue{d};
  }
  if (name == "data") return PlistValue{PlistData{std::string(text)}};
  if (name == "date") return PlistValue{PlistDate{std::string(text)}};
  return fail(fmt::format("unknown plist element <{}>", name));
}

}  // namespace

Result<PlistValue, std::string> plist_read(std::span<const std::uint8_t> body) {
  std::string_view xml(reinterpret_cast<const char*>(body.data()), body.size());
  if (xml.empty()) return fail(std::string("empty document"));
  if (xml.find('\0') != std::string_view::npos) return fail(std::string("NUL byte in document"));
  if (!nesting_within(xml, kMaxDepth + 4)) return fail(std::string("nesting too deep"));
  // rapidxml parses in place and needs a terminator.
  std::vector<char> buf(xml.begin(), xml.end());
  buf.push_back('\0');
  rapidxml::xml_document<char> doc;
  try {
    // Default flags: the DOCTYPE (internal subset included) is skipped, never
    // resolved; only the five predefined entities and character references
    // are translated.
    doc.parse<0>(buf.data());
  } catch (const rapidxml::parse_error& e) {
    return fail(std::string(e.what()));
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  const Node* root = doc.first_node("plist");
  if (!root) {
    const Node* any = doc.first_node();
    while (any && any->type() != rapidxml::node_element) any = any->next_sibling();
    if (!any) return fail(std::string("no root element"));
    return convert(any, 0);  // a bare value without the <plist> wrapper
  }
  const Node* v = root->first_node();
  while (v && v->type() != rapidxml::node_element) v = v->next_sibling();
  if (!v) return fail(std::string("empty <plist>"));
  return convert(v, 0);
}

}  // namespace slatewing::transport
