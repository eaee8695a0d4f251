#include "cli/mcp/server.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/mcp/calls.h"
#include "cli/mcp/catalogue.h"
#include "cli/mcp/guide.h"
#include "cli/mcp/shared.h"
#include "cli/mcp/watch.h"
#include "cli/session_target.h"
#include "core/ask/question.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/mcp/servers.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/show/args.h"
#include "core/versioned.h"

namespace mcp {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 4> kPublishedVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                "2025-11-25"};

// The child connects within 20 s; past this the listing goes on without it.
constexpr std::chrono::seconds kListLimit{30};

// How long the end of input waits for cancelled calls to wind down.
constexpr std::chrono::seconds kSettleLimit{2};

// JSON-RPC's own error codes.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

Json error_reply(const Json& id, int code, std::string message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

Json initialize_result(const Json& params, const std::filesystem::path& program) {
  std::string version = "2025-06-18";
  if (params.is_object()) {
    auto asked = params.find("protocolVersion");
    if (asked != params.end() && asked->is_string()) {
      for (std::string_view published : kPublishedVersions) {
        if (asked->get_ref<const std::string&>() == published) version = published;
      }
    }
  }
  return {{"protocolVersion", version},
          {"capabilities", {{"tools", {{"listChanged", true}}}}},
          {"serverInfo", {{"name", "voro"}, {"version", "1.0.0"}}},
          {"instructions", instructions(tool_definitions(program))}};
}

// The gateway's tool definitions, from a `voro mcp-list` child; none when the
// child fails or prints anything but an array. The reader reads no request
// while it waits, so a daemon that never answers costs the gateway's tools,
// not the whole server.
Json gateway_tools(const std::filesystem::path& program) {
  Result<runner::Child> child =
      runner::spawn(runner::Command{.program = child_program(program).string(), .args = {"mcp-list"}},
                    {.in = runner::Stdio::Null, .out = runner::Stdio::Pipe});
  if (!child) return Json::array();
  UniqueFd out(child->take_stdout());
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kListLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{out.get(), POLLIN, 0};
    const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      child->kill(SIGKILL);
      child->wait();
      return Json::array();
    }
    char chunk[65536];
    const ssize_t n = ::read(out.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  const int status = child->wait();
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return Json::array();
  Result<Json> tools = json::parse(text);
  if (!tools || !tools->is_array()) return Json::array();
  return std::move(*tools);
}

// JSON-RPC's ids are strings, numbers and null.
bool valid_id(const Json& id) { return id.is_string() || id.is_number() || id.is_null(); }

// What makes a message with a valid id no JSON-RPC 2.0 request; none when it is one.
std::optional<std::string> request_problem(const Json& message) {
  auto version = message.find("jsonrpc");
  if (version == message.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return "invalid request: \"jsonrpc\" must be \"2.0\"";
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return "invalid request: method must be a string";
  return std::nullopt;
}

// A tools/call whose params cannot make a call: the JSON-RPC error text, or
// none when the call may run.
std::optional<std::string> call_refusal(const Json& params) {
  if (!params.is_object()) return "invalid params: tools/call takes an object";
  auto name = params.find("name");
  if (name == params.end() || !name->is_string()) return "invalid params: tools/call needs a string name";
  auto arguments = params.find("arguments");
  if (arguments != params.end() && !arguments->is_object() && !arguments->is_null()) {
    return "invalid params: arguments must be an object";
  }
  const std::string& tool = name->get_ref<const std::string&>();
  if (tool.starts_with("voro_") && !is_own_tool(tool) && !is_gateway_tool(tool)) return "unknown tool: " + tool;
  return std::nullopt;
}

class Server {
 public:
  explicit Server(std::filesystem::path program)
      : program_(std::move(program)),
        output_(std::make_shared<Output>(STDOUT_FILENO)),
        in_flight_(std::make_shared<InFlight>()),
        lane_(std::make_shared<Lane>()) {}

  Status run() {
    LineReader input(STDIN_FILENO);
    for (;;) {
      Result<std::optional<std::string>> line = input.next_line();
      if (!line && (line.error().code() == kNotUtf8 || line.error().code() == kLineTooLong)) {
        if (!output_->write(error_reply(nullptr, kParseError, "parse error: " + line.error().text()))) break;
        continue;
      }
      if (!line || !*line) break;
      if (!serve(**line)) break;
    }
    end_of_input();
    return {};
  }

 private:
  // One line; false when the reply could not be written.
  bool serve(std::string_view line) {
    const std::string_view text = trimmed(line);
    if (text.empty()) return true;
    Result<Json> message = json::parse(text);
    if (!message) return output_->write(error_reply(nullptr, kParseError, "parse error: " + message.error().text()));
    if (!message->is_object()) {
      return output_->write(error_reply(nullptr, kInvalidRequest, "invalid request: a message is one JSON object"));
    }
    // A response to nothing this server asked: answering it would start a
    // conversation of errors with the client.
    if (!message->contains("method") && (message->contains("result") || message->contains("error"))) return true;
    auto id = message->find("id");
    const bool notification = id == message->end();
    if (!notification && !valid_id(*id)) {
      return output_->write(
          error_reply(nullptr, kInvalidRequest, "invalid request: id must be a string, a number or null"));
    }
    if (std::optional<std::string> problem = request_problem(*message)) {
      return notification || output_->write(error_reply(*id, kInvalidRequest, *problem));
    }
    const std::string method = (*message)["method"].get<std::string>();
    auto p = message->find("params");
    const Json params = p != message->end() ? *p : Json();
    if (method == "notifications/cancelled" && params.is_object() && params.contains("requestId")) {
      cancel(params["requestId"]);
      return true;
    }
    if (notification) return true;
    std::optional<Json> reply = answer(method, params, *id);
    return !reply || output_->write(*reply);
  }

  std::optional<Json> answer(const std::string& method, const Json& params, const Json& id) {
    if (method == "ping") return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}};
    if (method == "initialize") {
      return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", initialize_result(params, program_)}};
    }
    if (method == "tools/list") {
      start_watcher();
      Json result = {{"tools", tool_definitions(program_)}};
      return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
    }
    if (method == "tools/call") {
      if (std::optional<std::string> refusal = call_refusal(params)) return error_reply(id, kInvalidParams, *refusal);
      std::shared_ptr<CallRecord> record = new_call(params);
      if (takes_lane(record->name)) {
        record->lane = lane_;
        record->place = lane_->join();
      }
      start_call(program_, params, id, std::move(record), in_flight_, output_);
      return std::nullopt;
    }
    return error_reply(id, kMethodNotFound, "unknown method: " + method);
  }

  void cancel(const Json& request_id) {
    std::shared_ptr<CallRecord> record = in_flight_->find(json::dump(request_id, json::Layout::Compact));
    if (!record) return;
    if (std::optional<std::thread> withdraw = cancel_call(*record, program_)) withdraw->detach();
  }

  void start_watcher() {
    if (watcher_started_) return;
    watcher_started_ = true;
    std::error_code ec;
    const std::filesystem::path here = std::filesystem::current_path(ec);
    const std::filesystem::path root = ec ? std::filesystem::path() : paths::project_root(here);
    try {
      std::thread([root, output = output_, baseline = catalogue_state(root)] {
        pthread_setname_np(pthread_self(), "mcp-watch");
        watch_tool_catalogue(root, *output, baseline);
      }).detach();
    } catch (const std::system_error&) {
      // The server goes on without telling the agent of changes.
    }
  }

  // The calls still running are cancelled one after the other; a question's
  // withdrawal finishes before the next call is cancelled. Their threads get
  // a moment to see their children end, so that few are still running while
  // the process exits under them.
  void end_of_input() {
    for (const std::shared_ptr<CallRecord>& record : in_flight_->snapshot()) {
      if (std::optional<std::thread> withdraw = cancel_call(*record, program_)) withdraw->join();
    }
    (void)in_flight_->wait_empty(kSettleLimit);
  }

  std::filesystem::path program_;
  std::shared_ptr<Output> output_;
  std::shared_ptr<InFlight> in_flight_;
  std::shared_ptr<Lane> lane_;  // the browser calls, in the agent's order
  bool watcher_started_ = false;  // only the reader touches it
};

}  // namespace

std::string instructions(const Json& tools) {
  std::string note;
  if (std::optional<proto::SessionId> session = cli::session_from_env()) {
    Result<std::optional<std::string>> memory =
        versioned::read_file(paths::session_dir(session->text()) / "memory.md");
    if (memory && *memory) {
      const std::string_view text = trimmed(**memory);
      if (!text.empty()) note = std::string(text) + "\n\n";
    }
  }
  return note + i18n::machine_words(guide_for(tools));
}

bool is_own_tool(std::string_view name) {
  if (name == "voro_plan_set" || name == "voro_reply") return true;
  for (const Json& tool : agent_tool_list()) {
    if (tool["name"].get_ref<const std::string&>() == name) return true;
  }
  return false;
}

Json tool_definitions(const std::filesystem::path& program) {
  if (orchestrator_mode()) {
    Json list = orchestrator_tools();
    list.push_back(plan_tool_definition());
    list.push_back(reply_tool_definition());
    return list;
  }
  Json list = agents_can_spawn_setting() ? agent_tool_list() : Json::array();
  list.push_back(plan_tool_definition());
  list.push_back(show::tool_definition());
  auto [ask_user, ask_agent] = ask::tool_definitions();
  list.push_back(std::move(ask_user));
  list.push_back(std::move(ask_agent));
  for (Json& tool : gateway_tools(program)) list.push_back(std::move(tool));
  return list;
}

Status run_mcp_server(const std::filesystem::path& program) {
  // A closed output must fail a write, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  return Server(program).run();
}

}  // namespace mcp
