// plugin-host/serve/answer.cpp: one daemon request turned into its answer.
#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/proto/record.h"
#include "plugin-host/serve/daemon.h"
#include "plugin-host/serve/serve.h"

namespace serve {
namespace {

using Json = nlohmann::ordered_json;
using Type = json_strict::Value::Type;

// Turns one request into a JSON result or an error text, choosing the handler by method name. The
// tool, command and panel handlers check the name against the manifest before they call the
// extension, so an unknown name never reaches it. The handlers that call the extension hold a
// CallDeadline meanwhile, which bounds the fleet and notify questions it asks on this thread. This
// null value stands in for an event that the params lack.
const json_strict::Value kNull;

// A member of `params`; every member is absent when `params` is no object.
const json_strict::Value* member(const json_strict::Value& params, std::string_view key) {
  return params.is(Type::Object) ? params.find(key) : nullptr;
}

// An absent member and one that is no string both read as empty text, so the manifest lookup that
// follows decides whether the request fails.
std::string text_member(const json_strict::Value& params, std::string_view key) {
  const json_strict::Value* value = member(params, key);
  return value != nullptr && value->is(Type::String) ? value->text : std::string();
}

// A missing or unreadable context does not fail the request: the command or panel then runs with a
// default one.
plugin::Context context_of(const json_strict::Value& params) {
  const json_strict::Value* value = member(params, "context");
  if (value == nullptr) return {};
  Result<plugin::Context> context = plugin::read_record<plugin::Context>(*value);
  return context ? std::move(*context) : plugin::Context{};
}

std::chrono::steady_clock::time_point deadline_in(int seconds) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

template <class T>
Json as_json(const T& record) {
  Json out;
  // A record that cannot be written becomes JSON null, which the callers return as a successful
  // result, not as an error.
  if (!proto::to_json(record, out)) return nullptr;
  return out;
}

Result<Json> call_tool(const Host& host, const json_strict::Value& params) {
  const std::string name = text_member(params, "name");
  const bool known = std::any_of(host.manifest.tools.begin(), host.manifest.tools.end(),
                                 [&](const plugin::ToolDef& tool) { return tool.name == name; });
  if (!known) return Error(host.manifest.name + " has no tool " + name + ".");
  const json_strict::Value* arguments = member(params, "arguments");
  // The arguments go on as JSON text whatever their type, so an explicit null arrives as "null";
  // only an absent member becomes an empty object.
  const std::string input = arguments != nullptr ? compact(*arguments) : std::string("{}");
  sandbox::ToolAnswer got;
  {
    // The block ends the deadline as soon as the extension returns, so it covers the call and not
    // the shaping of its answer.
    CallDeadline deadline(deadline_in(sandbox::kToolSeconds));
    got = host.extension->call_tool(name, input);
  }
  Json result = {{"content", Json::array({{{"type", "text"}, {"text", cut(got.text)}}})}};
  // A tool that ran but gave something other than output still answers with a result, marked by
  // this flag. An error is returned only for a tool name the manifest lacks.
  if (got.kind != sandbox::ToolAnswer::Kind::output) result["isError"] = true;
  return result;
}

Result<Json> run_command(const Host& host, const json_strict::Value& params) {
  const std::string id = text_member(params, "command");
  const bool known = std::any_of(host.manifest.commands.begin(), host.manifest.commands.end(),
                                 [&](const plugin::Command& command) { return command.id == id; });
  if (!known) return Error(host.manifest.name + " has no command " + id + ".");
  CallDeadline deadline(deadline_in(sandbox::kCommandSeconds));
  Result<plugin::Outcome> outcome = host.extension->run_command(id, context_of(params));
  if (!outcome) return std::move(outcome).error();
  return as_json(*outcome);
}

Result<Json> render_panel(const Host& host, const json_strict::Value& params) {
  const std::string id = text_member(params, "panel");
  const bool known = std::any_of(host.manifest.panels.begin(), host.manifest.panels.end(),
                                 [&](const plugin::PanelDef& panel) { return panel.id == id; });
  if (!known) return Error(host.manifest.name + " has no panel " + id + ".");
  CallDeadline deadline(deadline_in(sandbox::kPanelSeconds));
  Result<plugin::View> view = host.extension->render_panel(id, context_of(params));
  if (!view) return std::move(view).error();
  return as_json(*view);
}

Result<Json> on_event(const Host& host, const json_strict::Value& params) {
  const json_strict::Value* value = member(params, "event");
  // An absent event is read as null, so read_record alone decides whether that is an error, and
  // the extension is not called if it is.
  Result<plugin::EventData> event = plugin::read_record<plugin::EventData>(value != nullptr ? *value : kNull);
  if (!event) return std::move(event).error();
  CallDeadline deadline(deadline_in(sandbox::kEventSeconds));
  if (Status done = host.extension->on_event(*event); !done) return std::move(done).error();
  return Json::object();
}

}  // namespace

std::string cut(std::string_view text) {
  if (text.size() <= kAnswerBytes) return std::string(text);
  // The text is longer than the limit here, so text[end] exists and is the first byte left out. A
  // three-byte character starting at 65,534 has its last byte there, so end steps back to 65,534
  // and the whole character goes. One starting at 65,533 ends at the limit and stays.
  std::size_t end = kAnswerBytes;
  // Back over continuation bytes to the start of the character that would
  // be split; a character that ends exactly at the limit is kept.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // The mark comes on top of the limit: in UTF-8 it adds three bytes, so a cut answer can be up to
  // 65,539 bytes long.
  return std::string(text.substr(0, end)) + "…";
}

Result<Json> answer(const Host& host, std::string_view method, const json_strict::Value& params) {
  if (method == "initialize") {
    return Json{{"protocolVersion", "2025-11-25"},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo", {{"name", host.manifest.name}, {"version", host.manifest.version}}}};
  }
  if (method == "ping") return Json::object();
  if (method == "tools/list") {
    // Made an array up front, because a default Json is null and a manifest without tools must
    // still answer with an empty list.
    Json tools = Json::array();
    for (Json& tool : host.manifest.tool_defs()) tools.push_back(std::move(tool));
    return Json{{"tools", std::move(tools)}};
  }
  if (method == "tools/call") return call_tool(host, params);
  if (method == "voro/command") return run_command(host, params);
  if (method == "voro/event") return on_event(host, params);
  if (method == "voro/panel") return render_panel(host, params);
  return Error("Unknown request: " + std::string(method));
}

}  // namespace serve
