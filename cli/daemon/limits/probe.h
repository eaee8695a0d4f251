// cli/daemon/limits/probe.h: short runs of the agent CLIs that read their
// quota windows. A probe CLI starts in the probe folder with exactly the
// user's login environment, as the leader of its own process group; its
// output comes line by line through a reader thread until a deadline, and
// stop() ends it and everything it started.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/limits/table.h"
#include "core/channel.h"
#include "core/runner.h"

namespace limits {

using Env = std::map<std::string, std::string>;

class ProbeChild {
 public:
  ProbeChild(runner::Child child, int in, std::shared_ptr<Channel<std::string>> lines,
             std::chrono::steady_clock::time_point deadline);
  ~ProbeChild();
  ProbeChild(ProbeChild&&) = default;
  ProbeChild& operator=(ProbeChild&&) = delete;

  // The next output line without its line end; none at the deadline, at the
  // end of the output, or half a second after the CLI exited.
  std::optional<std::string> next_line();
  // Every further line, each followed by a line feed.
  std::string read_all();
  // Writes to the CLI's input; false when it fails or there is no input.
  bool write(std::string_view bytes);
  void close_input();
  bool past_deadline() const { return std::chrono::steady_clock::now() >= deadline_; }
  pid_t pid() const { return child_.pid(); }
  // SIGTERM to the group unless the CLI already exited, up to 1 s for its
  // exit, then SIGKILL to the group and the reap. The exit is seen without
  // reaping, so the group id cannot have been reused when the kill goes.
  void stop();

 private:
  bool exited_unreaped();
  runner::Child child_;
  int in_ = -1;
  std::shared_ptr<Channel<std::string>> lines_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<std::chrono::steady_clock::time_point> exit_seen_;
  bool stopped_ = false;
};

// Ends the whole group of every probe still running, for the daemon's stop:
// a probe's CLI has a session of its own, so nothing else would end it once
// the daemon is gone (a CLI waiting on its input, or one that never answers,
// would outlive the daemon).
void end_probes();

std::variant<ProbeChild, ProbeFailure> start_probe(const std::filesystem::path& cli, const std::vector<std::string>& args,
                                                   const Env& env, const std::vector<std::pair<std::string, std::string>>& extra,
                                                   bool input, int allowance_s);

// "Could not read the limits right now" in the current language.
std::string read_failed_text();
// The sign-in message when `text` speaks of signing in, else the read
// failure; `text` is the detail either way.
ProbeFailure failure_for(proto::AgentKind agent, std::string text);
// The whole text as JSON, else its last line that is a JSON object.
std::optional<nlohmann::ordered_json> find_json_object(std::string_view text);
// The first character in upper case ("pro" gives "Pro").
std::string capitalize(std::string_view text);

// The member `key` of `object`; null when it is missing or `object` is not
// an object.
const nlohmann::ordered_json& member_at(const nlohmann::ordered_json& object, const char* key);
// The value of `name` in `env`; empty when it is not there.
std::string env_value(const Env& env, const char* name);

// The reading of one provider: Claude Code, Codex or Antigravity. `max_age`
// is how old Claude Code's own cached usage may be.
ProbeResult probe(proto::AgentKind agent, const std::filesystem::path& cli, const Env& env, std::uint64_t max_age);

ProbeResult probe_claude(const std::filesystem::path& cli, const Env& env, std::uint64_t max_age);
ProbeResult probe_codex(const std::filesystem::path& cli, const Env& env);
ProbeResult probe_agy(const std::filesystem::path& cli, const Env& env);

// The plan and windows of Codex's rate-limit records, the main limit first.
std::pair<std::optional<std::string>, std::vector<proto::LimitWindow>> codex_summary(
    std::vector<nlohmann::ordered_json> records, bool not_allowed);
// The windows of Antigravity's model groups, each group's sorted by length.
std::vector<proto::LimitWindow> agy_windows(const nlohmann::ordered_json& groups);
// Codex's newest rate-limit records in its session files under `codex_home`.
std::optional<LimitReading> codex_session_reading(const std::filesystem::path& codex_home);

}  // namespace limits
