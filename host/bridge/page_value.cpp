#include "host/bridge/page_value.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/utf8.hpp"

namespace slatewing::host {

std::optional<bool> PageValue::as_bool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<double> PageValue::as_number() const {
  if (const auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return static_cast<double>(*u);
  if (const auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

std::optional<std::uint64_t> PageValue::as_unsigned() const {
  if (const auto* u = std::get_if<std::uint64_t>(&v_)) return *u;
  return std::nullopt;
}

bool PageValue::is_beyond_unsigned_range() const {
  const auto* d = std::get_if<double>(&v_);
  return d && std::isfinite(*d) && *d >= 18446744073709551616.0;
}

const PageValue* PageValue::find(std::string_view key) const {
  const auto* obj = as_object();
  if (!obj) return nullptr;
  for (auto it = obj->rbegin(); it != obj->rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

std::size_t PageValue::count(std::string_view key) const {
  const auto* obj = as_object();
  if (!obj) return 0;
  return static_cast<std::size_t>(std::count_if(obj->begin(), obj->end(), [&](const Member& m) { return m.first == key; }));
}

PageValue& PageValue::set(std::string key, PageValue value) {
  if (is_null()) v_ = Object{};
  auto& obj = std::get<Object>(v_);
  obj.emplace_back(std::move(key), std::move(value));
  return obj.back().second;
}

PageValue& PageValue::push(PageValue value) {
  if (is_null()) v_ = Array{};
  auto& arr = std::get<Array>(v_);
  arr.push_back(std::move(value));
  return arr.back();
}

void PageValue::write(json::Writer& w) const {
  switch (v_.index()) {
    case 0: w.null(); return;
    case 1: w.boolean(std::get<bool>(v_)); return;
    case 2: w.integer(std::get<std::int64_t>(v_)); return;
    case 3: w.unsigned_integer(std::get<std::uint64_t>(v_)); return;
    case 4: w.number(std::get<double>(v_)); return;
    case 5: w.string(std::get<std::string>(v_)); return;
    case 6:
      w.begin_array();
      for (const auto& item : std::get<Array>(v_)) item.write(w);
      w.end_array();
      return;
    default: {
      const auto& obj = std::get<Object>(v_);
      // Sorted by key; the stable sort keeps repeated keys in their order.
      std::vector<std::size_t> order(obj.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      if (!std::is_sorted(obj.begin(), obj.end(), [](const Member& a, const Member& b) { return a.first < b.first; }))
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return obj[a].first < obj[b].first; });
      w.begin_object();
      for (std::size_t i : order) {
        w.key(obj[i].first);
        obj[i].second.write(w);
      }
      w.end_object();
    }
  }
}

json::Result<PageValue> read_page_value(json::Reader& r) {
  const json::Token& t = r.next();
  switch (t.kind) {
    case json::TokenKind::Null: return PageValue();
    case json::TokenKind::True: return PageValue(true);
    case json::TokenKind::False: return PageValue(false);
    case json::TokenKind::Int: return PageValue(t.i);
    case json::TokenKind::Uint: return PageValue(t.u);
    case json::TokenKind::Double: return PageValue(t.d);
    case json::TokenKind::String: return PageValue(std::string(t.text));
    case json::TokenKind::BeginArray: {
      PageValue::Array items;
      while (r.peek().kind != json::TokenKind::EndArray) {
        if (r.peek().kind == json::TokenKind::Fail || r.peek().kind == json::TokenKind::End)
          return fail(r.syntax_error());
        auto item = read_page_value(r);
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      r.next();
      return PageValue(std::move(items));
    }
    case json::TokenKind::BeginObject: {
      PageValue::Object members;
      for (;;) {
        const json::Token& k = r.next();
        if (k.kind == json::TokenKind::EndObject) break;
        if (k.kind != json::TokenKind::Key) return fail(r.syntax_error());
        std::string key(k.text);
        auto value = read_page_value(r);
        if (!value) return value;
        members.emplace_back(std::move(key), std::move(*value));
      }
      return PageValue(std::move(members));
    }
    default: return fail(r.syntax_error());
  }
}

json::Result<PageValue> parse_page_value(std::string_view text) {
  json::Reader r(text);
  auto value = read_page_value(r);
  if (!value) return value;
  if (auto s = r.finish(); !s) return fail(std::move(s.error()));
  return value;
}

std::string write_page_value(const PageValue& value, json::Style style) {
  json::Writer w(style, 256);
  value.write(w);
  return w.take();
}

PageValue page_value_or_empty(std::string_view text) {
  auto value = parse_page_value(text);
  return value ? std::move(*value) : PageValue::object();
}

std::string valid_utf8(std::string text) {
  if (utf8::is_valid(text)) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (auto cp = utf8::next(text, pos)) {
      out.append(text, start, pos - start);
    } else {
      utf8::append(out, 0xFFFD);
      pos = start + 1;
    }
  }
  return out;
}

std::optional<std::string> valid_utf8(std::optional<std::string> text) {
  if (text) *text = valid_utf8(std::move(*text));
  return text;
}

}  // namespace slatewing::host
