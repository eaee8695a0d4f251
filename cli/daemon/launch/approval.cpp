/*
 * Puts a worktree's setup script in front of an agent's launch once its bytes are approved, and
 * words the refusal otherwise. wrap_with_setup drives the path: approve reads the script and looks
 * up its key, private_copy stores the bytes, and setup_then rewrites the launch to run that copy.
 * A refusal leaves the launch as it was and yields a note, plus a log line when there is a key.
 */
#include "cli/daemon/launch/approval.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/launch/env.h"
#include "cli/daemon/launch/launch.h"
#include "cli/daemon/launch/launch_inject.h"
#include "cli/daemon/runtime/log.h"
#include "core/check/trust.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace vorod::check {
namespace {

namespace fs = std::filesystem;

// The folder in which `.voro` lies; the script itself when it has no such grandparent.
fs::path project_of(const fs::path& script) {
  // "/p/.voro/setup" gives "/p"; a bare "setup" has an empty parent and stands for itself.
  fs::path grand = script.parent_path().parent_path();
  return grand.empty() ? script : grand;
}

// A regular file (links followed) with an execute bit.
bool is_runnable(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Writes `bytes` as dir/name, read-only and private, replacing the old copy whole.
Result<fs::path> private_copy(const fs::path& dir, const std::string& name, std::string_view bytes) {
  Result<fs::path> written = versioned::write_atomic_mode(dir, name + ".tmp", bytes);
  if (!written) return std::move(written).error();
  const fs::path target = dir / name;
  // The mode is set under the temporary name, so dir/name does not appear before it is executable
  // and write-protected.
  if (::chmod(written->c_str(), 0500) != 0) {
    std::error_code ec;
    fs::remove(*written, ec);
    return Error("could not protect " + written->string());
  }
  VORO_TRY_STATUS(paths::rename_file(*written, target));
  return target;
}

}  // namespace

Result<Approval> approve(const fs::path& script, const proto::SessionId& session) {
  Approval approval;
  Result<std::optional<std::string>> read = versioned::read_file(script);
  // A missing or unreadable script is no error: it comes back unapproved with an empty key.
  if (!read || !*read) return approval;
  const std::string& bytes = **read;
  approval.key = ::check::trust_key(project_of(script), bytes);
  const std::vector<std::string> keys = ::check::approved_keys();
  // The key is already filled in, so the caller of a refused script can still log it.
  if (std::find(keys.begin(), keys.end(), approval.key) == keys.end()) return approval;
  const fs::path dir = paths::session_dir(session.text()) / "scripts";
  Result<fs::path> copy = private_copy(dir, script.filename().string(), bytes);
  if (!copy) return std::move(copy).error();
  // Set after the copy exists, so an approved result has a file to run.
  approval.approved = true;
  approval.copy = std::move(*copy);
  return approval;
}

std::string approval_text(std::string_view script) {
  std::string how = script == kSetupScript
                        ? i18n::tr("Review and approve it in New agent (⌘N) with Own worktree on; it applies from the next agent")
                        : i18n::tr("Review and approve it in the agent's details (⌘I)");
  return i18n::tr("%{script} did not run: it is new or changed and needs approval. %{how}.",
                  {{"script", std::string(script)}, {"how", how}});
}

std::string refusal_log_line(std::string_view who, std::string_view script, std::string_view key) {
  // dump() adds the quotes and escapes that the key needs inside a JSON list.
  return std::string(who) + ": " + std::string(script) + " needs approval; to approve it add " +
         nlohmann::json(std::string(key)).dump() + " to \"trusted_scripts\" in " + paths::settings_path().string();
}

void setup_then(launch::Launch& launch, const fs::path& script, const std::string& shell) {
  // After -c the shell takes the next argument as $0 and the rest as $@. Program "a" with
  // arguments "b c" and "d" is thus run as exec "a" "b c" "d", without quoting them; the script
  // path is spliced into the command text and does need shell_quote.
  std::vector<std::string> args{"-lc", launch::shell_quote(script.string()) + " && exec \"$0\" \"$@\"",
                                std::move(launch.program)};
  for (std::string& arg : launch.args) args.push_back(std::move(arg));
  launch.program = shell;
  launch.args = std::move(args);
  launch.command = std::string(kSetupScript) + " && " + launch.command;
}

std::optional<std::string> wrap_with_setup(launch::Launch& launch, const fs::path& worktree,
                                           const proto::SessionId& session) {
  const fs::path script = worktree / ".voro" / "setup";
  // A script without an execute bit is passed over like a missing one, with no note.
  if (!is_runnable(script)) return std::nullopt;
  const std::string who = "setup for " + session.short_id();
  Result<Approval> approval = approve(script, session);
  if (!approval) {
    // Approved but not copied: running the file itself could run other bytes.
    log(who + ": " + approval.error().text());
    // The launch stays unchanged and no note is returned; the reason is in the log.
    return std::nullopt;
  }
  if (approval->approved) {
    setup_then(launch, approval->copy, env::login_shell());
    return std::nullopt;
  }
  // An unreadable script has no key to offer, so it gets the note without a log line.
  if (!approval->key.empty()) log(refusal_log_line(who, kSetupScript, approval->key));
  return approval_text(kSetupScript);
}

}  // namespace vorod::check
