/*
 * Composes the guide text from the tool definitions an agent gets. tool_names reduces them to a
 * list of names, Listed predicates test that list, and guide_for adds each sentence or clause
 * whose predicate holds, in a fixed order, before joining the sentences with single spaces. The
 * result depends on the names alone: schemas and descriptions in the definitions are ignored, and
 * nothing is kept between calls.
 */
#include "cli/mcp/guide.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mcp {
namespace {

using Names = std::vector<std::string>;
using Listed = std::function<bool(const Names&)>;

// Entries without a string name are skipped, and a value that is not an array gives no names, so
// guide_for then returns just its opening sentence.
Names tool_names(const nlohmann::ordered_json& tools) {
  Names names;
  if (!tools.is_array()) return names;
  for (const auto& tool : tools) {
    if (!tool.is_object()) continue;
    auto name = tool.find("name");
    if (name != tool.end() && name->is_string()) names.push_back(name->get<std::string>());
  }
  return names;
}

// Listed when the list holds every one of `wanted`.
Listed has_all(std::vector<std::string_view> wanted) {
  // The vector is moved into the closure, but its views still point at the caller's characters, so
  // wanted must hold string literals or text that outlives the Listed. An empty wanted would hold
  // for any list.
  return [wanted = std::move(wanted)](const Names& names) {
    return std::all_of(wanted.begin(), wanted.end(), [&](std::string_view name) {
      return std::find(names.begin(), names.end(), name) != names.end();
    });
  };
}

// Listed when some name passes `match`: the tools named by a pattern.
Listed has_any(std::function<bool(std::string_view)> match) {
  return [match = std::move(match)](const Names& names) { return std::any_of(names.begin(), names.end(), match); };
}

bool is_project_tool(std::string_view name) { return name.starts_with("project__"); }
// project__build is a project tool and files__read a server tool; voro_ask is neither, having no
// double underscore. The exclusion is needed because project__ contains the separator as well.
bool is_server_tool(std::string_view name) { return !is_project_tool(name) && name.find("__") != std::string_view::npos; }

// A piece of the guide and what makes it true.
struct Piece {
  std::string_view text;
  Listed listed;
};

// The pieces that hold for `names`, in order.
std::vector<std::string_view> holding(const std::vector<Piece>& pieces, const Names& names) {
  std::vector<std::string_view> out;
  for (const Piece& piece : pieces) {
    if (piece.listed(names)) out.push_back(piece.text);
  }
  return out;
}

// "Use a; b; and c." of the clauses that hold; empty when none does.
std::string use_sentence(const std::vector<std::string_view>& clauses) {
  if (clauses.empty()) return "";
  std::string out = "Use ";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    // The last of several clauses gets "; and ": one clause gives "Use a.", two give "Use a; and
    // b." and three give "Use a; b; and c.".
    if (i > 0) out += i + 1 == clauses.size() ? "; and " : "; ";
    out += clauses[i];
  }
  return out + ".";
}

// "a; b." of the clauses that hold; empty when none does.
std::string clause_sentence(const std::vector<std::string_view>& clauses) {
  std::string out;
  for (std::string_view clause : clauses) out += (out.empty() ? "" : "; ") + std::string(clause);
  return out.empty() ? out : out + ".";
}

}  // namespace

std::string guide_for(const nlohmann::ordered_json& tools) {
  const Names names = tool_names(tools);
  const Listed spawning = has_all({"voro_spawn_agent"});
  std::vector<std::string> sentences = {"Voro runs coding agents in parallel, each in its own terminal."};
  // Drops the empty string that use_sentence and clause_sentence return when no clause holds,
  // which would otherwise leave a double space in the joined guide.
  auto add = [&](std::string sentence) {
    if (!sentence.empty()) sentences.push_back(std::move(sentence));
  };
  auto add_if = [&](const Listed& listed, std::string_view sentence) {
    if (listed(names)) sentences.emplace_back(sentence);
  };
  add_if(has_all({"voro_plan_set"}),
         "Whenever a request takes three or more steps, publish your checklist with voro_plan_set before the first "
         "one and keep it current: it is how the user follows your progress.");
  add(use_sentence(holding({{"these tools to delegate tasks to other agents (Claude Code, Codex\u2026), follow them and read what "
                  "they did",
                  spawning},
                 {"voro_show to show the user images, tables, charts and diagrams", has_all({"voro_show"})},
                 {"voro_ask to ask the user something with options, wherever they are", has_all({"voro_ask"})},
                 {"voro_ask_agent to ask another agent without interrupting it", has_all({"voro_ask_agent"})}},
                names)));
  // All four tools must be listed, since one text covers them together; with voro_browser_handoff
  // missing, for instance, the whole passage is left out.
  add_if(has_all({"voro_browser_open", "voro_browser_snapshot", "voro_browser_errors", "voro_browser_handoff"}),
         "voro_browser_* is Voro's browser, which the user watches live: voro_browser_open without a url opens your "
         "app; read the page with snapshot (screenshot only for the visual); voro_browser_errors tells you what "
         "broke; for third-party logins, 2FA and captchas, ask with voro_browser_handoff.");
  add_if(has_all({"voro_http"}),
         "voro_http calls this Mac's APIs (instead of curl), with vault secrets as {{secret:NAME}} and the project's "
         "saved requests by name.");
  add(clause_sentence(holding({{"project__* tools are this project's scripts", has_any(is_project_tool)},
                   {"<server>__* tools come from the MCP servers installed in Voro", has_any(is_server_tool)}},
                  names)));
  // Shares the spawning predicate with the first "Use" clause above, so the advice on worktrees
  // appears just when delegation is offered.
  add_if(spawning, "Prefer worktree=true when several agents work in the same repository.");
  add_if(has_all({"voro_device_run", "voro_device_snapshot"}),
         "voro_device_* is this agent's iPhone/Android, which the user watches live: voro_device_run builds and opens "
         "the app; read the screen with voro_device_snapshot (screenshot only for the visuals).");
  // The opening sentence has no condition, so the guide is never empty, and the separator starts
  // with the second sentence.
  std::string out;
  for (const std::string& sentence : sentences) out += (out.empty() ? "" : " ") + sentence;
  return out;
}

}  // namespace mcp
