/*
 * Carries one tool call from standard input to one JSON answer line, or prints the gateway's tool
 * list. dispatch_tool_call parses the request, starts a thread that waits for SIGTERM unless the
 * call is a withdrawal, and lets route choose between mcp_tool_call and gateway_call. The latter
 * opens its own daemon connection each time, so the watcher can withdraw a question while the main
 * thread still waits for its reply. Tool failures become answers with isError, and an error tagged
 * kDaemonAway can become a retry.
 */
#include "cli/mcp/child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/mcp/server.h"
#include "cli/mcp/shared.h"
#include "cli/mcp/tools.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/client.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/mcp/result.h"
#include "core/mcp/servers.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/utf8.h"

namespace mcp {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kTurnedOff =
    "The tools to create and guide agents are turned off in Settings \u203a Agents can create agents.";

// Reads to end of file, so the writer has to close its end before the call starts. UTF-8 is
// checked on the whole text and not per chunk, because a character of several bytes may be split
// between two reads.
Result<std::string> read_stdin() {
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("reading standard input", errno);
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  if (!utf8::valid(text)) return Error("standard input is not UTF-8 text");
  return text;
}

Result<std::filesystem::path> current_folder() {
  std::error_code ec;
  std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return Error("the current folder: " + ec.message());
  return here;
}

Result<client::Connection> connect_daemon(const std::filesystem::path& program) {
  Result<client::Connection> connection =
      client::connect_current_until(proto::ClientKind::Cli, program, client::Clock::now() + client::kDefaultWait);
  if (!connection) return std::move(connection).error().with_code(kDaemonAway);
  return connection;
}

// Sends `request` and reads until `accept` takes a reply. Unlike the usual
// request loop it tells the daemon's refusal (an Error reply, final) from a
// daemon that went away (kDaemonAway, worth another attempt).
template <class T, class Accept>
Result<T> ask(client::Connection& connection, const proto::ClientMsg& request, Accept accept) {
  Status sent = connection.send(request);
  if (!sent) return std::move(sent).error().with_code(kDaemonAway);
  // Replies that accept turns down are skipped and the loop reads on. An Error reply gets no
  // kDaemonAway code, so it ends the call without a retry.
  for (;;) {
    Result<std::optional<proto::ServerMsg>> got = connection.read();
    if (!got) return std::move(got).error().with_code(kDaemonAway);
    if (!*got) return Error(i18n::translate("the daemon closed the connection")).with_code(kDaemonAway);
    if (auto* refused = (*got)->get_if<proto::ServerMsg::Error>()) return Error(refused->message);
    if (std::optional<T> value = accept(**got)) return std::move(*value);
  }
}


Json text_answer(std::string text, bool is_error) { return {{"text", std::move(text)}, {"isError", is_error}}; }

// Waits for SIGTERM (or finds the server already gone), withdraws the open
// question through the gateway and ends the child without an answer.
void termination_watch(pid_t parent, std::filesystem::path program, std::string name,
                       std::optional<std::string> ask_id, sigset_t signals) {
  // Covers a server that died before PR_SET_PDEATHSIG was set: the kernel would then send no
  // signal and sigwait would go on waiting. A changed parent pid shows this, and the thread goes
  // straight to the withdrawal.
  if (::getppid() == parent) {
    int received = 0;
    if (::sigwait(&signals, &received) != 0) return;
  }
  // The result is dropped because the process ends either way. _exit runs no destructors or exit
  // handlers, so objects the main thread may still be using are left alone.
  if (ask_id) (void)gateway_call(program, name, Json{{"_id", *ask_id}, {"_withdraw", true}});
  ::_exit(0);
}

void start_termination_watch(const std::filesystem::path& program, const std::string& name,
                             std::optional<std::string> ask_id) {
  const pid_t parent = ::getppid();
  if (parent <= 1) return;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  // Must come before the thread starts: a new thread inherits the mask, and sigwait needs the
  // signal blocked in every thread. Otherwise SIGTERM could end the process by its default action
  // before the withdrawal.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  try {
    std::thread(termination_watch, parent, program, name, std::move(ask_id), signals).detach();
  } catch (const std::system_error&) {
    // Without a watcher the call still runs to its answer; SIGTERM then ends
    // the child as it would any process.
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
}

// Names with the voro_ prefix that is_gateway_tool does not claim are handled in this process; the
// rest go to the daemon. With the setting off and outside orchestrator mode, the local tools
// answer with kTurnedOff as an error, except voro_plan_set, which still runs.
Json route(const std::filesystem::path& program, const std::string& name, const Json& arguments) {
  if (name.starts_with("voro_") && !is_gateway_tool(name)) {
    if (name != "voro_plan_set" && !agents_can_spawn_setting() && !orchestrator_mode()) {
      return text_answer(std::string(kTurnedOff), true);
    }
    Result<std::string> text = mcp_tool_call(program, name, arguments);
    if (!text) return text_answer(text.error().text(), true);
    return text_answer(std::move(*text), false);
  }
  Result<Json> result = gateway_call(program, name, arguments);
  if (!result) {
    // A retry needs both an _id, which ties the repeated call to its question, and the kDaemonAway
    // code. A refusal, or a lost daemon without an _id, ends as an error answer.
    if (arguments.is_object() && arguments.contains("_id") && result.error().code() == kDaemonAway) {
      return Json{{"retry", true}};
    }
    return text_answer(result.error().text(), true);
  }
  Json answer = text_answer(result_text(*result), false);
  auto is_error = result->find("isError");
  // Overwrites in place the false set by text_answer, so the keys stay in the order text, isError,
  // content. A missing or non-boolean isError counts as false.
  answer["isError"] = is_error != result->end() && is_error->is_boolean() && is_error->get<bool>();
  auto content = result->find("content");
  answer["content"] = content != result->end() ? *content : Json::array();
  return answer;
}

}  // namespace

Result<Json> gateway_call(const std::filesystem::path& program, std::string_view name, const Json& arguments) {
  Result<client::Connection> connection = connect_daemon(program);
  if (!connection) return std::move(connection).error();
  Result<std::filesystem::path> here = current_folder();
  if (!here) return std::move(here).error();
  proto::ClientMsg::CallMcpTool request{cli::session_from_env(), *here, std::string(name),
                                        json::dump(arguments, json::Layout::Compact)};
  Result<std::string> result = ask<std::string>(*connection, request, [](const proto::ServerMsg& reply) {
    const auto* r = reply.get_if<proto::ServerMsg::McpResult>();
    return r ? std::optional<std::string>(r->result) : std::nullopt;
  });
  if (!result) return std::move(result).error();
  // The tool's result arrives as JSON text inside the reply. If it does not parse, the daemon did
  // answer, so the error is not tagged here for a retry.
  Result<Json> value = json::parse(*result);
  if (!value) return std::move(value).error().context("invalid reply from the daemon");
  return value;
}

Status dispatch_tool_call(const std::filesystem::path& program) {
  Result<std::string> text = read_stdin();
  if (!text) return std::move(text).error();
  Result<Json> request = json::parse(*text);
  if (!request) return std::move(request).error().context("invalid parameters");
  // Has a name so that the reference below can bind to it for the rest of the function. A request
  // such as [1] is then read as a call without name or arguments, and route sends the empty name
  // to the gateway.
  const Json empty = Json::object();
  const Json& call = request->is_object() ? *request : empty;
  auto n = call.find("name");
  const std::string name = n != call.end() && n->is_string() ? n->get<std::string>() : std::string();
  auto a = call.find("arguments");
  // A null the agent sent counts as no arguments, so handlers always see an object.
  Json arguments = a != call.end() && !a->is_null() ? *a : Json::object();
  auto w = call.find("withdraw");
  const bool withdraw = w != call.end() && w->is_boolean() && w->get<bool>();
  if (is_question_tool(name)) {
    // Needed before the subscripts below, since operator[] with a string key throws on a JSON
    // array or string. The agent gets an error answer and the daemon is not contacted.
    if (!arguments.is_object()) {
      return output::write(json::dump(text_answer("arguments must be an object", true), json::Layout::Compact) + "\n");
    }
    auto ask_id = call.find("ask_id");
    if (ask_id != call.end() && ask_id->is_string()) arguments["_id"] = *ask_id;
    if (withdraw) arguments["_withdraw"] = true;
  }
  // A withdrawal has no question of its own to take back, so it runs without the watcher and
  // SIGTERM stays unblocked for it.
  if (!withdraw) {
    std::optional<std::string> ask_id;
    if (is_question_tool(name) && arguments.contains("_id") && arguments["_id"].is_string()) {
      ask_id = arguments["_id"].get<std::string>();
    }
    start_termination_watch(program, name, std::move(ask_id));
  }
  const Json answer = route(program, name, arguments);
  return output::write(json::dump(answer, json::Layout::Compact) + "\n");
}

Status list_gateway_tools(const std::filesystem::path& program) {
  Result<client::Connection> connection = connect_daemon(program);
  if (!connection) return std::move(connection).error();
  Result<std::filesystem::path> here = current_folder();
  if (!here) return std::move(here).error();
  // Uses the connection's own request loop and not ask, as no retry is decided here. The list is
  // written as received, without parsing.
  Result<std::string> tools = connection->request<std::string>(
      proto::ClientMsg::ListMcpTools{cli::session_from_env(), *here}, [](const proto::ServerMsg& reply) {
        const auto* r = reply.get_if<proto::ServerMsg::McpTools>();
        return r ? std::optional<std::string>(r->tools) : std::nullopt;
      });
  if (!tools) return std::move(tools).error();
  return output::write(*tools + "\n");
}

}  // namespace mcp
