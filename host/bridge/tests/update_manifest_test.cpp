/*
 * Tests the update path without a network: version ordering, address and checksum rules, manifest
 * judging, the chunked fetch and the background check. The parsers run over tables of input and
 * expected result. The fetch runs against a scripted transport that hands out canned pieces, and
 * the check runs from a job whose fetch, clock and wake-up call are lambdas. Failure texts are
 * compared word for word, so a reworded message has to change here too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "host/bridge/update_check.hpp"
#include "host/bridge/update_manifest.hpp"

namespace slatewing::host {
namespace {

// Upper case on purpose: tests that expect 64 lower-case letters back prove that the checksum was
// normalised.
const std::string kSha(64, 'A');

// Parses or records a failure naming the text, then carries on with a default SemVer so the rest
// of the test still runs.
SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(SemVer{});
}

TEST(SemVer, Precedence) {
  // Must stay strictly ascending with no two equal entries, because the positions serve as the
  // expected result.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
  // Runs each pair both ways and each entry against itself. For i = 4 (beta.2) and j = 5
  // (beta.11), 4 <=> 5 is less, so the numeric parts must compare as 2 < 11.
  for (std::size_t i = 0; i < std::size(ordered); ++i)
    for (std::size_t j = 0; j < std::size(ordered); ++j)
      EXPECT_EQ(compare_semver(v(ordered[i]), v(ordered[j])), i <=> j) << ordered[i] << " vs " << ordered[j];
  EXPECT_EQ(compare_semver(v("1.0.0+build.5"), v("1.0.0")), std::strong_ordering::equal);
  // Identifiers made of digits alone compare as numbers; as text, "10" would come before "2".
  EXPECT_EQ(compare_semver(v("1.0.0-2"), v("1.0.0-10")), std::strong_ordering::less);
  // One letter makes the whole identifier text, so '1' against '9' decides and the digits are not
  // read as 10 and 9.
  EXPECT_EQ(compare_semver(v("1.0.0-a10"), v("1.0.0-a9")), std::strong_ordering::less);  // bytewise
}

// 184 canonical versions as node's semver package (7.8.6) orders them:
// semver.compare over every core of {0.0.0, 0.0.1, 0.1.0, 1.0.0, 1.0.1, 1.2.3,
// 2.0.0, 10.0.0} with and without 22 pre-release parts (numeric, alphanumeric,
// mixed, hyphens, case, longer lists). Each pair must compare the same here.
TEST(SemVer, OrdersAsNodeSemverDoes) {
  std::ifstream in(std::filesystem::path(SLATEWING_SOURCE_DIR) / "host/bridge/tests/fixtures/semver_order.txt");
  std::vector<SemVer> order;
  for (std::string line; std::getline(in, line);) order.push_back(v(line));
  // A file that fails to open yields no lines, and the loops below would then pass without
  // comparing anything. The count is 8 cores times 23 forms (bare plus 22 pre-release parts).
  ASSERT_EQ(order.size(), 184u);
  // 184 x 184 gives 33856 comparisons, so the ASSERT inside stops at the first wrong pair instead
  // of printing thousands.
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::size_t j = 0; j < order.size(); ++j)
      ASSERT_EQ(compare_semver(order[i], order[j]), i <=> j) << order[i].text << " vs " << order[j].text;
}

TEST(SemVer, CanonicalTextAndRejections) {
  // Surrounding spaces, one leading v, the leading zero of the major number and the build part all
  // go, while the case of the pre-release letters stays.
  EXPECT_EQ(v(" v01.2.3-RC.01+x-1 ").text, "1.2.3-RC.01");
  EXPECT_EQ(v("V1.0.2").text, "1.0.2");
  // The largest value of 64 bits is still a valid number. One more is refused below, both as a
  // major version and as a pre-release identifier, rather than wrapping to 0.
  EXPECT_EQ(v("18446744073709551615.0.0").major, 18446744073709551615u);
  // Covers missing and surplus parts, empty identifiers, stray characters, a second v and a space
  // inside the text; only outer spaces are forgiven.
  for (const char* bad : {"", "v", "1.2", "1.2.3.4", "1.2.3-", "1.2.3+", "1.2.x", "1.2.3-a$b", "1.2.3-a..b",
                          "1.2.3+a..b", "18446744073709551616.0.0", "1.2.3-18446744073709551616", "-1.2.3", "1..3",
                          "vv1.2.3", "1.2.3 -rc"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(UpdateUrls, Trusted) {
  for (const char* ok : {"https://vantorstudio.com/orlen/setup.exe", "https://downloads.vantorstudio.com/orlen/1.0.2/Setup_x64.msi",
                         "https://github.com/vantor-studio/orlen/releases"})
    EXPECT_TRUE(is_trusted_update_url(ok)) << ok;
  // Each entry breaks one rule of an otherwise plausible address: a query, a fragment, dot or
  // empty path segments, a trailing slash, a port even when it is the default 443, user info, or a
  // host that merely begins like an accepted one. Matching is exact, so an upper-case host or a
  // leading space is refused as well. The manifest parser trims its address before this check, as
  // AliasesAndNotes shows.
  for (const char* bad : {
           "https://vantorstudio.com/orlen/setup.exe?x=1", "https://vantorstudio.com/orlen/setup.exe#top",
           "https://vantorstudio.com/orlen/../setup.exe", "https://vantorstudio.com/orlen//setup.exe",
           "https://vantorstudio.com/orlen/setup/", "https://vantorstudio.com:443/orlen/setup.exe",
           "https://me@vantorstudio.com/orlen/setup.exe", "http://vantorstudio.com/orlen/setup.exe",
           "https://evil.com/orlen/setup.exe", "https://vantorstudio.com.evil.com/orlen/x", "https://VANTORSTUDIO.com/orlen/x",
           "https://vantorstudio.com/orlen", "https://vantorstudio.com/other/setup.exe",
           "https://github.com/vantor-studio/orlen", "https://github.com/someone/orlen/x", " https://vantorstudio.com/orlen/x",
           "https://vantorstudio.com/orlen/a\\b", "https://vantorstudio.com/orlen/se tup.exe", "https://vantorstudio.com/orlen/./x",
           "https://", "https://vantorstudio.com"})
    EXPECT_FALSE(is_trusted_update_url(bad)) << bad;
  std::vector<std::string> opened;
  // Stands in for the system's opener and records what it is asked to open.
  auto open = [&](std::string_view u) {
    opened.emplace_back(u);
    return true;
  };
  EXPECT_TRUE(open_update_url("https://vantorstudio.com/orlen/setup.exe", open));
  EXPECT_FALSE(open_update_url("https://evil.com/orlen/setup.exe", open));
  // Two calls but one entry: the refused address never reached the opener, so a false result means
  // nothing was opened.
  EXPECT_EQ(opened.size(), 1u);
}

TEST(UpdateUrls, Sha256) {
  // Outer white space is trimmed and the letters come back in lower case, which gives checksums
  // one spelling to compare.
  EXPECT_EQ(normalize_sha256("  " + kSha + "\n"), std::string(64, 'a'));
  EXPECT_FALSE(normalize_sha256(std::string(63, 'a')));
  EXPECT_FALSE(normalize_sha256(std::string(65, 'a')));
  // The length is right at 64, so only the check for hexadecimal digits can refuse this one.
  EXPECT_FALSE(normalize_sha256(std::string(63, 'a') + "g"));
}

TEST(UpdateUrls, FeedUrl) {
  // With no port in the address, 443 is filled in.
  EXPECT_EQ(parse_feed_url("https://downloads.vantorstudio.com/orlen/windows/windows.json").value(),
            (FeedUrl{"downloads.vantorstudio.com", 443, "/orlen/windows/windows.json"}));
  // Outer spaces are trimmed, a plus sign before the port is tolerated and a missing path becomes
  // "/".
  EXPECT_EQ(parse_feed_url(" https://localhost:+8443 ").value(), (FeedUrl{"localhost", 8443, "/"}));
  // A query directly after the port spoils the port; after a path, as in the next check, it is
  // kept as part of that path. Download addresses differ, since they may carry no query at all.
  EXPECT_EQ(parse_feed_url("https://h:8443?x=1").error(), "Update feed URL has an invalid port.");
  EXPECT_EQ(parse_feed_url("https://h:8443/a?b").value(), (FeedUrl{"h", 8443, "/a?b"}));
  // The scheme is matched by case, so HTTPS in capitals fails. Port 99999 is above 65535, and an
  // empty port is an error rather than a request for the default.
  struct Case {
    const char* url;
    const char* message;
  } bad[] = {
      {"http://h/x", "Update feed URL must use HTTPS."},
      {"HTTPS://h/x", "Update feed URL must use HTTPS."},
      {"https://u@h/x", "Update feed URL has an invalid host."},
      {"https://h:99999/x", "Update feed URL has an invalid port."},
      {"https://h:/x", "Update feed URL has an invalid port."},
      {"https://h:44a/x", "Update feed URL has an invalid port."},
      {"https://:443/x", "Update feed URL host is empty."},
      {"https:///x", "Update feed URL host is empty."},
  };
  for (const auto& c : bad) EXPECT_EQ(parse_feed_url(c.url).error(), c.message) << c.url;
}

// Adds only the braces, no commas or quotes, so a case can break the JSON deliberately: a member
// text ending in "} {" comes out as two objects in a row.
std::string manifest(std::string_view members) { return "{" + std::string(members) + "}"; }

TEST(UpdateManifest, Outcomes) {
  const std::string url = R"("downloadUrl":"https://vantorstudio.com/orlen/setup.exe")";
  const std::string sha = R"("sha256":")" + kSha + "\"";
  // Version 1.0.2 is newer than the installed 1.0.1 and both address and checksum pass, so a
  // release is offered. Its version is the canonical text without the v.
  auto available = parse_update_manifest(200, manifest(R"("version":"v1.0.2",)" + url + "," + sha), "1.0.1");
  ASSERT_TRUE(std::holds_alternative<update_outcome::Available>(available));
  const auto& rel = std::get<update_outcome::Available>(available).release;
  EXPECT_EQ(rel.version, "1.0.2");
  EXPECT_EQ(rel.sha256, std::string(64, 'a'));
  EXPECT_FALSE(rel.release_notes_url);

  // The rows show the order of judgement. Status comes first, so a 404 with garbage is still up to
  // date; then a blank body, the encoding, the JSON and the version. An address and a checksum are
  // demanded only of a newer version, which is why 1.0.1 alone passes as up to date, and so does
  // 1.0.1-beta.1, which sorts below it. 1.0.2-rc.1 sorts above 1.0.1 and so must have an address.
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string failure;  // empty: up to date
  } cases[] = {
      {404, "garbage", ""},
      {410, "", ""},
      {500, "", "Update server returned HTTP 500."},
      {302, "", "Update server returned HTTP 302."},
      {200, "  \n", ""},
      {200, "\xff", "Update manifest is not valid UTF-8."},
      {200, "[]", "Update manifest contains invalid JSON."},
      {200, "{", "Update manifest contains invalid JSON."},
      {200, manifest(R"("version":1)"), "Update manifest contains invalid JSON."},
      {200, manifest(R"("version":"1.0.2"} {)"), "Update manifest contains invalid JSON."},
      {200, manifest(R"("url":"https://vantorstudio.com/orlen/a","download_url":"https://vantorstudio.com/orlen/b")"),
       "Update manifest contains invalid JSON."},
      {200, manifest(R"("version":null,"other":[1])"), ""},
      {200, manifest(R"("version":"  ")"), ""},
      {200, manifest(R"("version":"1.0.1")"), ""},
      {200, manifest(R"("version":"1.0.1-beta.1")"), ""},
      {200, manifest(R"("version":"one")"), "Update manifest version 'one' is not valid SemVer."},
      {200, manifest(R"("version":"1.0.2-rc.1",)" + sha), "Update manifest is missing a trusted HTTPS download URL."},
      {200, manifest(R"("version":"1.0.2","url":"https://vantorstudio.com:8443/orlen/a",)" + sha),
       "Update manifest is missing a trusted HTTPS download URL."},
      {200, manifest(R"("version":"1.0.2",)" + url), "Update manifest is missing a valid SHA-256 checksum."},
      {200, manifest(R"("version":"1.0.2",)" + url + R"(,"sha256_hex":"abc")"),
       "Update manifest is missing a valid SHA-256 checksum."},
  };
  for (const auto& c : cases) {
    const auto outcome = parse_update_manifest(c.status, c.body, "1.0.1");
    if (c.failure.empty()) EXPECT_TRUE(std::holds_alternative<update_outcome::UpToDate>(outcome)) << c.body;
    else EXPECT_EQ(outcome, UpdateOutcome{update_outcome::Failed{c.failure}}) << c.status << " " << c.body;
  }
  // This manifest also lacks an address and a checksum, yet the bad installed version is what gets
  // reported, so it is judged before them.
  EXPECT_EQ(parse_update_manifest(200, manifest(R"("version":"1.0.2")"), "x"),
            UpdateOutcome{update_outcome::Failed{"Installed version 'x' is not valid SemVer."}});
}

TEST(UpdateManifest, AliasesAndNotes) {
  // Uses the other accepted spellings of the member names, and a pre-release version, which is
  // offered because it sorts above 1.0.1.
  const std::string body = manifest(R"("version":"1.0.2-rc.1","url":" https://github.com/vantor-studio/orlen/setup.exe ",)"
                                    R"("sha256Hex":")" + kSha + R"(","notesUrl":"https://vantorstudio.com/orlen/notes",)"
                                    R"("release_notes":"  Faster pens.  ")");
  const auto outcome = parse_update_manifest(200, body, "1.0.1");
  // std::get throws on the wrong alternative, so the test has to stop here if no release came
  // back.
  ASSERT_TRUE(std::holds_alternative<update_outcome::Available>(outcome));
  const auto& rel = std::get<update_outcome::Available>(outcome).release;
  EXPECT_EQ(rel.download_url, "https://github.com/vantor-studio/orlen/setup.exe");
  EXPECT_EQ(rel.release_notes_url, "https://vantorstudio.com/orlen/notes");
  EXPECT_EQ(rel.release_notes, "Faster pens.");
  // An untrusted or blank notes address is dropped, the release stays.
  const auto untrusted = parse_update_manifest(
      200,
      manifest(R"("version":"1.0.2","downloadUrl":"https://vantorstudio.com/orlen/a","sha256":")" + kSha +
               R"(","releaseNotesUrl":"http://vantorstudio.com/orlen/notes","releaseNotes":"   ")"),
      "1.0.1");
  ASSERT_TRUE(std::holds_alternative<update_outcome::Available>(untrusted));
  EXPECT_FALSE(std::get<update_outcome::Available>(untrusted).release.release_notes_url);
  EXPECT_FALSE(std::get<update_outcome::Available>(untrusted).release.release_notes);
  // The same member under two spellings is a duplicate.
  EXPECT_EQ(parse_update_manifest(200, manifest(R"("sha256":"a","sha256_hex":"b")"), "1.0.1"),
            UpdateOutcome{update_outcome::Failed{"Update manifest contains invalid JSON."}});
}

// A scripted HTTP client: a status and a body handed out in the pieces the
// server would deliver.
struct ScriptedResponse : ManifestResponse {
  // Empty means that the status could not be read.
  std::optional<std::uint64_t> code;
  std::deque<std::string> pieces;
  // Points at the transport's counter, because the response is handed over to the fetch and gone
  // when the test looks. The transport must outlive the response.
  std::size_t* reads;
  bool fail_available = false, fail_read = false;
  std::optional<std::uint64_t> status() override { return code; }
  std::optional<std::size_t> available() override {
    if (fail_available) return std::nullopt;
    // Zero means the end of the body, so an empty string among the pieces would hide those after
    // it.
    return pieces.empty() ? 0 : pieces.front().size();
  }
  std::optional<std::size_t> read(std::span<char> into) override {
    if (fail_read) return std::nullopt;
    ++*reads;
    // Needs a piece to be present: call read() only after available() has returned more than zero.
    auto& p = pieces.front();
    const std::size_t n = std::min(p.size(), into.size());
    std::copy_n(p.data(), n, into.data());
    // What did not fit stays at the front. A piece of 40 bytes read into a span of 16 comes out as
    // 16, 16 and 8.
    p.erase(0, n);
    // A used-up piece has to go, or available() would report 0 and end the body before the next
    // piece.
    if (p.empty()) pieces.pop_front();
    return n;
  }
};

struct ScriptedTransport : ManifestTransport {
  std::optional<std::uint64_t> code = 200;
  std::deque<std::string> pieces;
  // When set, get() fails with this text and creates no response.
  std::optional<std::string> refuse;
  bool fail_available = false, fail_read = false;
  std::size_t reads = 0;
  std::optional<FeedUrl> asked;
  Result<std::unique_ptr<ManifestResponse>, std::string> get(const FeedUrl& url) override {
    asked = url;
    if (refuse) return fail(*refuse);
    auto r = std::make_unique<ScriptedResponse>();
    r->code = code;
    // Copied, not moved, so each later get() on the same transport serves the full body again.
    r->pieces = pieces;
    r->reads = &reads;
    r->fail_available = fail_available;
    r->fail_read = fail_read;
    return std::unique_ptr<ManifestResponse>(std::move(r));
  }
};

TEST(ManifestFetch, StatusChunksAndSizeLimit) {
  const std::string url = "https://localhost:8443/orlen/windows/windows.json";
  ScriptedTransport t;
  // A body of exactly the limit is accepted, and each read fills a whole chunk, which makes the
  // number of reads an exact division.
  t.pieces = {std::string(kManifestMaxBytes, 'x')};
  auto reply = fetch_manifest(t, url);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body.size(), kManifestMaxBytes);
  EXPECT_EQ(t.reads, kManifestMaxBytes / kManifestChunkBytes);  // 16 KiB at a time
  EXPECT_EQ(t.asked, (FeedUrl{"localhost", 8443, "/orlen/windows/windows.json"}));

  // One byte too many arrives as a piece of its own, so it is the running total that must be
  // checked, not the size of a piece.
  t.pieces = {std::string(kManifestMaxBytes, 'x'), "y"};
  EXPECT_EQ(fetch_manifest(t, url).error(), "Update manifest exceeds maximum allowed size.");

  // The transport still holds the oversized body, so reading it would show up in the counter. That
  // counter adds up over calls and is reset each time.
  for (std::uint64_t code : {404u, 410u, 500u, 302u, 199u}) {
    t.code = code;
    t.reads = 0;
    reply = fetch_manifest(t, url);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, code);
    EXPECT_TRUE(reply->body.empty());
    EXPECT_EQ(t.reads, 0u);  // not read
  }
  // Too large for 16 bits: it must become 500, not wrap round to 70000 - 65536 = 4464.
  t.code = 70000;
  EXPECT_EQ(fetch_manifest(t, url)->status, 500);
  t.code = std::nullopt;
  EXPECT_EQ(fetch_manifest(t, url).error(), "Could not read update server HTTP status.");
  // A readable 200 is needed again, or the fetch would never get as far as the body failures
  // below.
  t.code = 200;
  t.fail_available = true;
  EXPECT_EQ(fetch_manifest(t, url).error(), "Failed while reading update manifest.");
  // Cleared because available() is asked before read() and its failure would mask the next one.
  t.fail_available = false;
  t.fail_read = true;
  EXPECT_EQ(fetch_manifest(t, url).error(), "Failed while downloading update manifest.");
  t.refuse = "Could not connect to the update server.";
  EXPECT_EQ(fetch_manifest(t, url).error(), "Could not connect to the update server.");
  // The refusal is still set, yet the address error wins: the address is parsed before the
  // transport is asked.
  EXPECT_EQ(fetch_manifest(t, "http://localhost/x").error(), "Update feed URL must use HTTPS.");
}

TEST(UpdateCheck, CheckTimeAndWorker) {
  EXPECT_EQ(format_check_time(1798207387), "2026-12-25T14:03:07Z");
  EXPECT_EQ(format_check_time(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_check_time(-5), "1970-01-01T00:00:00Z");
  // Leap day of a century year, which exists because 2000 is divisible by 400.
  EXPECT_EQ(format_check_time(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_check_time(253402300799), "9999-12-31T23:59:59Z");

  auto mailbox = std::make_shared<UpdateMailbox>();
  // A plain int is enough, as both notifications in this test run on the test's own thread.
  int notified = 0;
  UpdateCheckJob job;
  job.generation = 6;
  job.feed_url = "https://localhost/x";
  job.fetch = [](std::string_view) -> Result<HttpReply, std::string> { return HttpReply{404, ""}; };
  job.now_seconds = [] { return std::int64_t{1798207387}; };
  job.notify = [&] { ++notified; };
  update_check_worker(job, *mailbox);
  // Also empties the mailbox, so the single entry found after the failed start can only come from
  // that start.
  auto entries = mailbox->take_all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].check_time, "2026-12-25T14:03:07Z");
  EXPECT_EQ(entries[0].generation, 6u);
  EXPECT_TRUE(std::holds_alternative<update_outcome::UpToDate>(entries[0].outcome));
  EXPECT_EQ(notified, 1);

  // A thread that cannot start: the failure arrives the same way.
  start_update_check(job, mailbox, [](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
  entries = mailbox->take_all();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].outcome, UpdateOutcome{update_outcome::Failed{"Could not start update check."}});
  EXPECT_EQ(notified, 2);
}

// A check still fetching when the program ends is waited for: its result is
// in the mailbox once the group that ran it is gone.
TEST(UpdateCheck, TheProgramsEndWaitsForACheck) {
  std::promise<void> release;
  // Shared because the fetch lambda lives in a std::function, which needs a copyable capture, and
  // a plain future cannot be copied.
  auto gate = release.get_future().share();
  auto mailbox = std::make_shared<UpdateMailbox>();
  // Atomic because the check's own thread increments it.
  std::atomic<int> notified{0};
  UpdateCheckJob job;
  job.generation = 2;
  job.feed_url = "https://localhost/x";
  job.fetch = [gate](std::string_view) -> Result<HttpReply, std::string> {
    gate.wait();
    // Keeps the check unfinished for a while after the gate opens, so a group that did not wait
    // would be caught by the counts below.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return HttpReply{404, ""};
  };
  job.notify = [&] { ++notified; };
  // Declared outside the block so that it outlives the group and can be joined afterwards.
  std::thread releaser;
  {
    async::ThreadGroup checks;
    start_update_check(job, mailbox, checks);
    // Must start before the block ends: the group's end waits for the check, the check waits for
    // the gate, and only this thread opens it. The 50 ms let that wait begin first.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
  }
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(mailbox->take_all().size(), 1u);
  // Destroying a thread that is still joinable would terminate the program.
  releaser.join();
}

}  // namespace
}  // namespace slatewing::host
