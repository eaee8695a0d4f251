// How tool calls are named and summed up, which transcript paths the daemon
// reads, and what a failed turn's error text decides.
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/hooks/failure.h"
#include "cli/daemon/hooks/tools.h"
#include "core/paths.h"

namespace {

using Json = nlohmann::ordered_json;
using vorod::hooks::Failure;

// A name is split only when it starts with "mcp__", and then at the first "__" after that prefix,
// so "mcp__tracker__a__b" keeps "a__b" whole. With no second separator the tool part is empty but
// the dot stays. "mcp_x__y" has a single underscore after "mcp" and comes back unchanged.
TEST(ToolLabel, SplitsToolServerNamesOnly) {
  struct Case {
    const char* name;
    const char* label;
  } cases[] = {
      {"mcp__tracker__create_issue", "tracker · create_issue"},
      {"mcp__tracker__a__b", "tracker · a__b"},
      {"mcp__solo", "solo · "},
      {"Bash", "Bash"},
      {"mcp_x__y", "mcp_x__y"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.label, vorod::hooks::tool_label(c.name)) << c.name;
}

// A summary is one line taken from the input field that fits the tool. Paths inside the session's
// folder become relative, paths under the home folder start with "~", and others stay whole. Text
// of several lines keeps its first line.
TEST(ToolSummary, SaysWhatEachToolDoes) {
  const std::filesystem::path folder = "/work/app";
  const std::string home_file = (paths::home_dir() / "notes.txt").string();
  // One row cuts this to 119 letters and an ellipsis, 120 characters in all. The same row shows
  // that "description" is taken before "prompt".
  const std::string long_task(150, 't');
  struct Case {
    const char* tool;
    Json input;
    std::string summary;
  } cases[] = {
      {"Bash", {{"command", "npm test\nnpm run lint"}}, "npm test"},
      {"Read", {{"file_path", "/work/app/src/main.cpp"}}, "src/main.cpp"},
      {"NotebookEdit", {{"notebook_path", home_file}}, "~/notes.txt"},
      {"Write", {{"file_path", "/etc/hosts"}}, "/etc/hosts"},
      {"Grep", {{"pattern", "TODO"}}, "TODO"},
      {"Task", {{"prompt", "Find the bug"}}, "Find the bug"},
      {"Agent", {{"description", long_task}, {"prompt", "x"}}, std::string(119, 't') + "…"},
      {"WebFetch", {{"url", "https://example.org"}}, "https://example.org"},
      {"WebSearch", {{"query", "c++ ranges"}}, "c++ ranges"},
      {"TodoWrite", {{"todos", Json::array()}}, "task list"},
      {"mcp__voro__voro_plan_set", Json::object(), "task list"},
      {"mcp__db__query", {{"limit", 3}, {"sql", "select 1\nfrom t"}}, "select 1"},
      {"Other", {{"n", 1}}, ""},
      {"Bash", nullptr, ""},
  };
  // A tool without a rule of its own falls back on its input: "mcp__db__query" passes over the
  // number in "limit" and takes the first line of "sql". An input with no text in it, or a null
  // one, gives an empty summary.
  for (const Case& c : cases) EXPECT_EQ(c.summary, vorod::hooks::tool_summary(c.tool, c.input, folder)) << c.tool;
  // The cut depends on the tool: a URL keeps 199 characters and the ellipsis, where the task
  // description above keeps 119.
  const std::string cut = vorod::hooks::tool_summary("WebFetch", {{"url", std::string(300, 'u')}}, folder);
  EXPECT_EQ(std::string(199, 'u') + "…", cut);
}

TEST(ToolSummary, RecordsItselfOnlyForTheGatewaysOwnTools) {
  EXPECT_TRUE(vorod::hooks::records_itself("mcp__voro__voro_show"));
  EXPECT_TRUE(vorod::hooks::records_itself("mcp__voro__tracker__create"));
  EXPECT_FALSE(vorod::hooks::records_itself("mcp__voro__voro_plan_set"));
  EXPECT_FALSE(vorod::hooks::records_itself("mcp__tracker__create_issue"));
}

TEST(AgentId, AcceptsOnlyShortPlainIds) {
  EXPECT_EQ("a-1_B", vorod::hooks::agent_id({{"agent_id", "a-1_B"}}));
  // An empty id, one with a space, one of 81 characters, a number and a missing field each give no
  // id, so a caller has a single failure to handle.
  for (Json bad : {Json{{"agent_id", ""}}, Json{{"agent_id", "a b"}}, Json{{"agent_id", std::string(81, 'a')}},
                   Json{{"agent_id", 7}}, Json::object()}) {
    EXPECT_FALSE(vorod::hooks::agent_id(bad)) << bad;
  }
}

// The path is judged after its dots are resolved: "./" does no harm, while "app/../x.jsonl" ends
// up directly under "projects" and is refused. Exactly one folder must stand between "projects"
// and a named .jsonl file.
TEST(TranscriptPath, AcceptsOnlyFilesOfOneProjectFolder) {
  const std::map<std::string, std::string> env{{"HOME", "/home/u"}};
  struct Case {
    const char* path;
    bool accepted;
  } cases[] = {
      {"/home/u/.claude/projects/-home-u-app/x.jsonl", true},
      {"/home/u/.claude/projects/./-home-u-app/x.jsonl", true},
      {"/home/u/.claude/projects/app/../x.jsonl", false},
      {"/home/u/.claude/projects/my app/x.jsonl", false},
      {"/home/u/.claude/projects/app/.jsonl", false},
      {"/home/u/.claude/projects/app/x.json", false},
      {"/home/u/.claude/projects/x.jsonl", false},
      {"/home/u/.claude/projects/app/deeper/x.jsonl", false},
      {"home/u/.claude/projects/app/x.jsonl", false},
      {"/etc/projects/app/x.jsonl", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.accepted, vorod::hooks::transcript_path(env, c.path)) << c.path;
  // CLAUDE_CONFIG_DIR replaces the .claude folder under HOME and is not an additional place, so
  // the path accepted before is now refused.
  const std::map<std::string, std::string> config{{"HOME", "/home/u"}, {"CLAUDE_CONFIG_DIR", "/cfg"}};
  EXPECT_TRUE(vorod::hooks::transcript_path(config, "/cfg/projects/app/x.jsonl"));
  EXPECT_FALSE(vorod::hooks::transcript_path(config, "/home/u/.claude/projects/app/x.jsonl"));
}

// The class and the usage limit are two separate answers: "You've hit your limit" names a limit
// yet is classed Other. The row with both a timeout and a context too long fixes which one wins,
// so reordering the table can change whether a turn is retried.
TEST(FailureClass, TestsTheWordsInTheTablesOrder) {
  struct Case {
    const char* error;
    Failure failure;
    bool limit;
  } cases[] = {
      {"Overloaded (529)", Failure::Passing, false},
      {"API Error: 502 Bad Gateway", Failure::Passing, false},
      {"read ECONNRESET", Failure::Passing, false},
      {"Request timed out: context window too long", Failure::NotRetryable, false},
      {"Monthly usage limit reached", Failure::NotRetryable, true},
      {"You've hit your limit", Failure::Other, true},
      {"401 Unauthorized", Failure::NotRetryable, false},
      {"Something odd", Failure::Other, false},
      {"", Failure::Other, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, vorod::hooks::classify(c.error)) << c.error;
    EXPECT_EQ(c.limit, vorod::hooks::names_usage_limit(c.error)) << c.error;
  }
}

// The argument counts from zero and the waits are in milliseconds: 0 gives 30,000, which is 30 s.
// From 3 the result tests false, which means stop and not retry at once.
TEST(FailureClass, RetriesAfterThirtySecondsTwoAndFiveMinutesThenNoMore) {
  EXPECT_EQ(30'000u, vorod::hooks::retry_wait(0));
  EXPECT_EQ(120'000u, vorod::hooks::retry_wait(1));
  EXPECT_EQ(300'000u, vorod::hooks::retry_wait(2));
  EXPECT_FALSE(vorod::hooks::retry_wait(3));
}

}  // namespace
