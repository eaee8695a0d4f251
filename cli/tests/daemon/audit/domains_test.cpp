// GetDomains through a real daemon: the day files of the black box, merged
// for the asked session.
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

// Asks one daemon for two sessions, of which only `browsed` has an entry in today's file. A
// session without visits is answered with an empty record and not with an error, so a client need
// not treat it as a failure.
TEST(GetDomains, AnswersTheStoredVisitsOrAnEmptyRecordOfTheAskedSession) {
  test_support::become_terminal_user();
  test_support::TempHome home;
  const std::string browsed = "3f2a0000-0000-4000-8000-00000000000a";
  const std::string never = "3f2a0000-0000-4000-8000-00000000000b";
  const std::uint64_t now = times::now_ms();
  // Written before the daemon starts, under the name `day_of` gives for the same `now` that the
  // visit carries. The entry has no cli field and is still found.
  home.write(std::filesystem::path("audit-domains") / (audit::day_of(now) + ".json"),
             R"([{"session":")" + browsed + R"(","agent":"api","hosts":[{"host":"docs.rs","first":)" +
                 std::to_string(now) + R"(,"last":)" + std::to_string(now) +
                 R"(,"count":2,"agent":2,"person":0,"page":0,"opened":true}],"other":0}])");
  test_support::LiveDaemon daemon(VORO_BINARY);
  // Both requests go over the same connection. The callback picks the Domains reply and gives
  // nullopt for any other message.
  auto ask = [&](const std::string& id) {
    return daemon.connection().request<proto::AgentDomains>(
        ClientMsg::GetDomains{*proto::SessionId::parse(id)}, [](ServerMsg& reply) -> std::optional<proto::AgentDomains> {
          if (auto* domains = reply.get_if<ServerMsg::Domains>()) return domains->domains;
          return std::nullopt;
        });
  };
  auto found = ask(browsed);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->agent, "api");
  ASSERT_EQ(found->hosts.size(), 1u);
  EXPECT_EQ(found->hosts[0].count, 2u);
  auto empty = ask(never);
  ASSERT_TRUE(empty.ok()) << empty.error().text();
  // The empty record still names the asked session, while its agent is absent rather than an empty
  // text.
  EXPECT_EQ(empty->session.text(), never);
  EXPECT_TRUE(empty->hosts.empty());
  EXPECT_FALSE(empty->agent);
}

}  // namespace
