#include "cli/mcp/tools.h"

#include <array>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/exchange.h"
#include "cli/mcp/catalogue.h"
#include "cli/mcp/tools_frame.h"
#include "cli/session_target.h"
#include "core/i18n.h"
#include "core/proto/text.h"

namespace mcp {
namespace {

using nlohmann::ordered_json;

struct Entry {
  std::string_view name;
  Handler handler;
};

constexpr std::array<Entry, 20> kHandlers = {{
    {"voro_list_agents", list_agents},
    {"voro_spawn_agent", spawn_agent},
    {"voro_stop_agent", stop_agent},
    {"voro_send", send},
    {"voro_queue", queue},
    {"voro_wait", wait},
    {"voro_read_screen", read_screen},
    {"voro_agent_log", agent_log},
    {"voro_board_read", board_read},
    {"voro_board_post", board_post},
    {"voro_plan_set", plan_set},
    {"voro_reply", reply},
    {"voro_request_review", request_review},
    {"voro_pick_winner", pick_winner},
    {"voro_merge_agents", merge_agents},
    {"voro_update_from_base", update_from_base},
    {"voro_machines", machines},
    {"voro_run", run},
    {"voro_operation", operation},
    {"voro_operation_status", operation_status},
}};

// The definition of one of this program's own tools; null for any other name.
ordered_json definition_of(std::string_view name) {
  ordered_json tools = agent_tool_list();
  tools.push_back(plan_tool_definition());
  tools.push_back(reply_tool_definition());
  for (ordered_json& tool : tools) {
    if (tool["name"].get_ref<const std::string&>() == name) return std::move(tool);
  }
  return ordered_json();
}

std::string_view type_of(const ordered_json& schema) {
  auto type = schema.find("type");
  return type != schema.end() && type->is_string() ? std::string_view(type->get_ref<const std::string&>()) : "";
}

// A count: a non-negative whole number, 30.0 as much as 30 (JSON Schema's
// integers include numbers whose fraction is zero, and some clients write
// every number with one).
std::optional<std::uint64_t> count_of(const ordered_json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A value built in code rather than parsed may hold a non-negative integer
  // as a signed one.
  if (value.is_number_integer()) {
    const std::int64_t n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return std::nullopt;
  }
  if (!value.is_number_float()) return std::nullopt;
  const double d = value.get<double>();
  if (!(d >= 0) || d >= 18446744073709551616.0 || std::floor(d) != d) return std::nullopt;
  return static_cast<std::uint64_t>(d);
}

Status check_members(const ordered_json& schema, const ordered_json& args);

Status check_array(const ordered_json& property, const std::string& key, const ordered_json& value) {
  const ordered_json* items = property.contains("items") ? &property["items"] : nullptr;
  const std::string_view item_type = items ? type_of(*items) : "";
  if (item_type == "string") {
    for (const ordered_json& element : value) {
      if (!element.is_string()) return Error(i18n::tr("%{key} must be an array of strings", {{"key", key}}));
    }
  }
  if (item_type != "object") return {};
  std::size_t number = 0;
  for (const ordered_json& element : value) {
    ++number;
    if (!element.is_object()) return Error(i18n::tr("%{key} must be an array of objects", {{"key", key}}));
    Status fine = check_members(*items, element);
    if (!fine) {
      return std::move(fine).error().context(i18n::tr("item %{n} of %{key}", {{"n", number}, {"key", key}}));
    }
  }
  return {};
}

Status check_value(const ordered_json& property, const std::string& key, const ordered_json& value) {
  const std::string_view type = type_of(property);
  if (type == "string" && !value.is_string()) return Error(i18n::tr("%{key} must be a string", {{"key", key}}));
  if (type == "boolean" && !value.is_boolean()) return Error(i18n::tr("%{key} must be true or false", {{"key", key}}));
  if (type == "integer" && !count_of(value)) {
    return Error(i18n::tr("%{key} must be a whole number, 0 or more", {{"key", key}}));
  }
  if (type == "array") {
    if (!value.is_array()) return Error(i18n::tr("%{key} must be an array", {{"key", key}}));
    return check_array(property, key, value);
  }
  return {};
}

Status check_members(const ordered_json& schema, const ordered_json& args) {
  auto properties = schema.find("properties");
  if (!args.is_object() || properties == schema.end() || !properties->is_object()) return {};
  for (auto member = args.begin(); member != args.end(); ++member) {
    // A null is how many models leave an argument out.
    if (member->is_null()) continue;
    auto property = properties->find(member.key());
    if (property == properties->end()) continue;
    VORO_TRY_STATUS(check_value(*property, member.key(), *member));
  }
  return {};
}

const ordered_json* member(const ordered_json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found == args.end() ? nullptr : &*found;
}

}  // namespace

Result<std::string> mcp_tool_call(const std::filesystem::path& program, std::string_view name,
                                  const nlohmann::ordered_json& arguments) {
  // Connected before the name is looked at: even a name no handler takes
  // starts the daemon, as every other call would.
  Result<client::Connection> connection = cli::connect(program);
  if (!connection) return std::move(connection).error();
  std::optional<Handler> handler = handler_for(name);
  if (!handler) return Error("unknown tool: " + std::string(name));
  VORO_TRY_STATUS(check_argument_types(definition_of(name), arguments));
  Call call{std::move(*connection), arguments};
  return (*handler)(call);
}

std::optional<Handler> handler_for(std::string_view name) {
  for (const Entry& e : kHandlers) {
    if (e.name == name) return e.handler;
  }
  return std::nullopt;
}

Status check_argument_types(const ordered_json& definition, const ordered_json& args) {
  if (!definition.is_object() || !definition.contains("inputSchema")) return {};
  return check_members(definition["inputSchema"], args);
}

std::optional<std::string> str_arg(const ordered_json& args, std::string_view key) {
  std::optional<std::string> text = plain_string_arg(args, key);
  if (!text || proto::trim(*text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> plain_string_arg(const ordered_json& args, std::string_view key) {
  const ordered_json* value = member(args, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool flag_arg(const ordered_json& args, std::string_view key, bool fallback) {
  const ordered_json* value = member(args, key);
  return value != nullptr && value->is_boolean() ? value->get<bool>() : fallback;
}

std::uint64_t count_arg(const ordered_json& args, std::string_view key, std::uint64_t fallback) {
  const ordered_json* value = member(args, key);
  if (value == nullptr) return fallback;
  return count_of(*value).value_or(fallback);
}

const ordered_json* array_arg(const ordered_json& args, std::string_view key) {
  const ordered_json* value = member(args, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

Error required(std::string_view key) { return Error(std::string(key) + " is required"); }

Result<std::vector<proto::SessionId>> session_list_arg(const ordered_json& args, client::Connection& connection,
                                                       std::string_view key) {
  const ordered_json* list = array_arg(args, key);
  if (list == nullptr) return required(key);
  std::vector<proto::SessionId> ids;
  for (const ordered_json& element : *list) {
    if (!element.is_string()) continue;
    Result<proto::SessionInfo> found = cli::resolve_session(connection, element.get<std::string>());
    if (!found) return std::move(found).error();
    ids.push_back(found->id);
  }
  return ids;
}

}  // namespace mcp
