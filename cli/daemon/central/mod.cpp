#include "cli/daemon/central/mod.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "cli/daemon/central/service.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/session/session_lists.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace central {
namespace {

// The process-wide slot of the service's sender, filled once.
struct Slot {
  std::mutex mu;
  std::shared_ptr<CentralChannel> channel;  // guarded by mu
};

Slot& slot() {
  static Slot s;
  return s;
}

// The sender, and whether `channel` was put into the empty slot.
bool fill_slot(const std::shared_ptr<CentralChannel>& channel) {
  std::lock_guard<std::mutex> lock(slot().mu);
  if (slot().channel) return false;
  slot().channel = channel;
  return true;
}

}  // namespace

std::optional<std::map<Tool, std::string>> parse_cli_versions(std::string_view text) {
  std::map<Tool, std::string> versions;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find_first_of(", ", at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == pair.size()) return std::nullopt;
    const std::string name = uc::ascii_lower(pair.substr(0, eq));
    std::optional<Tool> tool;
    for (std::size_t i = 0; i < proto::enum_count<Tool>; ++i) {
      if (uc::ascii_lower(proto::enum_names<Tool>[i]) == name) tool = static_cast<Tool>(i);
    }
    if (name == "agy") tool = Tool::Antigravity;  // its command's name
    if (!tool) return std::nullopt;
    versions[*tool] = std::string(pair.substr(eq + 1));
  }
  return versions;
}

Roots roots_of(const vorod::DaemonState& state) {
  Roots roots;
  roots.home = paths::home_dir();
  roots.voro_home = paths::voro_home();
  roots.claude_managed = "/Library/Application Support/ClaudeCode";
  roots.codex_managed = "/etc/codex";
  if (auto it = state.login_env.find("PATH"); it != state.login_env.end()) roots.path_env = it->second;
  return roots;
}

Points& points() {
  static Points set;
  return set;
}

void start(const vorod::StateHandle& state, Roots roots) {
  auto channel = std::make_shared<CentralChannel>();
  if (!fill_slot(channel)) return;
  OpenAgents open_agents = vorod::live_session_counter(state);
  PlanApplied plan_applied = [state](std::uint64_t plan) {
    if (const auto& applied = points().plan_applied) applied(*state, plan);
  };
  // Made here, so that its files are read in start-up's order, and a damaged
  // one is said before the daemon answers.
  auto service = std::make_shared<Service>(std::move(roots), std::move(open_agents), std::move(plan_applied));
  Status started = vorod::start_detached("central", [service, channel] { serve(*service, channel); });
  // Without the thread nothing would ever read the channel: close it, so
  // that requests are dropped at once rather than kept forever.
  if (!started) {
    channel->close();
    return;
  }
  // A daemon of a test home can be told the versions that Voro's agents run
  // when it starts; the agent CLI installer then leaves them as they are.
  const char* told = std::getenv("VORO_TEST_CLI_VERSIONS");
  if (told != nullptr && *told != '\0' && !paths::is_default_home()) {
    if (std::optional<std::map<Tool, std::string>> versions = parse_cli_versions(told)) {
      channel->send(CliVersions{std::move(*versions)});
    }
  }
}

std::shared_ptr<CentralChannel> sender() {
  std::lock_guard<std::mutex> lock(slot().mu);
  return slot().channel;
}

bool serve_from(std::shared_ptr<CentralChannel> channel) { return fill_slot(channel); }

void submit(vorod::ConnectionId conn, vorod::FrameSender reply, std::shared_ptr<const proto::ClientMsg> msg) {
  std::shared_ptr<CentralChannel> channel = sender();
  if (!channel) return;
  channel->send(Request{conn, std::move(reply), std::move(msg)});
}

ApplyAnswer apply_now(ApplyNow job, std::chrono::milliseconds wait) {
  std::shared_ptr<CentralChannel> channel = sender();
  if (!channel) return Error(i18n::tr("The Central is not running."));
  auto promise = std::make_shared<std::promise<ApplyAnswer>>();
  std::future<ApplyAnswer> answer = promise->get_future();
  job.reply = std::move(promise);
  if (!channel->send(std::move(job))) return Error(i18n::tr("The Central stopped."));
  if (answer.wait_for(wait) != std::future_status::ready) return Error(i18n::tr("The Central did not answer."));
  try {
    return answer.get();
  } catch (const std::future_error&) {  // the Central dropped the reply without an answer
    return Error(i18n::tr("The Central did not answer."));
  }
}

void connection_closed(vorod::ConnectionId conn) {
  if (std::shared_ptr<CentralChannel> channel = sender()) channel->send(Disconnected{conn});
}

void run(Roots roots, std::shared_ptr<CentralChannel> channel, OpenAgents open_agents, PlanApplied plan_applied) {
  Service service(std::move(roots), std::move(open_agents), std::move(plan_applied));
  serve(service, channel);
}

void serve(Service& service, const std::shared_ptr<CentralChannel>& channel) {
  for (;;) {
    const std::optional<std::chrono::milliseconds> wait = service.wait_time();
    std::optional<CentralMsg> msg = wait ? channel->recv_for(*wait) : channel->recv();
    if (!msg && channel->closed() && channel->size() == 0) return;
    if (msg) service.handle(std::move(*msg));
    service.check_outside();
  }
}

}  // namespace central
