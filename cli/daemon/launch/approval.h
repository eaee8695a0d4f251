// cli/daemon/launch/approval.h: running a project's own scripts only as the
// user approved them. `.voro/check` (after an agent's turns) and
// `.voro/setup` (before the agent of a new worktree) come from the project,
// that is from whatever branch an agent checked out, so each is read exactly
// once, its bytes are hashed into the trust key (core/check/trust.h) and,
// when settings.json's "trusted_scripts" holds that key, those very bytes are
// written to a private read-only copy in the session's state folder, which
// is what runs. A script changed between the test and the run thus never runs
// unapproved bytes.
//
// Nothing on Linux writes "trusted_scripts": a refusal's daemon log line
// carries the exact key for the user to add.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto/ids.h"
#include "core/result.h"

namespace launch {
struct Launch;
}

namespace vorod::check {

inline constexpr std::string_view kCheckScript = ".voro/check";
inline constexpr std::string_view kSetupScript = ".voro/setup";

// One script as it was read.
struct Approval {
  bool approved = false;
  std::string key;             // the trust key of the bytes read; empty when the script could not be read
  std::filesystem::path copy;  // approved: the private read-only copy to run
};

// Reads `script` (<project>/.voro/<name>) once and tests its bytes; approved
// bytes go to sessions/<id>/scripts/<name> (mode 0500 in a 0700 folder,
// replaced whole). Fails only when an approved script cannot be copied.
Result<Approval> approve(const std::filesystem::path& script, const proto::SessionId& session);

// "<script> did not run: it is new or changed and needs approval. <how>."
// (translated), `how` naming New agent for ".voro/setup", else the agent's
// details.
std::string approval_text(std::string_view script);

// The daemon log line of a refusal: the session, the script and the key that
// approves it, quoted as it goes into settings.json.
std::string refusal_log_line(std::string_view who, std::string_view script, std::string_view key);

// The launch rewritten so that the login shell `shell` runs `script` in the
// session's folder and, only when it succeeds, replaces itself by the agent
// with its own arguments; shown as ".voro/setup && <old text>".
void setup_then(launch::Launch& launch, const std::filesystem::path& script, const std::string& shell);

// For a session that got its own worktree: when <worktree>/.voro/setup is an
// executable regular file, an approved one is copied and put before the
// agent (setup_then with the user's login shell); an unapproved one is not
// run, its refusal is logged with the key, and the note for the session's
// activity log is returned. Nothing for no script or one that runs.
std::optional<std::string> wrap_with_setup(launch::Launch& launch, const std::filesystem::path& worktree,
                                           const proto::SessionId& session);

}  // namespace vorod::check
