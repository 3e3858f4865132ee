/*
 * Lower-cases single code points and UTF-8 text from tables of code point runs. to_lower handles
 * ASCII bytes directly, decodes the rest, and tries in turn the sigma rule, the multi-character
 * mappings and the simple mapping. One flag, whether the last character was cased, is carried
 * along for the sigma rule.
 */
#include "base/unicode.hpp"

#include <algorithm>

#include "base/unicode_tables.hpp"
#include "base/utf8.hpp"

namespace slatewing::unicode {

namespace {

const tables::LowerRun* find_run(char32_t cp) noexcept {
  const auto* begin = tables::kLowerRuns;
  const auto* end = begin + tables::kLowerRunCount;
  // Finds the first run that starts after `cp`, so the one before it is the only candidate. This
  // relies on the runs being sorted by `first`.
  const auto* it = std::upper_bound(begin, end, static_cast<std::uint32_t>(cp),
                                    [](std::uint32_t v, const tables::LowerRun& r) { return v < r.first; });
  if (it == begin) return nullptr;
  --it;
  // With first 0x100 and stride 2, 0x102 belongs to the run but 0x101 does not.
  if (cp > it->last || (cp - it->first) % it->stride != 0) return nullptr;
  return it;
}

// Letters that take part in case mapping (have a lower-case form or are one).
// Close enough to the Cased property for the final-sigma rule.
bool is_cased(char32_t cp) noexcept {
  if (find_run(cp)) return true;
  // The ranges add lower-case Latin, Greek and Cyrillic letters, which map to themselves; 0xF7 is
  // the division sign.
  return simple_lower(cp) != cp || (cp >= 'a' && cp <= 'z') || (cp >= 0x3B1 && cp <= 0x3C9) ||
         (cp >= 0xDF && cp <= 0xFF && cp != 0xF7) || (cp >= 0x430 && cp <= 0x45F);
}

}  // namespace

char32_t simple_lower(char32_t cp) noexcept {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const auto* run = find_run(cp);
  // Signed arithmetic, as a delta can be negative: 0x1E9E goes to 0xDF.
  return run ? static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta) : cp;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool prev_cased = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      const char c = (byte >= 'A' && byte <= 'Z') ? static_cast<char>(byte + 32) : static_cast<char>(byte);
      out += c;
      prev_cased = (c >= 'a' && c <= 'z');
      ++pos;
      continue;
    }
    std::size_t at = pos;
    auto cp = utf8::next(text, pos);
    if (!cp) {
      // Copies one bad byte and resumes at the next.
      out += text[at];
      pos = at + 1;
      prev_cased = false;
      continue;
    }
    if (*cp == 0x3A3) {
      // Final sigma: after a cased letter and not before one.
      std::size_t look = pos;
      auto following = look < text.size() ? utf8::next(text, look) : std::nullopt;
      // In ΟΔΟΣ the sigma follows a cased letter and ends the text, so it becomes U+03C2; in ΣΑ
      // nothing precedes it and it becomes U+03C3.
      const bool final = prev_cased && !(following && is_cased(*following));
      utf8::append(out, final ? 0x3C2 : 0x3C3);
      prev_cased = true;
      continue;
    }
    bool special = false;
    for (std::size_t i = 0; i < tables::kSpecialLowerCount; ++i) {
      if (tables::kSpecialLower[i].cp == *cp) {
        for (std::uint32_t k = 0; k < tables::kSpecialLower[i].count; ++k)
          utf8::append(out, tables::kSpecialLower[i].seq[k]);
        special = true;
        break;
      }
    }
    if (!special) utf8::append(out, simple_lower(*cp));
    prev_cased = is_cased(*cp);
  }
  return out;
}

}  // namespace slatewing::unicode
