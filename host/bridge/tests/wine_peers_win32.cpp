// Run by wine_peers.sh, which starts the peers and passes their addresses.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/bridge/page_value.hpp"
#include "host/bridge/platform.hpp"
#include "host/bridge/update_manifest.hpp"

namespace slatewing::host {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string feed(std::string_view path, const char* port_var = "SLATEWING_TEST_FEED_PORT") {
  return "https://localhost:" + env(port_var) + std::string(path);
}

TEST(WinHttpFeed, ManifestOverTls) {
  auto reply = fetch_update_manifest(feed("/orlen/windows/windows.json"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  const auto outcome = parse_update_manifest(reply->status, reply->body, kInstalledVersion);
  ASSERT_TRUE(std::holds_alternative<update_outcome::Available>(outcome));
  std::string sha;
  for (int i = 0; i < 32; ++i) sha += "ab";
  EXPECT_EQ(std::get<update_outcome::Available>(outcome).release.sha256, sha);  // sent in upper case
  // What the server saw of the request.
  auto seen = fetch_update_manifest(feed("/last-request"));
  ASSERT_TRUE(seen);
  auto request = parse_page_value(seen->body);
  ASSERT_TRUE(request);
  EXPECT_EQ(*request->find("userAgent")->as_string(), "SlatewingOrlen/1.0.1 (Windows)");
  EXPECT_EQ(*request->find("accept")->as_string(), "application/json");
}

TEST(WinHttpFeed, StatusesAreNotRead) {
  struct Case {
    const char* path;
    std::uint16_t status;
    bool up_to_date;
  } cases[] = {{"/missing", 404, true}, {"/gone", 410, true}, {"/broken", 500, false}};
  for (const auto& c : cases) {
    auto reply = fetch_update_manifest(feed(c.path));
    ASSERT_TRUE(reply) << c.path << ": " << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_TRUE(reply->body.empty()) << c.path;
    const auto outcome = parse_update_manifest(reply->status, reply->body, kInstalledVersion);
    if (c.up_to_date) EXPECT_TRUE(std::holds_alternative<update_outcome::UpToDate>(outcome)) << c.path;
    else EXPECT_EQ(outcome, UpdateOutcome{update_outcome::Failed{"Update server returned HTTP 500."}});
  }
}

TEST(WinHttpFeed, BodySizeLimit) {
  auto exact = fetch_update_manifest(feed("/exact"));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->body.size(), 262144u);
  EXPECT_TRUE(std::holds_alternative<update_outcome::Available>(parse_update_manifest(200, exact->body, kInstalledVersion)));
  auto over = fetch_update_manifest(feed("/over"));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Update manifest exceeds maximum allowed size.");
}

TEST(WinHttpFeed, RedirectToPlainHttpIsRefused) {
  // Windows hands the 302 back unfollowed; Wine fails the receive instead.
  // Either way the check fails and the plain server is never asked.
  auto reply = fetch_update_manifest(feed("/redirect"));
  if (reply) {
    EXPECT_EQ(reply->status, 302);
    EXPECT_EQ(parse_update_manifest(reply->status, reply->body, kInstalledVersion),
              UpdateOutcome{update_outcome::Failed{"Update server returned HTTP 302."}});
  } else {
    EXPECT_EQ(reply.error(), "Update server did not respond.");
  }
  auto hits = fetch_update_manifest(feed("/plain-hits"));
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->body, "0");
}

TEST(WinHttpFeed, UntrustedCertificateIsRefused) {
  auto reply = fetch_update_manifest(feed("/orlen/windows/windows.json", "SLATEWING_TEST_UNTRUSTED_PORT"));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Could not reach the update server.");
}

TEST(WineClipboard, SeenFromTheXSide) {
  const std::string text = "Slatewing Orlen Diagnostics (Windows 11)\r\nStatus: Waiting for USB-C iPad…\r\n";
  copy_text_to_clipboard(text);
  std::ofstream(env("SLATEWING_TEST_CLIP_READY")) << "1";
  const std::string seen_path = env("SLATEWING_TEST_CLIP_SEEN");
  // The X side answers through a file; keep serving the clipboard until then.
  for (int i = 0; i < 300 && GetFileAttributesA(seen_path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    Sleep(50);
  }
  // X gets UTF-8 with the line ends turned into LF.
  EXPECT_EQ(read_file(seen_path), "Slatewing Orlen Diagnostics (Windows 11)\nStatus: Waiting for USB-C iPad…\n");
}

// The test CA in the user's Root store, or out of it again. Wine's WinHTTP
// checks chains against that store (beside the host's own roots), but reads
// it once per process: a CA added by the running test is not seen, one added
// by an earlier process is.
int change_trust(const std::string& path, bool trust) {
  const std::string der = read_file(path);
  if (der.empty()) return 2;
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) return 3;
  PCCERT_CONTEXT cert = nullptr;
  BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &cert);
  if (ok && !trust) ok = CertDeleteCertificateFromStore(cert);  // frees the context
  else if (cert) CertFreeCertificateContext(cert);
  CertCloseStore(store, 0);
  return ok ? 0 : 4;
}

}  // namespace
}  // namespace slatewing::host

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--trust-ca") return slatewing::host::change_trust(argv[2], true);
  if (argc == 3 && std::string_view(argv[1]) == "--distrust-ca") return slatewing::host::change_trust(argv[2], false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
