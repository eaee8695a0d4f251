/*
 * Checks who may send a client request and what a refused request gets back. One test runs
 * requirement_of over a table of requests and compares the code and the sessions it lists. The
 * other passes requests to refusal_reply with a short text and looks for that text inside the
 * reply type the request itself is answered with, next to the fields that tell the client which
 * call it belongs to. Both tests build session ids from one small number, so expected values can
 * be read straight against the request.
 */
#include "cli/daemon/access/requirement.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

#include <gtest/gtest.h>

namespace {

using proto::ClientMsg;
using proto::ServerMsg;
using proto::SessionId;
using vorod::Code;

// Ids differ in their last byte alone, so two calls with the same n must compare equal; the tables
// rely on that, because request and expectation call this separately.
SessionId id(std::uint8_t n) {
  SessionId out;
  out.bytes[15] = n;
  return out;
}

TEST(RequirementOf, TakesTheSessionsTheRequestNames) {
  struct Case {
    const char* name;
    ClientMsg msg;
    Code code;
    std::vector<SessionId> sessions;
  };
  // The session lists are compared as vectors, so order counts: Pick with 1 kept and {2, 3} beside
  // it must give {1, 2, 3}. Some requests change code with their content. RunPipeline for session
  // 9 is Targets {9} with the flag false, but UserOnly with an empty list when it is true,
  // although the id is still in the request.
  const Case cases[] = {
      {"anyone", ClientMsg::Ping{}, Code::Anyone, {}},
      {"one target", ClientMsg::Kill{id(1)}, Code::Targets, {id(1)}},
      {"kept first, then the others", ClientMsg::Pick{id(1), {id(2), id(3)}}, Code::Targets, {id(1), id(2), id(3)}},
      {"a list", ClientMsg::Merge{{id(4), id(5)}}, Code::Targets, {id(4), id(5)}},
      {"a hook", ClientMsg::HookEvent{id(6), {}, "{}"}, Code::OwnHook, {id(6)}},
      {"an agent for itself", ClientMsg::BrowserCall{7, id(7), {}}, Code::SelfOnly, {id(7)}},
      {"a board post as an agent", ClientMsg::PostToBoard{"/p", id(8), "hi"}, Code::SelfOnly, {id(8)}},
      {"a board post as the user", ClientMsg::PostToBoard{"/p", std::nullopt, "hi"}, Code::UserOnly, {}},
      {"a pipeline followed", ClientMsg::RunPipeline{"/p", "ci", "t", id(9), false, std::nullopt}, Code::Targets,
       {id(9)}},
      {"a pipeline queued", ClientMsg::RunPipeline{"/p", "ci", "t", id(9), true, std::nullopt}, Code::UserOnly, {}},
      {"a keep-awake recheck", ClientMsg::SetAwake{proto::AwakeChange::Recheck{}}, Code::Anyone, {}},
      {"a keep-awake change", ClientMsg::SetAwake{proto::AwakeChange::KeepScreen{true}}, Code::UserOnly, {}},
      {"phone access asked", ClientMsg::SetPhoneAccess{std::nullopt}, Code::Anyone, {}},
      {"phone access set", ClientMsg::SetPhoneAccess{true}, Code::UserOnly, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vorod::Requirement need = vorod::requirement_of(c.msg);
    EXPECT_EQ(c.code, need.code);
    EXPECT_EQ(c.sessions, need.sessions);
  }
  EXPECT_EQ("Only the user shuts down the daemon or all agents.",
            vorod::requirement_of(ClientMsg::Shutdown{true}).text);
}

TEST(RefusalReply, CarriesTheRefusalInTheRequestsOwnReply) {
  auto browser = vorod::refusal_reply(ClientMsg::BrowserCall{42, id(1), {}}, "no");
  ASSERT_TRUE(browser && browser->is<ServerMsg::BrowserResult>());
  EXPECT_EQ(42u, browser->get_if<ServerMsg::BrowserResult>()->req);
  EXPECT_EQ("no", browser->get_if<ServerMsg::BrowserResult>()->result.error());

  auto panel = vorod::refusal_reply(ClientMsg::RenderPluginPanel{9, "ext", "main", id(2), "/p"}, "no");
  ASSERT_TRUE(panel && panel->is<ServerMsg::PluginPanel>());
  // Five fields are copied from the request, so a client with several panels open can tell which
  // one was refused.
  const auto& p = *panel->get_if<ServerMsg::PluginPanel>();
  EXPECT_EQ(9u, p.req);
  EXPECT_EQ("ext", p.plugin);
  EXPECT_EQ("main", p.panel);
  EXPECT_EQ(id(2), p.agent);
  EXPECT_EQ(std::filesystem::path("/p"), p.project);
  EXPECT_EQ("no", p.result.error());

  auto sign_in = vorod::refusal_reply(ClientMsg::McpSignIn{"files"}, "no");
  ASSERT_TRUE(sign_in && sign_in->is<ServerMsg::MarketProgress>());
  EXPECT_EQ("files", sign_in->get_if<ServerMsg::MarketProgress>()->id);
  // This reply has no result member; a refusal travels as the Failed alternative of its state, and
  // get_if gives null for another alternative, hence the assert before reading the reason.
  const auto* failed = sign_in->get_if<ServerMsg::MarketProgress>()->state.get_if<market::Progress::Failed>();
  ASSERT_TRUE(failed);
  EXPECT_EQ("no", failed->reason);

  auto credential = vorod::refusal_reply(ClientMsg::GetAiCredential{}, "no");
  ASSERT_TRUE(credential && credential->is<ServerMsg::AiCredential>());

  EXPECT_FALSE(vorod::refusal_reply(ClientMsg::Kill{id(1)}, "no"));  // answered with Error
}

}  // namespace
