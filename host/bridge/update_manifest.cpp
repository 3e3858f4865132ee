#include "host/bridge/update_manifest.hpp"

#include <algorithm>
#include <charconv>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"

namespace slatewing::host {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_identifier_char(char c) { return is_alnum(c) || c == '-'; }

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (!is_digit(c)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc{} || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

bool valid_identifiers(std::string_view dotted) {
  for (auto id : split(dotted, '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_identifier_char(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view s = utf8::trim(text);
  if (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  if (const auto plus = s.find('+'); plus != std::string_view::npos) {
    const auto build = s.substr(plus + 1);
    if (build.empty() || !valid_identifiers(build)) return std::nullopt;
    s = s.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  if (const auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    has_pre = true;
    if (pre.empty()) return std::nullopt;
    s = s.substr(0, dash);
  }
  const auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = parse_u64(core[i]);
    if (!n) return std::nullopt;
    *parts[i] = *n;
  }
  if (has_pre) {
    if (!valid_identifiers(pre)) return std::nullopt;
    for (auto id : split(pre, '.')) {
      const bool numeric = std::all_of(id.begin(), id.end(), is_digit);
      if (numeric) {
        auto n = parse_u64(id);
        if (!n) return std::nullopt;
        v.pre.emplace_back(*n);
      } else {
        v.pre.emplace_back(std::string(id));
      }
    }
  }
  v.text = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (has_pre) v.text += "-" + std::string(pre);
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    if (x.index() != y.index())  // numeric before alphanumeric
      return x.index() == 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    const auto c = x.index() == 0 ? std::get<0>(x) <=> std::get<0>(y)
                                  : std::string_view(std::get<1>(x)).compare(std::get<1>(y)) <=> 0;
    if (c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

std::string update_feed_url() { return "https://" + std::string(kUpdateFeedHost) + std::string(kUpdateFeedPath); }

bool is_trusted_update_url(std::string_view text, std::span<const TrustedHost> hosts) {
  if (utf8::trim(text).size() != text.size() || text.size() < 8 || !text.starts_with("https://")) return false;
  const std::string_view rest = text.substr(8);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view authority = rest.substr(0, slash);
  if (authority.find_first_of("@:") != std::string_view::npos) return false;
  const std::string_view path = rest.substr(slash + 1);
  if (path.empty() || path.find_first_of("?#\\") != std::string_view::npos) return false;
  const auto segments = split(path, '/');
  for (auto seg : segments) {
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg)
      if (!is_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  for (const auto& h : hosts)
    if (authority == h.host) return segments.front() == h.first_segment && segments.size() >= h.min_segments;
  return false;
}

bool open_update_url(std::string_view url, const std::function<bool(std::string_view)>& shell_open) {
  if (!is_trusted_update_url(url)) {
    static const log::Logger logger("slatewing_orlen::updater");
    logger.warn("refusing to open untrusted update URL");
    return false;
  }
  return shell_open && shell_open(url);
}

std::optional<std::string> normalize_sha256(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  if (t.size() != 64) return std::nullopt;
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    else if (!is_digit(c) && !(c >= 'a' && c <= 'f')) return std::nullopt;
  }
  return out;
}

Result<FeedUrl, std::string> parse_feed_url(std::string_view text) {
  std::string_view s = utf8::trim(text);
  if (!s.starts_with("https://")) return fail(std::string("Update feed URL must use HTTPS."));
  s.remove_prefix(8);
  const auto slash = s.find('/');
  const std::string_view authority = s.substr(0, slash);
  FeedUrl url;
  url.path = slash == std::string_view::npos ? std::string("/") : std::string(s.substr(slash));
  if (authority.find('@') != std::string_view::npos) return fail(std::string("Update feed URL has an invalid host."));
  std::string_view host = authority;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    if (port.starts_with('+')) port.remove_prefix(1);
    const auto n = parse_u64(port);
    if (!n || *n > 65535) return fail(std::string("Update feed URL has an invalid port."));
    url.port = static_cast<std::uint16_t>(*n);
  }
  if (host.empty()) return fail(std::string("Update feed URL host is empty."));
  url.host = std::string(host);
  return url;
}

Result<HttpReply, std::string> fetch_manifest(ManifestTransport& transport, std::string_view feed_url) {
  auto url = parse_feed_url(feed_url);
  if (!url) return fail(std::move(url.error()));
  auto response = transport.get(*url);
  if (!response) return fail(std::move(response.error()));
  auto& r = **response;
  const auto code = r.status();
  if (!code) return fail(std::string("Could not read update server HTTP status."));
  HttpReply reply;
  reply.status = *code > 65535 ? 500 : static_cast<std::uint16_t>(*code);
  if (reply.status == 404 || reply.status == 410 || reply.status < 200 || reply.status > 299) return reply;
  char chunk[kManifestChunkBytes];
  for (;;) {
    const auto ready = r.available();
    if (!ready) return fail(std::string("Failed while reading update manifest."));
    if (*ready == 0) break;
    const std::size_t want = std::min(*ready, kManifestChunkBytes);
    if (reply.body.size() + want > kManifestMaxBytes)
      return fail(std::string("Update manifest exceeds maximum allowed size."));
    const auto got = r.read(std::span<char>(chunk, want));
    if (!got) return fail(std::string("Failed while downloading update manifest."));
    if (*got == 0) break;
    reply.body.append(chunk, std::min(*got, want));
  }
  return reply;
}

namespace {

// The manifest as sent: every member an optional string, under any of its
// spellings; a member given twice (by any spelling) is refused.
struct RawWindowsUpdateManifest {
  std::optional<std::string> version, download_url, sha256, release_notes_url, release_notes;
};

constexpr auto raw_manifest_codec = json::record<RawWindowsUpdateManifest>(
    "struct RawWindowsUpdateManifest",
    json::field("version", &RawWindowsUpdateManifest::version).or_default(),
    json::field("downloadUrl", &RawWindowsUpdateManifest::download_url).or_default().also_key("download_url").also_key("url"),
    json::field("sha256", &RawWindowsUpdateManifest::sha256).or_default().also_key("sha256Hex").also_key("sha256_hex"),
    json::field("releaseNotesUrl", &RawWindowsUpdateManifest::release_notes_url)
        .or_default()
        .also_key("release_notes_url")
        .also_key("notesUrl"),
    json::field("releaseNotes", &RawWindowsUpdateManifest::release_notes).or_default().also_key("release_notes"));

update_outcome::Failed failed(std::string message) { return {std::move(message)}; }

}  // namespace

UpdateOutcome parse_update_manifest(std::uint16_t status, std::string_view body, std::string_view installed_version,
                                    std::span<const TrustedHost> hosts) {
  if (status == 404 || status == 410) return update_outcome::UpToDate{};
  if (status < 200 || status > 299) return failed("Update server returned HTTP " + std::to_string(status) + ".");
  if (!utf8::is_valid(body)) return failed("Update manifest is not valid UTF-8.");
  if (utf8::trim(body).empty()) return update_outcome::UpToDate{};
  json::Reader reader(body);
  if (reader.peek().kind != json::TokenKind::BeginObject) return failed("Update manifest contains invalid JSON.");
  auto raw = json::read<RawWindowsUpdateManifest>(reader, raw_manifest_codec);
  if (!raw || !reader.finish()) return failed("Update manifest contains invalid JSON.");
  if (!raw->version || utf8::trim(*raw->version).empty()) return update_outcome::UpToDate{};
  const std::string_view version_text = utf8::trim(*raw->version);
  const auto offered = parse_semver(version_text);
  if (!offered) return failed("Update manifest version '" + std::string(version_text) + "' is not valid SemVer.");
  const auto installed = parse_semver(installed_version);
  if (!installed) return failed("Installed version '" + std::string(installed_version) + "' is not valid SemVer.");
  if (compare_semver(*offered, *installed) != std::strong_ordering::greater) return update_outcome::UpToDate{};

  AvailableRelease release;
  release.version = offered->text;
  const std::string_view download = raw->download_url ? utf8::trim(*raw->download_url) : std::string_view{};
  if (!raw->download_url || !is_trusted_update_url(download, hosts))
    return failed("Update manifest is missing a trusted HTTPS download URL.");
  release.download_url = std::string(download);
  auto sha = raw->sha256 ? normalize_sha256(*raw->sha256) : std::nullopt;
  if (!sha) return failed("Update manifest is missing a valid SHA-256 checksum.");
  release.sha256 = std::move(*sha);
  if (raw->release_notes_url) {
    const auto notes_url = utf8::trim(*raw->release_notes_url);
    if (is_trusted_update_url(notes_url, hosts)) release.release_notes_url = std::string(notes_url);
  }
  if (raw->release_notes) {
    const auto notes = utf8::trim(*raw->release_notes);
    if (!notes.empty()) release.release_notes = std::string(notes);
  }
  return update_outcome::Available{std::move(release)};
}

}  // namespace slatewing::host
