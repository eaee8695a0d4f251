/*
 * Runs outside tool servers as child processes and speaks JSON-RPC with them, one message per
 * line, over their standard input and output. connect() starts a process through handshake() and
 * spawn_server(), which puts the connection in the entry, and then sets the entry's state. A call
 * registers a pending id and writes its line with ask_dumped(), then await() blocks until
 * deliver() fills in the answer. One thread at a time reads the output: the waiting call itself
 * where it can, otherwise the reader thread in serve_output(). The flags that pass this turn
 * around and the pending calls are guarded by pending_mu_. When the output ends, the reader thread
 * answers the calls still pending and updates the entry's state.
 */
#include "cli/daemon/gateway/connection.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "cli/daemon/gateway/generation.h"
#include "cli/daemon/gateway/remote.h"
#include "cli/daemon/launch/launch_inject.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/vault/store.h"

namespace gateway {
namespace {

using Json = nlohmann::ordered_json;

// Seconds, counted from the moment the request is asked, not from when its wait begins.
constexpr int kInitializeLimit = 90;
constexpr int kListLimit = 30;
// Bounds a listing whose server keeps giving a next cursor. Each page has its own kListLimit, so a
// full listing may take up to 20 × 30 = 600 s.
constexpr int kMaxPages = 20;
// The tail is cut to kTailKeep only once it passes kTailMax, so a chatty server causes a cut every
// few thousand bytes rather than at each read.
constexpr std::size_t kTailMax = 8000;
constexpr std::size_t kTailKeep = 4000;
// 1,200,000 ms are the 20 minutes that the log line in upkeep_loop() names; change both together.
constexpr std::int64_t kIdleMs = 1'200'000;
constexpr auto kUpkeepEvery = std::chrono::seconds(60);

const char* kProtocolVersion = "2025-11-25";

std::string tr(std::string_view english, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::tr(english, args);
}

// The request id of an answer: a whole number, or a text of digits with an
// optional "+".
std::optional<std::uint64_t> answer_id(const Json& id) {
  // The unsigned test comes first because is_number_integer() is also true for unsigned numbers,
  // and one above the int64 range would not survive the signed read below.
  if (id.is_number_unsigned()) return id.get<std::uint64_t>();
  if (id.is_number_integer()) {
    const auto v = id.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  if (!id.is_string()) return std::nullopt;
  std::string_view text = id.get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  // Nineteen digits cannot overflow: the largest, 9,999,999,999,999,999,999, is below the uint64
  // limit of 18,446,744,073,709,551,615. With the sign removed, "+42" gives 42, and a lone "+"
  // gives nothing.
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string error_message(const Json& error) {
  if (error.is_object()) {
    auto m = error.find("message");
    if (m != error.end() && m->is_string()) return m->get<std::string>();
  }
  return "error with no message";
}

// Takes both handles by value because it runs on a detached thread, which must keep the entry and
// the connection alive until the listing ends. A failure is only logged; the tools listed earlier
// stay.
void relist_tools(EntryHandle entry, std::shared_ptr<ServerConnection> connection) {
  if (Status listed = list_tools(entry, *connection); !listed) {
    vorod::log("mcp: " + id_of(*entry) + " did not relist the tools: " + listed.error().text());
  }
}

// Answers the server's own request on its standard input.
void answer_server_request(ServerConnection& connection, const Json& id, const std::string& method) {
  // The id goes back exactly as it came, so a server that uses text ids gets text back.
  Json reply = {{"jsonrpc", "2.0"}, {"id", id}};
  if (method == "ping") {
    reply["result"] = Json::object();
  } else if (method == "roots/list") {
    reply["result"] = {{"roots", Json::array()}};
  } else {
    // -32601 is JSON-RPC's code for a method that is not found.
    reply["error"] = {{"code", -32601}, {"message", "Voro does not handle this request from the server."}};
  }
  (void)connection.send_line(reply);
}

// Sorts one line of output: a message with a method is the server's own request (with an id) or
// notification (without), anything else is an answer to a call. Runs on whichever thread holds the
// reading turn, with pending_mu_ released, since deliver() takes it. Lines that are not JSON
// objects are skipped, so stray prints on standard output do no harm to the calls.
void handle_line(const EntryHandle& entry, const std::shared_ptr<ServerConnection>& connection, std::string_view line) {
  Result<Json> parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return;
  Json& message = *parsed;
  auto method = message.find("method");
  auto id = message.find("id");
  // A null id counts as none, so such a message is handled as a notification.
  const bool has_id = id != message.end() && !id->is_null();
  if (method != message.end() && method->is_string()) {
    const std::string name = method->get<std::string>();
    // Requests under "voro/" go to the extension host only for an extension's entry; from any
    // other server they get the usual "does not handle" error.
    if (has_id && entry->extension && name.starts_with("voro/")) {
      if (const auto& answer = extension_host().answer) answer(entry, connection, message);
    } else if (has_id) {
      answer_server_request(*connection, *id, name);
    } else if (name == "voro/unauthorized") {
      std::string www;
      if (auto w = message.find("params"); w != message.end() && w->is_object()) {
        auto value = w->find("wwwAuthenticate");
        if (value != w->end() && value->is_string()) www = value->get<std::string>();
      }
      try {
        // On a thread of its own so that reading goes on meanwhile. When no thread can be started
        // the notice is dropped.
        std::thread(remote_refused, id_of(*entry), www).detach();
      } catch (const std::system_error&) {
      }
    } else if (name == "notifications/tools/list_changed") {
      try {
        // list_tools() waits for answers, and this thread holds the turn to read them: relisting
        // in place would wait for output that nobody reads.
        std::thread(relist_tools, entry, connection).detach();
      } catch (const std::system_error&) {
      }
    }
    return;
  }
  if (!has_id) return;
  std::optional<std::uint64_t> n = answer_id(*id);
  if (!n) return;
  Answer answer;
  auto error = message.find("error");
  if (error != message.end()) {
    // An error wins when a message has both an error and a result.
    answer.error = Refused{error_message(*error)};
  } else {
    auto result = message.find("result");
    // A missing result becomes a JSON null, so an answer without an error has a result to
    // dereference, as list_tools() does.
    answer.result = result != message.end() ? std::move(*result) : Json();
  }
  connection->deliver(*n, std::move(answer));
}

// The entry's state once its process's output ended by itself.
void output_ended(const EntryHandle& entry, const std::shared_ptr<ServerConnection>& connection) {
  // close() sets this flag first, so a wanted stop is not reported as a failure.
  if (connection->closing()) return;
  bool current = false;
  {
    std::lock_guard<std::mutex> lock(entry->connection_mu);
    current = entry->connection == connection;
  }
  // Only the entry's present connection may change its state, and only from Ready: a replaced
  // connection must not mark its successor as failed, and a failure during startup is reported by
  // connect().
  if (!current || !state_of(*entry).is<proto::McpState::Ready>()) return;
  vorod::log("mcp: " + id_of(*entry) + " closed by itself");
  const std::string why = connection->stderr_tail();
  set_state(*entry, proto::McpState{proto::McpState::Failed{
                        why.empty() ? tr("The server closed by itself; it comes back on the next call.")
                                    : tr("The server closed: %{why}", {{"why", why}})}});
}

// A call that has its answer often sends the next at once: the reader
// thread leaves the output to the calls for this long after the last one.
constexpr auto kLeaveToCalls = std::chrono::milliseconds(20);

void read_stderr(std::shared_ptr<ServerConnection> connection, int fd) {
  // Takes ownership of the descriptor and closes it when the loop ends.
  UniqueFd err(fd);
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(err.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    connection->append_stderr(std::string_view(chunk, static_cast<std::size_t>(n)));
  }
  // Wakes wait_stderr(), whose callers want the last words before they build an error text.
  connection->stderr_ended();
}

// Compares handles, not ids, so an entry that was replaced by a new one with the same id is no
// longer in the table. The two locks are taken one after the other, never together.
bool in_table(const EntryHandle& entry) {
  GatewayTable& t = table();
  {
    std::lock_guard<std::mutex> lock(t.servers_mu);
    for (const EntryHandle& e : t.servers) {
      if (e == entry) return true;
    }
  }
  std::lock_guard<std::mutex> lock(t.extensions_mu);
  for (const EntryHandle& e : t.extensions) {
    if (e == entry) return true;
  }
  return false;
}

std::string login_path(const std::map<std::string, std::string>& env) {
  auto found = env.find("PATH");
  return found == env.end() ? std::string() : found->second;
}

// A blank url, such as "  ", counts as none, and the server is then started from its command.
bool is_remote(const proto::McpServer& server) {
  return server.url && !proto::trim(*server.url).empty();
}

// The command of a local server: its program, found on the login PATH, with
// its args, in the login environment with its env and stored keys.
Result<runner::Command> local_command(proto::McpServer server, const vault::Map& keys,
                                      std::map<std::string, std::string> login) {
  // Stored keys win over the record's env, which wins over the login environment.
  for (const auto& [name, value] : keys) server.env[name] = value;
  // The lookup uses the login PATH before the record's env is merged in: with PATH=/a at login and
  // PATH=/b in the record, the program is sought in /a, while the process itself runs with /b.
  std::optional<std::filesystem::path> program = paths::find_executable(server.command, login_path(login));
  if (!program) return Error(missing_command_error(server.command));
  for (const auto& [name, value] : server.env) login[name] = value;
  // The new session matters to close(), which signals the whole process group by the negative pid
  // and so reaches the server's own children too.
  return runner::Command{.program = program->string(), .args = server.args, .cwd = paths::home_dir(),
                         .env = runner::Env(login.begin(), login.end()), .new_session = true};
}

Result<std::shared_ptr<ServerConnection>> start_process(const vorod::StateHandle& state, const EntryHandle& entry) {
  if (entry->extension) {
    const auto& start = extension_host().start;
    if (!start) return Error(tr("the extension is not installed"));
    return start(entry);
  }
  proto::McpServer server = record_of(*entry);
  Result<vault::Map> keys = vault::load(vault::secrets_dir(), "mcp." + server.id);
  if (!keys) return Error(tr("could not read this server's keys: %{error}", {{"error", keys.error().text()}}));
  // Without a daemon state the login environment is empty.
  std::map<std::string, std::string> login = state ? state->login_env : std::map<std::string, std::string>();
  std::optional<std::string> config_line;
  // A placeholder; both branches below replace it.
  Result<runner::Command> command = Error("");
  if (is_remote(server)) {
    // Here the stored keys are not merged into the environment as for a local server; they are
    // handed to bridge_start() separately.
    std::map<std::string, std::string> env = login;
    for (const auto& [name, value] : server.env) env[name] = value;
    Result<BridgeStart> bridge = bridge_start(server, *keys, runner::Env(env.begin(), env.end()));
    if (!bridge) return std::move(bridge).error();
    command = std::move(bridge->command);
    config_line = std::move(bridge->config_line);
  } else {
    command = local_command(server, *keys, login);
  }
  if (!command) return std::move(command).error();
  // The bridge reads its address and headers before any message.
  Result<std::shared_ptr<ServerConnection>> started = spawn_server(entry, server.id, *command, config_line);
  if (!started) {
    return Error(tr("could not start %{command}: %{error}",
                    {{"command", command_text(server)}, {"error", started.error().text()}}));
  }
  return started;
}

// Picks the most telling reason: the process's own last lines, else the connection's error, else a
// plain sentence.
std::string closed_on_startup(ServerConnection& connection, const std::string& why) {
  // A process that ended at once makes the write fail before its standard
  // error was read; its own words say more than the broken pipe.
  connection.wait_stderr(2000);
  std::string tail = connection.stderr_tail();
  const std::string& reason = tail.empty() ? why : tail;
  if (reason.empty()) return tr("the server closed on startup");
  return tr("the server closed on startup: %{why}", {{"why", reason}});
}

// The order is the protocol's: initialize, its answer, the initialized notification, and only then
// other requests. On failure the half-made connection is still in the entry, and connect() takes
// it out and closes it.
Result<std::shared_ptr<ServerConnection>> handshake(const vorod::StateHandle& state, const EntryHandle& entry) {
  Result<std::shared_ptr<ServerConnection>> started = start_process(state, entry);
  if (!started) return started;
  ServerConnection& connection = **started;
  Json params = {{"protocolVersion", kProtocolVersion},
                 {"capabilities", {{"roots", Json::object()}}},
                 {"clientInfo", {{"name", "voro"}, {"version", "1.0.0"}}}};
  Answer init = connection.request("initialize", params, kInitializeLimit);
  if (init.error) {
    if (auto* r = std::get_if<Refused>(&*init.error)) {
      return Error(tr("refused the connection: %{message}", {{"message", r->message}}));
    }
    if (auto* c = std::get_if<Closed>(&*init.error)) return Error(closed_on_startup(connection, c->why));
    return Error(tr("the server did not answer within %{n} s", {{"n", kInitializeLimit}}));
  }
  VORO_TRY_STATUS(connection.send_line(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
  // An extension's tools are not listed as part of its startup.
  if (!entry->extension) VORO_TRY_STATUS(list_tools(entry, connection));
  return started;
}

}  // namespace

ExtensionHost& extension_host() {
  static ExtensionHost host;
  return host;
}

// Returns a shared handle, so the connection object outlives a stop() that happens while the
// caller uses it. A dead connection stays in the entry but is given as null, which makes connect()
// start a new one.
std::shared_ptr<ServerConnection> live_connection(ServerEntry& entry) {
  std::lock_guard<std::mutex> lock(entry.connection_mu);
  if (entry.connection && entry.connection->alive()) return entry.connection;
  return nullptr;
}

// connection_mu is held through close(), which may wait 2 s or more for the process, so
// live_connection() on this entry waits too. The closing flag keeps the reader thread from writing
// Failed over the Off set here.
void stop(ServerEntry& entry) {
  {
    std::lock_guard<std::mutex> lock(entry.connection_mu);
    if (std::shared_ptr<ServerConnection> c = std::move(entry.connection)) c->close();
  }
  std::lock_guard<std::mutex> lock(entry.state_mu);
  entry.state = proto::McpState{proto::McpState::Off{}};
}

void stop_in_background(EntryHandle entry) {
  try {
    std::thread([entry] { stop(*entry); }).detach();
  } catch (const std::system_error&) {
    // When no thread can be started, the caller waits for the stop itself.
    stop(*entry);
  }
}

Result<std::shared_ptr<ServerConnection>> spawn_server(const EntryHandle& entry, const std::string& id,
                                                       const runner::Command& command,
                                                       const std::optional<std::string>& first_line) {
  int err_pipe[2];
  // Close-on-exec keeps other children started at the same time from inheriting these ends and
  // holding the pipe open.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error("pipe");
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);
  Result<runner::Child> child =
      runner::spawn(command, {.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe, .err_fd = err_write.get()});
  // The daemon's copy of the write end must go, or read_stderr() would never see the end of the
  // pipe after the server exits.
  err_write.reset();
  if (!child) return std::move(child).error();
  UniqueFd in(child->take_stdin());
  UniqueFd out(child->take_stdout());
  auto connection = std::make_shared<ServerConnection>(std::move(*child), std::move(in), std::move(out), entry);
  // Sent before the connection is put in the entry, so no other thread can write a message ahead
  // of it.
  if (first_line) {
    if (Status sent = connection->send_raw_line(*first_line); !sent) {
      connection->close();
      return std::move(sent).error();
    }
  }
  try {
    std::thread(read_stderr, connection, err_read.release()).detach();
    {
      std::lock_guard<std::mutex> lock(entry->connection_mu);
      // Done before the reader thread starts: output_ended() compares against this field, so
      // output that ended at once must find the connection already there.
      entry->connection = connection;
    }
    // The lambda's copies keep the entry and the connection alive until serve_output() returns.
    std::thread reader([entry, connection] { connection->serve_output(entry); });
    // Linux thread names hold 15 characters, so 11 of the id remain after "mcp-":
    // "filesystem-local" gives "mcp-filesystem-". The name is set before detach(), after which the
    // handle is no longer usable.
    pthread_setname_np(reader.native_handle(), ("mcp-" + id).substr(0, 15).c_str());
    reader.detach();
  } catch (const std::system_error& e) {
    connection->close();
    return Error(e.what());
  }
  return connection;
}

// pid_ must be read before child_ is moved from. Members are initialized in the order of their
// declaration, so the class has to declare pid_ ahead of child_. The entry is held weakly, as it
// owns the connection and a strong handle back would keep both alive forever.
ServerConnection::ServerConnection(runner::Child child, UniqueFd in, UniqueFd out, const EntryHandle& entry)
    : pid_(child.pid()),
      child_(std::move(child)),
      in_(std::move(in)),
      out_(std::move(out)),
      yield_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      entry_(entry) {}

ServerConnection::~ServerConnection() = default;

Answer ServerConnection::request(const std::string& method, const Json& params, int limit_seconds) {
  return await(ask(method, params, limit_seconds));
}

ServerConnection::Asked ServerConnection::ask(const std::string& method, const Json& params, int limit_seconds) {
  return ask_dumped(method, json::dump(params, json::Layout::Compact), limit_seconds);
}

// Each ask raises waiting_, and only await() lowers it, so each Asked, even a failed one, must
// reach await() once; otherwise the reader thread would keep leaving the output to a call that
// never reads. `params` must already be JSON text, as it is pasted into the line unchanged.
ServerConnection::Asked ServerConnection::ask_dumped(const std::string& method, std::string_view params,
                                                     int limit_seconds) {
  Asked asked;
  asked.id = next_id_.fetch_add(1);
  asked.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  asked.pending = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> lock(pending_mu_);
    // Registered before the line is written, because another thread may read the answer before
    // write_line() returns, and deliver() drops ids it does not know.
    pending_[asked.id] = asked.pending;
    ++waiting_;
  }
  // The request's text as its object would dump, put together from its parts.
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += std::to_string(asked.id);
  line += R"(,"method":)";
  line += json::dump(Json(method), json::Layout::Compact);
  line += R"(,"params":)";
  line += params;
  line += "}\n";
  if (Status sent = write_line(line); !sent) {
    std::lock_guard<std::mutex> lock(pending_mu_);
    pending_.erase(asked.id);
    // The failure is kept for await() to return, so callers handle it like any other answer.
    asked.failed = Answer{std::nullopt, Closed{sent.error().text()}};
  }
  return asked;
}

Answer ServerConnection::await(Asked asked) {
  // Holds the entry for the whole wait; if it is already gone, this call does not read and relies
  // on the reader thread.
  const EntryHandle entry = entry_.lock();
  std::unique_lock<std::mutex> lock(pending_mu_);
  Pending& pending = *asked.pending;
  while (!asked.failed && !pending.answer && std::chrono::steady_clock::now() < asked.deadline) {
    // Nobody reads: this call reads the output itself until its answer.
    if (!reading_ && !ended_ && entry && yield_.valid()) {
      // reading_ stays true while the lock is released, which gives this thread sole use of the
      // output and of the partial line in lines_. The lock must be released, since the lines read
      // may be answers that go through deliver(), including those of other calls.
      reading_ = true;
      lock.unlock();
      const Turn turn = read_turn(entry, asked.deadline);
      lock.lock();
      reading_ = false;
      if (turn == Turn::Ended) {
        ended_ = true;
        // Wakes the reader thread, which alone cleans up after the end and gives the remaining
        // calls their Closed answer.
        reader_cv_.notify_all();
      }
      // Another waiting call may take the turn now.
      answered_.notify_all();
      continue;
    }
    // The reader thread waits on the output: it lets this call read.
    if (thread_reading_ && !yield_asked_) {
      // One write is enough for each turn of the reader thread, which clears the flag when its
      // turn ends.
      yield_asked_ = true;
      const std::uint64_t one = 1;
      (void)!::write(yield_.get(), &one, sizeof one);
    }
    // Wakes on a delivered answer, a freed reading turn or the deadline; the loop then checks all
    // three again.
    answered_.wait_until(lock, asked.deadline);
  }
  --waiting_;
  // serve_output() measures its 20 ms of leave from here.
  last_wait_ = std::chrono::steady_clock::now();
  if (asked.failed) return std::move(*asked.failed);
  // Checked before the timeout, so an answer that came just at the deadline is still used.
  if (pending.answer) return std::move(*pending.answer);
  // A late answer then finds no pending call and is dropped.
  pending_.erase(asked.id);
  lock.unlock();
  (void)send_line(Json{{"jsonrpc", "2.0"},
                       {"method", "notifications/cancelled"},
                       {"params", {{"requestId", asked.id}, {"reason", "timeout"}}}});
  return {std::nullopt, TimedOut{}};
}

void ServerConnection::serve_output(const EntryHandle& entry) {
  std::unique_lock<std::mutex> lock(pending_mu_);
  for (;;) {
    if (ended_) break;
    // While calls wait, or have just waited, they read; without a way to ask
    // this thread to let go they never do.
    if (yield_.valid() &&
        (reading_ || waiting_ > 0 || std::chrono::steady_clock::now() - last_wait_ < kLeaveToCalls)) {
      // Sleeps at most 20 ms and looks again, so the reader thread takes over soon after the calls
      // stop; the notification of an ended output cuts the sleep short.
      reader_cv_.wait_for(lock, kLeaveToCalls);
      continue;
    }
    reading_ = true;
    thread_reading_ = true;
    lock.unlock();
    // With no deadline the turn lasts until output comes or a call asks for it through yield_.
    const Turn turn = read_turn(entry, std::nullopt);
    lock.lock();
    reading_ = false;
    thread_reading_ = false;
    yield_asked_ = false;
    if (turn == Turn::Ended) ended_ = true;
    // Calls waiting for the turn look again, and one of them may take it.
    answered_.notify_all();
  }
  lock.unlock();
  // The process's last words on standard error explain why it closed.
  wait_stderr(1000);
  mark_dead();
  // Comes after the wait for standard error because its tail becomes the reason that the dropped
  // calls receive.
  drop_pending();
  output_ended(entry, shared_from_this());
}

// Tries for an answer without committing the caller to a long wait. Nothing returned means that
// `asked` is untouched and still has to go to await(); a value means that await() has already run
// for it.
std::optional<Answer> ServerConnection::await_briefly(Asked& asked, int watch, std::chrono::milliseconds most) {
  const EntryHandle entry = entry_.lock();
  const auto until = std::min(asked.deadline, std::chrono::steady_clock::now() + most);
  std::unique_lock<std::mutex> lock(pending_mu_);
  if (!asked.failed && !asked.pending->answer) {
    // Somebody else reads, or nobody can: rather than wait for the turn, it gives up at once.
    if (reading_ || ended_ || !entry || !yield_.valid()) return std::nullopt;
    // Kept across the rounds of the loop, so no other thread takes the turn between two reads.
    reading_ = true;
    for (;;) {
      lock.unlock();
      const Turn turn = read_turn(entry, until, watch);
      lock.lock();
      if (turn == Turn::Ended) {
        ended_ = true;
        reader_cv_.notify_all();
      }
      // Turn::Read does not mean this call's answer came: it may have been another message, part
      // of a line or a timeout, so the loop goes on while time is left.
      if (asked.pending->answer || turn != Turn::Read || std::chrono::steady_clock::now() >= until) break;
    }
    reading_ = false;
    answered_.notify_all();
    if (!asked.pending->answer) return std::nullopt;
  }
  lock.unlock();
  // The answer or failure is already there, so this returns without waiting; it does the waiting_
  // and last_wait_ bookkeeping.
  return await(std::move(asked));
}

// One poll and at most one read of the output. The caller must have set reading_ and released
// pending_mu_.
ServerConnection::Turn ServerConnection::read_turn(const EntryHandle& entry,
                                                   std::optional<std::chrono::steady_clock::time_point> until,
                                                   int watch) {
  // The reader thread also watches for a call that asks to read; a call,
  // for what `watch` brings. Without a way to be asked, the reader thread
  // reads as it always did.
  const int other = until ? watch : yield_.get();
  pollfd fds[2] = {{out_.get(), POLLIN, 0}, {other, POLLIN, 0}};
  const nfds_t count = other >= 0 ? 2 : 1;
  for (;;) {
    int timeout = -1;
    if (until) {
      // Rounded up, so 0.4 ms left polls for 1 ms instead of spinning on 0. A passed deadline
      // gives 0, which still takes output that is ready, and the 60,000 ms cap only makes the
      // caller come round again.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), 60'000)));
    }
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Turn::Ended;
    if (ready == 0) return Turn::Read;
    // What the output has goes first.
    if (fds[0].revents != 0) break;
    if (count == 2 && fds[1].revents != 0) {
      if (!until) {
        // Reading resets the eventfd's counter; otherwise the next turn would yield at once to an
        // old request. What a call watches is left unread for its owner.
        std::uint64_t asked = 0;
        (void)!::read(yield_.get(), &asked, sizeof asked);
      }
      return Turn::Yield;
    }
  }
  char chunk[65536];
  ssize_t n;
  do {
    n = ::read(out_.get(), chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  // Zero is the end of the output. A hangup also lands here, after the bytes still in the pipe
  // were read in earlier turns.
  if (n <= 0) return Turn::Ended;
  // The rest of an unfinished line stays in lines_ for the next turn, whichever thread takes it:
  // `{"id":` now and `7}` with a newline later make one message.
  lines_.append(chunk, static_cast<std::size_t>(n));
  const std::shared_ptr<ServerConnection> self = shared_from_this();
  std::size_t start = 0;
  for (std::size_t end; (end = lines_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(lines_.data() + start, end - start);
    // JSON text must be UTF-8; a line that is not ends the connection rather than being skipped.
    if (!utf8::valid(line)) {
      lines_.clear();
      return Turn::Ended;
    }
    handle_line(entry, self, line);
  }
  lines_.erase(0, start);
  return Turn::Read;
}

// The compact layout has no line breaks, and those inside strings are escaped, so the added
// newline is the message's only one.
Status ServerConnection::send_line(const Json& value) {
  std::string line = json::dump(value, json::Layout::Compact);
  line += '\n';
  return write_line(line);
}

Status ServerConnection::send_raw_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  return write_line(line);
}

Status ServerConnection::write_line(std::string_view line) {
  // Held for the whole line, as a long one may take several writes and lines of different threads
  // must not mix.
  std::lock_guard<std::mutex> lock(write_mu_);
  // close() resets the pipe, so later writes end here with an error.
  if (!in_.valid()) return Error("broken pipe");
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(in_.get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::string(std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Asks the process group to end, polls every 50 ms for up to 2 s, then kills it. Returns whether
// the connection was still marked alive, so among several callers at most one gets true.
bool ServerConnection::close() {
  closing_ = true;
  {
    std::lock_guard<std::mutex> lock(reap_mu_);
    if (child_.pid() > 0) {
      ::kill(-pid_, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      bool ended = false;
      while (!(ended = child_.try_wait().has_value()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) {
        ::kill(-pid_, SIGKILL);
        child_.wait();
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(write_mu_);
    // After the process has ended, not before: a writer stuck on a full pipe holds write_mu_, and
    // the end of the reading side lets it go.
    in_.reset();
  }
  return alive_.exchange(false);
}

// Joins the last three lines that are not blank: "a", "", "b", "c", "d" give "b · c · d". Works on
// a copy, so read_stderr() is not held up.
std::string ServerConnection::stderr_tail() {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(tail_mu_);
    text = tail_;
  }
  std::vector<std::string> lines;
  std::string_view rest(text);
  for (;;) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = proto::trim(rest.substr(0, end));
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string joined;
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    if (!joined.empty()) joined += " · ";
    joined += lines[i];
  }
  return proto::truncate(joined, 400);
}

bool ServerConnection::idle_requests() {
  std::lock_guard<std::mutex> lock(pending_mu_);
  return pending_.empty();
}

void ServerConnection::deliver(std::uint64_t id, Answer answer) {
  std::lock_guard<std::mutex> lock(pending_mu_);
  auto found = pending_.find(id);
  // An unknown id belongs to a call that timed out, or was never asked.
  if (found == pending_.end()) return;
  found->second->answer = std::move(answer);
  // The waiting call holds its own handle to the Pending, so the answer outlives this erase.
  pending_.erase(found);
  // All are woken because the waiting calls share one condition variable and only the owner can
  // tell that the answer is its own.
  answered_.notify_all();
}

void ServerConnection::drop_pending() {
  // Taken before pending_mu_, so tail_mu_ is not locked inside it.
  const std::string why = stderr_tail();
  std::lock_guard<std::mutex> lock(pending_mu_);
  for (auto& [id, pending] : pending_) pending->answer = Answer{std::nullopt, Closed{why}};
  pending_.clear();
  answered_.notify_all();
}

void ServerConnection::append_stderr(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(tail_mu_);
  tail_ += utf8::sanitize(bytes);
  if (tail_.size() > kTailMax) {
    // With 8,100 bytes the cut is at 4,100. The loop below moves it past UTF-8 continuation bytes,
    // so the tail starts at a whole character.
    std::size_t cut = tail_.size() - kTailKeep;
    while (cut < tail_.size() && (static_cast<unsigned char>(tail_[cut]) & 0xC0) == 0x80) ++cut;
    tail_.erase(0, cut);
  }
}

void ServerConnection::stderr_ended() {
  std::lock_guard<std::mutex> lock(tail_mu_);
  stderr_done_ = true;
  stderr_cv_.notify_all();
}

void ServerConnection::wait_stderr(int ms) {
  std::unique_lock<std::mutex> lock(tail_mu_);
  // The flag in the predicate lets a wait that begins after the end return at once; on a timeout
  // the caller goes on with what has arrived.
  stderr_cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stderr_done_; });
}

// connect_mu lets one caller at a time start the server; those that waited find the live
// connection and share it.
Result<std::shared_ptr<ServerConnection>> connect(const vorod::StateHandle& state, const EntryHandle& entry) {
  std::lock_guard<std::mutex> connecting(entry->connect_mu);
  if (std::shared_ptr<ServerConnection> live = live_connection(*entry)) return live;
  // Checked under connect_mu, because the entry may have left the table while this caller waited,
  // and a process started for it would have no owner in the table.
  if (!in_table(entry)) return Error(tr("the server was changed or removed"));
  const std::string id = id_of(*entry);
  set_state(*entry, proto::McpState{proto::McpState::Starting{}});
  const auto started = std::chrono::steady_clock::now();
  Result<std::shared_ptr<ServerConnection>> made = handshake(state, entry);
  if (made) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    vorod::log("mcp: " + id + " ready in " + std::to_string(ms.count()) + " ms");
    // Set before Ready, so the idle check does not measure from a use before this start.
    entry->last_use = now_ms();
    set_state(*entry, proto::McpState{proto::McpState::Ready{}});
    return made;
  }
  const std::string why = made.error().text();
  vorod::log("mcp: " + id + " failed: " + why);
  std::shared_ptr<ServerConnection> half;
  {
    std::lock_guard<std::mutex> lock(entry->connection_mu);
    // Taken out under the lock but closed outside it, as close() may wait for seconds.
    half = std::move(entry->connection);
  }
  if (half) half->close();
  // A NeedsLogin set by another thread during the handshake says more than the broken connection
  // it caused, so it is kept.
  if (!state_of(*entry).is<proto::McpState::NeedsLogin>()) {
    // Compares translated texts, so it matches only an error passed on word for word, as
    // start_process() does with one from bridge_start(); a prefix added on the way would turn it
    // into Failed.
    set_state(*entry, why == tr("sign in to this server again") ? proto::McpState{proto::McpState::NeedsLogin{}}
                                                                 : proto::McpState{proto::McpState::Failed{why}});
  } else {
    broadcast_views();
  }
  return Error(why);
}

void connect_in_background(const vorod::StateHandle& state, const EntryHandle& entry) {
  try {
    std::thread([state, entry] { (void)connect(state, entry); }).detach();
  } catch (const std::system_error&) {
    vorod::log("mcp: could not start a connection thread");
  }
}

// Gathers all pages before touching the entry, so an error on any page leaves the earlier tools in
// place.
Status list_tools(const EntryHandle& entry, ServerConnection& connection) {
  std::vector<Json> tools;
  Json params = Json::object();
  for (int page = 0; page < kMaxPages; ++page) {
    Answer answer = connection.request("tools/list", params, kListLimit);
    if (answer.error) {
      if (auto* r = std::get_if<Refused>(&*answer.error)) {
        return Error(tr("did not list the tools: %{message}", {{"message", r->message}}));
      }
      if (auto* c = std::get_if<Closed>(&*answer.error)) {
        return Error(tr("closed while listing the tools: %{why}", {{"why", c->why}}));
      }
      return Error(tr("did not list the tools in time"));
    }
    const Json& result = *answer.result;
    // A result of another shape ends the listing without an error, and the tools gathered so far
    // are stored.
    if (!result.is_object()) break;
    auto list = result.find("tools");
    if (list != result.end() && list->is_array()) {
      for (const Json& tool : *list) tools.push_back(tool);
    }
    auto cursor = result.find("nextCursor");
    if (cursor == result.end() || !cursor->is_string()) break;
    params = {{"cursor", *cursor}};
  }
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(entry->tools_mu);
    // The order counts too: the same tools listed in another order are a change.
    changed = entry->tools != tools;
    entry->tools = std::move(tools);
  }
  // An unchanged list, the usual case on a restart, saves and announces nothing.
  if (changed) {
    save_tool_cache();
    (void)bump_generation();
    broadcast_views();
  }
  return {};
}

std::string missing_command_error(const std::string& command) {
  // Only the last part is compared, so "/opt/bin/uvx" gets the same hint as "uvx". The hints begin
  // with a space because they follow the full stop of the sentence below.
  const std::string last = std::filesystem::path(command).filename().string();
  std::string how;
  if (last == "uv" || last == "uvx") {
    how = tr(" Install uv (https://docs.astral.sh/uv/getting-started/installation/) and try again.");
  } else if (last == "npx" || last == "npm" || last == "node") {
    how = tr(" Install Node.js (https://nodejs.org) and try again.");
  } else if (last == "bun" || last == "bunx") {
    how = tr(" Install Bun (https://bun.sh) and try again.");
  } else if (last == "docker") {
    how = tr(" Install and open Docker Desktop.");
  } else {
    how = tr(" Check the command or your shell's PATH.");
  }
  return tr("could not find the command %{command}.%{how}", {{"command", command}, {"how", how}});
}

// Text for people to read: a remote server's address, or the command quoted as one would type it
// in a shell.
std::string command_text(const proto::McpServer& server) {
  if (is_remote(server)) return *server.url;
  std::string text = launch::shell_quote(server.command);
  for (const std::string& arg : server.args) text += " " + launch::shell_quote(arg);
  return text;
}

// Only picks the servers and leaves stopping to the caller. One with a call still pending is not
// idle, however old its last use: with last_use 1,000 and now 1,201,001 the gap of 1,200,001 ms
// passes the limit, while 1,200,000 would not.
std::vector<EntryHandle> idle_servers(const std::vector<EntryHandle>& entries, std::int64_t now) {
  std::vector<EntryHandle> idle;
  if (now <= 0) return idle;
  for (const EntryHandle& entry : entries) {
    std::shared_ptr<ServerConnection> live = live_connection(*entry);
    if (!live || !live->idle_requests()) continue;
    const std::int64_t since = now - entry->last_use.load();
    if (since > kIdleMs) idle.push_back(entry);
  }
  return idle;
}

void upkeep_loop(vorod::StateHandle state) {
  for (;;) {
    std::this_thread::sleep_for(kUpkeepEvery);
    // Looked at only after a sleep, so the loop may go on for up to a minute after the daemon
    // begins to stop.
    if (state->stopping.load()) return;
    for (const EntryHandle& entry : idle_servers(all_entries(), now_ms())) {
      vorod::log("mcp: " + id_of(*entry) + " stopped after 20 min idle");
      stop(*entry);
    }
    // Sent on each pass, whether or not a server was stopped; stop() writes the Off state without
    // announcing it.
    broadcast_views();
  }
}

}  // namespace gateway
