#include "cli/dap_node/adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/dap_node/values.h"
#include "core/cdp/websocket.h"
#include "core/crash.h"
#include "core/debug/dap_input.h"
#include "core/debug/text.h"
#include "core/file_url.h"
#include "core/i18n.h"
#include "core/runner.h"
#include "core/utf8.h"

namespace dap_node {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kCallLimit = std::chrono::seconds(10);
constexpr auto kInspectorWait = std::chrono::seconds(15);

std::string say(std::string_view english, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::tr(english, args);
}

const std::string* text_at(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A non-negative integer member; none for any other value.
std::optional<std::uint64_t> count_at(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

std::int64_t number_at(const Json& object, const Json::json_pointer& pointer) {
  if (!object.contains(pointer)) return 0;
  const Json& v = object.at(pointer);
  return v.is_number_integer() ? v.get<std::int64_t>() : v.is_number() ? static_cast<std::int64_t>(v.get<double>()) : 0;
}

std::mutex& stdout_lock() {
  static std::mutex mu;
  return mu;
}

// --- threads that feed the queue -----------------------------------------

void read_input(Queue queue) {
  dap::Input in = dap::Input::from_fd(STDIN_FILENO);
  for (;;) {
    Result<std::optional<nlohmann::json>> message = dap::read_message(in);
    if (!message || !*message) break;
    if (!queue->send(Request{Json(std::move(**message))})) return;
  }
  queue->send(InputClosed{});
}

std::string without_line_end(std::string line) {
  if (line.ends_with('\n')) line.pop_back();
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// Lines of a child's stream as Output; Node's own inspector notices on its
// error stream are dropped.
void forward_buffered_lines(dap::Input& in, int fd, const std::string& category, const Queue& queue,
                            std::initializer_list<std::string_view> dropped) {
  for (;;) {
    Result<std::string> line = in.read_line();
    if (!line || line->empty() || !utf8::valid(*line)) break;
    std::string text = without_line_end(std::move(*line));
    bool drop = false;
    if (category == "stderr")
      for (std::string_view prefix : dropped) drop = drop || text.starts_with(prefix);
    if (!drop && !queue->send(Output{category, std::move(text)})) break;
  }
  ::close(fd);
}

void forward_lines(int fd, const std::string& category, const Queue& queue) {
  dap::Input in = dap::Input::from_fd(fd);
  forward_buffered_lines(in, fd, category, queue, {"Debugger listening on", "For help, see:", "Debugger attached."});
}

void wait_child(runner::Child child, std::thread out, std::thread err, const Queue& queue) {
  const int status = child.wait();
  if (out.joinable()) out.join();
  if (err.joinable()) err.join();
  std::optional<std::int32_t> code;
  if (status != -1 && WIFEXITED(status)) code = WEXITSTATUS(status);
  queue->send(Exited{code});
}

// --- launch ----------------------------------------------------------------

// The error stream read while looking for the inspector's address: every
// read waits at most until the deadline, which is lifted afterwards.
struct ErrStream {
  int fd = -1;
  std::optional<Clock::time_point> deadline;
};

dap::Input deadline_input(const std::shared_ptr<ErrStream>& stream) {
  return dap::Input([stream](char* buffer, std::size_t n) -> ssize_t {
    if (stream->deadline) {
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*stream->deadline - Clock::now());
        if (left.count() <= 0) {
          errno = ETIMEDOUT;
          return -1;
        }
        pollfd p{stream->fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return -1;
        if (rc > 0) break;
      }
    }
    ssize_t got;
    do {
      got = ::read(stream->fd, buffer, n);
    } while (got < 0 && errno == EINTR);
    return got;
  });
}

Result<Json> launch(Adapter& state, const Json& args, const Queue& queue) {
  const std::string* program = text_at(args, "program");
  if (!program) return Error(say("Missing %{name}", {{"name", "program"}}));
  runner::Command command;
  const std::string* runtime = text_at(args, "runtimeExecutable");
  command.program = runtime ? *runtime : "node";
  // The inspector's address, with its random path, is told on Node's error
  // stream alone, which only this adapter reads: with no /json listing over
  // HTTP, no other user of the machine can learn the path, so none can open
  // the WebSocket that would run code as this user.
  command.args = {"--inspect-publish-uid=stderr", "--inspect-brk=127.0.0.1:0", *program};
  if (auto it = args.find("args"); it != args.end() && it->is_array())
    for (const Json& arg : *it)
      if (arg.is_string()) command.args.push_back(arg.get<std::string>());
  if (const std::string* cwd = text_at(args, "cwd")) command.cwd = *cwd;
  auto stop = args.find("stopOnEntry");
  state.stop_on_entry = stop != args.end() && stop->is_boolean() && stop->get<bool>();
  if (auto env = args.find("env"); env != args.end() && env->is_object()) {
    runner::Env pairs;
    for (auto& [key, value] : env->items())
      if (value.is_string()) pairs.emplace_back(key, value.get<std::string>());
    command.env = std::move(pairs);
  }

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error(say("Could not run Node: %{e}", {{"e", std::strerror(errno)}}));
  runner::SpawnOptions options;
  options.in = runner::Stdio::Null;
  options.out = runner::Stdio::Pipe;
  options.err_fd = err_pipe[1];
  Result<runner::Child> started = runner::spawn(command, options);
  ::close(err_pipe[1]);
  if (!started) {
    ::close(err_pipe[0]);
    return Error(say("Could not run Node: %{e}", {{"e", started.error().text()}}));
  }
  runner::Child child = std::move(*started);
  state.child_pid = static_cast<std::uint32_t>(child.pid());

  auto stream = std::make_shared<ErrStream>();
  stream->fd = err_pipe[0];
  stream->deadline = Clock::now() + kInspectorWait;
  auto err_in = std::make_shared<dap::Input>(deadline_input(stream));
  std::optional<std::pair<std::uint16_t, std::string>> address;
  for (;;) {
    if (Clock::now() >= *stream->deadline) break;
    Result<std::string> line = err_in->read_line();
    if (!line || line->empty() || !utf8::valid(*line)) break;
    Result<std::optional<std::pair<std::uint16_t, std::string>>> found = inspector_address(*line);
    if (!found) break;
    if (*found) {
      address = std::move(*found);
      break;
    }
  }
  if (!address) {
    child.kill(SIGKILL);
    ::close(stream->fd);
    return Error(say("Node did not open the inspector"));
  }
  stream->deadline.reset();

  try {
    const int out_fd = child.take_stdout();
    std::thread out = crash::spawn("dap-node-out", [out_fd, queue] { forward_lines(out_fd, "stdout", queue); });
    std::thread err = crash::spawn("dap-node-err", [err_in, stream, queue] {
      forward_buffered_lines(*err_in, stream->fd, "stderr", queue,
                             {"Debugger listening on", "For help, see:", "Debugger attached.",
                              "Waiting for the debugger to disconnect", "Debugger ending on"});
    });
    auto owned = std::make_shared<runner::Child>(std::move(child));
    auto threads = std::make_shared<std::pair<std::thread, std::thread>>(std::move(out), std::move(err));
    crash::spawn("dap-node-wait", [owned, threads, queue] {
      wait_child(std::move(*owned), std::move(threads->first), std::move(threads->second), queue);
    }).detach();
  } catch (const std::system_error& e) {
    return Error(say("Could not run Node: %{e}", {{"e", e.what()}}));
  }

  const std::uint16_t port = address->first;
  Result<std::shared_ptr<cdp::Connection>> connection = cdp::cdp_connect_websocket(port, address->second);
  if (!connection) return Error(say("Could not talk to the Node inspector: %{e}", {{"e", connection.error().text()}}));
  Status reader = cdp::cdp_start_reader(*connection, "cdp-" + std::to_string(port),
                                        [queue](std::string_view method, std::string_view, const Json& params) {
                                          queue->send(Inspector{std::string(method), params});
                                        });
  if (!reader) return Error(say("Could not talk to the Node inspector: %{e}", {{"e", reader.error().text()}}));
  state.inspector = *connection;
  for (const auto& [method, params] : {std::pair<const char*, Json>{"Runtime.enable", Json::object()},
                                       {"Debugger.enable", Json::object()},
                                       {"Debugger.setPauseOnExceptions", Json{{"state", "uncaught"}}}}) {
    Result<Json> reply = inspector_call(state, method, params);
    if (!reply) return std::move(reply).error();
  }
  return Json::object();
}

// --- requests --------------------------------------------------------------

Result<const std::vector<Json>*> paused_frames(const Adapter& state) {
  if (!state.paused) return Error(say("The program is not paused"));
  return &*state.paused;
}

Result<const Json*> frame_by_id(const Adapter& state, const Json& args) {
  Result<const std::vector<Json>*> frames = paused_frames(state);
  if (!frames) return std::move(frames).error();
  const std::uint64_t id = count_at(args, "frameId").value_or(1);
  const std::uint64_t index = id == 0 ? 0 : id - 1;
  if (index >= (*frames)->size()) return Error(say("There is no frame %{id}", {{"id", std::to_string(id)}}));
  return &(**frames)[index];
}

std::int64_t add_reference(Adapter& state, std::string object_id) {
  state.references.push_back(std::move(object_id));
  return static_cast<std::int64_t>(state.references.size());
}

std::int64_t reference_of(Adapter& state, const Json& remote) {
  const std::string* type = text_at(remote, "type");
  const std::string* id = text_at(remote, "objectId");
  return type && *type == "object" && id ? add_reference(state, *id) : 0;
}

Json type_of(const Json& remote) {
  const std::string* type = text_at(remote, "type");
  return type ? Json(*type) : Json(nullptr);
}

std::optional<std::string> frame_url(const Adapter& state, const Json& frame) {
  if (const std::string* url = text_at(frame, "url"); url && !url->empty()) return *url;
  static const Json::json_pointer kScript("/location/scriptId");
  if (frame.contains(kScript) && frame.at(kScript).is_string()) {
    auto it = state.scripts.find(frame.at(kScript).get<std::string>());
    if (it != state.scripts.end()) return it->second;
  }
  return std::nullopt;
}

Result<Json> stack_trace(Adapter& state, const Json& args) {
  Result<const std::vector<Json>*> frames = paused_frames(state);
  if (!frames) return std::move(frames).error();
  const std::uint64_t start = count_at(args, "startFrame").value_or(0);
  std::uint64_t levels = count_at(args, "levels").value_or(0);
  if (levels == 0) levels = UINT64_MAX;
  Json out = Json::array();
  std::uint64_t total = 0;
  std::uint64_t n = 0;
  for (const Json& frame : **frames) {
    ++n;
    const std::optional<std::string> url = frame_url(state, frame);
    if (url && url->starts_with("node:")) continue;
    ++total;
    if (total <= start || static_cast<std::uint64_t>(out.size()) >= levels) continue;
    const std::string path = url ? file_url_to_path(*url) : "";
    const std::filesystem::path as_path(path);
    const std::string name = !path.empty() && as_path.has_filename() ? as_path.filename().string() : "";
    const std::string* function = text_at(frame, "functionName");
    out.push_back(Json{{"id", n},
                       {"name", function && !function->empty() ? *function : "(anonymous)"},
                       {"source", Json{{"path", path}, {"name", name}}},
                       {"line", number_at(frame, Json::json_pointer("/location/lineNumber")) + 1},
                       {"column", number_at(frame, Json::json_pointer("/location/columnNumber")) + 1}});
  }
  return Json{{"stackFrames", std::move(out)}, {"totalFrames", total}};
}

Result<Json> scopes(Adapter& state, const Json& args) {
  Result<const Json*> frame = frame_by_id(state, args);
  if (!frame) return std::move(frame).error();
  struct Kind {
    const char* type;
    const char* name;
    bool expensive;
    const char* hint;
  };
  static constexpr Kind kKinds[] = {{"local", "Local", false, "locals"},  {"block", "Block", false, ""},
                                    {"catch", "Catch", false, ""},        {"closure", "Closure", true, ""},
                                    {"module", "Module", false, ""},      {"script", "Script", true, ""},
                                    {"global", "Global", true, ""}};
  Json out = Json::array();
  const Json chain = (*frame)->value("scopeChain", Json::array());
  if (!chain.is_array()) return Json{{"scopes", out}};
  for (const Json& scope : chain) {
    const std::string* type = text_at(scope, "type");
    static const Json::json_pointer kId("/object/objectId");
    if (!type || !scope.contains(kId) || !scope.at(kId).is_string()) continue;
    for (const Kind& kind : kKinds) {
      if (*type != kind.type) continue;
      out.push_back(Json{{"name", kind.name},
                         {"variablesReference", add_reference(state, scope.at(kId).get<std::string>())},
                         {"expensive", kind.expensive},
                         {"presentationHint", kind.hint}});
    }
  }
  return Json{{"scopes", std::move(out)}};
}

Result<Json> variables(Adapter& state, const Json& args) {
  const std::uint64_t r = count_at(args, "variablesReference").value_or(0);
  if (r == 0 || r > state.references.size()) return Error(say("Reference %{r} expired", {{"r", std::to_string(r)}}));
  Result<Json> reply = inspector_call(
      state, "Runtime.getProperties",
      Json{{"objectId", state.references[r - 1]}, {"ownProperties", true}, {"generatePreview", true}});
  if (!reply) return std::move(reply).error();
  Json out = Json::array();
  auto result = reply->find("result");
  if (result != reply->end() && result->is_array()) {
    for (const Json& property : *result) {
      const std::string* name = text_at(property, "name");
      const std::string shown = name ? *name : "";
      if (auto value = property.find("value"); value != property.end()) {
        out.push_back(Json{{"name", shown},
                           {"value", debug::clip(value_text(*value), 1000)},
                           {"type", type_of(*value)},
                           {"variablesReference", reference_of(state, *value)}});
      } else {
        out.push_back(Json{{"name", shown}, {"value", "(getter)"}, {"variablesReference", 0}});
      }
    }
  }
  return Json{{"variables", std::move(out)}};
}

std::string first_line(std::string_view text) {
  std::string line(text.substr(0, text.find('\n')));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

Result<Json> evaluate(Adapter& state, const Json& args) {
  const std::string* given = text_at(args, "expression");
  const std::string expression = given ? *given : "";
  Result<Json> reply = Json();
  if (!state.paused) {
    reply = inspector_call(state, "Runtime.evaluate",
                           Json{{"expression", expression}, {"generatePreview", true}, {"includeCommandLineAPI", true}});
  } else {
    Result<const Json*> frame = frame_by_id(state, args);
    if (!frame) return std::move(frame).error();
    auto id = (*frame)->find("callFrameId");
    reply = inspector_call(state, "Debugger.evaluateOnCallFrame",
                           Json{{"callFrameId", id != (*frame)->end() ? *id : Json(nullptr)},
                                {"expression", expression},
                                {"generatePreview", true},
                                {"includeCommandLineAPI", true}});
  }
  if (!reply) return std::move(reply).error();
  if (auto details = reply->find("exceptionDetails"); details != reply->end()) {
    static const Json::json_pointer kDescription("/exception/description");
    const Json* found = nullptr;
    if (details->contains(kDescription)) found = &details->at(kDescription);
    else if (auto t = details->find("text"); t != details->end()) found = &*t;
    return Error(found && found->is_string() ? first_line(found->get<std::string>()) : "error");
  }
  const Json result = reply->value("result", Json::object());
  return Json{{"result", value_text(result)}, {"type", type_of(result)}, {"variablesReference", reference_of(state, result)}};
}

Result<Json> set_breakpoints(Adapter& state, const Json& args) {
  static const Json::json_pointer kPath("/source/path");
  if (!args.contains(kPath) || !args.at(kPath).is_string()) return Error(say("Missing %{name}", {{"name", "source.path"}}));
  const std::string given = args.at(kPath).get<std::string>();
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(given, ec);
  const std::string key = ec ? given : canonical.string();
  if (auto old = state.breakpoint_ids.find(key); old != state.breakpoint_ids.end()) {
    const std::vector<std::string> ids = std::move(old->second);
    state.breakpoint_ids.erase(old);
    for (const std::string& id : ids) (void)inspector_call(state, "Debugger.removeBreakpoint", Json{{"breakpointId", id}});
  }
  const std::optional<std::string> url = path_to_file_url(key);
  const std::string pattern = url ? "^(?:" + regex_escape(key) + "|" + regex_escape(*url) + ")$" : "^" + regex_escape(key) + "$";
  std::vector<std::string> ids;
  Json answers = Json::array();
  if (auto list = args.find("breakpoints"); list != args.end() && list->is_array()) {
    for (const Json& breakpoint : *list) {
      std::uint64_t line = count_at(breakpoint, "line").value_or(1);
      if (line == 0) line = 1;
      Json params{{"lineNumber", line - 1}, {"urlRegex", pattern}};
      if (const std::string* condition = text_at(breakpoint, "condition");
          condition && condition->find_first_not_of(" \t\r\n\f\v") != std::string::npos)
        params["condition"] = *condition;
      Result<Json> reply = inspector_call(state, "Debugger.setBreakpointByUrl", params);
      if (!reply) {
        answers.push_back(Json{{"verified", false}, {"line", line}, {"message", reply.error().text()}});
        continue;
      }
      if (const std::string* id = text_at(*reply, "breakpointId")) ids.push_back(*id);
      static const Json::json_pointer kLine("/locations/0/lineNumber");
      const std::int64_t answered =
          reply->contains(kLine) && reply->at(kLine).is_number_integer() ? reply->at(kLine).get<std::int64_t>() + 1
                                                                            : static_cast<std::int64_t>(line);
      answers.push_back(Json{{"verified", true}, {"line", answered}});
    }
  }
  state.breakpoint_ids[key] = std::move(ids);
  return Json{{"breakpoints", std::move(answers)}};
}

Result<Json> resume_with(Adapter& state, const char* method, bool step, Json body) {
  if (!state.paused) return Error(say("The program is not paused"));
  state.stepping = step;
  Result<Json> reply = inspector_call(state, method, Json::object());
  if (!reply) return std::move(reply).error();
  return body;
}

void end_program(Adapter& state) {
  if (std::shared_ptr<cdp::Connection> inspector = std::move(state.inspector)) cdp::cdp_shutdown(*inspector);
  state.inspector.reset();
  if (std::optional<std::uint32_t> pid = std::exchange(state.child_pid, std::nullopt); pid && !state.exited)
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
}

}  // namespace

// --- writing ---------------------------------------------------------------

void write_message(Adapter& state, Json message) {
  message["seq"] = ++state.seq;
  const std::string frame = debug::dap_frame(message);
  std::lock_guard<std::mutex> lock(stdout_lock());
  std::string_view rest = frame;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void send_event(Adapter& state, std::string_view name, Json body) {
  write_message(state, Json{{"type", "event"}, {"event", name}, {"body", std::move(body)}});
}

void respond(Adapter& state, const Json& request, const Result<Json>& outcome) {
  Json message{{"type", "response"},
               {"request_seq", request.is_object() && request.contains("seq") ? request["seq"] : Json(nullptr)},
               {"command", request.is_object() && request.contains("command") ? request["command"] : Json(nullptr)}};
  if (outcome) {
    message["success"] = true;
    message["body"] = *outcome;
  } else {
    const std::string text = outcome.error().text();
    message["success"] = false;
    message["message"] = text;
    message["body"] = Json{{"error", Json{{"id", 1}, {"format", text}}}};
  }
  write_message(state, std::move(message));
}

Result<Json> inspector_call(Adapter& state, std::string_view method, const Json& params) {
  if (!state.inspector) return Error(say("The program is not running"));
  return cdp::cdp_request(state.inspector, "", method, params, kCallLimit);
}

std::string regex_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\^$.|?*+()[]{}/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

Result<std::optional<std::pair<std::uint16_t, std::string>>> inspector_address(std::string_view raw) {
  std::string_view line = raw;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!line.empty() && space(line.front())) line.remove_prefix(1);
  while (!line.empty() && space(line.back())) line.remove_suffix(1);
  const std::size_t at = line.find("ws://");
  if (at == std::string_view::npos) return std::optional<std::pair<std::uint16_t, std::string>>();
  std::string_view address = line.substr(at + 5);
  address = address.substr(0, address.find("ws://"));
  const std::size_t slash = address.find('/');
  if (slash == std::string_view::npos) return Error("no path");
  const std::string_view authority = address.substr(0, slash);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return Error("no port");
  std::string_view digits = authority.substr(colon + 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return Error("no port");
  std::uint32_t port = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return Error("bad port");
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return Error("bad port");
  }
  return std::optional(std::pair(static_cast<std::uint16_t>(port), std::string(address.substr(slash))));
}

bool handle_request(Adapter& state, const Json& request, const Queue& queue) {
  const std::string* given = text_at(request, "command");
  const std::string command = given ? *given : "";
  const Json args = request.is_object() && request.contains("arguments") && request["arguments"].is_object()
                        ? request["arguments"]
                        : Json::object();
  if (command == "initialize") {
    respond(state, request,
            Json{{"supportsConfigurationDoneRequest", true},
                 {"supportsConditionalBreakpoints", true},
                 {"supportsTerminateRequest", true},
                 {"supportsEvaluateForHovers", true}});
  } else if (command == "launch") {
    Result<Json> outcome = launch(state, args, queue);
    respond(state, request, outcome);
    if (outcome) send_event(state, "initialized", Json::object());
  } else if (command == "attach") {
    respond(state, request, Error(say("Voro only debugs programs it starts itself")));
  } else if (command == "setBreakpoints") {
    respond(state, request, set_breakpoints(state, args));
  } else if (command == "setExceptionBreakpoints") {
    respond(state, request, Json::object());
  } else if (command == "configurationDone") {
    Result<Json> reply = inspector_call(state, "Runtime.runIfWaitingForDebugger", Json::object());
    respond(state, request, reply ? Result<Json>(Json::object()) : Result<Json>(std::move(reply).error()));
  } else if (command == "threads") {
    respond(state, request, Json{{"threads", Json::array({Json{{"id", 1}, {"name", "main"}}})}});
  } else if (command == "stackTrace") {
    respond(state, request, stack_trace(state, args));
  } else if (command == "scopes") {
    respond(state, request, scopes(state, args));
  } else if (command == "variables") {
    respond(state, request, variables(state, args));
  } else if (command == "evaluate") {
    respond(state, request, evaluate(state, args));
  } else if (command == "continue") {
    respond(state, request, resume_with(state, "Debugger.resume", false, Json{{"allThreadsContinued", true}}));
  } else if (command == "next") {
    respond(state, request, resume_with(state, "Debugger.stepOver", true, Json::object()));
  } else if (command == "stepIn") {
    respond(state, request, resume_with(state, "Debugger.stepInto", true, Json::object()));
  } else if (command == "stepOut") {
    respond(state, request, resume_with(state, "Debugger.stepOut", true, Json::object()));
  } else if (command == "pause") {
    Result<Json> reply = inspector_call(state, "Debugger.pause", Json::object());
    respond(state, request, reply ? Result<Json>(Json::object()) : Result<Json>(std::move(reply).error()));
  } else if (command == "terminate" || command == "disconnect") {
    end_program(state);
    respond(state, request, Json::object());
    return command != "disconnect";
  } else {
    respond(state, request, Error(say("%{what} is not supported", {{"what", command}})));
  }
  return true;
}

void handle_event(Adapter& state, const std::string& method, const Json& params) {
  if (method == "Debugger.paused") {
    const bool first = !state.first_pause_seen;
    if (first) {
      state.first_pause_seen = true;
      if (!state.stop_on_entry) {
        if (state.inspector) (void)cdp::cdp_send(*state.inspector, "", "Debugger.resume", Json::object());
        return;
      }
    }
    auto frames = params.find("callFrames");
    state.paused = frames != params.end() && frames->is_array() ? frames->get<std::vector<Json>>() : std::vector<Json>();
    state.references.clear();
    const std::string* devtools = text_at(params, "reason");
    const std::string why = devtools ? *devtools : "other";
    auto hits = params.find("hitBreakpoints");
    std::string reason;
    std::optional<std::string> text;
    if (hits != params.end() && hits->is_array() && !hits->empty()) {
      reason = "breakpoint";
    } else if (why == "exception" || why == "promiseRejection") {
      reason = "exception";
      static const Json::json_pointer kDescription("/data/description");
      if (params.contains(kDescription) && params.at(kDescription).is_string())
        text = params.at(kDescription).get<std::string>();
    } else if (first || why == "Break on start") {
      reason = "entry";
    } else {
      reason = state.stepping ? "step" : "pause";
    }
    state.stepping = false;
    Json body{{"reason", reason}, {"threadId", 1}, {"allThreadsStopped", true}};
    if (text) body["text"] = *text;
    send_event(state, "stopped", std::move(body));
  } else if (method == "Debugger.resumed") {
    state.paused.reset();
  } else if (method == "Debugger.scriptParsed") {
    const std::string* id = text_at(params, "scriptId");
    const std::string* url = text_at(params, "url");
    if (id && url) state.scripts[*id] = *url;
  } else if (method == "Runtime.executionContextDestroyed") {
    if (std::shared_ptr<cdp::Connection> inspector = std::move(state.inspector)) cdp::cdp_shutdown(*inspector);
    state.inspector.reset();
  }
}

void handle_exit(Adapter& state, std::optional<std::int32_t> code) {
  state.exited = true;
  state.paused.reset();
  send_event(state, "exited", Json{{"exitCode", code.value_or(-1)}});
  send_event(state, "terminated", Json::object());
}

Status run() {
  i18n::follow_settings();
  ::signal(SIGPIPE, SIG_IGN);
  Queue queue = std::make_shared<Channel<Inbound>>();
  Adapter state;
  try {
    crash::spawn("dap-node-in", [queue] { read_input(queue); }).detach();
  } catch (const std::system_error& e) {
    return Error(std::string("could not start the input reader: ") + e.what());
  }
  bool going = true;
  while (going) {
    std::optional<Inbound> next = queue->recv();
    if (!next) break;
    std::visit(
        [&](auto& message) {
          using T = std::decay_t<decltype(message)>;
          if constexpr (std::is_same_v<T, Request>) {
            going = handle_request(state, message.message, queue);
          } else if constexpr (std::is_same_v<T, Inspector>) {
            handle_event(state, message.method, message.params);
          } else if constexpr (std::is_same_v<T, Output>) {
            send_event(state, "output", Json{{"category", message.category}, {"output", message.text + "\n"}});
          } else if constexpr (std::is_same_v<T, Exited>) {
            handle_exit(state, message.code);
          } else {
            going = false;
          }
        },
        *next);
  }
  queue->close();
  end_program(state);
  return {};
}

}  // namespace dap_node
