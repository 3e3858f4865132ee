/*
 * Pins down the small values that a session hands to the rest of the host: the text kept with an
 * issue, the code string for an issue kind, and the plain snapshot taken of the live telemetry.
 * The tests call these functions directly and start no session.
 */
#include <gtest/gtest.h>

#include "host/session/session_records.hpp"

namespace slatewing::host {
namespace {

TEST(SessionIssue, DetailKeptOnlyWhenNotBlank) {
  struct Case {
    std::string text;
    std::optional<std::string> detail;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\t\n\u3000\u00a0", std::nullopt},  // Unicode White_Space, not only ASCII
      {"  pipe busy  ", "  pipe busy  "},   // kept unchanged, spaces included
      {"\u200b", "\u200b"},                 // zero width space is not White_Space
      {"\xff", "\xff"},                     // bytes that are not UTF-8 are not blank
  };
  for (const auto& c : cases) {
    const auto issue = SessionIssue::make(SessionIssueKind::CaptureFailed, c.text);
    EXPECT_EQ(issue.kind, SessionIssueKind::CaptureFailed);
    EXPECT_EQ(issue.detail, c.detail) << c.text;
  }
}

TEST(SessionIssue, CodesFollowTheKinds) {
  EXPECT_EQ(session_issue_code(SessionIssueKind::ExtendDriverMissing), "extend_driver_missing");
  EXPECT_EQ(session_issue_code(SessionIssueKind::MirrorFallback), "mirror_fallback");
  EXPECT_EQ(session_issue_code(SessionIssueKind::GenericError), "generic_error");
  // The count pins the size of the table, so adding a kind together with its code means updating
  // this number too.
  EXPECT_EQ(std::size(kSessionIssueCodes), 11u);
}

TEST(SessionTelemetry, CopiedFieldByField) {
  SessionTelemetry t;
  // Untouched telemetry must equal a default snapshot, which keeps the defaults of both types in
  // step.
  EXPECT_EQ(read_telemetry(t), TelemetryValues{});
  t.encoded_frame_count = 1840;
  t.dropped_video_frames = 3;
  t.pen_packet_count = 5120;
  t.last_roll_deg = 12.5;
  t.last_pressure = 0.62f;
  t.last_mapped_pressure = 0.7f;
  // The six numbers differ from each other, so two swapped fields would show. Exact comparison of
  // the floats is fine because they are copied and not computed.
  EXPECT_EQ(read_telemetry(t), (TelemetryValues{1840, 3, 5120, 12.5, 0.62f, 0.7f}));
}

}  // namespace
}  // namespace slatewing::host
