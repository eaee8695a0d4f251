// The start of a debug session: the adapter chosen and started in a process
// group of its own, connected over its standard streams or a loopback TCP
// port, registered in the agent's slot, then the protocol's handshake
// (initialize, launch, "initialized", breakpoints, configurationDone, the
// launch reply) and the first wait for a stop.
#include "cli/daemon/debug/start.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <thread>

#include "cli/daemon/debug/adapter.h"
#include "cli/daemon/debug/portals.h"
#include "cli/daemon/debug/slots.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/crash.h"
#include "core/debug/text.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace debug {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Numbers the sessions, starting at 1. The reader thread passes the number with its events, and
// the start compares it with the slot's live session before writing there, so an overtaken start
// leaves the newer session alone.
std::atomic<std::uint64_t> g_generation{1};

// A deadline that a blocked read also keeps: reads wait in poll() no longer
// than it allows, and fail with ETIMEDOUT once it passed. None: no limit.
struct ReadDeadline {
  // Milliseconds on the clock of now_ms(); 0 stands for no limit.
  std::atomic<std::int64_t> until_ms{0};
};

// Taken from the steady clock, so setting the system time neither shortens nor stretches a wait.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// The descriptor is borrowed and must stay open while the Input is in use. The deadline is shared,
// so the caller can still move or lift it after the Input was built.
dap::Input deadline_input(int fd, std::shared_ptr<ReadDeadline> deadline) {
  return dap::Input([fd, deadline](char* buffer, std::size_t n) -> ssize_t {
    for (;;) {
      int timeout = -1;
      if (const std::int64_t until = deadline->until_ms.load(); until != 0) {
        // Computed anew on each round, so interruptions don't extend the wait: with until 12000
        // and now 11400, poll() gets 600 ms.
        const std::int64_t left = until - now_ms();
        if (left <= 0) {
          errno = ETIMEDOUT;
          return -1;
        }
        timeout = static_cast<int>(left);
      }
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, timeout);
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) return -1;
      // A timeout goes back to the top, where the passed deadline becomes ETIMEDOUT.
      if (polled == 0) continue;
      // poll() also returns when the other side hung up; read() then gives 0, which is passed on
      // as the end of the stream.
      const ssize_t got = ::read(fd, buffer, n);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  });
}

bool loopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
  return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
}

// "a.b.c.d:port" or "[v6]:port".
std::optional<sockaddr_storage> socket_address(std::string_view piece) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:4711"
  // splits into "[::1]" and "4711".
  const std::size_t colon = piece.rfind(':');
  if (colon == std::string_view::npos || colon + 1 >= piece.size()) return std::nullopt;
  std::string host(piece.substr(0, colon));
  const std::string_view port_text = piece.substr(colon + 1);
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so a long run of digits is refused before the number can overflow:
    // "65536" fails at its last digit.
    if (port > 65535) return std::nullopt;
  }
  sockaddr_storage out{};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton() takes numeric addresses and looks up no names, so a piece such as
    // "localhost:4711" gives none.
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    return out;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  return out;
}

// The loopback address a listening adapter names on its output, or none
// when the output ends, fails or the deadline passes first.
std::optional<sockaddr_storage> port_line(dap::Input& in) {
  for (;;) {
    Result<std::string> line = in.read_line();
    // A failed read, an empty result or invalid UTF-8 ends the search; a line that merely names no
    // address leads on to the next one.
    if (!line || line->empty() || !utf8::valid(*line)) return std::nullopt;
    std::string_view text = *line;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t space = text.find(' ', at);
      const std::string_view piece = text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
      if (std::optional<sockaddr_storage> address = socket_address(piece); address && loopback(*address)) {
        return address;
      }
      if (space == std::string_view::npos) break;
      at = space + 1;
    }
  }
}

// Returns a connected socket in blocking mode, which the caller then owns. On an error the
// UniqueFd closes it.
Result<int> connect_with_timeout(const sockaddr_storage& address, std::chrono::milliseconds limit) {
  UniqueFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Error(std::strerror(errno));
  const socklen_t size = address.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    // A non-blocking connect reports EINPROGRESS while it is under way; any other error is final.
    if (errno != EINPROGRESS) return Error(std::strerror(errno));
    pollfd ready{fd.get(), POLLOUT, 0};
    int polled;
    do {
      polled = ::poll(&ready, 1, static_cast<int>(limit.count()));
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) return Error(std::strerror(ETIMEDOUT));
    // Being writable only says that the attempt is over. SO_ERROR tells how it went, for example
    // ECONNREFUSED when nobody listens.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return Error(std::strerror(err));
  }
  // Non-blocking mode was needed just to limit the connect; later reads and writes on this socket
  // block again.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // Small protocol messages go out at once instead of being held back to be joined with later
  // ones.
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd.release();
}

// Tells the adapter that lines and columns count from 1 and that files are named by path. The two
// false values announce that it can't ask this client to open a terminal or to start a further
// session.
OJson initialize_arguments(const std::string& adapter_id) {
  OJson a;
  a["clientID"] = "voro";
  a["clientName"] = "Voro";
  a["adapterID"] = adapter_id;
  a["locale"] = "pt-BR";
  a["pathFormat"] = "path";
  a["linesStartAt1"] = true;
  a["columnsStartAt1"] = true;
  a["supportsVariableType"] = true;
  a["supportsRunInTerminalRequest"] = false;
  a["supportsStartDebuggingRequest"] = false;
  return a;
}

// The start failed after the adapter was attached: it ends, the apps hear.
Error start_failed(vorod::DaemonState& daemon, DapClient& client, const SessionId& agent, std::uint64_t generation,
                   const std::string& reason) {
  // The adapter ends first, so that all it wrote on its standard error has
  // reached the tail: its polite end takes up to 3 s, then the kill closes it.
  adapter_gone(daemon, agent, generation);
  (void)client.wait_stderr_end(Clock::now() + std::chrono::seconds(5));
  std::string rest = client.stderr_tail();
  // The limit is larger than the text, so nothing is cut for length here; the cut to 300 has to
  // wait until after the masking.
  const std::string trimmed = clip(rest, rest.size() + 1);
  std::string tail;
  if (!trimmed.empty()) {
    // Masked before the whole text is clipped, so no cut can reveal part of a value.
    tail = " (" + clip(vault::mask_known_secrets(trimmed), 300) + ")";
  }
  // The reason may be the adapter's own error text, so it is masked like the tail.
  return Error("the debugger did not start: " + vault::mask_known_secrets(reason) + tail);
}

// An empty optional means that no reply came in time; a refusal by the adapter comes back as the
// error inside the reply. The timeout text names limits().reply_seconds, so callers build the
// deadline from the same limit.
Result<Json> await(ReplyWait& wait, Clock::time_point deadline) {
  std::optional<DapReply> got = wait.wait_until(deadline);
  if (!got) return Error(no_response_text(limits().reply_seconds));
  return std::move(*got);
}

}  // namespace

Limits& limits() {
  static Limits l;
  return l;
}

// Cleanup depends on how far the start got. Before the client exists, end_process() kills and
// reaps the adapter; once the slot holds the session, a failure goes through end_session() or
// start_failed(), so that the registered session is ended too.
Result<std::string> dap_client_session(const vorod::StateHandle& daemon, const StartRequest& request) {
  const SessionId& agent = request.agent;
  const std::filesystem::path& cwd = request.cwd;
  const std::filesystem::path full = resolve_path(cwd, request.program);
  std::error_code ec;
  (void)std::filesystem::status(full, ec);
  // The error_code forms report a failed lookup instead of throwing; a path that can't be examined
  // gets the same answer as one that doesn't exist.
  if (ec || !std::filesystem::exists(full, ec)) {
    return Error(request.program + " does not exist in " + cwd.string());
  }
  const DebugLanguage language = decide_language(request.language, full);
  EnvMap env = daemon->login_env;
  // Values assigned for this directory replace login variables of the same name, in this start's
  // copy of the environment.
  for (auto& [name, value] : portals::assign(cwd)) env[name] = value;
  Result<AdapterPlan> chosen = choose_debug_adapter(language, full, request.args, cwd, env);
  if (!chosen) return std::move(chosen).error();
  AdapterPlan& plan = *chosen;
  const std::uint64_t generation = g_generation.fetch_add(1);

  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error("could not open the debugger: " + std::string(std::strerror(errno)));
  UniqueFd err_read(err_pipe[0]), err_write(err_pipe[1]);
  runner::Command command = plan.command;
  command.cwd = cwd;
  command.env = runner::Env(env.begin(), env.end());
  // Makes the adapter the leader of its own process group, which lets killpg(pid) below also reach
  // the children that stay in that group.
  command.new_session = true;
  Result<runner::Child> started =
      runner::spawn(command, {.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe, .err_fd = err_write.get()});
  // The daemon's copy of the write end must be closed, or the pipe would stay open after the
  // adapter's death and its reader would never see the end.
  err_write.reset();
  if (!started) return Error("could not open the debugger: " + started.error().root_cause());
  runner::Child child = std::move(*started);
  const pid_t pid = child.pid();
  UniqueFd in_pipe(child.take_stdin());
  UniqueFd out_pipe(child.take_stdout());
  // Ends the whole group, then the child itself, and reaps it so that no zombie remains. Usable
  // only until `child` moves into the client.
  auto end_process = [&] {
    ::killpg(pid, SIGKILL);
    child.kill(SIGKILL);
    (void)child.wait();
  };
  if (!in_pipe.valid()) {
    end_process();
    return Error("no stdin");
  }
  if (!out_pipe.valid()) {
    end_process();
    return Error("no stdout");
  }

  int writer = -1;
  int reader = -1;
  if (!plan.listens_on_tcp) {
    writer = in_pipe.release();
    reader = out_pipe.release();
  } else {
    // One deadline covers all output up to the address, not each line, so a chatty adapter can't
    // prolong the wait.
    auto deadline = std::make_shared<ReadDeadline>();
    deadline->until_ms = now_ms() + limits().port_wait_ms;
    auto output = std::make_shared<dap::Input>(deadline_input(out_pipe.get(), deadline));
    std::optional<sockaddr_storage> address = port_line(*output);
    if (!address) {
      end_process();
      return Error("the debugger did not say which port it listens on");
    }
    // Lifted before the drain takes over, whose reads would otherwise fail with ETIMEDOUT once the
    // port wait had passed.
    deadline->until_ms = 0;
    // The drain gets the same Input, which may already hold bytes after the address line, and the
    // descriptor that this Input only borrows.
    start_drain(output, out_pipe.release());
    Result<int> connected = connect_with_timeout(*address, std::chrono::milliseconds(limits().connect_wait_ms));
    if (!connected) {
      end_process();
      return Error("could not talk to the debugger: " + connected.error().text());
    }
    writer = *connected;
    // A second descriptor for the same socket gives reader and writer one each, as with the two
    // pipes, so that the reader thread can close its own.
    reader = ::fcntl(writer, F_DUPFD_CLOEXEC, 0);
    in_pipe.reset();
    if (reader < 0) {
      ::close(writer);
      end_process();
      return Error(std::strerror(errno));
    }
  }

  // The client takes over the write side and the process; from here the adapter is ended through
  // it.
  auto client = std::make_shared<DapClient>(writer, std::move(child));
  start_stderr_tail(err_read.release(), client);
  try {
    // Runs before the first request, since replies arrive through this thread. It copies the
    // shared pointers, so client and daemon outlive this call; the sink may capture by reference
    // because read_all() uses it within the thread.
    std::thread([reader, client, daemon, agent, generation] {
      crash::set_thread_name("dap-reader");
      dap::Input in = dap::Input::from_fd(reader);
      DapSink sink{[&](const std::string& name, const Json& body) { on_event(daemon, agent, generation, name, body); },
                   [&] { adapter_gone(*daemon, agent, generation); }};
      client->read_all(in, reader, sink);
      ::close(reader);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(reader);
    client->kill();
    return Error(e.what());
  }

  // The agent's previous session is taken out under the lock but shut down after its release, so
  // other users of the slots don't wait for that.
  std::optional<LiveDebug> earlier;
  {
    SlotTable& t = slots();
    std::lock_guard<std::mutex> lock(t.mu);
    t.daemon = daemon;
    DebugSlot& slot = slot_entry(t, agent);
    for (const FileLine& b : request.breakpoints) {
      std::vector<PendingBreakpoint>& list = slot.breakpoints[resolve_path(cwd, b.file)];
      if (std::none_of(list.begin(), list.end(), [&](const PendingBreakpoint& p) { return p.line == b.line; })) {
        list.push_back({b.line, std::nullopt});
      }
    }
    slot.state.adapter = plan.label;
    slot.state.program = request.program;
    slot.state.stop.reset();
    slot.state.frames.clear();
    slot.state.locals.clear();
    slot.state.more_frames = 0;
    slot.state.more_locals = 0;
    slot.state.exit_code.reset();
    slot.state.phase = DebugPhase::Starting;
    slot.output.clear();
    // The running count is kept while the text is cleared. Setting the seen mark equal to it, say
    // 40 and 40, leaves nothing of the earlier run to be read.
    slot.output_seen = slot.output_count;
    earlier = std::exchange(slot.live, LiveDebug{std::nullopt, cwd, {}, client, generation, false, false, language});
  }
  if (earlier) shutdown_in_background(std::move(*earlier));

  // The agent may have ended during the start. This is checked after the slot was filled, so
  // end_session() finds the new session and ends it.
  vorod::SessionHandle session = vorod::session(*daemon, agent);
  if (!session || !session->info().pid) {
    end_session(*daemon, agent);
    return Error("The agent no longer exists.");
  }
  publish_state(*daemon, agent);
  vorod::log("debugger: " + plan.label + " opened " + request.program + " for " + agent.short_id());

  const std::uint64_t reply_wait = limits().reply_seconds;
  std::shared_ptr<ReplyWait> init_wait = client->request("initialize", initialize_arguments(plan.adapter_id));
  Result<Json> init = await(*init_wait, Clock::now() + std::chrono::seconds(reply_wait));
  if (!init) return start_failed(*daemon, *client, agent, generation, init.error().text());
  // A capability that is absent or not a boolean counts as false.
  const auto flag = [&](const char* key) {
    return init->is_object() && init->contains(key) && (*init)[key].is_boolean() && (*init)[key].get<bool>();
  };
  {
    SlotTable& t = slots();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    // Another start for this agent may have replaced the session while the reply was awaited; its
    // flag must not be set from this adapter's answer.
    if (it != t.slots.end() && it->second.live && it->second.live->generation == generation) {
      it->second.live->supports_terminate = flag("supportsTerminateRequest");
    }
  }
  // Taken before the launch goes out, so a stop reached during the handshake is still newer than
  // `seen` when wait_for_stop() looks.
  const std::uint64_t seen = version_of(agent);
  // Not awaited here, because an adapter may hold this reply back until configurationDone. The
  // callback wakes the wait below when the reply comes.
  std::shared_ptr<ReplyWait> launch_wait = client->request("launch", plan.launch, wake_slot_waiters);

  // A refused launch ends the start at once: an adapter sends no
  // "initialized" then, and Delve answers a later configurationDone with a
  // crash instead of an error.
  std::optional<DapReply> launch_reply;
  {
    SlotTable& t = slots();
    std::unique_lock<std::mutex> lock(t.mu);
    t.cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(limits().initialized_wait_ms), [&] {
      // An accepted reply is kept for the end of the handshake and the wait goes on for
      // "initialized"; a refusal ends it at once. If the time runs out, the start carries on with
      // the breakpoints.
      if (!launch_reply) launch_reply = launch_wait->take();
      if (launch_reply && !*launch_reply) return true;
      auto it = t.slots.find(agent);
      return it != t.slots.end() && it->second.live && it->second.live->generation == generation &&
             it->second.live->initialized;
    });
  }
  if (launch_reply && !*launch_reply) {
    return start_failed(*daemon, *client, agent, generation, launch_reply->error().text());
  }

  std::vector<std::filesystem::path> files;
  {
    SlotTable& t = slots();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    if (it != t.slots.end()) files = it->second.breakpoint_files();
  }
  // The slot can also hold breakpoints from earlier runs in other languages; files this language
  // doesn't load are not sent to the adapter.
  std::erase_if(files, [&](const std::filesystem::path& file) { return !loads_source(language, file); });
  std::vector<std::string> notes;
  for (const std::filesystem::path& file : files) {
    if (std::optional<std::string> note = push_file_breakpoints(*client, agent, cwd, file)) notes.push_back(*note);
  }
  if (flag("supportsConfigurationDoneRequest")) {
    DapReply done = client->call("configurationDone", OJson::object(), reply_wait);
    if (!done) return start_failed(*daemon, *client, agent, generation, done.error().text());
  }
  Result<Json> launched =
      launch_reply ? std::move(*launch_reply) : await(*launch_wait, Clock::now() + std::chrono::seconds(reply_wait));
  if (!launched) return start_failed(*daemon, *client, agent, generation, launched.error().text());
  {
    SlotTable& t = slots();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    // Moves on only from Starting: an event may already have recorded a stop or an exit during the
    // handshake, and Running must not overwrite it.
    if (it != t.slots.end() && it->second.live && it->second.live->generation == generation &&
        it->second.state.phase == DebugPhase::Starting) {
      it->second.state.phase = DebugPhase::Running;
    }
  }
  publish_state(*daemon, agent);
  // Reaching the time limit is no failure: the answer below reports whatever state the session is
  // in by then.
  wait_for_stop(agent, seen, std::chrono::seconds(request.wait));
  std::string answer = plan.label + " running " + request.program + ".\n";
  for (const std::string& note : notes) answer += note + "\n";
  return answer + status_text(agent, 0);
}

}  // namespace debug
