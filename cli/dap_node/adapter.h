// cli/dap_node/adapter.h: `voro dap-node`, the debug adapter for Node
// programs. It speaks the Debug Adapter Protocol on its standard input and
// output, starts the program under Node's inspector and drives it over the
// inspector's WebSocket with the DevTools client (core/cdp).
//
// One run loop owns all state (Adapter) and takes everything from one queue:
// the client's requests (input reader), DevTools events (inspector reader),
// the program's output lines (two forwarders) and its end (child waiter).
// Standard output carries only framed DAP messages; logs go to stderr.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cdp/connection.h"
#include "core/channel.h"
#include "core/result.h"

namespace dap_node {

using Json = nlohmann::ordered_json;

struct Request {
  Json message;
};
struct Inspector {
  std::string method;
  Json params;
};
struct Output {
  std::string category;
  std::string text;
};
struct Exited {
  std::optional<std::int32_t> code;  // none: ended by a signal
};
struct InputClosed {};
using Inbound = std::variant<Request, Inspector, Output, Exited, InputClosed>;
using Queue = std::shared_ptr<Channel<Inbound>>;

struct Adapter {
  std::vector<std::string> references;  // objectIds; variablesReference n is entry n
  std::optional<std::vector<Json>> paused;  // call frames of the current pause
  std::optional<std::uint32_t> child_pid;
  std::map<std::string, std::string> scripts;  // scriptId → url
  std::map<std::string, std::vector<std::string>> breakpoint_ids;  // path → DevTools ids
  std::shared_ptr<cdp::Connection> inspector;
  bool stop_on_entry = false;
  bool first_pause_seen = false;
  bool stepping = false;
  bool exited = false;
  std::int64_t seq = 0;
};

// The whole adapter; returns when its client disconnected or its input ended.
Status run();

void write_message(Adapter& state, Json message);
void send_event(Adapter& state, std::string_view name, Json body);
void respond(Adapter& state, const Json& request, const Result<Json>& outcome);
Result<Json> inspector_call(Adapter& state, std::string_view method, const Json& params);

// One request; false after "disconnect".
bool handle_request(Adapter& state, const Json& request, const Queue& queue);
// One DevTools event.
void handle_event(Adapter& state, const std::string& method, const Json& params);
// The program's end.
void handle_exit(Adapter& state, std::optional<std::int32_t> code);

// A backslash before each of \ ^ $ . | ? * + ( ) [ ] { } /.
std::string regex_escape(std::string_view text);
// The port of a line holding the inspector's "ws://host:port/path"; the
// second member is the path (with its "/"). None when the line has no
// "ws://"; an error when it has one but no valid address.
Result<std::optional<std::pair<std::uint16_t, std::string>>> inspector_address(std::string_view line);

}  // namespace dap_node
