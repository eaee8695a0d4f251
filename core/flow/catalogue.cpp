/*
 * Finds recorded flows on disk and offers them to agents as a single tool. list_flows rereads the
 * folders at each call and yields entries, from which flow_view makes a client's summary and
 * flow_tool_description the tool's JSON with its schema. When an agent calls the tool,
 * parse_run_args checks the arguments and turns the values into text. The names of secret
 * parameters are left out of both the summary and the tool's parameter lists.
 */
#include "core/flow/catalogue.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/browser_binary.h"
#include "core/json.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace flows {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// These limit the prose list alone: with 35 flows the text shows 30 and ends in "(+5)", while the
// schema's enum still carries all 35 names.
constexpr std::size_t kListedLines = 30;
constexpr std::size_t kLineMax = 160;

std::string trim_blanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(text.substr(start, end - start + 1));
}

std::string open_param_names(const flow::Flow& flow) {
  std::string out;
  for (const flow::Param& p : flow.params) {
    if (p.secret) continue;
    if (!out.empty()) out += ", ";
    out += p.name;
  }
  return out;
}

}  // namespace

std::optional<std::string> flow_name_of(const std::string& file_name) {
  const std::size_t dot = file_name.rfind('.');
  // Position 0 is refused because ".json" would leave an empty name.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string stem = file_name.substr(0, dot);
  if (file_name.compare(dot + 1, std::string::npos, "json") != 0) return std::nullopt;
  if (!utf8::valid(stem) || stem != slug(stem)) return std::nullopt;
  return stem;
}

std::vector<Entry> list_flows(const std::vector<fs::path>& roots) {
  std::vector<Entry> out;
  std::set<std::string> seen;
  for (const fs::path& root : roots) {
    std::error_code ec;
    // A missing or unreadable folder sets ec instead of throwing; the loop then ends, keeps what
    // it has found and goes on to the next root.
    for (fs::directory_iterator it(root / kFlowsDir, ec), end; !ec && it != end; it.increment(ec)) {
      std::optional<std::string> name = flow_name_of(it->path().filename().string());
      if (!name || seen.contains(*name)) continue;
      Result<flow::Flow> flow = read_flow(it->path());
      if (!flow) continue;
      // Marked after a successful read, so a broken file under an earlier root does not hide a
      // valid one of the same name under a later root.
      seen.insert(*name);
      out.push_back(Entry{*name, it->path(), std::move(*flow)});
    }
  }
  // Directory order is unspecified; sorting keeps the tool's text the same from one call to the
  // next.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

proto::FlowView flow_view(const Entry& entry) {
  proto::FlowView view;
  view.name = entry.name;
  view.description = entry.flow.description;
  for (const flow::Param& p : entry.flow.params) {
    if (!p.secret) view.params.push_back(p.name);
  }
  view.steps = static_cast<std::uint32_t>(entry.flow.steps.size());
  view.login = entry.flow.login;
  return view;
}

std::optional<Json> flow_tool_description(const std::vector<Entry>& entries) {
  if (entries.empty()) return std::nullopt;
  std::string list;
  for (std::size_t i = 0; i < entries.size() && i < kListedLines; ++i) {
    std::string line = entries[i].name + "(" + open_param_names(entries[i].flow) + ")";
    if (!entries[i].flow.description.empty()) line += " \u2014 " + entries[i].flow.description;
    if (i > 0) list += "; ";
    list += proto::truncate(line, kLineMax);
  }
  if (entries.size() > kListedLines) list += "; (+" + std::to_string(entries.size() - kListedLines) + ")";

  Json names = Json::array();
  for (const Entry& e : entries) names.push_back(e.name);
  Json name = Json::object();
  name["type"] = "string";
  name["enum"] = std::move(names);
  Json params = Json::object();
  params["type"] = "object";
  params["additionalProperties"] = Json{{"type", "string"}};
  params["description"] = "Value of each parameter, by name";
  Json properties = Json::object();
  properties["name"] = std::move(name);
  properties["params"] = std::move(params);
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = Json::array({"name"});

  Json tool = Json::object();
  tool["name"] = "voro_flow_run";
  tool["description"] =
      "Runs in your Voro browser a flow the user recorded (in " + std::string(kFlowsDir) +
      "): login, menus and forms without fumbling. Says step by step what it did and stops at the first one the "
      "page does not let through. Without a parameter, the recorded value applies; login and password come from the "
      "saved login or from the user. Flows: " +
      list;
  tool["inputSchema"] = std::move(schema);
  return tool;
}

std::optional<Json> flow_tool(const fs::path& first, const fs::path& second) {
  // Asked first, so that no flow file is read when there is no browser to run it in.
  if (!browser::find_browser_binary()) return std::nullopt;
  return flow_tool_description(list_flows({first, second}));
}

Result<proto::BrowserCall::FlowRun> parse_run_args(const Json& arguments) {
  proto::BrowserCall::FlowRun run;
  // Stands in for arguments that are not an object, so they fail below as a missing name. It must
  // outlive args, which may refer to it.
  const Json empty = Json::object();
  const Json& args = arguments.is_object() ? arguments : empty;
  auto name = args.find("name");
  if (name != args.end() && name->is_string()) run.name = trim_blanks(name->get<std::string>());
  if (run.name.empty()) return Error("name is missing");
  auto params = args.find("params");
  if (params == args.end() || params->is_null()) return run;
  if (!params->is_object()) return Error("params is an object: {\"name\": \"value\"}");
  for (auto it = params->begin(); it != params->end(); ++it) {
    // Values arrive typed but are passed on as text: true becomes "true" and 42 becomes "42". A
    // null, a list or an object has no such form and fails the whole call.
    const Json& value = it.value();
    if (value.is_string()) {
      run.params[it.key()] = value.get<std::string>();
    } else if (value.is_boolean()) {
      run.params[it.key()] = value.get<bool>() ? "true" : "false";
    } else if (value.is_number()) {
      run.params[it.key()] = json::dump(value, json::Layout::Compact);
    } else {
      return Error("parameter " + it.key() + " must be text");
    }
  }
  return run;
}

}  // namespace flows
