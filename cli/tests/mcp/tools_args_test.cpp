// The argument rules of the agent tools, and the checks a call makes before
// it sends anything, against a scripted daemon.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/mcp/tools.h"
#include "cli/mcp/tools_frame.h"
#include "core/launch/model_args.h"
#include "core/proto/server_msg.h"
#include "core/proto/session_parts.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using nlohmann::ordered_json;
using proto::ServerMsg;
using test_support::session_record;

// The two ids differ from their first character, so a short prefix such as "a1" picks out one
// session.
constexpr const char* kApi = "3f2a0000-0000-4000-8000-000000000001";
constexpr const char* kWeb = "a1000000-0000-4000-8000-000000000003";

// Malformed text throws, so a slip in a table row shows up as a failure. The text need not be an
// object: "null" and "[1]" are used to test arguments of other shapes.
ordered_json args(const char* text) { return ordered_json::parse(text); }

TEST(ToolArguments, TextCountAndFlagRules) {
  const ordered_json a = args(
      R"({"blank": " \t\u3000", "padded": " api ", "empty": "", "number": 5, "n": 30, "float": 30.0,
          "negative": -5, "text_n": "30", "big": 18446744073709551615, "yes": true, "no": false, "text_yes": "true"})");
  // Blank means more than ASCII spaces: a tab and the ideographic space U+3000 count as well.
  // Blank, empty, wrongly typed and missing values all look the same to the caller.
  EXPECT_EQ(std::nullopt, mcp::str_arg(a, "blank"));
  EXPECT_EQ(std::nullopt, mcp::str_arg(a, "empty"));
  EXPECT_EQ(std::nullopt, mcp::str_arg(a, "number"));
  EXPECT_EQ(std::nullopt, mcp::str_arg(a, "missing"));
  // The blanks decide whether there is a value but are not removed from it.
  EXPECT_EQ(" api ", mcp::str_arg(a, "padded"));
  // This reader keeps an empty text as a value, where str_arg reports none, so the two cannot be
  // swapped.
  EXPECT_EQ("", mcp::plain_string_arg(a, "empty"));
  EXPECT_EQ(std::nullopt, mcp::plain_string_arg(a, "number"));

  struct Count {
    const char* key;
    std::uint64_t want;
  };
  // 600 is the default passed in, so it marks the values that were not accepted. 30.0 is whole and
  // counts as 30, a negative number and a text do not count, and the largest 64-bit value must
  // come through without loss.
  for (const Count& c : {Count{"n", 30}, Count{"float", 30}, Count{"negative", 600}, Count{"text_n", 600},
                         Count{"missing", 600}, Count{"big", 18446744073709551615ull}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.want, mcp::count_arg(a, c.key, 600));
  }
  // Here and on the next line the default is the opposite of the member's value, so the result
  // cannot have come from the default.
  EXPECT_TRUE(mcp::flag_arg(a, "yes", false));
  EXPECT_FALSE(mcp::flag_arg(a, "no", true));
  // The text "true" is not a flag. Asking with both defaults shows that each time the default is
  // what comes back.
  EXPECT_TRUE(mcp::flag_arg(a, "text_yes", true));
  EXPECT_FALSE(mcp::flag_arg(a, "text_yes", false));
  EXPECT_TRUE(mcp::flag_arg(a, "missing", true));
  // Arguments that are not an object have no members at all.
  EXPECT_EQ(std::nullopt, mcp::str_arg(args(R"(["session"])"), "session"));
  // A null value in place of the arguments also gives the default.
  EXPECT_EQ(7u, mcp::count_arg(ordered_json(), "max_lines", 7));
}

TEST(ToolArguments, SameFolderIgnoresATrailingSeparator) {
  EXPECT_TRUE(mcp::same_folder("/p/app", "/p/app/"));
  // More than one trailing separator is ignored too.
  EXPECT_TRUE(mcp::same_folder("/p/app//", "/p/app"));
  // The shorter name is a prefix of the longer one, so a comparison that stopped at the shorter
  // length would wrongly accept it.
  EXPECT_FALSE(mcp::same_folder("/p/app", "/p/ap"));
  EXPECT_FALSE(mcp::same_folder("/p/app", "/p/app/x"));
}

// Runs tools inside the test process, not through a child on a pipe, so the environment and home
// of the test apply directly. The home is declared before the daemon so that it exists first and
// goes last.
class ScriptedCall : public ::testing::Test {
 protected:
  // The result text, or "error: " and the error's full text.
  std::string call(std::string_view name, const char* arguments) {
    // A call can fail without throwing, so both outcomes are folded into one string that a table
    // can compare.
    Result<std::string> got = mcp::mcp_tool_call("voro", name, args(arguments));
    return got ? *got : "error: " + got.error().text();
  }

  test_support::TempHome home_;
  test_support::FakeDaemon daemon_;
};

TEST_F(ScriptedCall, SessionListsResolveStringsAndSkipTheRest) {
  daemon_.sessions({session_record(kApi, "api"), session_record(kWeb, "web")});
  // session_list_arg looks names up over a connection that its caller owns, so the test opens one
  // itself.
  auto connection = client::Connection::open(proto::ClientKind::Cli);
  ASSERT_TRUE(connection) << connection.error().text();

  // "api" is found by name and "a1" by the start of kWeb's id, in the order given. The 7 is
  // skipped here because the resolver is called directly; a full tool call refuses such a list
  // earlier, when it checks the argument types.
  auto ids = mcp::session_list_arg(args(R"({"sessions": ["api", 7, "a1"]})"), *connection, "sessions");
  ASSERT_TRUE(ids) << ids.error().text();
  ASSERT_EQ(2u, ids->size());
  EXPECT_EQ(kApi, (*ids)[0].text());
  EXPECT_EQ(kWeb, (*ids)[1].text());

  // An empty list is a valid answer with no ids, distinct from an error.
  ids = mcp::session_list_arg(args(R"({"sessions": []})"), *connection, "sessions");
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());

  // A single string is not taken as a list of one. It gets the same message as a missing list.
  ids = mcp::session_list_arg(args(R"({"sessions": "api"})"), *connection, "sessions");
  ASSERT_FALSE(ids);
  EXPECT_EQ("sessions is required", ids.error().text());

  // One name without a match fails the whole list, although "api" before it resolves, so a caller
  // never acts on part of a list.
  ids = mcp::session_list_arg(args(R"({"losers": ["api", "nope"]})"), *connection, "losers");
  ASSERT_FALSE(ids);
  EXPECT_EQ("no session matches \"nope\"", ids.error().text());
}

TEST_F(ScriptedCall, RequiredArgumentsAreCheckedBeforeAnyRequest) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* error;
  };
  // Null, blank and missing values all count as not given. When several things are missing the
  // rows fix which is named: the title before the steps, and for voro_run the posto before the
  // command. Steps are counted from 1 in messages, and one with both run and agent_prompt is
  // refused just like one with neither.
  const Case cases[] = {
      {"voro_send", R"({"text": "hi"})", "session is required"},
      {"voro_send", R"({"session": "   ", "text": "hi"})", "session is required"},
      {"voro_send", R"({"session": "api", "text": null})", "text is required"},
      {"voro_queue", R"({"session": "api", "text": ""})", "text is required"},
      {"voro_wait", "{}", "session is required"},
      {"voro_read_screen", R"({"session": null})", "session is required"},
      {"voro_agent_log", "null", "session is required"},
      {"voro_stop_agent", "{}", "session is required"},
      {"voro_spawn_agent", R"({"agent": "shell"})", "prompt is required"},
      {"voro_spawn_agent", R"({"posto": "db"})", "prompt is required"},
      {"voro_update_from_base", "{}", "session is required"},
      {"voro_pick_winner", R"({"losers": []})", "winner is required"},
      {"voro_merge_agents", R"({"scrollback": []})", "sessions is required"},
      {"voro_reply", R"({"text": " "})", "text is required"},
      {"voro_run", R"({"command": "df"})", "posto is required (see voro_machines)"},
      {"voro_run", R"({"posto": "db"})", "command is required"},
      {"voro_operation", R"({"steps": []})", "title is required"},
      {"voro_operation", R"({"title": "t"})", "steps is required"},
      {"voro_operation", R"({"title": "t", "steps": [{"run": "a", "agent_prompt": "b", "posto": "db"}]})",
       "step 1: give run or agent_prompt (one of the two)"},
      {"voro_operation", R"({"title": "t", "steps": [{"run": "a", "posto": "db"}, {"posto": "db"}]})",
       "step 2: give run or agent_prompt (one of the two)"},
      {"voro_operation", R"({"title": "t", "steps": [{"agent_prompt": "b"}]})", "posto is required in each step"},
      {"voro_board_read", "{}", "only works inside an Voro agent"},
      {"voro_plan_set", R"({"steps": []})", "only works inside an Voro agent"},
      {"voro_request_review", "{}", "only works inside an Voro agent"},
  };
  // The last three rows expect the refusal given outside a session, so the variable must be absent
  // even when the tests themselves are run from a session that sets it.
  test_support::ScopedEnv no_session("VORO_SESSION_ID", std::nullopt);
  test_support::ScopedEnv no_orchestrator("VORO_ORCHESTRATOR", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    // The whole text is compared, so a changed wording fails here as well as a changed order of
    // checks.
    EXPECT_EQ(std::string("error: ") + c.error, call(c.tool, c.arguments));
  }
  // Nothing was asked of the daemon but the connection itself.
  EXPECT_TRUE(daemon_.requests().empty());
}

TEST_F(ScriptedCall, AnIdPrefixThatIsAnotherSessionsNameReachesNoSession) {
  // "3a" is the start of the first session's id and the full name of the second. Preferring either
  // one could send text to, or stop, the wrong session, so both count as matches.
  daemon_.sessions({session_record("3a000000-0000-4000-8000-000000000001", "first"),
                    session_record("b7000000-0000-4000-8000-000000000002", "3a")});
  // The "3A" row shows that case is ignored in matching. In the last row the winner resolves
  // without trouble, and the call must still do nothing because of the loser.
  const char* const calls[][2] = {
      {"voro_send", R"({"session": "3a", "text": "rm -rf build"})"},
      {"voro_queue", R"({"session": "3A", "text": "next"})"},
      {"voro_stop_agent", R"({"session": "3a"})"},
      {"voro_read_screen", R"({"session": "3a"})"},
      {"voro_agent_log", R"({"session": "3a"})"},
      {"voro_wait", R"({"session": "3a"})"},
      {"voro_update_from_base", R"({"session": "3a"})"},
      {"voro_merge_agents", R"({"sessions": ["3a"]})"},
      {"voro_pick_winner", R"({"winner": "first", "losers": ["3a"]})"},
  };
  for (const auto& [tool, arguments] : calls) {
    SCOPED_TRACE(tool);
    const std::string got = call(tool, arguments);
    // The expected start stops before the letter because the message quotes the text as typed,
    // which is "3a" in most rows and "3A" in one.
    EXPECT_TRUE(got.starts_with("error: 2 sessions match \"3")) << got;
    EXPECT_TRUE(got.ends_with("\"; use the id")) << got;
  }
  // Nothing was typed, queued, stopped, read or merged, and no other machine
  // was asked for a session of that name.
  for (const proto::ClientMsg& m : daemon_.requests()) {
    // Listing the sessions is the one request allowed, since a name cannot be resolved without it.
    EXPECT_TRUE(m.get_if<proto::ClientMsg::ListSessions>() != nullptr) << proto::debug_text(m);
  }
}

TEST_F(ScriptedCall, ArgumentsOfTheWrongTypeAreRefusedByName) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* error;
  };
  // count_arg and flag_arg quietly use a default for a wrong type, but a full call refuses it
  // before they are reached. The voro_plan_set row shows that this check comes before the one for
  // being inside a session. In the first row with two steps, the second also lacks a posto, and
  // its wrongly typed title is what gets reported.
  const Case cases[] = {
      {"voro_wait", R"({"session": "api", "timeout_seconds": -5})", "timeout_seconds must be a whole number, 0 or more"},
      {"voro_wait", R"({"session": "api", "timeout_seconds": 1.5})", "timeout_seconds must be a whole number, 0 or more"},
      {"voro_wait", R"({"session": "api", "timeout_seconds": "30"})", "timeout_seconds must be a whole number, 0 or more"},
      {"voro_run", R"({"posto": "db", "command": "df", "timeout_seconds": -1})",
       "timeout_seconds must be a whole number, 0 or more"},
      {"voro_read_screen", R"({"session": "api", "max_lines": "lots"})", "max_lines must be a whole number, 0 or more"},
      {"voro_read_screen", R"({"session": "api", "scrollback": "yes"})", "scrollback must be true or false"},
      {"voro_send", R"({"session": 42, "text": "hi"})", "session must be a string"},
      {"voro_send", R"({"session": "api", "text": 5})", "text must be a string"},
      {"voro_send", R"({"session": "api", "text": "hi", "enter": 0})", "enter must be true or false"},
      {"voro_list_agents", R"({"all": "true"})", "all must be true or false"},
      {"voro_spawn_agent", R"({"prompt": ["x"]})", "prompt must be a string"},
      {"voro_spawn_agent", R"({"prompt": "x", "worktree": 1})", "worktree must be true or false"},
      {"voro_merge_agents", R"({"sessions": {}})", "sessions must be an array"},
      {"voro_merge_agents", R"({"sessions": "api"})", "sessions must be an array"},
      {"voro_pick_winner", R"({"winner": "api", "losers": ["web", 7]})", "losers must be an array of strings"},
      {"voro_operation", R"({"title": "t", "steps": 1})", "steps must be an array"},
      {"voro_operation", R"({"title": "t", "steps": ["df"]})", "steps must be an array of objects"},
      {"voro_operation", R"({"title": "t", "steps": [{"title": "a", "posto": "db", "run": "df"}, {"title": 2}]})",
       "item 2 of steps: title must be a string"},
      {"voro_operation", R"({"title": "t", "steps": [{"posto": "db", "run": "df", "gate": "no"}]})",
       "item 1 of steps: gate must be true or false"},
      {"voro_plan_set", R"({"steps": [{"title": "a", "state": "done", "agent": 7}]})",
       "item 1 of steps: agent must be a string"},
      {"voro_reply", R"({"text": {"say": "hi"}})", "text must be a string"},
      {"voro_operation_status", R"({"id": 3})", "id must be a string"},
  };
  // Both variables are cleared so that the result does not depend on where the tests are run.
  test_support::ScopedEnv no_session("VORO_SESSION_ID", std::nullopt);
  test_support::ScopedEnv no_orchestrator("VORO_ORCHESTRATOR", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments);
    EXPECT_EQ(std::string("error: ") + c.error, call(c.tool, c.arguments));
  }
  // Refused before anything was asked or done.
  EXPECT_TRUE(daemon_.requests().empty());
}

TEST(ToolArguments, NullsUnknownMembersAndWholeFloatsPass) {
  // A small definition written by hand keeps this test independent of the real tools' schemas.
  const ordered_json wait = ordered_json::parse(R"({"name": "voro_wait", "inputSchema": {"type": "object",
      "properties": {"session": {"type": "string"}, "timeout_seconds": {"type": "integer"}}}})");
  // Null counts as not given, a member unknown to the schema is let through, and arguments that
  // are not an object have no members to check. 30.0 is a whole number although it is written as a
  // float.
  for (const char* fine : {R"({"session": "api", "timeout_seconds": null})", R"({"session": null})",
                           R"({"session": "api", "timeout_seconds": 30.0})", R"({"session": "api", "extra": [1]})",
                           R"({"timeout_seconds": 18446744073709551615})", "[1]", "null"}) {
    SCOPED_TRACE(fine);
    Status got = mcp::check_argument_types(wait, args(fine));
    EXPECT_TRUE(got) << got.error().text();
  }
  // 1e20 is whole but larger than 18446744073709551615, the greatest value a 64-bit count can
  // hold, so it is refused.
  EXPECT_FALSE(mcp::check_argument_types(wait, args(R"({"timeout_seconds": 1e20})")));
  // Without a schema there is nothing to hold the arguments to.
  EXPECT_TRUE(mcp::check_argument_types(ordered_json(), args(R"({"session": 1})")));
}

TEST_F(ScriptedCall, AnUnknownNameStillConnectsFirst) {
  // The name is looked up after the connection is made, so a caller without a daemon would not get
  // this message.
  EXPECT_EQ("error: unknown tool: voro_nope", call("voro_nope", "{}"));
  // The stand-in counts a greeting once its Welcome is written, which the
  // call may already have read.
  EXPECT_TRUE(test_support::wait_until([&] { return daemon_.greeted() == 1; }));
}

TEST_F(ScriptedCall, SpawnRefusesACommandOfTheAgentsChoosing) {
  // The agent is named in the error exactly as it was given, and the text lists the accepted
  // names, so adding an agent kind means changing this expectation too.
  EXPECT_EQ(
      "error: agents cannot start a command (cmd:rm -rf ~); use claude, codex, agy, opencode, amp, cursor, grok, muse "
      "or shell",
      call("voro_spawn_agent", R"({"prompt": "x", "agent": "cmd:rm -rf ~"})"));
  EXPECT_EQ("error: unknown agent: gpt", call("voro_spawn_agent", R"({"prompt": "x", "agent": "gpt"})"));
  // The folder is checked before a session is created, and the reason at the end is the system's
  // own text for a missing path.
  EXPECT_EQ("error: invalid folder: /no/such/folder: No such file or directory",
            call("voro_spawn_agent", R"({"prompt": "x", "agent": "shell", "cwd": "/no/such/folder"})"));
  // Just the creation of a session is ruled out here; the checks may have asked the daemon other
  // things.
  EXPECT_TRUE(daemon_.requests_of<proto::ClientMsg::CreateSession>().empty());
}

TEST(ModelArgs, ChecksEachValueAlone) {
  using proto::AgentKind;
  using V = std::vector<std::string>;
  // One byte per letter, so this is exactly the longest value that is kept.
  const std::string eighty(80, 'm');
  // The two optional values are judged separately, and want holds the finished arguments in order,
  // the model before the effort.
  struct Case {
    const char* name;
    AgentKind kind;
    std::optional<std::string> model, effort;
    V want;
  };
  // A bad value is dropped without touching the other: 81 bytes of model with effort "low" leave
  // just the effort pair. A leading dash is refused because the agent's program could read it as a
  // flag. U+0085 takes two bytes in UTF-8, neither below 0x20, so a test for ASCII controls would
  // miss it, while the accented letter must stay. Spaces need no quoting because each argument is
  // its own element.
  const Case cases[] = {
      {"claude", AgentKind::Claude, "opus", "high", {"--model", "opus", "--effort", "high"}},
      {"antigravity", AgentKind::Antigravity, "g-2", std::nullopt, {"--model", "g-2"}},
      {"codex", AgentKind::Codex, "gpt-5", "high", {"-m", "gpt-5", "-c", "model_reasoning_effort=high"}},
      {"codex effort only", AgentKind::Codex, std::nullopt, "low", {"-c", "model_reasoning_effort=low"}},
      {"80 bytes kept", AgentKind::Claude, eighty, std::nullopt, {"--model", eighty}},
      {"81 bytes dropped", AgentKind::Claude, eighty + "m", "low", {"--effort", "low"}},
      {"empty dropped", AgentKind::Claude, "", std::nullopt, {}},
      {"a flag dropped", AgentKind::Claude, "--dangerously-skip-permissions", "max", {"--effort", "max"}},
      {"newline dropped", AgentKind::Claude, "opus\nx", std::nullopt, {}},
      {"tab dropped", AgentKind::Codex, std::nullopt, "hi\tgh", {}},
      {"C1 control dropped", AgentKind::Claude, "op\u0085us", std::nullopt, {}},
      {"spaces and accents kept", AgentKind::Claude, "modèle 2", std::nullopt, {"--model", "modèle 2"}},
      {"grok takes none", AgentKind::Grok, "x", "high", {}},
      {"shell takes none", AgentKind::Shell, "x", "high", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty vector means that the agent is started with no model or effort arguments, which is
    // also the answer for kinds that take none.
    EXPECT_EQ(c.want, launch::model_args(c.kind, c.model, c.effort));
  }
}

}  // namespace
