/*
 * Compares the coloured rows and the JSON of the session list with literal text. The row test
 * builds its records with one helper, changes the fields that affect the layout and passes a fixed
 * clock, so the expected strings can be written out in full, escape codes included. The JSON test
 * covers an empty list and a single record.
 */
#include "cli/session_list.h"

#include <gtest/gtest.h>

#include "tests/support/fake_daemon.h"

namespace {

using proto::Status;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr const char* kId = "3f2a0000-0000-4000-8000-000000000001";

proto::SessionInfo made(Status status, std::optional<std::string> name) {
  proto::SessionInfo s = test_support::session_record(kId, std::move(name), status);
  // 5 * 60'000 is 300,000 ms before kNow, which the rows print as "5 min ago".
  s.created_at = kNow - 5 * 60'000;
  return s;
}

TEST(SessionLines, ColumnsAndMarks) {
  struct Case {
    const char* name;
    proto::SessionInfo session;
    std::string want;
  };
  proto::SessionInfo unread = made(Status::Working, "api");
  unread.unread = true;
  unread.git = proto::GitInfo{};
  unread.git->branch = "voro/api";
  proto::SessionInfo shell = made(Status::NeedsInput, std::nullopt);
  shell.agent.kind = proto::AgentKind::Shell;
  // Set but empty still brings the second line, holding only the arrow.
  shell.attention = "";
  // Sixty characters must come out as 47 and an ellipsis, 48 columns in all.
  proto::SessionInfo grok = made(Status::Lost, std::string(60, 'x'));
  grok.agent.kind = proto::AgentKind::Grok;
  grok.git = proto::GitInfo{};  // no branch
  const Case cases[] = {
      {"unread on a branch", unread,
       "\x1b[33m●\x1b[0m \x1b[34m•\x1b[0m \x1b[2m3f2a0000\x1b[0m  Claude Code Working        api \x1b[2mvoro/api\x1b[0m"
       "  \x1b[2mapp · 5 min ago\x1b[0m\n"},
      {"no name, an empty attention", shell,
       "\x1b[31m◆\x1b[0m   \x1b[2m3f2a0000\x1b[0m  Terminal    Needs you      Terminal  \x1b[2mapp · 5 min ago\x1b[0m\n"
       "              \x1b[31m↳ \x1b[0m\n"},
      {"a long name, a long label", grok,
       "\x1b[2m◇\x1b[0m   \x1b[2m3f2a0000\x1b[0m  Grok Build  Interrupted    " + std::string(47, 'x') +
           "…  \x1b[2mapp · 5 min ago\x1b[0m\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, cli::session_lines(c.session, kNow));
  }
}

TEST(SessionsJson, WritesTheRecordsIndented) {
  auto empty = cli::sessions_json({});
  ASSERT_TRUE(empty);
  EXPECT_EQ("[]\n", *empty);
  auto one = cli::sessions_json({made(Status::Idle, "api")});
  ASSERT_TRUE(one);
  // Only the start and the end are pinned, so fields after the agent can change without breaking
  // this test.
  EXPECT_EQ(0u, one->find("[\n  {\n    \"id\": \"3f2a0000-0000-4000-8000-000000000001\",\n    \"agent\": {\n"));
  EXPECT_EQ("\n]\n", one->substr(one->size() - 3));
}

}  // namespace
