#include <windows.h>
#include <winhttp.h>

#include "base/utf8.hpp"
#include "host/bridge/update_manifest.hpp"

namespace slatewing::host {

namespace {

struct InternetHandle {
  HINTERNET h = nullptr;
  explicit InternetHandle(HINTERNET handle = nullptr) : h(handle) {}
  InternetHandle(InternetHandle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& o) noexcept {
    std::swap(h, o.h);
    return *this;
  }
  ~InternetHandle() {
    if (h) WinHttpCloseHandle(h);
  }
  explicit operator bool() const { return h != nullptr; }
};

// Members are released in reverse order: the request closes first, then
// the connection, then the session.
class WinHttpResponse final : public ManifestResponse {
 public:
  WinHttpResponse(InternetHandle session, InternetHandle connection, InternetHandle request)
      : session_(std::move(session)), connection_(std::move(connection)), request_(std::move(request)) {}

  std::optional<std::uint64_t> status() override {
    DWORD code = 0, size = sizeof code;
    if (!WinHttpQueryHeaders(request_.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &code, &size, WINHTTP_NO_HEADER_INDEX))
      return std::nullopt;
    return code;
  }
  std::optional<std::size_t> available() override {
    DWORD n = 0;
    if (!WinHttpQueryDataAvailable(request_.h, &n)) return std::nullopt;
    return n;
  }
  std::optional<std::size_t> read(std::span<char> into) override {
    DWORD got = 0;
    if (!WinHttpReadData(request_.h, into.data(), static_cast<DWORD>(into.size()), &got)) return std::nullopt;
    return got;
  }

 private:
  InternetHandle session_;
  InternetHandle connection_;
  InternetHandle request_;
};

class WinHttpTransport final : public ManifestTransport {
 public:
  Result<std::unique_ptr<ManifestResponse>, std::string> get(const FeedUrl& url) override {
    const auto agent = utf8::to_wide(kUpdateUserAgent).value_or(L"");
    InternetHandle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
      session = InternetHandle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                           WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return fail(std::string("Could not initialize Windows HTTPS client."));
    WinHttpSetTimeouts(session.h, 10000, 10000, 10000, 15000);
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    const auto host = utf8::to_wide(url.host);
    const auto path = utf8::to_wide(url.path);
    InternetHandle connection(host ? WinHttpConnect(session.h, host->c_str(), url.port, 0) : nullptr);
    if (!connection) return fail(std::string("Could not connect to the update server."));
    InternetHandle request(path ? WinHttpOpenRequest(connection.h, L"GET", path->c_str(), nullptr, WINHTTP_NO_REFERER,
                                                     WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                     WINHTTP_FLAG_SECURE | WINHTTP_FLAG_REFRESH)
                                : nullptr);
    if (!request) return fail(std::string("Could not prepare the update request."));
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    WinHttpAddRequestHeaders(request.h, L"Accept: application/json", static_cast<DWORD>(-1),
                             WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE);
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return fail(std::string("Could not reach the update server."));
    if (!WinHttpReceiveResponse(request.h, nullptr)) return fail(std::string("Update server did not respond."));
    return std::unique_ptr<ManifestResponse>(
        std::make_unique<WinHttpResponse>(std::move(session), std::move(connection), std::move(request)));
  }
};

}  // namespace

std::unique_ptr<ManifestTransport> winhttp_manifest_transport() { return std::make_unique<WinHttpTransport>(); }

Result<HttpReply, std::string> fetch_update_manifest(std::string_view feed_url) {
  WinHttpTransport transport;
  return fetch_manifest(transport, feed_url);
}

}  // namespace slatewing::host
