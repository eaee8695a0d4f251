// cli/mcp/tools_frame.h: what the agent tool handlers share. One call holds
// one daemon connection, which a lookup may swap for the daemon of another
// fleet machine. Before a handler runs, every argument is checked against the
// type its tool declares, so that a wrong one is refused by name rather than
// taken for absent; the argument rules then read only blanks and missing
// members as absent. The lookups name what they could not find. The
// handlers' texts are English: the model reads them. The daemon's sentences
// and the argument refusals come in the user's language.
//
// Everything blocks the calling thread and has no time limit beyond the
// connection's own 20 s to connect.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/result.h"

namespace postos {
struct Posto;
struct RunOutput;
}

namespace mcp {

// One tool call: its arguments and its connection. A lookup that finds the
// target on another machine replaces `connection`; the one it replaces is
// closed then, and the last one when the call ends.
struct Call {
  client::Connection connection;
  const nlohmann::ordered_json& arguments;
};

// The handlers, one per tool, each given its call.
using Handler = Result<std::string> (*)(Call& call);
Result<std::string> list_agents(Call& call);
Result<std::string> spawn_agent(Call& call);
Result<std::string> stop_agent(Call& call);
Result<std::string> send(Call& call);
Result<std::string> queue(Call& call);
Result<std::string> wait(Call& call);
Result<std::string> read_screen(Call& call);
Result<std::string> agent_log(Call& call);
Result<std::string> board_read(Call& call);
Result<std::string> board_post(Call& call);
Result<std::string> plan_set(Call& call);
Result<std::string> reply(Call& call);
Result<std::string> request_review(Call& call);
Result<std::string> pick_winner(Call& call);
Result<std::string> merge_agents(Call& call);
Result<std::string> update_from_base(Call& call);
Result<std::string> machines(Call& call);
Result<std::string> run(Call& call);
Result<std::string> operation(Call& call);
Result<std::string> operation_status(Call& call);

// The handler of the tool `name` (compared whole, case-sensitively); none for
// a name no handler takes.
std::optional<Handler> handler_for(std::string_view name);

// ---- argument rules. `args` may be any JSON value; only an object has members.

// Refuses the first member of `args` whose value the property of the same
// name in `definition`'s "inputSchema" does not allow: "<key> must be a
// string", "... true or false", "... a whole number, 0 or more" (an integer
// property is a count), "... an array", "... an array of strings" or "... an
// array of objects"; the members of an array's objects are checked the same
// way, under "item <n> of <key>". Nulls and members the schema does not name
// pass, and so does anything when `definition` has no schema.
Status check_argument_types(const nlohmann::ordered_json& definition, const nlohmann::ordered_json& args);

// A string that is not blank once Unicode white space is trimmed, passed on
// unchanged; anything else is absent.
std::optional<std::string> str_arg(const nlohmann::ordered_json& args, std::string_view key);
// Any string, the empty one included.
std::optional<std::string> plain_string_arg(const nlohmann::ordered_json& args, std::string_view key);
// The JSON booleans; anything else gives `fallback`.
bool flag_arg(const nlohmann::ordered_json& args, std::string_view key, bool fallback);
// A JSON number that is a non-negative whole number (30 or 30.0, not 1.5, -5
// or "30"); anything else gives `fallback`.
std::uint64_t count_arg(const nlohmann::ordered_json& args, std::string_view key, std::uint64_t fallback);
// The member when it is an array; none otherwise.
const nlohmann::ordered_json* array_arg(const nlohmann::ordered_json& args, std::string_view key);
// "<key> is required".
Error required(std::string_view key);
// The sessions an array of references names, resolved in order on the
// connection; elements that are not strings are skipped. "<key> is required"
// when the member is not an array; the first reference that matches no
// single session ends it with the lookup's error.
Result<std::vector<proto::SessionId>> session_list_arg(const nlohmann::ordered_json& args, client::Connection& connection,
                                                       std::string_view key);

// ---- the caller

// VORO_ORCHESTRATOR when set and not empty: the project of an orchestrator's turn.
std::optional<std::string> orchestrator_mark();
// The process's current folder, or the system's reason it has none.
Result<std::filesystem::path> current_folder();
// Whether two folders are the same path, component by component, so that a
// trailing separator makes no difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// ---- lookups

// The session `reference` names: on the call's daemon, else on the daemon of
// each machine that holds one of the project's stations (the call then moves
// there). The local lookup's error when no machine has it either.
Result<proto::SessionInfo> resolve_target(Call& call, std::string_view reference);
// A connection to the fleet machine `machine`'s forwarded daemon socket,
// announced with the calling agent's "<name> of <project>" when `connection`
// knows the caller. "machine <name> is not connected" over the cause.
Result<client::Connection> connect_machine(client::Connection& connection, std::string_view machine);
// The station of the current project called `name` (exact).
// "there is no station <name> in this project (there are: <names>)".
Result<postos::Posto> find_station(client::Connection& connection, std::string_view name);
// The newest final answer of the session that has a message, as a one-line
// preview of at most 300 characters; none when there is none or it is blank.
Result<std::optional<std::string>> last_turn_message(client::Connection& connection, const proto::SessionId& id);

// ---- requests

// Sends `request` and reads until its reply `Reply` (other messages skipped).
template <class Reply>
Result<Reply> ask(client::Connection& connection, const proto::ClientMsg& request) {
  return connection.request<Reply>(request, [](proto::ServerMsg& m) -> std::optional<Reply> {
    if (Reply* reply = m.get_if<Reply>()) return std::move(*reply);
    return std::nullopt;
  });
}

// ---- results

// The status as agents read it: "starting", "working", "needs_input",
// "idle", "exited", "lost".
std::string_view status_word(proto::Status status);

// The answer of voro_run: "<posto> em <folder> (<allowed>): ", how the
// command ended, then its output and errors without trailing white space,
// each under its heading when not blank, and a note when the output was cut.
std::string run_text(std::string_view posto, const std::filesystem::path& folder, const postos::RunOutput& out);

// A JSON result text: two spaces of indentation, "[]" for an empty array.
std::string pretty(const nlohmann::ordered_json& value);

}  // namespace mcp
