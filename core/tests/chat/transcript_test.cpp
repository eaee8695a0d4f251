/*
 * Feeds JSON lines to a transcript reader and compares the chat items that come out, first for
 * Claude transcripts and then for Codex ones. The reader carries state from line to line: a line
 * count used for fallback ids, the calls still waiting for a result, and the current Codex call. A
 * tool call therefore appears as one item when it starts and as another under the same key once
 * its result is read, and the order in which lines are fed matters. Table tests build a new reader
 * for each row so that none of this carries over.
 */
#include "core/chat/transcript.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/i18n.h"

namespace {

using chat::ChatItem;
using chat::ChatKind;
using chat::ToolView;
using chat::TranscriptKind;
using chat::TranscriptReader;

// Lines go through the same reader in order, so a later line can complete a call opened by an
// earlier one. The items are flattened into one list, and a line that yields nothing leaves no
// gap.
std::vector<ChatItem> feed(TranscriptReader& reader, const std::vector<std::string>& lines) {
  std::vector<ChatItem> items;
  for (const std::string& line : lines)
    for (ChatItem& item : chat::parse_transcript(reader, line)) items.push_back(std::move(item));
  return items;
}

// Order and duplicates are kept on purpose: a call followed by its result shows up as the same key
// twice.
std::vector<std::string> keys(const std::vector<ChatItem>& items) {
  std::vector<std::string> out;
  for (const ChatItem& item : items) out.push_back(item.key);
  return out;
}

const chat::ToolCall& call_of(const ChatItem& item) {
  const auto* tool = item.kind.get_if<ChatKind::Tool>();
  EXPECT_NE(tool, nullptr) << item.key;
  // If the item is not a tool, the failure is recorded and this empty call is returned, so the
  // test goes on without dereferencing null. It is static because the function returns a
  // reference. In the normal case the reference points into the item, which must outlive it.
  static const chat::ToolCall none;
  return tool ? tool->call : none;
}

TEST(TranscriptReader, CountsEveryLineSoIdsKeepTheirPosition) {
  TranscriptReader reader(TranscriptKind::Codex);
  // The empty line and the broken JSON yield no items but still count, so the third line gets the
  // key c3. If they were skipped in the count, ids would shift against the positions in the file.
  const auto items = feed(reader, {"", "{", R"({"type":"compacted","timestamp":"2025-01-02T03:04:05.678Z"})"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].key, "c3");
  EXPECT_EQ(items[0].at, 1735787045678u);
  EXPECT_EQ(items[0].kind, ChatKind(ChatKind::Notice{"Conversation compacted"}));
  EXPECT_EQ(reader.lines, 3u);
}

TEST(TranscriptReader, ClaudeLineIdsAndSkippedLines) {
  // This fragment leaves the outer object open; each row that uses it adds the closing brace.
  const std::string text = R"("message":{"content":[{"type":"text","text":"hi"}]})";
  struct Case {
    const char* name;
    TranscriptKind kind;
    std::string line;
    std::vector<std::string> keys;
  };
  // A missing or empty uuid falls back to the line number, giving l1, and the suffix :0 is the
  // block's index. Sidechain lines are dropped from a main transcript but kept when the reader is
  // for a subagent, whereas meta lines are dropped there too. Compact summaries, unknown line
  // types and JSON that is not an object give nothing.
  const Case cases[] = {
      {"uuid", TranscriptKind::Claude, R"({"type":"assistant","uuid":"u1",)" + text + "}", {"u1:0"}},
      {"no uuid", TranscriptKind::Claude, R"({"type":"assistant",)" + text + "}", {"l1:0"}},
      {"empty uuid", TranscriptKind::Claude, R"({"type":"assistant","uuid":"",)" + text + "}", {"l1:0"}},
      {"sidechain", TranscriptKind::Claude, R"({"type":"assistant","isSidechain":true,)" + text + "}", {}},
      {"sidechain of a subagent", TranscriptKind::Subagent, R"({"type":"assistant","isSidechain":true,)" + text + "}", {"l1:0"}},
      {"meta", TranscriptKind::Subagent, R"({"type":"user","isMeta":true,)" + text + "}", {}},
      {"compact summary", TranscriptKind::Claude, R"({"type":"user","isCompactSummary":true,)" + text + "}", {}},
      {"summary type", TranscriptKind::Claude, R"({"type":"summary",)" + text + "}", {}},
      {"array", TranscriptKind::Claude, R"([1,2])", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptReader reader(c.kind);
    EXPECT_EQ(keys(feed(reader, {c.line})), c.keys);
  }
}

TEST(TranscriptReader, TimeStamps) {
  // The stamps are spliced in as raw JSON, so the strings carry their own quotes and the last row
  // is a number. An impossible month or a non-string stamp gives time 0, but the item is still
  // produced.
  const std::pair<std::string, std::uint64_t> cases[] = {
      {R"("2025-01-02T03:04:05.678Z")", 1735787045678u},
      {R"("2025-13-02T03:04:05Z")", 0},
      {"1735787045678", 0},
  };
  for (const auto& [stamp, at] : cases) {
    SCOPED_TRACE(stamp);
    TranscriptReader reader(TranscriptKind::Claude);
    const auto items = feed(reader, {R"({"type":"assistant","timestamp":)" + stamp + R"(,"message":{"content":"hi"}})"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at, at);
  }
}

TEST(ClaudeTranscript, AssistantBlocks) {
  TranscriptReader reader(TranscriptKind::Claude);
  const std::string long_thought(7000, 't');
  // The blocks cover the cases in which an item is clipped, trimmed, dropped or left empty. The
  // placeholder text "(no content)" needs the j delimiter because it holds a parenthesis followed
  // by a quote.
  const auto items = feed(reader, {R"({"type":"assistant","uuid":"a","message":{"content":[)"
                                   R"({"type":"thinking","thinking":")" + long_thought + R"("},)"
                                   R"({"type":"text","text":" done "},)"
                                   R"j({"type":"text","text":"(no content)"},)j"
                                   R"({"type":"redacted_thinking"},)"
                                   R"({"type":"tool_use","name":"Bash","input":{"command":"ls -la","description":"  "}}]}})"});
  // The number in a key is the block's position, not the item's: block 2 is dropped, so the next
  // key is a:3. Renumbering would change the keys of later blocks whenever one is filtered out.
  ASSERT_EQ(keys(items), (std::vector<std::string>{"a:0", "a:1", "a:3", "tool:a:4"}));
  EXPECT_EQ(items[0].kind, ChatKind(ChatKind::Thinking{std::string(6000, 't') + "…"}));
  EXPECT_EQ(items[1].kind, ChatKind(ChatKind::Assistant{"done"}));
  // Redacted thinking has no text to show, yet it keeps its place as an empty thinking item.
  EXPECT_EQ(items[2].kind, ChatKind(ChatKind::Thinking{""}));
  const chat::ToolCall& call = call_of(items[3]);
  // The tool block has no id of its own, so one is made from the line id and the block index, and
  // the key adds the tool: prefix.
  EXPECT_EQ(call.id, "a:4");
  EXPECT_EQ(call.name, "Bash");
  EXPECT_EQ(call.view, ToolView(ToolView::Command{"ls -la", std::nullopt}));
  EXPECT_FALSE(call.result.has_value());
  // The call stays in pending under that same id until a result arrives for it.
  EXPECT_EQ(reader.pending.count("a:4"), 1u);
}

TEST(ClaudeTranscript, BashCallThenItsResultUnderOneKey) {
  TranscriptReader reader(TranscriptKind::Claude);
  const std::string call =
      R"({"type":"assistant","uuid":"a","timestamp":"2025-01-02T03:04:05Z","message":{"content":[)"
      R"({"type":"tool_use","id":"t1","name":"Bash","input":{"command":"make","description":" Build "}}]}})";
  // The structured toolUseResult takes precedence over the block's content, which is why the word
  // "ignored" must not show up in the output.
  const std::string result =
      R"({"type":"user","uuid":"u","timestamp":"2025-01-02T03:05:00Z","message":{"content":[)"
      R"({"type":"tool_result","tool_use_id":"t1","content":"ignored"},{"type":"text","text":"hi"},{"type":"image"}]},)"
      R"("toolUseResult":{"stdout":"ok\n","stderr":"warn","interrupted":false}})";
  // The result line is fed twice. The first pass completes the call and adds the user message; on
  // the second the call is no longer pending, so only the user message comes out again.
  const auto items = feed(reader, {call, result, result});
  ASSERT_EQ(keys(items), (std::vector<std::string>{"tool:t1", "tool:t1", "u:1", "u:1"}));
  EXPECT_EQ(call_of(items[0]).view, ToolView(ToolView::Command{"make", "Build"}));
  const chat::ToolCall& done = call_of(items[1]);
  // The completed item keeps the time of the call, 03:04:05, not that of the result line, so the
  // entry does not move when it is updated.
  EXPECT_EQ(items[1].at, items[0].at);
  EXPECT_EQ(done.name, "Bash");
  ASSERT_TRUE(done.result.has_value());
  EXPECT_TRUE(done.result->ok);
  EXPECT_EQ(done.result->output, "ok\nstderr:\nwarn");
  // Text and image blocks of one line merge into a single user item with an image count. Its key
  // uses index 1, the first text block, because the tool result is block 0.
  EXPECT_EQ(items[2].kind, ChatKind(ChatKind::User{"hi", 1}));
  EXPECT_TRUE(reader.pending.empty());
}

TEST(ClaudeTranscript, BashResults) {
  struct Case {
    const char* name;
    std::string block;
    std::string use_result;
    bool ok;
    std::string output;
  };
  // The flag ok depends on is_error and interrupted, not on the wording, so "Error: denied"
  // without is_error still counts as ok. Empty stdout and stderr do not erase the block's content,
  // and a plain string result is used when that content is blank.
  const Case cases[] = {
      {"interrupted", R"({"type":"tool_result","tool_use_id":"t","content":"x"})",
       R"({"stdout":"part\n","stderr":"","interrupted":true})", false, "part\n(interrupted)"},
      {"error with empty stdout keeps content", R"({"type":"tool_result","tool_use_id":"t","is_error":true,"content":[{"type":"text","text":"Exit code 2"}]})",
       R"({"stdout":"","stderr":""})", false, "Exit code 2"},
      {"string result fills blank content", R"({"type":"tool_result","tool_use_id":"t","content":""})",
       R"("Error: denied")", true, "Error: denied"},
      {"escapes removed", R"({"type":"tool_result","tool_use_id":"t","content":"x"})",
       R"({"stdout":"\u001b[31mred\u001b[0m"})", true, "red"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptReader reader(TranscriptKind::Claude);
    const auto items = feed(reader, {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"Bash","input":{"command":"x"}}]}})",
                                     R"({"type":"user","message":{"content":[)" + c.block + R"(]},"toolUseResult":)" + c.use_result + "}"});
    ASSERT_EQ(items.size(), 2u);
    const chat::ToolCall& done = call_of(items[1]);
    ASSERT_TRUE(done.result.has_value());
    EXPECT_EQ(done.result->ok, c.ok);
    EXPECT_EQ(done.result->output, c.output);
  }
}

TEST(ClaudeTranscript, EditsShowPathAndCounts) {
  struct Case {
    const char* name;
    std::string tool;
    std::string input;
    std::string use_result;
    ToolView::Edit before;
    ToolView::Edit after;
  };
  const Case cases[] = {
      {"edit with a structured patch", "Edit", R"({"file_path":"a.txt","old_string":"x\ny","new_string":"z"})",
       R"({"type":"update","filePath":"/abs/a.txt","structuredPatch":[{"oldStart":3,"newStart":3,"lines":[" k","-x","-y","+z","\\ No newline"]}]})",
       {"a.txt", {{0, 0, {"-x", "-y", "+z"}}}, 1, 2, false},
       {"a.txt", {{3, 3, {" k", "-x", "-y", "+z"}}}, 1, 2, false}},
      {"write that updated a file", "Write", R"({"file_path":"b.txt","content":"a\nb\n"})", R"({"type":"update"})",
       {"b.txt", {{0, 1, {"+a", "+b"}}}, 2, 0, true},
       {"b.txt", {{0, 1, {"+a", "+b"}}}, 2, 0, false}},
      {"write that created it", "Write", R"({"file_path":"b.txt","content":""})", R"({"type":"create"})",
       {"b.txt", {{0, 1, {}}}, 0, 0, true},
       {"b.txt", {{0, 1, {}}}, 0, 0, true}},
      {"multi-edit", "MultiEdit", R"({"file_path":"c","edits":[{"old_string":"a","new_string":"b"},{"old_string":"c"}]})", R"({})",
       {"c", {{0, 0, {"-a", "+b"}}, {0, 0, {"-c"}}}, 1, 2, false},
       {"c", {{0, 0, {"-a", "+b"}}, {0, 0, {"-c"}}}, 1, 2, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptReader reader(TranscriptKind::Claude);
    const auto items = feed(reader, {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"e","name":")" + c.tool +
                                         R"(","input":)" + c.input + "}]}}",
                                     R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"e","content":"The file was updated"}]},"toolUseResult":)" +
                                         c.use_result + "}"});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(call_of(items[0]).view, ToolView(c.before));
    const chat::ToolCall& done = call_of(items[1]);
    EXPECT_EQ(done.view, ToolView(c.after));
    ASSERT_TRUE(done.result.has_value());
    EXPECT_TRUE(done.result->ok);
    // The view already shows a successful edit, so the tool's confirmation sentence is dropped
    // from the output.
    EXPECT_EQ(done.result->output, "");
  }
}

TEST(ClaudeTranscript, ToolViewsByName) {
  using Range = std::pair<std::uint32_t, std::uint32_t>;
  // A Read range is the start and the start plus the limit, so offset 10 with limit 20 gives 10
  // and 30; without a limit there is no range. A missing or negative offset starts at 1, and 1 +
  // 4294967295 is held at the 32-bit maximum instead of wrapping to 0. Blank optional fields
  // become no value. Tool names are case-sensitive: "grep" is not Grep and gets the generic input
  // summary.
  const std::pair<std::string, ToolView> cases[] = {
      {R"("name":"Read","input":{"file_path":"a.txt","offset":10,"limit":20})", ToolView::Read{"a.txt", Range{10, 30}}},
      {R"("name":"Read","input":{"file_path":"a.txt","offset":10})", ToolView::Read{"a.txt", std::nullopt}},
      {R"("name":"Read","input":{"file_path":"a.txt","limit":5})", ToolView::Read{"a.txt", Range{1, 6}}},
      {R"("name":"Read","input":{"file_path":"a.txt","offset":-3,"limit":4294967295})", ToolView::Read{"a.txt", Range{1, 4294967295u}}},
      {R"("name":"Grep","input":{"pattern":"TODO","glob":" *.h "})", ToolView::Search{"TODO", "*.h"}},
      {R"("name":"Glob","input":{"pattern":"*.md"})", ToolView::Search{"*.md", std::nullopt}},
      {R"("name":"Agent","input":{"description":"d","prompt":"p","subagent_type":"  "})", ToolView::Agent{"d", "p", std::nullopt}},
      {R"("name":"voro_plan_set","input":{"steps":[{"title":"a","state":"doing"},{"state":"done"}]})",
       ToolView::Todos{{{"a", chat::TodoState::Active}, {"", chat::TodoState::Done}}}},
      {R"("name":"grep","input":{"pattern":"TODO","-n":true})", ToolView::Other{"pattern: TODO, -n: true"}},
  };
  for (const auto& [call, want] : cases) {
    SCOPED_TRACE(call);
    TranscriptReader reader(TranscriptKind::Claude);
    const auto items = feed(reader, {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"g",)" + call + "}]}}"});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(call_of(items[0]).view, want);
  }
}

TEST(ClaudeTranscript, ResultsOfUnknownOrAnsweredCallsYieldNothing) {
  TranscriptReader reader(TranscriptKind::Claude);
  // The id "nope" was not opened by any call in this reader, so there is no view or name to attach
  // the result to and no item is made.
  const std::string result = R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"nope","content":"x"}]}})";
  EXPECT_TRUE(feed(reader, {result}).empty());
}

TEST(ClaudeTranscript, UserAndSystemLines) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<ChatItem> items;
  };
  // Text that is empty after removing reminders yields no item, but an image alone does, with
  // empty text and a count of 1. Command arguments are cut to their first non-blank line, and
  // separate text blocks are joined by a blank line. A local_command line needs its stdout tags to
  // be shown; plain content is dropped. Times are 0 because the lines carry no timestamp.
  const Case cases[] = {
      {"plain", R"({"type":"user","uuid":"u","message":{"content":"  fix it "}})", {{"u:0", 0, ChatKind::User{"fix it", 0}}}},
      {"reminder only", R"({"type":"user","uuid":"u","message":{"content":"<system-reminder>x</system-reminder>"}})", {}},
      {"interrupted", R"({"type":"user","uuid":"u","message":{"content":[{"type":"text","text":"[Request interrupted by user for tool use]"}]}})",
       {{"u:0", 0, ChatKind::Notice{"Interrupted by you"}}}},
      {"command", R"({"type":"user","uuid":"u","message":{"content":"<command-name>review</command-name><command-args>\n\n  fix tests \nmore</command-args>"}})",
       {{"u:0", 0, ChatKind::Notice{"/review fix tests"}}}},
      {"image alone", R"({"type":"user","uuid":"u","message":{"content":[{"type":"image"}]}})", {{"u:0", 0, ChatKind::User{"", 1}}}},
      {"two texts", R"({"type":"user","uuid":"u","message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}})",
       {{"u:0", 0, ChatKind::User{"a\n\nb", 0}}}},
      {"compact boundary", R"({"type":"system","uuid":"s","subtype":"compact_boundary"})",
       {{"s:0", 0, ChatKind::Notice{"Conversation compacted"}}}},
      {"local command text", R"({"type":"system","uuid":"s","subtype":"local_command","content":"plain"})", {}},
      {"local command output", R"({"type":"system","uuid":"s","subtype":"local_command","content":"<local-command-stdout>\u001b[1mdone\u001b[0m</local-command-stdout>"})",
       {{"s:0", 0, ChatKind::Notice{"done"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptReader reader(TranscriptKind::Claude);
    EXPECT_EQ(feed(reader, {c.line}), c.items);
  }
}

TEST(ClaudeTranscript, NoticesInTheCurrentLanguage) {
  i18n::set_thread_override(i18n::Lang::Es);
  TranscriptReader reader(TranscriptKind::Claude);
  const auto items = feed(reader, {R"({"type":"user","message":{"content":"[Request interrupted by user]"}})"});
  // The notice is worded while the line is parsed, so the override is needed only around feed. It
  // is reset before the assertions because a failing ASSERT_EQ leaves the test at once and would
  // keep Spanish on for later tests.
  i18n::set_thread_override(i18n::Lang::En);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, ChatKind(ChatKind::Notice{"Interrumpido por ti"}));
}

// Codex

std::string response(const std::string& payload) { return R"({"type":"response_item","payload":)" + payload + "}"; }
// The item sits one level deeper than in a response line: the payload names the event and the item
// carries its own type.
std::string completed(const std::string& item) {
  return R"({"type":"event_msg","payload":{"type":"item_completed","item":)" + item + "}}";
}

TEST(CodexTranscript, MessagesAndReasoning) {
  struct Case {
    const char* name;
    std::string payload;
    std::vector<ChatItem> items;
  };
  // Context that the client injects, such as the environment block, the AGENTS.md text and
  // developer messages, is not shown. If the text has a "My request" heading, only what follows it
  // is kept. Image tags vanish while the image itself is counted. Reasoning uses its content when
  // the summary is blank. A web search arrives already finished, so call and result come in one
  // item.
  const Case cases[] = {
      {"user", R"({"type":"message","role":"user","content":[{"type":"input_text","text":" fix it "}]})", {{"c1", 0, ChatKind::User{"fix it", 0}}}},
      {"environment dropped", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<environment_context>x</environment_context>"}]})", {}},
      {"agents file dropped", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"# AGENTS.md instructions for /x"}]})", {}},
      {"image marker dropped, image counted", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<image name=a.png>"},{"type":"input_image"},{"type":"input_text","text":"</image>"}]})",
       {{"c1", 0, ChatKind::User{"", 1}}}},
      {"my request", R"({"type":"message","role":"user","content":[{"type":"input_text","text":"# Task\nctx\n## My request\ndo this\nnow"}]})",
       {{"c1", 0, ChatKind::User{"do this\nnow", 0}}}},
      {"developer", R"({"type":"message","role":"developer","content":[{"type":"input_text","text":"x"}]})", {}},
      {"assistant", R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"a"},{"type":"other","text":"x"},{"type":"output_text","text":"b"}]})",
       {{"c1", 0, ChatKind::Assistant{"a\n\nb"}}}},
      {"reasoning from content", R"({"type":"reasoning","summary":[{"type":"summary_text","text":"  "}],"content":[{"type":"reasoning_text","text":"deep"}]})",
       {{"c1", 0, ChatKind::Thinking{"deep"}}}},
      {"failed web search", R"({"type":"web_search_call","status":"failed","action":{"query":"q"}})",
       {{"c1", 0, ChatKind::Tool{{"c1", "web_search", ToolView::Web{"q", true}, chat::ToolResult{false, "", {}, {}, {}}}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptReader reader(TranscriptKind::Codex);
    EXPECT_EQ(feed(reader, {response(c.payload)}), c.items);
  }
}

TEST(CodexTranscript, InterruptionNotice) {
  TranscriptReader reader(TranscriptKind::Codex);
  // Only the reason "interrupted" gives a notice; a turn that was replaced passes silently.
  const auto items = feed(reader, {R"({"type":"event_msg","payload":{"type":"turn_aborted","reason":"interrupted"}})",
                                   R"({"type":"event_msg","payload":{"type":"turn_aborted","reason":"replaced"}})"});
  EXPECT_EQ(items, (std::vector<ChatItem>{{"c1", 0, ChatKind::Notice{"Interrupted by you"}}}));
}

TEST(CodexTranscript, CommandOutputs) {
  struct Case {
    const char* name;
    std::string output;
    bool ok;
    std::string text;
  };
  // The output may be plain text, text with a header block, JSON inside a string, or an object.
  // Headers are cut up to "Output:", but the exit code is read from them first: code 1 makes the
  // result fail with just "boom" as text, and 130 adds the interrupted mark. A first line starting
  // with "Script failed" is removed and also marks failure.
  const Case cases[] = {
      {"plain", R"("hello\n")", true, "hello"},
      {"headers", R"("Chunk ID: 1\nWall time: 0.1s\nProcess exited with code 1\nOriginal token count: 3\nOutput:\nboom")", false, "boom"},
      {"interrupted", R"("Process exited with code 130\nOutput:\n")", false, "(interrupted)"},
      {"json with exit code", R"("{\"output\":\"done\",\"metadata\":{\"exit_code\":2}}")", false, "done"},
      {"object", R"({"success":false,"content":[{"type":"text","text":"no"}]})", false, "no"},
      {"script failed", R"("Script failed badly\nreason")", false, "reason"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptReader reader(TranscriptKind::Codex);
    // The arguments are JSON text inside a JSON string, hence the escaped quotes. The bash wrapper
    // is removed, leaving "make test" as the command.
    const auto items = feed(reader, {response(R"({"type":"function_call","name":"exec_command","call_id":"x","arguments":"{\"cmd\":[\"bash\",\"-lc\",\"make test\"]}"})"),
                                     response(R"({"type":"function_call_output","call_id":"x","output":)" + c.output + "}")});
    ASSERT_EQ(keys(items), (std::vector<std::string>{"tool:x", "tool:x"}));
    EXPECT_EQ(call_of(items[0]).view, ToolView(ToolView::Command{"make test", std::nullopt}));
    const chat::ToolCall& done = call_of(items[1]);
    ASSERT_TRUE(done.result.has_value());
    EXPECT_EQ(done.result->ok, c.ok);
    EXPECT_EQ(done.result->output, c.text);
    // The output closes the current call; a leftover one would attract completed records that
    // belong to something else.
    EXPECT_FALSE(reader.current_call.has_value());
  }
}

TEST(CodexTranscript, CompletedRecordReplacesTheCallAndTheOutputIsDropped) {
  TranscriptReader reader(TranscriptKind::Codex);
  // The completed record has its own id "it" and no call_id, so it is matched to the call that is
  // current, x. The output that follows for x finds the call already answered and adds no third
  // item. The arguments are an object here, which is accepted as well as a string.
  const auto items =
      feed(reader, {R"({"type":"response_item","timestamp":"2025-01-02T03:04:05Z","payload":{"type":"function_call","name":"shell","call_id":"x","arguments":{"command":["ls"]}}})",
                    R"({"type":"event_msg","timestamp":"2025-01-02T03:04:09Z","payload":{"type":"item_completed","item":{"id":"it","type":"CommandExecution","command":"ls","exit_code":0,"aggregated_output":"a\nb\n"}}})",
                    response(R"({"type":"function_call_output","call_id":"x","output":"late"})")});
  ASSERT_EQ(keys(items), (std::vector<std::string>{"tool:x", "tool:x"}));
  // The replacement takes its time from the call, 03:04:05, not from the record four seconds
  // later.
  EXPECT_EQ(items[1].at, items[0].at);
  const chat::ToolCall& done = call_of(items[1]);
  EXPECT_EQ(done.id, "x");
  // The name now comes from the completed record's type, which is why "shell" turns into
  // "exec_command", while id and key stay those of the call.
  EXPECT_EQ(done.name, "exec_command");
  ASSERT_TRUE(done.result.has_value());
  EXPECT_TRUE(done.result->ok);
  EXPECT_EQ(done.result->output, "a\nb");
  EXPECT_FALSE(reader.current_call.has_value());
}

TEST(CodexTranscript, PatchesShowTheFirstFile) {
  TranscriptReader reader(TranscriptKind::Codex);
  // The newlines are written as \\n because the patch is pasted into a JSON string, where a raw
  // line break would be invalid.
  const std::string patch = "*** Begin Patch\\n*** Add File: new.txt\\n+one\\n+two\\n*** Update File: old.txt\\n@@\\n-a\\n+b\\n*** End Patch";
  const auto items = feed(reader, {response(R"({"type":"custom_tool_call","name":"apply_patch","call_id":"p","input":")" + patch + R"("})"),
                                   completed(R"({"id":"it","type":"FileChange","changes":{"new.txt":{"type":"add","content":"one\ntwo\n"},"old.txt":{"type":"update","unified_diff":"@@ -4 +4,2 @@\n-a\n+b\n+c"}}})"),
                                   completed(R"({"id":"later","type":"CommandExecution","command":["ls"],"exit_code":1})")});
  // The call shows only the first file of the patch. The completed change then replaces that item
  // and adds one for the second file with the suffix :1. The command record has no call of its
  // own, so it continues the numbering under p as :2 instead of reusing a key.
  ASSERT_EQ(keys(items), (std::vector<std::string>{"tool:p", "tool:p", "tool:p:1", "tool:p:2"}));
  EXPECT_EQ(call_of(items[0]).view, ToolView(ToolView::Edit{"new.txt", {{0, 1, {"+one", "+two"}}}, 2, 0, true}));
  EXPECT_EQ(call_of(items[2]).view, ToolView(ToolView::Edit{"old.txt", {{4, 4, {"-a", "+b", "+c"}}}, 2, 1, false}));
  // The id is built from the completed item's own id, unlike the key, which follows the call.
  EXPECT_EQ(call_of(items[2]).id, "it:1");
  EXPECT_FALSE(call_of(items[3]).result->ok);
}

TEST(CodexTranscript, CompletedRecordWithoutACall) {
  TranscriptReader reader(TranscriptKind::Codex);
  // With no current call the key comes from the item's id and an index, under the item: prefix so
  // that it differs from keys made for calls. Server and tool are joined into one name, and
  // isError turns the result into a failure.
  const auto items = feed(reader, {completed(R"({"id":"it","type":"McpToolCall","server":"s","tool":"t","arguments":{"q":"x"},"result":{"isError":true,"content":[{"text":"bad"}]}})")});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].key, "item:it:0");
  EXPECT_EQ(call_of(items[0]).name, "mcp__s__t");
  EXPECT_EQ(call_of(items[0]).view, ToolView(ToolView::Other{"q: x"}));
  EXPECT_EQ(call_of(items[0]).result, (chat::ToolResult{false, "bad", {}, {}, {}}));
}

TEST(CodexTranscript, ArgumentsThatAreNotJsonReadAsEmpty) {
  TranscriptReader reader(TranscriptKind::Codex);
  // The broken arguments do not lose the call: it is still shown as a command, with empty text. As
  // call_id is missing too, the key falls back to the line id c1.
  const auto items = feed(reader, {response(R"({"type":"function_call","name":"shell","arguments":"{oops"})")});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].key, "tool:c1");
  EXPECT_EQ(call_of(items[0]).view, ToolView(ToolView::Command{"", std::nullopt}));
}

}  // namespace
