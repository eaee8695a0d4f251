// GetDomains from a client of a real daemon: one session's visits of every
// day file merged into one record, a damaged day file counting as none.
#include <gtest/gtest.h>

#include "core/audit/log.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// One day in milliseconds: 24 * 60 * 60 * 1000.
constexpr std::uint64_t kDayMs = 86400000;
const std::string kSession = "3f2a0000-0000-4000-8000-00000000000c";

// Builds one stored host as JSON. The last visit is 9 ms after `first`, and all visits are
// credited to the agent, so `agent` equals `count` while person and page stay zero.
std::string visit(const std::string& host, std::uint64_t first, std::uint64_t count, bool opened) {
  return R"({"host":")" + host + R"(","first":)" + std::to_string(first) + R"(,"last":)" + std::to_string(first + 9) +
         R"(,"count":)" + std::to_string(count) + R"(,"agent":)" + std::to_string(count) +
         R"(,"person":0,"page":0,"opened":)" + (opened ? "true" : "false") + "}";
}

TEST(browser_rules_domains_live, GetDomainsMergesEveryDayOfTheSession) {
  test_support::become_terminal_user();
  test_support::TempHome home;
  // Two days back leaves one day between the good files, which is where the damaged one goes.
  const std::uint64_t now = times::now_ms(), before = now - 2 * kDayMs;
  const std::filesystem::path folder = "audit-domains";
  home.write(folder / (audit::day_of(before) + ".json"),
             R"([{"session":")" + kSession + R"(","agent":"api","cli":"claude","hosts":[)" +
                 visit("docs.rs", before, 2, false) + "," + visit("crates.io", before, 1, true) + R"(],"other":4}])");
  // Today's entry has no agent or cli, so the values expected below can come only from the older
  // file.
  home.write(folder / (audit::day_of(now) + ".json"), R"([{"session":")" + kSession + R"(","hosts":[)" +
                                                          visit("docs.rs", now, 3, true) + R"(],"other":1}])");
  // Cut off in the middle of an entry. The request must still succeed with the days on both sides
  // of it.
  home.write(folder / (audit::day_of(now - kDayMs) + ".json"), "[{\"session\": broken");

  test_support::LiveDaemon daemon(VORO_BINARY);
  Result<proto::AgentDomains> got = daemon.connection().request<proto::AgentDomains>(
      ClientMsg::GetDomains{*proto::SessionId::parse(kSession)},
      [](ServerMsg& reply) -> std::optional<proto::AgentDomains> {
        // Any other message yields nullopt, so it is not taken for the answer.
        if (auto* domains = reply.get_if<ServerMsg::Domains>()) return domains->domains;
        return std::nullopt;
      });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->agent, "api");
  EXPECT_EQ(got->cli, "claude");
  // The counts of unnamed hosts add up over the days: 4 + 1.
  EXPECT_EQ(got->other, 5u);
  ASSERT_EQ(got->hosts.size(), 2u);
  // The merge takes the earliest first and the latest last, adds the counts, 2 + 3 = 5, and keeps
  // opened once one day has it. crates.io was seen on one day only and passes through unchanged.
  EXPECT_EQ(got->hosts[0], (proto::Visit{"docs.rs", before, now + 9, 5, 5, 0, 0, true}));
  EXPECT_EQ(got->hosts[1], (proto::Visit{"crates.io", before, before + 9, 1, 1, 0, 0, true}));
}

}  // namespace
