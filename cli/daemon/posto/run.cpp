#include "cli/daemon/posto/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <vector>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/launch/env.h"
#include "cli/daemon/posto/posto.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/vault/secrets.h"
#include "core/audit/record.h"
#include "core/i18n.h"
#include "core/postos/postos.h"
#include "core/proto/questions.h"
#include "core/proto/text.h"
#include "core/risk/risk.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/vault/index.h"

extern char** environ;

namespace posto {
namespace {

using postos::PostoRule;
using postos::RunMode;
using postos::RunOutput;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLongest = 3600;
constexpr std::size_t kWhatLimit = 2000;
constexpr int kPollMs = 50;

void audit_run(const RunContext& context, const std::filesystem::path& folder, std::string_view command,
               std::string result) {
  audit::Event e;
  e.at = times::now_ms();
  e.kind = audit::Kind::Command;
  e.agent = context.label;
  e.project = folder;
  e.what = proto::truncate(command, kWhatLimit);
  e.result = std::move(result);
  e.via = "voro_run";
  audit::record(std::move(e));
}

// The vault's values for the project that holds `folder`: of the projects
// with secrets, the one whose folder is the longest holding it.
std::map<std::string, std::string> secrets_for(const std::filesystem::path& folder) {
  std::optional<vault::ProjectSecrets> best;
  for (vault::ProjectSecrets& p : vault::list_projects()) {
    if (!postos::holds(p.project, folder)) continue;
    if (best && p.project.native().size() < best->project.native().size()) continue;
    best = std::move(p);
  }
  if (!best) return {};
  const std::vector<std::string> names = vault::grants_of(best->project);
  return vault::project_values(best->project, std::set<std::string>(names.begin(), names.end()));
}

// A remote machine never gets the vault's values: masking hides only whole
// values, and a command that reads may still print part of one.
bool gets_secrets(const caller::Caller& who) {
  return who.counts_as_user() || who.kind == caller::Kind::Agent || who.kind == caller::Kind::Orchestrator;
}

struct Stream {
  UniqueFd fd;
  std::string bytes;  // at most kReadLimit; the rest is read and dropped
};

// Reads what `s` has now; false at its end or on an error other than EINTR
// and EAGAIN (what arrived stays).
bool pump(Stream& s) {
  std::array<char, 16384> buffer;
  for (;;) {
    const ssize_t n = ::read(s.fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      const std::size_t room = kReadLimit - std::min(kReadLimit, s.bytes.size());
      s.bytes.append(buffer.data(), std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

struct Spawned {
  pid_t pid = -1;
  Stream out, err;
};

Result<Spawned> spawn(const std::string& shell, std::string_view command, const std::filesystem::path& folder,
                      const std::map<std::string, std::string>& environment) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return Error(std::strerror(errno));
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return Error(std::strerror(errno));
  UniqueFd err_read(err[0]), err_write(err[1]);

  std::vector<std::string> env_text;
  for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = shell, arg1 = "-c", arg2(command);
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Its own process group, so that the deadline ends everything it started;
  // signals the daemon ignores or blocks are not passed on.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int failed = ::posix_spawn(&pid, shell.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (failed != 0) return Error(std::strerror(failed));
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
  Spawned s;
  s.pid = pid;
  s.out.fd = std::move(out_read);
  s.err.fd = std::move(err_read);
  return s;
}

struct Ended {
  std::optional<int> code;
};

// Reads both pipes side by side until the shell has ended and both are at
// their end, or the deadline: then the group is killed, the shell reaped and
// the output no longer waited for.
Result<Ended> wait_and_read(Spawned& p, Clock::time_point deadline) {
  std::optional<int> status;
  bool out_open = true, err_open = true;
  for (;;) {
    if (!status) {
      int st = 0;
      const pid_t got = ::waitpid(p.pid, &st, WNOHANG);
      if (got == p.pid) {
        status = st;
      } else if (got < 0 && errno != EINTR) {
        const std::string why = std::strerror(errno);
        ::kill(-p.pid, SIGKILL);
        return Error(why);
      }
    }
    if (status && !out_open && !err_open) break;
    const auto now = Clock::now();
    if (now >= deadline) {
      ::kill(-p.pid, SIGKILL);
      if (!status) {
        int st = 0;
        while (::waitpid(p.pid, &st, 0) < 0 && errno == EINTR) {
        }
        status = st;
      }
      break;
    }
    std::array<pollfd, 2> fds{};
    nfds_t count = 0;
    if (out_open) fds[count++] = {p.out.fd.get(), POLLIN, 0};
    if (err_open) fds[count++] = {p.err.fd.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    const int wait_ms = static_cast<int>(std::min<long long>(kPollMs, std::max<long long>(left, 1)));
    if (count == 0) {
      ::poll(nullptr, 0, wait_ms);
      continue;
    }
    if (::poll(fds.data(), count, wait_ms) < 0 && errno != EINTR) continue;
    if (out_open) out_open = pump(p.out);
    if (err_open) err_open = pump(p.err);
  }
  Ended ended;
  if (status && WIFEXITED(*status)) ended.code = WEXITSTATUS(*status);
  return ended;
}

std::string outcome_text(const std::optional<int>& code) {
  if (!code) return "interrupted";
  if (*code == 0) return "ok";
  return "exited with " + std::to_string(*code);
}

}  // namespace

std::pair<std::string, bool> keep_output(std::string_view bytes) {
  const bool cut = bytes.size() >= kReadLimit;
  const std::string text = utf8::sanitize(bytes.substr(0, std::min(bytes.size(), kKeepLimit)));
  return {vault::mask_known_secrets(text), cut};
}

std::uint32_t time_limit(std::uint32_t seconds) { return std::clamp<std::uint32_t>(seconds, 1, kLongest); }

Result<RunOutput> run_command(const RunContext& context, const std::filesystem::path& given,
                              std::string_view raw_command, std::uint32_t seconds) {
  const std::filesystem::path folder = vorod::expand_tilde(given);
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return Error(fill("the folder {} does not exist on this machine", {folder.string()}));
  }
  const std::string command(proto::trim(raw_command));
  if (command.empty()) return Error("empty command");

  std::string allowed = i18n::translate("you");
  if (is_remote(context.who)) {
    const MachineLabel machine = machine_label(context.who.slot);
    std::optional<PostoRule> rule = postos::rule_for(postos::load_rules(), {machine.endpoint, machine.machine}, folder);
    if (!rule) return Error(fill("{} has no access to {} on this machine.", {machine.display, folder.string()}));
    bool ask = true;
    switch (rule->run) {
      case RunMode::Livre: ask = risk::read(command) != risk::Risk::Safe; break;
      case RunMode::Leitura: ask = !postos::is_read_only(command); break;
      case RunMode::Aprovacao: ask = true; break;
      case RunMode::Fechado:
        audit_run(context, folder, command, "negado pela regra");
        return Error(fill("The rule of {} does not allow running commands ({}).",
                          {folder.string(), postos::label(rule->run)}));
    }
    allowed = "rule";
    if (ask) {
      const RunContext::Answer answer = context.ask_user ? context.ask_user(*rule, folder.string(), command)
                                                         : RunContext::Answer::Deny;
      if (answer == RunContext::Answer::Expired) {
        audit_run(context, folder, command, "negado: sem resposta a tempo");
        return Error("Nobody approved in time: denied.");
      }
      if (answer != RunContext::Answer::Allow) {
        audit_run(context, folder, command, "negado");
        return Error("Denied.");
      }
      audit_run(context, folder, command, "aprovado");
      allowed = "approved by you";
    }
  }

  std::map<std::string, std::string> environment = context.login_env;
  if (gets_secrets(context.who)) {
    for (auto& [name, value] : secrets_for(folder)) environment[name] = std::move(value);
  }
  const std::string shell = env::login_shell();
  Result<Spawned> spawned = spawn(shell, command, folder, environment);
  if (!spawned) {
    const std::string text = fill("could not run {}: {}", {shell, spawned.error().text()});
    audit_run(context, folder, command, "failed: " + text);
    return Error(text);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(time_limit(seconds));
  Result<Ended> ended = wait_and_read(*spawned, deadline);
  if (!ended) {
    audit_run(context, folder, command, "failed: " + ended.error().text());
    return std::move(ended).error();
  }
  RunOutput out;
  out.code = ended->code;
  bool out_cut = false, err_cut = false;
  std::tie(out.stdout_text, out_cut) = keep_output(spawned->out.bytes);
  std::tie(out.stderr_text, err_cut) = keep_output(spawned->err.bytes);
  out.truncated = out_cut || err_cut;
  out.allowed = std::move(allowed);
  audit_run(context, folder, command, outcome_text(out.code));
  return out;
}

RunContext::Answer ask_daemon_user(vorod::DaemonState& state, vorod::ConnectionId connection,
                                   const std::string& label, const PostoRule& rule, const std::string& folder,
                                   const std::string& command) {
  using i18n::tr;
  ask::Question q;
  q.asked_at = times::now_ms();
  q.id = "run:" + std::to_string(connection) + ":" + std::to_string(q.asked_at);
  q.text = tr("%{by} wants to run in %{dir}:\n%{command}", {{"by", label}, {"dir", folder}, {"command", command}});
  q.detail = tr("Rule of this folder: %{rule}. No answer in %{min} min counts as Deny.",
                {{"rule", postos::label(rule.run)}, {"min", std::to_string(rule.approval_minutes)}});
  q.options = {ask::Choice{tr("Allow"), tr("Only this command, once"), "\u2705"},
               ask::Choice{tr("Deny"), std::nullopt, "\u26d4"}};
  q.default_ = 1;
  q.urgency = ask::Urgency::High;
  q.deadline = q.asked_at + static_cast<std::uint64_t>(rule.approval_minutes) * 60000;
  const std::string id = q.id;
  const asks::WaitResult result = asks::post_question(state, connection, std::nullopt, id, std::move(q));
  if (result.kind != asks::WaitResult::Kind::Ended || !result.outcome) return RunContext::Answer::Deny;
  if (result.outcome->is<ask::Outcome::Expired>()) return RunContext::Answer::Expired;
  const auto* answered = result.outcome->get_if<ask::Outcome::Answered>();
  if (answered != nullptr && answered->reply.choice == 0u) return RunContext::Answer::Allow;
  return RunContext::Answer::Deny;
}

}  // namespace posto
