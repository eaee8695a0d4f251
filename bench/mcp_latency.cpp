// What an agent waits for when it starts its tool server: from spawning
// `voro mcp` to the initialize answer and to the tools/list answer, and one
// voro_list_agents call (a `voro mcp-call` child that asks the daemon),
// beside `voro ls` against the same running daemon. Both answers ask the
// daemon for the gateway's tools through a `voro mcp-list` child: the
// initialize guide names only the tools the agent's list holds, so it needs
// the list too. That child is the least either answer must wait for, so it
// is measured alone in the same rounds and the targets apply to what the
// server adds above it (the figures from the spawn are printed as well). The
// tools/list answer is timed from the spawn, so it waits for two children:
// initialize's and its own (the server starts one at every tools/list); both
// are in its floor, and the figure above one child is printed beside. Each run
// alternates which of the two goes first, after a warm-up; rows compare
// medians. A second leg lists the tools in a git project with 40 approved
// .voro/tools scripts while an outside server of 50 tools runs, beside the
// plain listing.
//
//   mcp_latency [--voro PATH] [--runs N]
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "bench/voro_server.h"
#include "core/check/trust.h"
#include "core/client.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using harness::Clock;
using timed_run::median;
using timed_run::ms;

constexpr int kWarmUp = 5;
constexpr double kInitializeTargetMs = 5;
constexpr double kListTargetMs = 15;
constexpr double kListTargetLs = 3;
constexpr double kCallTargetLs = 2;
constexpr double kBusyListTargetPlain = 2;
constexpr int kProjectTools = 40;
constexpr int kServerTools = 50;

constexpr const char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
constexpr const char kInitialized[] = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
constexpr const char kList[] = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n";
constexpr const char kCall[] =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"voro_list_agents","arguments":{}}})" "\n";

struct Options {
  std::optional<std::string> voro;
  int runs = 30;
};

// One tool-server session, timed from its spawn.
struct Served {
  Clock::duration initialize{};  // spawn to the initialize answer
  Clock::duration listed{};      // spawn to the tools/list answer
  Clock::duration call{};        // the call's request to its answer
  bool call_failed = false;      // the answer was an error result
  std::string call_text;
  std::size_t tools = 0;  // how many tools the listing held
};

class Server {
 public:
  ~Server() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  // Spawns `voro mcp` (in `folder` when given) with the initialize request
  // already waiting on its input.
  Status start(const fs::path& voro, const std::optional<fs::path>& folder = std::nullopt) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return Error(std::string("pipe: ") + std::strerror(errno));
    in_ = in[1];
    out_ = out[0];
    (void)!::write(in_, kInitialize, sizeof kInitialize - 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (folder) posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
    const std::string program = voro.string();
    char* args[] = {const_cast<char*>(program.c_str()), const_cast<char*>("mcp"), nullptr};
    started_ = Clock::now();
    const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) return Error("starting " + program + " mcp: " + std::strerror(rc));
    return {};
  }

  Clock::time_point started() const { return started_; }

  void send(const char* line) { (void)!::write(in_, line, std::strlen(line)); }

  // The next answer line, within 30 s.
  Result<nlohmann::json> answer() {
    for (;;) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        nlohmann::json value = nlohmann::json::parse(buffer_.substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (value.is_discarded()) return Error("voro mcp wrote a line that is not JSON");
        if (value.contains("method")) continue;  // a notification, not an answer
        return value;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return Error("voro mcp did not answer within 30 s");
      char chunk[65536];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Error("voro mcp ended its output");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  Clock::time_point started_;
  std::string buffer_;
};

Result<Served> serve_once(const fs::path& voro, const std::optional<fs::path>& folder = std::nullopt) {
  Served s;
  Server server;
  VORO_TRY_STATUS(server.start(voro, folder));
  Result<nlohmann::json> initialized = server.answer();
  if (!initialized) return std::move(initialized).error();
  s.initialize = Clock::now() - server.started();
  if (!(*initialized)["result"].contains("serverInfo")) return Error("initialize was refused");
  server.send(kInitialized);
  server.send(kList);
  Result<nlohmann::json> listed = server.answer();
  if (!listed) return std::move(listed).error();
  s.listed = Clock::now() - server.started();
  if (!(*listed)["result"].contains("tools")) return Error("tools/list was refused");
  s.tools = (*listed)["result"]["tools"].size();
  const Clock::time_point asked = Clock::now();
  server.send(kCall);
  Result<nlohmann::json> called = server.answer();
  if (!called) return std::move(called).error();
  s.call = Clock::now() - asked;
  const nlohmann::json& result = (*called)["result"];
  s.call_failed = result.value("isError", false);
  if (result.contains("content") && !result["content"].empty()) s.call_text = result["content"][0].value("text", "");
  return s;
}

const char* target_text(double limit, const char* unit) {
  static char text[32];
  std::snprintf(text, sizeof text, "<= %.0f%s", limit, unit);
  return text;
}

void row(const char* name, double value, const char* target, bool met) {
  std::printf("  %-46s %9.2f  %-22s %s\n", name, value, target, harness::verdict(met));
}

// A git project whose 40 .voro/tools scripts the user approved.
Result<fs::path> approved_project(const test_support::TempHome& home) {
  const fs::path project = home.path() / "project";
  std::string keys;
  for (int i = 0; i < kProjectTools; ++i) {
    const std::string body = "#!/bin/sh\n# Tool number " + std::to_string(i) +
                             " of the benchmark.\n# @arg name str Who\n# @arg count? int How many\necho \"$1\"\n";
    const fs::path script = home.write("project/.voro/tools/tool" + std::to_string(i) + ".sh", body);
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
    keys += std::string(keys.empty() ? "" : ",") + nlohmann::json(check::trust_key(project, body)).dump();
  }
  Result<timed_run::Run> init = timed_run::run_once({"git", "init", "-q", project.string()});
  if (!init) return std::move(init).error();
  home.write("settings.json", "{\"trusted_scripts\":[" + keys + "]}");
  return project;
}

// A stdio tool server of 50 tools, as a shell script that answers each
// request line by its id.
fs::path fifty_tool_server(const test_support::TempHome& home) {
  nlohmann::json tools = nlohmann::json::array();
  for (int i = 0; i < kServerTools; ++i) {
    tools.push_back({{"name", "tool" + std::to_string(i)},
                     {"description", "Tool number " + std::to_string(i) + " of the benchmark server."},
                     {"inputSchema", {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}}}});
  }
  const std::string script =
      "#!/bin/sh\n"
      "while IFS= read -r line; do\n"
      "  id=$(printf '%s' \"$line\" | sed -n 's/^{\"jsonrpc\":\"2.0\",\"id\":\\([0-9]*\\).*/\\1/p')\n"
      "  [ -z \"$id\" ] && continue\n"
      "  case \"$line\" in\n"
      "    *'\"method\":\"tools/list\"'*) printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":{\"tools\":%s}}\\n' \"$id\" '" +
      tools.dump() +
      "' ;;\n"
      "    *) printf '{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":{}}\\n' \"$id\" ;;\n"
      "  esac\n"
      "done\n";
  const fs::path file = home.write("fifty-tools.sh", script);
  fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
  return file;
}

// Adds the server as the user and waits until it runs with its tools.
Status add_running_server(const fs::path& command) {
  test_support::become_terminal_user();
  proto::McpServer server;
  server.id = "fifty";
  server.name = "Fifty";
  server.command = command.string();
  auto views_of = [](proto::ServerMsg& reply) -> std::optional<std::vector<proto::McpServerView>> {
    if (auto* r = reply.get_if<proto::ServerMsg::McpServers>()) return std::move(r->servers);
    return std::nullopt;
  };
  {
    Result<client::Connection> c = client::Connection::open(proto::ClientKind::Cli);
    if (!c) return std::move(c).error();
    Result<std::vector<proto::McpServerView>> added =
        c->request<std::vector<proto::McpServerView>>(proto::ClientMsg::AddMcpServer{server}, views_of);
    if (!added) return std::move(added).error().context("adding the benchmark server");
  }
  for (int i = 0; i < 3000; ++i) {
    Result<client::Connection> c = client::Connection::open(proto::ClientKind::Cli);
    if (!c) return std::move(c).error();
    Result<std::vector<proto::McpServerView>> views =
        c->request<std::vector<proto::McpServerView>>(proto::ClientMsg::ListMcpServers{}, views_of);
    if (!views) return std::move(views).error();
    for (const proto::McpServerView& v : *views) {
      if (v.state.is<proto::McpState::Ready>() && v.tools.size() == kServerTools) return {};
      if (auto* f = v.state.get_if<proto::McpState::Failed>()) return Error("the benchmark server failed: " + f->why);
    }
    ::usleep(10000);
  }
  return Error("the benchmark server did not become ready");
}

// The median time from spawn to the tools/list answer in `folder`, and the
// number of tools listed.
Result<std::pair<double, std::size_t>> busy_listing(const fs::path& voro, const fs::path& folder, const Options& o) {
  std::vector<double> listed;
  for (int i = -kWarmUp; i < o.runs && !harness::interrupted(); ++i) {
    Result<Served> served = serve_once(voro, folder);
    if (!served) return std::move(served).error().context("voro mcp in the project");
    if (i >= 0) listed.push_back(ms(served->listed));
  }
  Server server;
  VORO_TRY_STATUS(server.start(voro, folder));
  Result<nlohmann::json> init = server.answer();
  if (!init) return std::move(init).error();
  server.send(kInitialized);
  server.send(kList);
  Result<nlohmann::json> list = server.answer();
  if (!list) return std::move(list).error();
  return std::pair<double, std::size_t>{median(listed), (*list)["result"]["tools"].size()};
}

Status measure(const fs::path& voro, const Options& o) {
  test_support::TempHome home;
  Result<bench::VoroServer> daemon = bench::VoroServer::start(voro);
  if (!daemon) return std::move(daemon).error();
  std::vector<double> initialize, listed, call, ls, child;
  Served last;
  for (int i = -kWarmUp; i < o.runs && !harness::interrupted(); ++i) {
    Result<Served> served = Error("");
    Result<timed_run::Run> listed_sessions = Error("");
    Result<timed_run::Run> list_child = Error("");
    // The three take turns at going first, so that a busy moment of the
    // machine falls on each alike.
    for (int turn = 0; turn < 3; ++turn) {
      switch ((i + kWarmUp + turn) % 3) {
        case 0: served = serve_once(voro); break;
        case 1: listed_sessions = timed_run::run_once({voro.string(), "ls"}); break;
        default: list_child = timed_run::run_once({voro.string(), "mcp-list"}); break;
      }
    }
    if (!served) return std::move(served).error().context("voro mcp");
    if (!listed_sessions) return std::move(listed_sessions).error();
    if (!list_child) return std::move(list_child).error().context("voro mcp-list");
    if (i < 0) continue;
    initialize.push_back(ms(served->initialize));
    listed.push_back(ms(served->listed));
    call.push_back(ms(served->call));
    ls.push_back(ms(listed_sessions->took));
    child.push_back(ms(list_child->took));
    last = *served;
  }
  const std::size_t last_listed_count = last.tools;
  const double ls_ms = median(ls), init_ms = median(initialize), list_ms = median(listed), call_ms = median(call);
  const double child_ms = median(child);
  std::printf("  %-46s %9s  %-22s\n", "", "ms", "target");
  row("voro ls (for comparison)", ls_ms, "-", true);
  row("one voro mcp-list child alone (the floor)", child_ms, "-", true);
  std::printf("  %-46s %9.2f\n", "spawn to the initialize answer", init_ms);
  const double init_above = init_ms - child_ms;
  row("initialize above the list child", init_above, target_text(kInitializeTargetMs, " ms"),
      init_above <= kInitializeTargetMs);
  std::printf("  %-46s %9.2f\n", "spawn to the tools/list answer", list_ms);
  const double list_above = list_ms - 2 * child_ms;
  char list_target[64];
  std::snprintf(list_target, sizeof list_target, "<= %.0f ms and %.0fx ls", kListTargetMs, kListTargetLs);
  std::printf("  %-46s %9.2f\n", "  (above one list child)", list_ms - child_ms);
  row("tools/list above its two list children", list_above, list_target,
      list_above <= kListTargetMs && list_above <= kListTargetLs * ls_ms);
  char call_target[64];
  std::snprintf(call_target, sizeof call_target, "<= %.0fx ls", kCallTargetLs);
  if (last.call_failed) {
    std::printf("  %-46s %9s  %-22s MISS (the call failed: %s)\n", "one voro_list_agents call", "n/a", call_target,
                last.call_text.c_str());
  } else {
    row("one voro_list_agents call", call_ms, call_target, call_ms <= kCallTargetLs * ls_ms);
  }
  std::fflush(stdout);

  Result<fs::path> project = approved_project(home);
  if (!project) return std::move(project).error().context("the project of 40 tools");
  VORO_TRY_STATUS(add_running_server(fifty_tool_server(home)));
  Result<std::pair<double, std::size_t>> busy = busy_listing(voro, *project, o);
  if (!busy) return std::move(busy).error();
  char busy_name[64];
  std::snprintf(busy_name, sizeof busy_name, "tools/list with %zu more tools", busy->second - last_listed_count);
  char busy_target[64];
  std::snprintf(busy_target, sizeof busy_target, "<= %.0fx plain", kBusyListTargetPlain);
  row(busy_name, busy->first, busy_target, busy->first <= kBusyListTargetPlain * list_ms);
  std::fflush(stdout);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const std::vector<harness::Flag> flags = {
      {"--voro", [&](const std::string& v) { o.voro = v; }},
      {"--runs", [&](const std::string& v) { o.runs = harness::at_least(v, 1); }},
  };
  if (!harness::parse_flags(argc, argv, flags, "mcp_latency [--voro PATH] [--runs N]")) return 2;
  harness::catch_interrupts();
  Result<fs::path> voro = harness::voro_binary(o.voro);
  if (!voro) {
    std::fprintf(stderr, "mcp_latency: %s\n", voro.error().text().c_str());
    return 1;
  }
  std::printf("tool server latency: medians of %d runs after %d warm-up runs, against a running daemon\n", o.runs,
              kWarmUp);
  Status done = measure(*voro, o);
  if (!done) std::printf("  not measured: %s\n", done.error().text().c_str());
  return harness::interrupted() ? 130 : 0;
}
