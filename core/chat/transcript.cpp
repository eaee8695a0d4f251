// core/chat/transcript.cpp: the per-line entry, the tool-call bookkeeping
// shared by both dialects, and the Claude Code lines.
#include "core/chat/transcript.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/chat/dialects.h"
#include "core/chat/edits.h"
#include "core/chat/texts.h"
#include "core/chat/lines.h"

namespace chat {
namespace {

using Json = nlohmann::ordered_json;

// The limit for thinking text and also for the prompt of a sub-agent call; clip_text adds its "…"
// on top, so a cut text has 6001 characters.
constexpr std::size_t kThinkingChars = 6000;

// What member() returns a reference to when a key is absent, so it has to outlive every call.
const Json kNull;

// 0 stands for a time that is absent or that parse_time refuses; the line's items are still made.
std::uint64_t line_time(const Json& line) {
  const Json& stamp = member(line, "timestamp");
  if (!stamp.is_string()) return 0;
  return parse_time(stamp.get_ref<const std::string&>()).value_or(0);
}

// One hunk: the old text's lines as "-", then the new text's as "+".
Hunk replace_hunk(std::string_view old_text, std::string_view new_text) {
  Hunk hunk;
  hunk.lines = signed_lines(old_text, '-');
  for (std::string& line : signed_lines(new_text, '+')) hunk.lines.push_back(std::move(line));
  return hunk;
}

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a bare cast would give 0.
std::uint32_t cap_u32(std::uint64_t n) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX)); }

// The lines a "Read" covers: from "offset" (1 when not given) to offset plus
// "limit"; none without a limit, since the tool then reads to its own cap.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_range(const Json& input) {
  const auto limit = natural_member(input, "limit");
  if (!limit) return std::nullopt;
  const std::uint64_t offset = natural_member(input, "offset").value_or(1);
  // The sum is capped before it can wrap, which would put the end before the start. Offset 10 with
  // limit 20 gives {10, 30}; limit 50 alone gives {1, 51}.
  const std::uint64_t end = offset > UINT64_MAX - *limit ? UINT64_MAX : offset + *limit;
  return std::pair{cap_u32(offset), cap_u32(end)};
}

// Picks the view by the tool's exact name. Input members that are missing or of another type read
// as "" through text_member, so a malformed input still gets a view; a name matched nowhere ends
// in the generic summary.
ToolView claude_view(const std::string& name, const Json& input) {
  if (name == "Bash") return ToolView::Command{text_member(input, "command"), trimmed_or_none(text_member(input, "description"))};
  if (name == "Edit")
    return edit_view(text_member(input, "file_path"),
                     {replace_hunk(text_member(input, "old_string"), text_member(input, "new_string"))}, false);
  if (name == "MultiEdit") {
    std::vector<Hunk> hunks;
    const Json& edits = member(input, "edits");
    // Without this test the values of an object would be walked as if they were edits; now
    // anything but an array leaves the view without hunks.
    if (edits.is_array())
      for (const Json& edit : edits) hunks.push_back(replace_hunk(text_member(edit, "old_string"), text_member(edit, "new_string")));
    return edit_view(text_member(input, "file_path"), std::move(hunks), false);
  }
  // The call alone does not tell a new file from an overwritten one, so "created" starts as true
  // and claude_result corrects it from the result.
  if (name == "Write")
    return edit_view(text_member(input, "file_path"), {Hunk{0, 1, signed_lines(text_member(input, "content"), '+')}}, true);
  if (name == "NotebookEdit")
    return edit_view(text_member(input, "notebook_path"),
                     {Hunk{0, 0, signed_lines(text_member(input, "new_source"), '+')}}, false);
  if (name == "Read") return ToolView::Read{text_member(input, "file_path"), read_range(input)};
  if (name == "Grep" || name == "Glob") {
    // The folder searched is preferred; the "glob" filter stands in only when "path" is absent or
    // blank.
    auto where = trimmed_or_none(text_member(input, "path"));
    if (!where) where = trimmed_or_none(text_member(input, "glob"));
    return ToolView::Search{text_member(input, "pattern"), std::move(where)};
  }
  if (name == "TodoWrite") {
    ToolView::Todos todos;
    const Json& entries = member(input, "todos");
    if (entries.is_array())
      for (const Json& entry : entries) todos.items.push_back(todo_from_json(entry));
    return todos;
  }
  if (is_plan_tool(name)) return ToolView::Todos{plan_items(member(input, "steps"))};
  if (name == "Task" || name == "Agent")
    return ToolView::Agent{text_member(input, "description"), clip_text(text_member(input, "prompt"), kThinkingChars),
                           trimmed_or_none(text_member(input, "subagent_type"))};
  if (name == "WebFetch") return ToolView::Web{text_member(input, "url"), false};
  if (name == "WebSearch") return ToolView::Web{text_member(input, "query"), true};
  return ToolView::Other{input_summary(input)};
}

bool is_blank(std::string_view text) { return central::uc::trim(text).empty(); }

// Completes the pending call a "tool_result" block answers; none when no
// call of that id waits.
std::optional<ChatItem> claude_result(TranscriptReader& reader, const Json& block, const Json& use_result) {
  const std::string call_id = text_member(block, "tool_use_id");
  // Taking the entry out at once means a second result for the same id finds nothing. An absent id
  // reads as "", under which claude_assistant_line never files a call.
  auto node = reader.pending.extract(call_id);
  if (node.empty()) return std::nullopt;
  ChatItem item = std::move(node.mapped());
  auto* tool = item.kind.get_if<ChatKind::Tool>();
  if (tool == nullptr) return std::nullopt;
  ToolCall& call = tool->call;
  const bool is_error = flag_member(block, "is_error");
  bool ok = !is_error;
  ToolResult result;
  // The block's own content is the starting point; the branches below replace it where the line's
  // structured result says more.
  std::string text = content_text(member(block, "content"));
  if (call.name == "Bash" && use_result.is_object()) {
    // trim_end returns a view into the temporary string, so it has to be copied within this same
    // statement.
    std::string out(trim_end(text_member(use_result, "stdout")));
    const std::string err(trim_end(text_member(use_result, "stderr")));
    if (!is_blank(err)) {
      if (!out.empty()) out += '\n';
      // With "a\n" on stdout and "b\n" on stderr the output becomes "a", "stderr:" and "b" on
      // three lines.
      out += "stderr:\n" + err;
    }
    // When both streams are blank, the block's content stays as the output.
    if (!is_blank(out)) text = std::move(out);
    if (flag_member(use_result, "interrupted")) {
      // The entry carries a flag and no exit code, so 130 is passed to get the "(interrupted)"
      // line. It is added before clip_output, which keeps the end of a long text and so this line
      // too.
      text = mark_interrupted(text, 130);
      ok = false;
    }
  } else if (use_result.is_string()) {
    // A plain string is only a fallback for a block without readable content.
    if (is_blank(text)) text = use_result.get<std::string>();
  } else if ((call.name == "Edit" || call.name == "MultiEdit" || call.name == "Write") && use_result.is_object()) {
    const bool created = text_member(use_result, "type") == "create";
    const Json& patch = member(use_result, "structuredPatch");
    auto* edit = call.view.get_if<ToolView::Edit>();
    if (patch.is_array() && !patch.empty()) {
      // The path is copied out first: `edit` points into call.view, which the next statement
      // replaces, so it must not be used after that. The path from the call wins over the result's
      // "filePath".
      std::string path = edit != nullptr && !edit->path.empty() ? edit->path : text_member(use_result, "filePath");
      call.view = structured_patch_view(std::move(path), patch, created);
    } else if (edit != nullptr) {
      // Without a patch the hunks from the call stay. A "Write" remains marked as created only if
      // the result's type is "create"; an "Edit" began as false and stays so.
      edit->created = edit->created && created;
    }
    // On success the view carries the change and the tool's message is dropped; on an error the
    // message is kept as the output.
    if (!is_error) text.clear();
  } else if ((call.name == "Task" || call.name == "Agent") && use_result.is_object()) {
    result.ms = natural_member(use_result, "totalDurationMs");
    result.tokens = natural_member(use_result, "totalTokens");
    if (const auto uses = natural_member(use_result, "totalToolUseCount")) result.tool_uses = cap_u32(*uses);
    if (use_result.contains("content")) {
      std::string reply = content_text(member(use_result, "content"));
      // The sub-agent's reply replaces the block's content unless it is blank.
      if (!is_blank(reply)) text = std::move(reply);
    }
  }
  result.ok = ok;
  result.output = clip_output(text);
  call.result = std::move(result);
  return item;
}

// nlohmann's tree builder behind a depth limit: deeper input is refused
// before it is built, so dumping or walking the tree never recurses deeply.
class BoundedBuilder {
 public:
  // The false turns off the builder's exceptions for parse errors, so failure is reported through
  // return values.
  explicit BoundedBuilder(Json& out) : dom_(out, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  // Objects and arrays share one depth count. Level 512 is still built; at level 513 the test
  // fails before dom_ is called, and the false ends the parse. The count is not restored then, so
  // a builder serves one parse only.
  bool start_object(std::size_t n) { return ++depth_ <= kMaxDepth && dom_.start_object(n); }
  bool key(std::string& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxDepth && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Stops the parse without throwing; parse_json turns the false into its own result.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  static constexpr std::size_t kMaxDepth = 512;
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
};

}  // namespace

// True only when the whole text is one JSON value, since sax_parse also refuses anything but white
// space after it.
bool parse_json(std::string_view text, Json& out) {
  out = nullptr;
  BoundedBuilder builder(out);
  if (Json::sax_parse(text.data(), text.data() + text.size(), &builder)) return true;
  // The builder writes straight into `out`, so a failed parse may have left part of a tree there;
  // it is dropped so that callers see null.
  out = nullptr;
  return false;
}

std::optional<std::string> trimmed_or_none(std::string_view text) {
  const std::string_view trimmed = central::uc::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Accepts integers from 0 up; -3, 5.0 and "5" give none.
std::optional<std::uint64_t> natural_member(const Json& object, const char* key) {
  const Json& value = member(object, key);
  // Tested first because a value above INT64_MAX would turn negative in the signed read below. The
  // parser stores non-negative integers as unsigned; the second test covers signed values built in
  // code.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// Any state other than "done" or "doing", also a missing one, counts as pending. A step that is
// not an object still takes its place in the list, with an empty title.
std::vector<Todo> plan_items(const Json& steps) {
  std::vector<Todo> items;
  if (!steps.is_array()) return items;
  for (const Json& step : steps) {
    const std::string state = text_member(step, "state");
    items.push_back({text_member(step, "title"),
                     state == "done" ? TodoState::Done : state == "doing" ? TodoState::Active : TodoState::Pending});
  }
  return items;
}

// Anything but an object gives null as well, so lookups can be chained without checks, as in
// member(member(line, "message"), "content"). The reference may point into `object`, which must
// outlive it; never pass a temporary.
const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string text_member(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_string() ? value.get<std::string>() : "";
}

// Only a JSON true counts; 1 and "true" read as false.
bool flag_member(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_boolean() && value.get<bool>();
}

std::vector<ChatItem> parse_transcript(TranscriptReader& reader, std::string_view line) {
  ++reader.lines;
  Json object;
  // `object` must live until the function returns, because the payload and content passed on below
  // are references into it.
  if (!parse_json(central::uc::trim(line), object) || !object.is_object()) return {};
  const std::uint64_t at = line_time(object);
  const std::string type = text_member(object, "type");
  // Only Codex takes this branch; every other kind value falls through to the Claude rules below.
  if (reader.kind == TranscriptKind::Codex) {
    const std::string id = "c" + std::to_string(reader.lines);
    const Json& payload = member(object, "payload");
    if (type == "response_item") return codex_response_item(reader, payload, id, at);
    if (type == "compacted") return {notice_item(id, at, compacted_notice_text())};
    if (type != "event_msg") return {};
    const std::string event = text_member(payload, "type");
    // A turn aborted for another reason yields no notice.
    if (event == "turn_aborted" && text_member(payload, "reason") == "interrupted")
      return {notice_item(id, at, interrupted_notice_text())};
    if (event == "item_completed") return codex_item_completed(reader, member(payload, "item"), at);
    return {};
  }
  if (flag_member(object, "isSidechain") && reader.kind != TranscriptKind::Subagent) return {};
  // These lines have the form of ordinary ones but yield nothing, whatever their type; they were
  // already counted above.
  if (flag_member(object, "isMeta") || flag_member(object, "isCompactSummary")) return {};
  std::string id = text_member(object, "uuid");
  // A third line without a "uuid" becomes "l3", and its second content block "l3:1".
  if (id.empty()) id = "l" + std::to_string(reader.lines);
  if (type == "user") return claude_user_line(reader, object, id, at);
  if (type == "assistant") return claude_assistant_line(reader, object, id, at);
  if (type == "system") {
    if (auto item = system_line(object, id, at)) return {std::move(*item)};
  }
  return {};
}

ChatItem tool_call_item(TranscriptReader& reader, const std::string& id, const std::string& name, ToolView view,
                        std::uint64_t at) {
  ChatItem item{"tool:" + id, at, ChatKind::Tool{ToolCall{id, name, std::move(view), std::nullopt}}};
  // Keeps a copy of the item that is returned. The result is later put into this copy, whose
  // unchanged key makes it replace the emitted one.
  reader.pending.insert_or_assign(id, item);
  return item;
}

// Takes a finished result as it is. claude_result does its own lookup instead, because it needs
// the call's name and view to build the result.
std::optional<ChatItem> attach_result(TranscriptReader& reader, const std::string& id, ToolResult result) {
  auto node = reader.pending.extract(id);
  if (node.empty()) return std::nullopt;
  ChatItem item = std::move(node.mapped());
  auto* tool = item.kind.get_if<ChatKind::Tool>();
  if (tool == nullptr) return std::nullopt;
  tool->call.result = std::move(result);
  return item;
}

std::vector<ChatItem> claude_assistant_line(TranscriptReader& reader, const Json& line, const std::string& id,
                                            std::uint64_t at) {
  std::vector<ChatItem> items;
  const Json& content = member(member(line, "message"), "content");
  if (content.is_string()) {
    if (auto item = assistant_item(id + ":0", at, content.get_ref<const std::string&>())) items.push_back(std::move(*item));
    return items;
  }
  if (!content.is_array()) return items;
  std::size_t n = 0;
  for (const Json& block : content) {
    // The number advances for every block, also for those that yield nothing, so a key tells the
    // block's position: text, tool_use, text gives ":0", the call's own "tool:" key, then ":2".
    const std::string key = id + ":" + std::to_string(n++);
    const std::string type = text_member(block, "type");
    if (type == "text") {
      if (auto item = assistant_item(key, at, text_member(block, "text"))) items.push_back(std::move(*item));
    } else if (type == "thinking") {
      const std::string text = clip_text(central::uc::trim(text_member(block, "thinking")), kThinkingChars);
      items.push_back(ChatItem{key, at, ChatKind::Thinking{text}});
    } else if (type == "redacted_thinking") {
      // The item shows that thinking took place; its text is left empty.
      items.push_back(ChatItem{key, at, ChatKind::Thinking{""}});
    } else if (type == "tool_use") {
      std::string call_id = text_member(block, "id");
      // A call without an id is filed under its block key, so several of them do not overwrite
      // each other in `pending`.
      if (call_id.empty()) call_id = key;
      const std::string name = text_member(block, "name");
      items.push_back(tool_call_item(reader, call_id, name, claude_view(name, member(block, "input")), at));
    }
  }
  return items;
}

std::vector<ChatItem> claude_user_line(TranscriptReader& reader, const Json& line, const std::string& id,
                                       std::uint64_t at) {
  std::vector<ChatItem> items;
  const Json& content = member(member(line, "message"), "content");
  // Turns one user text into at most one item: a notice, the user's words, or nothing. An empty
  // plain text still makes an item when images came with it.
  auto user_item = [&](std::string key, std::string_view text, std::uint32_t images) {
    UserText clean = clean_user_text(text);
    if (clean.kind == UserText::Kind::Notice) {
      items.push_back(notice_item(std::move(key), at, std::move(clean.text)));
    } else if (clean.kind == UserText::Kind::Plain && (!clean.text.empty() || images > 0)) {
      items.push_back(ChatItem{std::move(key), at, ChatKind::User{std::move(clean.text), images}});
    }
  };
  if (content.is_string()) {
    user_item(id + ":0", content.get_ref<const std::string&>(), 0);
    return items;
  }
  if (!content.is_array()) return items;
  // This belongs to the line and not to a block, so each tool_result block below is given the same
  // value.
  const Json& use_result = member(line, "toolUseResult");
  std::optional<std::size_t> first;
  std::vector<std::string> texts;
  std::uint32_t images = 0;
  std::size_t n = 0;
  for (const Json& block : content) {
    const std::string type = text_member(block, "type");
    if (type == "text" || type == "image") {
      // Remembers the position of the first text or image, which becomes the number in the user
      // item's key.
      if (!first) first = n;
      if (type == "image") {
        ++images;
      } else {
        texts.push_back(text_member(block, "text"));
      }
    } else if (type == "tool_result") {
      if (auto item = claude_result(reader, block, use_result)) items.push_back(std::move(*item));
    }
    ++n;
  }
  // All texts of the line become one item, added after the completed calls. For tool_result, text,
  // image the call comes first, then a user item keyed "<id>:1" with one image.
  if (first) user_item(id + ":" + std::to_string(*first), join(texts, "\n\n"), images);
  return items;
}

}  // namespace chat
