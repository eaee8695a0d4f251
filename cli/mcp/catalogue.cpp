/*
 * Builds the JSON definitions of the tools the program offers by itself, as data: nothing here
 * runs a tool. Small helpers make property schemas, object_schema gathers a tool's arguments into
 * its input schema, and tool wraps that with a name and a description; the public functions are
 * compositions of these. There is no shared state, so each call builds fresh objects that the
 * caller may alter or move from. Some of the names are matched as plain strings in child.cpp and
 * guide.cpp, so renaming a tool can mean changing those places too.
 */
#include "cli/mcp/catalogue.h"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp {
namespace {

using Json = nlohmann::ordered_json;

// One argument of a tool, or one field of an object inside an array argument. Aggregate
// initialization fills it in this order, so {"text", text(), true} is required and {"id", text()}
// leaves required at false.
struct Arg {
  std::string name;
  Json schema;
  bool required = false;
};

// A property schema with its keys in the catalogue's order: "type",
// "description", "enum", "default", "items".
Json property(std::string type, std::string description = {}, Json allowed = nullptr, Json fallback = nullptr,
              Json items = nullptr) {
  // The pair in double braces becomes an object such as {"type": "string"}, because nlohmann reads
  // a list of two-element lists that each start with a string as keys and values.
  Json p = {{"type", std::move(type)}};
  if (!description.empty()) p["description"] = std::move(description);
  if (!allowed.is_null()) p["enum"] = std::move(allowed);
  // The test is for null and not for truth, so flag(false) still writes "default": false. JSON
  // Schema treats default as a note to the reader and fills nothing in, so whoever handles the
  // call has to apply the same value.
  if (!fallback.is_null()) p["default"] = std::move(fallback);
  if (!items.is_null()) p["items"] = std::move(items);
  return p;
}

Json text(std::string description = {}) { return property("string", std::move(description)); }
Json flag(bool fallback, std::string description = {}) { return property("boolean", std::move(description), nullptr, fallback); }
Json texts() { return property("array", {}, nullptr, nullptr, Json{{"type", "string"}}); }

// "type": "object", "properties" in order and "required" only when some
// argument is required.
Json object_schema(const std::vector<Arg>& args) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const Arg& a : args) {
    // Insertion order becomes the order on the wire. For session (required) and timeout_seconds
    // (optional) the loop yields both keys in properties and ["session"] in required. Names must
    // be unique within args, since a repeated one would replace the earlier schema.
    properties[a.name] = a.schema;
    if (a.required) required.push_back(a.name);
  }
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // Older JSON Schema drafts do not accept an empty required array, so the key is left out instead
  // of written as [].
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

// The fields go through the same object_schema as top-level arguments, so a nested field marked
// required lands in the required list of the array's item and not in that of the tool.
Json objects(const std::vector<Arg>& fields) { return property("array", {}, nullptr, nullptr, object_schema(fields)); }

Json tool(std::string name, std::string description, const std::vector<Arg>& args = {}) {
  return {{"name", std::move(name)}, {"description", std::move(description)}, {"inputSchema", object_schema(args)}};
}

// The default that voro_spawn_agent gives for agent, "claude", has to stay in this list or its
// schema would contradict itself. voro_request_review does not use the list and spells out its own
// two reviewers.
Json agent_kinds() { return {"claude", "codex", "agy", "opencode", "amp", "cursor", "grok", "muse", "shell"}; }

}  // namespace

// The order of the push_back calls is the order of the list. A tool added here also reaches the
// orchestrator, because orchestrator_tools filters this list by exclusion. The descriptions are
// what a model reads to choose a tool, so a handler that changes its behaviour needs its text
// changed here as well.
Json agent_tool_list() {
  Json list = Json::array();
  list.push_back(tool(
      "voro_list_agents",
      "Lists the current project's agents (or all projects', with all: true): id, name, task, status (working, "
      "needs_input, idle, exited), how long ago, branch, whether it has its own worktree, queued requests, the "
      "project check and the last message. Use it before deciding who to send a request to.",
      {{"all", flag(false, "Agents of all projects")}}));
  // Only prompt is required. cwd, model and effort state their defaults in prose, while agent and
  // worktree carry a default key. That posto overrides cwd, worktree and branch is not expressed
  // by the schema, so its description is where the agent learns it.
  list.push_back(tool(
      "voro_spawn_agent",
      "Starts another coding agent in its own Voro session and returns its id. Pick the CLI, the model and the "
      "effort for the task.",
      {{"prompt", text("A complete, self-contained task for the new agent"), true},
       {"agent", property("string", {}, agent_kinds(), "claude")},
       {"cwd", text("Working folder; default: the current folder")},
       {"worktree", flag(false, "Isolates the agent in a git worktree with its own branch")},
       {"branch", text("Name of the worktree branch")},
       {"name", text("Short name shown in the sidebar")},
       {"model", text("Model for the CLI, e.g. opus, sonnet or haiku for Claude Code, a model id for Codex; default: "
                      "the CLI's own")},
       {"effort", text("Reasoning effort: low, medium, high, xhigh or max; default: the CLI's own")},
       {"posto", text("Starts the agent at one of the project's stations (another machine, see voro_machines): it "
                      "runs there, in the station's folder, with that machine's tools and secrets. Ignores cwd, "
                      "worktree and branch")}}));
  list.push_back(tool(
      "voro_send",
      "Types a message to an agent (as if it were the user) and presses Enter. Also runs a command in a terminal of "
      "the user's panel (the ones with panel_terminal in voro_list_agents): the user sees the command arrive there.",
      {{"session", text("Agent id or name"), true}, {"text", text(), true}, {"enter", flag(true)}}));
  list.push_back(tool("voro_wait",
                      "Waits for an agent to finish its turn, ask for something or exit, and returns its status and "
                      "final answer.",
                      {{"session", text(), true}, {"timeout_seconds", property("integer", {}, nullptr, 600)}}));
  list.push_back(tool("voro_read_screen",
                      "Reads the text visible in an agent's terminal (and optionally its scrollback).",
                      {{"session", text(), true},
                       {"scrollback", flag(false)},
                       {"max_lines", property("integer", {}, nullptr, 200)}}));
  list.push_back(tool("voro_agent_log",
                      "Timeline of what an agent did: prompts received, tools used, permission requests and answers.",
                      {{"session", text(), true}}));
  // `by` is the one property written with its enumeration before its description.
  list.push_back(tool(
      "voro_request_review",
      "Asks another agent (Codex or Claude Code) to review the changes you made in this folder. It works in "
      "parallel, without changing files, and the review reaches you as a new message when it finishes. Use it when "
      "you complete an important task.",
      {{"by", Json{{"type", "string"},
                   {"enum", {"codex", "claude"}},
                   {"description", "Who reviews; default: the other model (Codex reviews Claude and vice versa)"}}}}));
  list.push_back(tool("voro_board_read",
                      "Reads the project board: notes the other agents (and the user) left about what they finished, "
                      "decided or need. Read it when starting a task and before touching anything shared."));
  list.push_back(tool("voro_board_post",
                      "Leaves a short note on the project board for the other agents: what you finished (e.g. "
                      "'endpoint POST /orders ready, takes {items, coupon}'), a decision that affects the others, or "
                      "something you depend on.",
                      {{"text", text(), true}}));
  list.push_back(tool("voro_queue",
                      "Queues an agent's next request: Voro types it when the agent finishes its current turn (one per "
                      "turn, in order).",
                      {{"session", text(), true}, {"text", text(), true}}));
  // The order of sessions carries meaning, since the branches are merged in the order given; the
  // values must not be sorted on the way.
  list.push_back(tool("voro_merge_agents",
                      "Commits each agent's work (each in its own worktree) and merges the branches, in the given "
                      "order, into the repository's current branch. Use it when independent parts are ready and "
                      "reviewed. Stops at the first conflict and says which.",
                      {{"sessions", texts(), true}}));
  list.push_back(tool("voro_pick_winner",
                      "In a comparison (several agents on the same task), keeps the winner: commits and merges its "
                      "work into the current branch and discards the losers' (worktrees and branches deleted; there "
                      "is no undo).",
                      {{"winner", text(), true}, {"losers", texts(), true}}));
  list.push_back(tool("voro_update_from_base",
                      "Brings into an agent's worktree what has already landed on the repository's main branch (for "
                      "example, other agents' parts already merged), with a merge. Its work in progress is committed "
                      "first. On a conflict, the request to resolve it is typed into the agent itself (or queued for "
                      "it).",
                      {{"session", text(), true}}));
  // The timeout's default of 120 and its limit of 3600 stand in the description alone. property
  // gets no fallback here, so unlike voro_wait the schema has no default key, and it has no
  // maximum either.
  list.push_back(tool(
      "voro_run",
      "Runs a command at one of the project's stations (another machine, such as the database server) and returns "
      "the output. For quick things: checking disk, a service's state, a query. It goes through the station's rule: "
      "anything that is not a read may ask the user for approval and wait. That machine's secrets stay there and "
      "show up masked. For real work at a station, use voro_spawn_agent with posto.",
      {{"posto", text("Station name (see voro_machines)"), true},
       {"command", text(), true},
       {"timeout_seconds", property("integer", "Default 120, at most 3600 (not counting the wait for approval)")}}));
  // Each step must have title and posto. run and agent_prompt are both optional in the schema
  // because a step carries one or the other, a choice told by the description of agent_prompt. The
  // true after objects(...) belongs to steps itself, while the flags inside belong to the fields.
  list.push_back(tool(
      "voro_operation",
      "Writes an operation across stations (for example: migrate the database, publish the API, verify): steps in "
      "order, each at a station, with the command or an agent's task, the check and the command that undoes it. Voro "
      "runs it, step by step, after the user approves; if a step fails, Voro stops and offers to undo the steps "
      "already done, last to first. Returns the id; follow it with voro_operation_status.",
      {{"title", text(), true},
       {"steps",
        objects({{"title", text(), true},
                 {"posto", text(), true},
                 {"run", text("Command at the station (goes through its rule)")},
                 {"agent_prompt", text("Instead of run: a task for an agent at the station; the step ends when it stops")},
                 {"check", text("Command that exits 0 when the step succeeded")},
                 {"undo", text("Command that undoes the step")},
                 {"gate", property("boolean", "Asks the user for an OK before this step")}}),
        true}}));
  list.push_back(tool("voro_operation_status",
                      "The state of an operation (or of this project's operations, without an id): current step, "
                      "output and failures.",
                      {{"id", text()}}));
  list.push_back(tool("voro_machines",
                      "This project's stations: which machine and folder each one is on, the resident agent and "
                      "whether the machine is connected."));
  list.push_back(tool("voro_stop_agent", "Stops an agent's process.", {{"session", text(), true}}));
  return list;
}

// Takes two names out of the full list instead of keeping a second one, so the remaining sixteen
// definitions keep the order and wording that agents see.
Json orchestrator_tools() {
  Json list = Json::array();
  for (Json& t : agent_tool_list()) {
    // A reference into t, valid only until t is moved from: the comparison finishes before the
    // push_back, and name must not be read after it. get_ref would throw on a name that is not a
    // string, which tool never produces.
    const std::string& name = t["name"].get_ref<const std::string&>();
    if (name != "voro_wait" && name != "voro_request_review") list.push_back(std::move(t));
  }
  return list;
}

// Stands outside agent_tool_list, so orchestrator_tools does not include it and the caller has to
// add it. Each call passes the complete checklist; a step needs title and one of the four states,
// while agent is optional.
Json plan_tool_definition() {
  return tool(
      "voro_plan_set",
      "Your checklist, pinned live under your latest message in Voro: it is how the user follows your work without "
      "reading every tool call. Use it proactively whenever a request takes three or more distinct steps, or the "
      "user asks for several things: call it before your first step with the whole list, then again with the "
      "complete list each time a step starts or finishes (exactly one step doing while you work; all done before "
      "your final answer). Skip it for a single quick action or a plain question. Titles are short imperatives in "
      "the user's language. A step another agent runs names it in agent.",
      {{"steps",
        objects({{"title", text(), true},
                 {"state", property("string", {}, {"todo", "doing", "done", "blocked"}), true},
                 {"agent", text("id or name of the agent running the step")}}),
        true}});
}

Json reply_tool_definition() {
  return tool("voro_reply",
              "Sends a message to the user in this project's Orchestrator chat. It is the only way to talk to the "
              "user: your final text is discarded. Use it only when it changes a decision of theirs (an answer, a "
              "question, work ready to review, a session waiting for them, an error); short, in the user's language.",
              {{"text", text(), true}});
}

}  // namespace mcp
