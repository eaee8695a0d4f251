/*
 * Lets an agent list its project's secrets by name and run a shell command with chosen ones in its
 * environment. A call finds the session, takes a copy of the installed backend, checks the names
 * against the project's, gets the user's approval, and only then reads the values and runs the
 * command. Every result of the two tools is masked on the way out. The vault's state and the
 * backend each have a mutex, and neither is held here while the user is asked or the command runs.
 */
#include "cli/daemon/gateway/secret_tools.h"

#include <sys/wait.h>

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/gateway/project_runner.h"
#include "cli/daemon/gateway/tool_run.h"
#include "cli/daemon/session/session.h"
#include "core/audit/record.h"
#include "core/i18n.h"
#include "core/mcp/result.h"
#include "core/proto/text.h"
#include "core/vault/index.h"
#include "core/vault/secret_tools.h"
#include "core/vault/state.h"

namespace secret_tools {
namespace {

using Json = nlohmann::ordered_json;

// Reads the vault's shared state under its mutex and returns copies, so callers hold no lock and
// no reference into it. An unknown project gives an empty result, not an error.
class VaultStateSource : public SecretSource {
 public:
  std::vector<std::string> names_of(const std::filesystem::path& project) override {
    std::vector<std::string> names;
    std::lock_guard lock(vault::vault_mutex());
    auto found = vault::vault_state().projects.find(project);
    if (found == vault::vault_state().projects.end()) return names;
    for (const auto& [name, value] : found->second) names.push_back(name);
    return names;
  }
  vault::Map values_of(const std::filesystem::path& project, const std::vector<std::string>& names) override {
    vault::Map values;
    std::lock_guard lock(vault::vault_mutex());
    auto found = vault::vault_state().projects.find(project);
    if (found == vault::vault_state().projects.end()) return values;
    for (const std::string& name : names) {
      auto value = found->second.find(name);
      // A name that is no longer stored is left out, so the result can be smaller than the
      // request.
      if (value != found->second.end()) values[name] = value->second;
    }
    return values;
  }
};

std::mutex& backend_mutex() {
  static std::mutex mu;
  return mu;
}
Backend& installed() {
  static Backend backend;
  return backend;
}

// Returns a copy, so one call keeps the same source and approver to its end even if install
// replaces them meanwhile.
Backend backend() {
  std::lock_guard lock(backend_mutex());
  return installed();
}

// A project's names as agents see them: none while nobody can ask the user.
std::vector<std::string> names_for(const Backend& b, const std::filesystem::path& project) {
  if (!b.secrets || !b.approver) return {};
  return b.secrets->names_of(project);
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

Json error(const std::string& text) { return mcp::text_result(text, true); }

Json list_result(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return mcp::text_result("Secrets of this project (the values stay with Voro):\n" + vault::list_text(names) +
                              "\nUse them with voro_run_with_secrets, reading each one as an environment variable "
                              "($NAME).",
                          false);
}

// The user's leave for the call: an approval that covers it, or a question.
// None when the command may run, else the error result.
std::optional<Json> approval(const Backend& b, const proto::SessionInfo& info, const std::string& command,
                             const std::vector<std::string>& names) {
  const Assessment assessment = b.approver->assess(info, command, names);
  // Decides both ends of reuse: whether an earlier approval may answer this call, and whether a
  // new one is remembered. A command that may not be reused is asked about each time.
  const bool reuse = vault::may_reuse(assessment.low_risk, assessment.plain_use, command, names);
  const std::optional<std::string> rule = vault::approval_rule(command, assessment.rule);
  if (reuse) {
    std::lock_guard lock(vault::vault_mutex());
    const auto& approvals = vault::vault_state().approvals;
    auto found = approvals.find(info.id);
    if (found != approvals.end() && vault::approval_covers(command, rule, names, found->second)) return std::nullopt;
  }
  // The lock above ends with its block, so other users of the vault are not held up while this
  // waits for an answer.
  switch (b.approver->ask(info, command, names, assessment)) {
    case Answer::Denied:
      return error(
          "The user did not allow this command with those secrets. Do not try to reach the values another way; ask "
          "how they prefer to go on.");
    case Answer::Unanswered:
      return error("Nobody answered the request to use the secrets; the command did not run.");
    case Answer::Allowed:
      break;
  }
  if (reuse) {
    // The list is looked up again because the mutex was released during the question and the
    // earlier iterator can no longer be relied on. Approvals are kept by session id, so one
    // session's do not serve another.
    std::lock_guard lock(vault::vault_mutex());
    vault::vault_state().approvals[info.id].push_back(
        vault::SecretApproval{command, rule, std::set<std::string>(names.begin(), names.end())});
  }
  return std::nullopt;
}

void record_audit(const proto::SessionInfo& info, const std::string& command, const std::vector<std::string>& names,
                  const std::vector<std::string>& values, bool ok) {
  // The agent may have written a secret's value into the command itself, so the values are masked
  // before the text is recorded.
  audit::Event event = audit::event_for_session(info, audit::Kind::Secret, vault::mask_each(values, command));
  event.tool = join(names);
  event.result = ok ? "ok" : "falhou";
  audit::record(std::move(event));
}

Json run_with_secrets(vorod::DaemonState& state, const Backend& b, const proto::SessionInfo& info,
                      const std::string& command, const std::vector<std::string>& names) {
  const vault::Map values = b.secrets->values_of(info.project, names);
  // ctx.secrets is a plain pointer into this index; the shared pointer has to live until the run
  // is over.
  std::shared_ptr<const vault::SecretIndex> stored = vault::current_index();
  project_tools::RunContext ctx;
  ctx.session = info.id;
  ctx.secrets = stored.get();
  ctx.limit = b.limit;
  runner::Env env(state.login_env.begin(), state.login_env.end());
  for (const auto& [name, value] : values) {
    // Replaces a login variable of the same name, so the command sees the stored value.
    project_tools::set_variable(env, name, value);
    ctx.hidden.push_back(value);
  }
  // Set after the secrets, so one named VORO_SESSION_ID cannot displace the real id.
  project_tools::set_variable(env, "VORO_SESSION_ID", info.id.text());
  // The braces and the line feed keep the command's own standard error in
  // its output whatever it ends with, a comment included.
  runner::Command run{.program = "/bin/sh",
                      .args = {"-c", "{ " + command + "\n} 2>&1"},
                      .cwd = info.cwd,
                      .env = std::move(env),
                      .new_session = true};
  // The steady clock keeps the measured time right when the system clock is changed during the
  // run.
  const auto start = std::chrono::steady_clock::now();
  Result<project_tools::Outcome> outcome = project_tools::run_with_limit(run, ctx);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  Json result = project_tools::outcome_result(outcome, "The command", "the command", b.limit);
  gateway::record_tool_run(state, info.id, i18n::tr("Secrets · %{names}", {{"names", join(names)}}), result,
                           static_cast<std::uint64_t>(ms.count()));
  // Only a normal exit with status 0 counts as ok. A run that could not start, was killed at the
  // limit, or ended by a signal fails one of the earlier tests, and `exit 1` fails the last.
  const bool ok = outcome && outcome->finished && WIFEXITED(outcome->status) && WEXITSTATUS(outcome->status) == 0;
  record_audit(info, command, names, ctx.hidden, ok);
  return result;
}

Json run_call(vorod::DaemonState& state, const Backend& b, const proto::SessionInfo& info,
              const std::vector<std::string>& known, const Json& arguments) {
  // Arguments that are no object give the end iterator on both sides, so they end in the "missing"
  // error below and not in an exception.
  auto command_arg = arguments.is_object() ? arguments.find("command") : arguments.end();
  const std::string command = command_arg != arguments.end() && command_arg->is_string()
                                  ? std::string(proto::trim(command_arg->get_ref<const std::string&>()))
                                  : std::string();
  if (command.empty()) return error("The command is missing (command).");
  auto secrets_arg = arguments.is_object() ? arguments.find("secrets") : arguments.end();
  const std::vector<std::string> names =
      secrets_arg != arguments.end() ? vault::secret_names(*secrets_arg) : std::vector<std::string>{};
  if (names.empty()) return error("Say which secrets the command uses (secrets). This project's: " + join(known) + ".");
  // Every name is checked before the approval step, so the user is never asked about a secret the
  // project does not have.
  for (const std::string& name : names) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return error("There is no secret " + name + " in this project. The ones that exist: " + join(known) + ".");
    }
  }
  if (std::optional<Json> refused = approval(b, info, command, names)) return std::move(*refused);
  return run_with_secrets(state, b, info, command, names);
}

}  // namespace

std::shared_ptr<SecretSource> vault_state_source() { return std::make_shared<VaultStateSource>(); }

void install(Backend b) {
  std::lock_guard lock(backend_mutex());
  installed() = std::move(b);
}

bool is_secret_tool(std::string_view name) { return name == "voro_secret_list" || name == "voro_run_with_secrets"; }

void append_definitions(const std::filesystem::path& project, Json& list) {
  // The tools are not offered when the project has no secrets or when nobody can be asked, the
  // same condition under which handle refuses.
  if (names_for(backend(), project).empty()) return;
  for (Json& definition : vault::tool_definitions()) list.push_back(std::move(definition));
}

Json handle(vorod::DaemonState& state, const std::optional<proto::SessionId>& session, const std::string& name,
            const Json& arguments) {
  // A missing session id and a session that is not found both end as null and get the same answer.
  vorod::SessionHandle s = session ? vorod::session(state, *session) : nullptr;
  if (!s) return error("The vault only works inside an Voro agent.");
  const proto::SessionInfo info = s->info();
  const Backend b = backend();
  const std::vector<std::string> known = names_for(b, info.project);
  // Also covers a backend without a source or an approver, since names_for then returns nothing.
  // Past this point both are set.
  if (known.empty()) {
    return error("This project has no secrets in the Voro vault. The user stores them in Settings \u203a Secrets.");
  }
  Json result = name == "voro_secret_list" ? list_result(known) : run_call(state, b, info, known, arguments);
  // The last step for both tools, error texts included: it masks the whole result with the vault's
  // index, in addition to the masking done on the command's output.
  vault::mask_json(*vault::current_index(), result);
  return result;
}

}  // namespace secret_tools
