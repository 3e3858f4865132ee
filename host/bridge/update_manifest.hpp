#pragma once
// The update feed: fetching the manifest under strict limits, judging it,
// semantic versions, and the addresses the program may open. Only HTTPS
// addresses on a short list of trusted hosts, with plain path segments, pass.
//
// The fetch is split at the HTTP client: fetch_manifest() keeps the URL
// rules, the status rules and the size limit over a ManifestTransport; the
// Windows build provides the WinHTTP transport (update_fetch_win32.cpp).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace slatewing::host {

// ---------------------------------------------------------------- versions

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::variant<std::uint64_t, std::string>> pre;  // numeric or alphanumeric
  std::string text;  // "M.m.p" or "M.m.p-<pre as written>"; build metadata dropped
};

// Trims white space and one leading "v"/"V"; nullopt when not a version.
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence; build metadata plays no part.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// ---------------------------------------------------------------- addresses

struct TrustedHost {
  std::string_view host;
  std::string_view first_segment;
  std::size_t min_segments;
};

// The vendor's web domain, its download host (which serves the feed) and its
// organisation on a public source hosting service.
inline constexpr std::string_view kUpdateFeedHost = "downloads.vantorstudio.com";
inline constexpr TrustedHost kTrustedUpdateHosts[] = {
    {"vantorstudio.com", "orlen", 2},
    {kUpdateFeedHost, "orlen", 2},
    {"github.com", "vantor-studio", 3},
};
inline constexpr std::string_view kUpdateFeedPath = "/orlen/windows/windows.json";
inline constexpr std::string_view kInstalledVersion = "1.0.1";
inline constexpr std::string_view kUpdateUserAgent = "SlatewingOrlen/1.0.1 (Windows)";

// "https://" + feed host + "/orlen/windows/windows.json".
std::string update_feed_url();

bool is_trusted_update_url(std::string_view text, std::span<const TrustedHost> hosts = kTrustedUpdateHosts);
// Opens a trusted address with `shell_open` (ShellExecuteW "open"); an
// untrusted one is refused with the warning "refusing to open untrusted
// update URL". True when the system took it.
bool open_update_url(std::string_view url, const std::function<bool(std::string_view)>& shell_open);

// Trimmed, 64 hexadecimal digits, in lower case.
std::optional<std::string> normalize_sha256(std::string_view text);

// ---------------------------------------------------------------- the fetch

struct FeedUrl {
  std::string host;
  std::uint16_t port = 443;
  std::string path;  // from the first "/" on, query included; "/" when none
  bool operator==(const FeedUrl&) const = default;
};
// Fails with the message shown to the user ("Update feed URL must use HTTPS.").
Result<FeedUrl, std::string> parse_feed_url(std::string_view text);

inline constexpr std::size_t kManifestMaxBytes = 262144;
inline constexpr std::size_t kManifestChunkBytes = 16384;

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
};

// One GET in flight; closed when released.
class ManifestResponse {
 public:
  virtual ~ManifestResponse() = default;
  // The status code, or nullopt when it cannot be read.
  virtual std::optional<std::uint64_t> status() = 0;
  // Bytes ready to read (0 ends the body), or nullopt on failure.
  virtual std::optional<std::size_t> available() = 0;
  // Reads up to into.size() bytes; 0 ends the body; nullopt on failure.
  virtual std::optional<std::size_t> read(std::span<char> into) = 0;
};

// Opens, sends and receives one GET; fails with the user's message
// ("Could not connect to the update server." and the like).
class ManifestTransport {
 public:
  virtual ~ManifestTransport() = default;
  virtual Result<std::unique_ptr<ManifestResponse>, std::string> get(const FeedUrl& url) = 0;
};

// Status 404, 410 and anything outside 200..299 come back with an empty body,
// unread; otherwise the body, read in chunks of at most 16384 bytes and
// refused past 262144.
Result<HttpReply, std::string> fetch_manifest(ManifestTransport& transport, std::string_view feed_url);

#ifdef _WIN32
// WinHTTP: time-outs 10 s (resolve, connect, send) and 15 s (receive), TLS
// 1.2 and 1.3, no redirect from HTTPS to HTTP, the product's user agent and
// "Accept: application/json".
std::unique_ptr<ManifestTransport> winhttp_manifest_transport();
Result<HttpReply, std::string> fetch_update_manifest(std::string_view feed_url);
#endif

// ---------------------------------------------------------------- the judgement

struct AvailableRelease {
  std::string version;  // canonical text
  std::string download_url;
  std::string sha256;
  std::optional<std::string> release_notes_url;
  std::optional<std::string> release_notes;
  bool operator==(const AvailableRelease&) const = default;
};

namespace update_outcome {
struct UpToDate {
  bool operator==(const UpToDate&) const = default;
};
struct Available {
  AvailableRelease release;
  bool operator==(const Available&) const = default;
};
struct Failed {
  std::string message;
  bool operator==(const Failed&) const = default;
};
}  // namespace update_outcome
using UpdateOutcome = std::variant<update_outcome::UpToDate, update_outcome::Available, update_outcome::Failed>;

UpdateOutcome parse_update_manifest(std::uint16_t status, std::string_view body, std::string_view installed_version,
                                    std::span<const TrustedHost> hosts = kTrustedUpdateHosts);

}  // namespace slatewing::host
