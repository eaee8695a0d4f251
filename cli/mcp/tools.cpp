#include "cli/mcp/tools.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/exchange.h"
#include "cli/mcp/tools_frame.h"
#include "cli/session_target.h"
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
  Call call{std::move(*connection), arguments};
  return (*handler)(call);
}

std::optional<Handler> handler_for(std::string_view name) {
  for (const Entry& e : kHandlers) {
    if (e.name == name) return e.handler;
  }
  return std::nullopt;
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
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A value built in code rather than parsed may hold a non-negative integer
  // as a signed one.
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return fallback;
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
