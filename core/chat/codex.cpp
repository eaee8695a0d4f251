// core/chat/codex.cpp: Codex rollout lines: messages, reasoning, tool calls
// and their outputs, and the completed records that replace a call in
// progress.
#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/chat/content.h"
#include "core/chat/dialects.h"
#include "core/chat/edits.h"
#include "core/chat/texts.h"
#include "core/numbers.h"

namespace chat {
namespace {

using Json = nlohmann::ordered_json;
namespace uc = central::uc;

// Limit handed to clip_text for reasoning and for the message given to a spawned agent.
constexpr std::size_t kThinkingChars = 6000;

// Wrappers Codex puts into the user's turn: its instructions, environment
// and image markers.
bool dropped_user_text(std::string_view text) {
  if (text == "</image>" || text.starts_with("# AGENTS.md instructions")) return true;
  if (!text.starts_with('<')) return false;
  // Reads the tag name after '<'; it ends at the first byte that is not a word byte, so attributes
  // are not part of it.
  std::size_t end = 1;
  while (end < text.size() && uc::word_byte(text[end])) ++end;
  const std::string_view name = text.substr(1, end - 1);
  if (name.empty()) return false;
  // An opening image marker stands alone on one line; a longer text that merely begins with such a
  // tag goes on to the next test.
  if (name == "image" && text.find('\n') == std::string_view::npos) return true;
  // A wrapper needs an underscore in its name and its closing tag at the very end:
  // "<user_note>x</user_note>" is dropped, while "<b>x</b>" is kept as something the user may have
  // typed.
  return name.find('_') != std::string_view::npos && text.ends_with("</" + std::string(name) + ">");
}

// A request written under "## My request" in a prompt template.
std::string my_request(std::string_view text) {
  const std::string_view start = uc::trim(text);
  // Both signs of a template are needed, a heading at the start and the request heading on a later
  // line; otherwise the text comes back unchanged.
  if (!start.starts_with('#') || text.find("\n## My request") == std::string_view::npos) return std::string(text);
  const std::vector<std::string_view> lines = text::lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with("## My request")) continue;
    // The heading is the last line, so the request is empty and there is no following line to take
    // an address from.
    if (i + 1 == lines.size()) return "";
    // The lines are views into `text`, so the difference of the pointers is the byte offset where
    // the request begins; everything from there on is kept, later headings included.
    const std::size_t from = static_cast<std::size_t>(lines[i + 1].data() - text.data());
    return std::string(text.substr(from));
  }
  return std::string(text);
}

// Each text part is trimmed, tested as a wrapper and cut down to its request on its own, so a
// wrapper part does not take the user's real words in the next part with it.
std::vector<ChatItem> user_message(const Json& payload, const std::string& id, std::uint64_t at) {
  std::vector<std::string> kept;
  std::uint32_t images = 0;
  const Json& content = member(payload, "content");
  if (content.is_array()) {
    for (const Json& part : content) {
      const std::string type = text_member(part, "type");
      if (type == "input_image") ++images;
      if (type != "input_text") continue;
      const std::string text(uc::trim(text_member(part, "text")));
      if (dropped_user_text(text)) continue;
      kept.push_back(my_request(text));
    }
  }
  std::string text(uc::trim(join(kept, "\n\n")));
  // A message of wrappers alone gives no item, but one with only images still does.
  if (text.empty() && images == 0) return {};
  return {ChatItem{id, at, ChatKind::User{std::move(text), images}}};
}

// Prefers the summary and turns to the full content only when every summary part is blank. The
// parts are views into `payload`, which outlives them here.
std::vector<ChatItem> reasoning(const Json& payload, const std::string& id, std::uint64_t at) {
  const Json& summary = member(payload, "summary");
  std::vector<std::string_view> parts = texts_or_empty(&summary);
  bool any = false;
  for (std::string_view part : parts) any = any || !uc::trim(part).empty();
  if (!any) {
    const Json& content = member(payload, "content");
    parts = texts_or_empty(&content);
  }
  const std::string text(uc::trim(join(parts, "\n\n")));
  if (text.empty()) return {};
  return {ChatItem{id, at, ChatKind::Thinking{clip_text(text, kThinkingChars)}}};
}

// Picks the view by tool name, and each tool keeps its arguments under its own keys. Arguments
// that are missing or null still give a view, because the member readers answer with null or empty
// text; an unknown name falls through to a summary of its arguments.
ToolView function_view(const std::string& name, const Json& args) {
  if (name == "shell" || name == "local_shell" || name == "container.exec")
    return ToolView::Command{command_text(member(args, "command")), std::nullopt};
  // This tool names its command line "cmd", where the shell tools above use "command".
  if (name == "exec_command") return ToolView::Command{command_text(member(args, "cmd")), std::nullopt};
  if (name == "view_image") return ToolView::Read{text_member(args, "path"), std::nullopt};
  if (name == "update_plan") {
    ToolView::Todos todos;
    const Json& plan = member(args, "plan");
    if (plan.is_array())
      for (const Json& step : plan) {
        const std::string status = text_member(step, "status");
        // Any status other than the two named, a missing one included, shows as pending.
        todos.items.push_back({text_member(step, "step"), status == "completed"     ? TodoState::Done
                                                          : status == "in_progress" ? TodoState::Active
                                                                                    : TodoState::Pending});
      }
    return todos;
  }
  if (name == "apply_patch") return patch_view(text_member(args, "input"));
  if (name == "spawn_agent")
    return ToolView::Agent{text_member(args, "task_name"), clip_text(text_member(args, "message"), kThinkingChars),
                           trimmed_or_none(text_member(args, "agent_type"))};
  if (is_plan_tool(name)) return ToolView::Todos{plan_items(member(args, "steps"))};
  return ToolView::Other{input_summary(args)};
}

std::optional<std::int64_t> exit_code_of(const Json& code) {
  // The JSON library counts unsigned numbers as integers too, so this lets both through and turns
  // away fractions, strings and null.
  if (!code.is_number_integer()) return std::nullopt;
  // Unsigned values are capped before the cast, which would otherwise wrap to a negative code:
  // 18446744073709551615 becomes 9223372036854775807.
  if (code.is_number_unsigned()) return static_cast<std::int64_t>(std::min<std::uint64_t>(code.get<std::uint64_t>(), INT64_MAX));
  return code.get<std::int64_t>();
}

// What a finished command was, as Codex parsed it: a lone search or read
// shows as one, anything else as the command line.
ToolView command_view(const Json& item) {
  const Json& parsed = member(item, "parsed_cmd");
  // With two or more parsed steps no single one stands for the whole, so the command line is shown
  // instead.
  if (parsed.is_array() && parsed.size() == 1) {
    const Json& only = parsed.front();
    const std::string type = text_member(only, "type");
    if (type == "search") {
      // A search without a query is not shown as a search; it falls to the command line at the
      // end.
      if (auto query = trimmed_or_none(text_member(only, "query")))
        return ToolView::Search{std::move(*query), trimmed_or_none(text_member(only, "path"))};
    } else if (type == "read") {
      auto path = trimmed_or_none(text_member(only, "path"));
      // The name stands in when the path is missing or blank; with neither, the command line is
      // shown.
      if (!path) path = trimmed_or_none(text_member(only, "name"));
      if (path) return ToolView::Read{std::move(*path), std::nullopt};
    }
  }
  return ToolView::Command{command_text(member(item, "command")), std::nullopt};
}

// The call's base text, `ok` and exit code from an output payload, then the
// headers Codex writes before the output itself removed.
struct Output {
  std::string text;
  // Success is assumed until an exit code, a success flag or a failure header says otherwise.
  bool ok = true;
  // None when neither the payload nor a header gives a code, which is not the same as 0.
  std::optional<std::int64_t> exit_code;
};

// Accepts three shapes: a string, which may itself hold JSON, an object with "success" and
// "content", and anything else read as a content list.
Output read_output(const Json& output) {
  Output out;
  if (output.is_string()) {
    out.text = output.get<std::string>();
    Json parsed;
    // Only an object with an "output" member is unwrapped, so other JSON that a command printed
    // stays as its text. For {"output":"x","metadata":{"exit_code":2}} the text becomes "x", the
    // code 2 and `ok` false.
    if (parse_json(out.text, parsed) && parsed.is_object() && parsed.contains("output")) {
      out.text = value_text(member(parsed, "output"));
      out.exit_code = exit_code_of(member(member(parsed, "metadata"), "exit_code"));
      if (out.exit_code) out.ok = *out.exit_code == 0;
    }
  } else if (output.is_object()) {
    const Json& success = member(output, "success");
    // A missing or mistyped flag counts as success.
    out.ok = success.is_boolean() ? success.get<bool>() : true;
    out.text = content_text(member(output, "content"));
  } else {
    out.text = content_text(output);
  }
  return out;
}

// Reads header lines from the top until "Output:" or the first line that is no header. "Process
// exited with code 2", "Output:", "hi" on three lines leaves the text "hi", code 2 and `ok` false.
void skip_headers(Output& out) {
  const std::string& text = out.text;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = uc::trim(std::string_view(text).substr(at, end - at));
    // The last line may lack a line break; `next` is then the end of the text, which stops the
    // loop.
    const std::size_t next = end < text.size() ? end + 1 : end;
    // Must be tested before the general "Script " case below, which would swallow the line without
    // recording the failure.
    if (uc::chars(line) > 12 && line.starts_with("Script failed")) {
      out.ok = false;
    } else if (uc::chars(line) > 24 && line.starts_with("Process exited with code ")) {
      // The prefix is 25 bytes long, so what follows is the code alone.
      const std::string_view code = uc::trim(line.substr(25));
      out.ok = code == "0";
      out.exit_code = parse_i64(code);
    } else if (line.starts_with("Script ")) {
    } else if (line == "Output:") {
      // Everything after this marker is kept as it is, even lines that look like headers.
      out.text = text.substr(next);
      return;
    } else if (line.starts_with("Wall time") || line.starts_with("Chunk ID:") || line.starts_with("Original token count:")) {
    } else {
      // The first line that is no header, an empty one included, belongs to the output, so the
      // text is kept from its start.
      out.text = text.substr(at);
      return;
    }
    at = next;
  }
  // Nothing but headers was found, so there is no output to show.
  out.text.clear();
}

// Fills in the result of a call that waits in `pending` and hands the item out again. Gives
// nothing for an unknown call or one that completed records have already replaced.
std::vector<ChatItem> call_output(TranscriptReader& reader, const Json& payload, const std::string& call_id) {
  bool applies = true;
  if (reader.current_call == call_id) {
    // codex_item_completed raises this count once a record has taken the current call's place; the
    // raw output must not overwrite that richer record.
    applies = reader.completed == 0;
    // The call is over, so completed items that come later get keys of their own instead of being
    // tied to it.
    reader.current_call.reset();
  }
  // The entry is taken out even when the output is not applied, so a second output for the same id
  // finds nothing.
  auto node = reader.pending.extract(call_id);
  if (node.empty() || !applies) return {};
  ChatItem item = std::move(node.mapped());
  auto* tool = item.kind.get_if<ChatKind::Tool>();
  if (tool == nullptr) return {};
  Output out = read_output(member(payload, "output"));
  // Must run before the result is built, since it can change the text, `ok` and the exit code
  // together.
  skip_headers(out);
  tool->call.result = ToolResult{out.ok, clip_output(mark_interrupted(out.text, out.exit_code)), {}, {}, {}};
  return {std::move(item)};
}

// A record of a completed item: what replaces or follows the call in progress.
struct Record {
  std::string name;
  ToolView view;
  ToolResult result;
};

// Turns one completed item into the records to show: one per file for a file change, one for the
// other known types, none for an unknown type.
std::vector<Record> completed_records(const Json& item) {
  const std::string type = text_member(item, "type");
  const bool failed = text_member(item, "status") == "failed";
  std::vector<Record> records;
  if (type == "CommandExecution") {
    const std::optional<std::int64_t> exit_code = exit_code_of(member(item, "exit_code"));
    // The exit code outranks the status; the status decides only when there is no code.
    const bool ok = exit_code ? *exit_code == 0 : !failed;
    records.push_back({"exec_command", command_view(item),
                       ToolResult{ok, clip_output(mark_interrupted(text_member(item, "aggregated_output"), exit_code)), {}, {}, {}}});
  } else if (type == "FileChange") {
    const Json& changes = member(item, "changes");
    // patch_calls sets a result on every call it makes, so the dereference below holds. Its empty
    // id is left behind, as codex_item_completed assigns the ids.
    for (ToolCall& call : patch_calls(&changes, item, !failed))
      records.push_back({std::move(call.name), std::move(call.view), std::move(*call.result)});
  } else if (type == "McpToolCall") {
    const Json& result = member(item, "result");
    const Json& error = member(item, "error");
    // Three signs of failure are joined here: the item's status, the tool's own error flag and a
    // non-null error.
    const bool ok = !failed && !flag_member(result, "isError") && error.is_null();
    // The error is shown only when there is no result object.
    const std::string output = result.is_object() ? content_text(member(result, "content")) : value_text(error);
    // Server "files" and tool "read" give "mcp__files__read"; the plan tool is recognised by this
    // full name.
    std::string name = "mcp__" + text_member(item, "server") + "__" + text_member(item, "tool");
    const Json& arguments = member(item, "arguments");
    ToolView view = is_plan_tool(name) ? ToolView(ToolView::Todos{plan_items(member(arguments, "steps"))})
                                       : ToolView(ToolView::Other{input_summary(arguments)});
    records.push_back({std::move(name), std::move(view), ToolResult{ok, clip_output(output), {}, {}, {}}});
  } else if (type == "ImageView") {
    records.push_back({"view_image", ToolView::Read{text_member(item, "path"), std::nullopt}, ToolResult{true, "", {}, {}, {}}});
  } else if (type == "Extension" && text_member(item, "kind") == "web.search") {
    const Json& query = member(item, "query");
    // A query that is not a string is looked for under "action" instead.
    std::string target = query.is_string() ? query.get<std::string>() : text_member(member(item, "action"), "query");
    records.push_back({"web_search", ToolView::Web{std::move(target), true}, ToolResult{!failed, "", {}, {}, {}}});
  }
  return records;
}

}  // namespace

// Messages and reasoning become items directly. Calls are registered in the reader, where their
// output or a completed item finds them later. Types not named here give nothing.
std::vector<ChatItem> codex_response_item(TranscriptReader& reader, const Json& payload, const std::string& id,
                                          std::uint64_t at) {
  const std::string type = text_member(payload, "type");
  std::string call_id = text_member(payload, "call_id");
  // Without a call id the line's own id serves, so that the call still has a key.
  if (call_id.empty()) call_id = id;
  if (type == "message") {
    const std::string role = text_member(payload, "role");
    if (role == "user") return user_message(payload, id, at);
    // Other roles are not part of the visible conversation.
    if (role != "assistant") return {};
    const Json& content = member(payload, "content");
    if (auto item = assistant_item(id, at, join(output_texts(&content), "\n\n"))) return {std::move(*item)};
    return {};
  }
  if (type == "reasoning") return reasoning(payload, id, at);
  std::optional<std::pair<std::string, ToolView>> call;
  if (type == "function_call") {
    const Json& raw = member(payload, "arguments");
    Json args;
    if (!raw.is_string()) {
      args = raw;
    } else {
      // The result is not checked: on failure `args` is null, and the call is still shown, with
      // empty details.
      parse_json(raw.get_ref<const std::string&>(), args);
    }
    const std::string name = text_member(payload, "name");
    call.emplace(name, function_view(name, args));
  } else if (type == "custom_tool_call") {
    const std::string name = text_member(payload, "name");
    const std::string input = text_member(payload, "input");
    if (name == "exec") {
      call.emplace(name, exec_view(input));
    } else if (name == "apply_patch") {
      call.emplace(name, patch_view(input));
    } else {
      call.emplace(name, ToolView::Other{first_line_summary(input)});
    }
  } else if (type == "local_shell_call") {
    call.emplace("shell", ToolView::Command{command_text(member(member(payload, "action"), "command")), std::nullopt});
  }
  if (call) {
    // Completed items that follow are credited to this call until its output arrives or another
    // call begins. The count must restart at zero so that the first of them replaces it.
    reader.current_call = call_id;
    reader.completed = 0;
    return {tool_call_item(reader, call_id, call->first, std::move(call->second), at)};
  }
  if (type == "web_search_call") {
    std::string search_id = text_member(payload, "id");
    // The call falls back to the line's id, while the chat item is always keyed by the line.
    if (search_id.empty()) search_id = id;
    // The search arrives with its result, so it neither enters `pending` nor becomes the current
    // call.
    ToolCall web{search_id, "web_search", ToolView::Web{text_member(member(payload, "action"), "query"), true},
                 ToolResult{text_member(payload, "status") != "failed", clip_output(""), {}, {}, {}}};
    return {ChatItem{id, at, ChatKind::Tool{std::move(web)}}};
  }
  if (type == "function_call_output" || type == "custom_tool_call_output") return call_output(reader, payload, call_id);
  return {};
}

// The first record after a call takes over that call's key, id and time; further ones are added
// beside it. With current call "c1", a change of three files gives the keys "tool:c1", "tool:c1:1"
// and "tool:c1:2".
std::vector<ChatItem> codex_item_completed(TranscriptReader& reader, const Json& item, std::uint64_t at) {
  std::vector<ChatItem> items;
  const std::string item_id = text_member(item, "id");
  std::size_t i = 0;
  for (Record& record : completed_records(item)) {
    // The index keeps the records of one item apart: item "x" gives "x:0", "x:1" and so on.
    const std::string own_id = item_id + ":" + std::to_string(i++);
    ToolCall call{own_id, std::move(record.name), std::move(record.view), std::move(record.result)};
    std::string key;
    std::uint64_t when = at;
    if (!reader.current_call) {
      // No call is open, so the record stands alone, and the "item:" prefix keeps its key apart
      // from those of calls.
      key = "item:" + own_id;
    } else if (reader.completed == 0) {
      key = "tool:" + *reader.current_call;
      call.id = *reader.current_call;
      // Keeps the time at which the call began; when it is no longer pending, the time of this
      // event stays. The entry is only read here, and call_output removes it.
      if (const auto pending = reader.pending.find(*reader.current_call); pending != reader.pending.end())
        when = pending->second.at;
      reader.completed = 1;
    } else {
      // The count runs on across events, so a second completed item within the same call does not
      // reuse a key.
      key = "tool:" + *reader.current_call + ":" + std::to_string(reader.completed);
      ++reader.completed;
    }
    items.push_back(ChatItem{std::move(key), when, ChatKind::Tool{std::move(call)}});
  }
  return items;
}

}  // namespace chat
