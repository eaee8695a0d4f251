// The arms of the tool gateway: the agents' listings and calls of the
// daemon's tools, and the user's list of outside tool servers.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "cli/daemon/gateway/catalogue.h"
#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/gateway/table.h"
#include "cli/daemon/memory/tool.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

using proto::ClientMsg;
using proto::ServerMsg;

// A listing may read many scripts and a call may run for minutes: each runs
// on a thread of its own, which holds the reply sender until it answers
// (only the memory tools' calls, below, are quick enough to answer inline).

// The threads of the tool calls: each call runs on a thread of its own, and
// a thread that answered waits a while for the next call before it ends.
// Starting a thread per call cost more than a quick extension's answer: the
// new thread waits to be scheduled, and the one that ends hands its stack
// back to the system, which the next one faults in again.
class CallThreads {
 public:
  Status run(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_ > jobs_.size()) {
      jobs_.push_back(std::move(job));
      ready_.notify_one();
      return {};
    }
    return start_detached("mcp-call", [this, job = std::move(job)]() mutable { work(std::move(job)); });
  }

 private:
  static constexpr auto kIdle = std::chrono::seconds(30);

  void work(std::function<void()> job) {
    for (;;) {
      job();
      // What the call held (its reply sender) goes before the wait.
      job = nullptr;
      std::unique_lock<std::mutex> lock(mu_);
      ++idle_;
      const bool got = ready_.wait_for(lock, kIdle, [&] { return !jobs_.empty(); });
      --idle_;
      if (!got) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;  // threads waiting for a call
};

CallThreads& call_threads() {
  static CallThreads* shared = new CallThreads;  // outlives every detached thread
  return *shared;
}
Status list_tools(const RequestContext& r, const ClientMsg::ListMcpTools& m) {
  const gateway::ToolContext ctx =
      gateway::tool_context(*r.state, gateway::caller_session(r.who, m.agent), m.cwd);
  return start_detached("mcp-list", [state = r.state, reply_to = r.reply, ctx] {
    reply(reply_to, ServerMsg::McpTools{gateway::catalogue(state, ctx)});
  });
}

Status call_tool(const RequestContext& r, const ClientMsg::CallMcpTool& m) {
  // The memory tools answer from the loaded store within milliseconds and
  // never wait on anyone: answered on the reading thread, their reply leaves
  // at once instead of waiting for a worker and then a writer thread to be
  // scheduled, which on a busy machine costs more than the call itself.
  if (memory::is_memory_tool(m.name)) {
    reply(r.reply,
          ServerMsg::McpResult{gateway::call_tool(r.state, r.who, m.agent, m.cwd, m.name, m.arguments, r.connection)});
    return {};
  }
  // A call to a running server is sent from here, and its answer, when it
  // comes at once, is written from here too; a longer wait goes to a worker
  // thread, this one going back to the connection.
  auto call = std::make_shared<gateway::ToolCall>(
      gateway::begin_call(r.state, r.who, m.agent, m.cwd, m.name, m.arguments, r.connection));
  if (call->quick) {
    if (std::optional<std::string> done = call->quick(r.socket)) {
      reply(r.reply, ServerMsg::McpResult{std::move(*done)});
      return {};
    }
  }
  Status started = call_threads().run([reply_to = r.reply, call] { reply(reply_to, ServerMsg::McpResult{call->finish()}); });
  // Without a thread the call is finished here rather than left unanswered
  // (a call already sent counts as waiting until its answer is taken).
  if (!started) reply(r.reply, ServerMsg::McpResult{call->finish()});
  return {};
}

Status list_servers(const RequestContext& r) {
  reply(r.reply, ServerMsg::McpServers{gateway::server_views()});
  gateway::start_idle_servers(r.state);
  return {};
}

Status add_server(const RequestContext& r, const ClientMsg::AddMcpServer& m) {
  VORO_TRY_STATUS(gateway::add_server(r.state, m.server));
  reply(r.reply, ServerMsg::McpServers{gateway::server_views()});
  return {};
}

Status remove_server(const RequestContext& r, const ClientMsg::RemoveMcpServer& m) {
  gateway::remove_server(m.id);
  reply(r.reply, ServerMsg::McpServers{gateway::server_views()});
  return {};
}

}  // namespace

std::optional<Status> dispatch_gateway(const RequestContext& r, const ClientMsg& msg) {
  if (auto* m = msg.get_if<ClientMsg::ListMcpTools>()) return list_tools(r, *m);
  if (auto* m = msg.get_if<ClientMsg::CallMcpTool>()) return call_tool(r, *m);
  if (msg.is<ClientMsg::ListMcpServers>()) return list_servers(r);
  if (auto* m = msg.get_if<ClientMsg::AddMcpServer>()) return add_server(r, *m);
  if (auto* m = msg.get_if<ClientMsg::RemoveMcpServer>()) return remove_server(r, *m);
  return std::nullopt;
}

}  // namespace vorod
