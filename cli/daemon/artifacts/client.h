// cli/daemon/artifacts/client.h: the artifacts of the cloud account over
// cloud::call: the five requests that the command line's calls, the agents'
// tools and publishing share, and artifacts_client, which carries out one
// ArtifactCall of a client. Failures are CloudErrors: the cloud's own, or a
// sentence (a refusal, an unreadable answer). No state and no lock of its
// own; each call blocks its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/cloud/account/request.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/artifacts.h"

namespace artifacts {

using cloud::CloudError;
using cloud::CloudResult;

// The id of a reference (parse_ref), or "Not an artifact id or link:
// %{text}" in the caller's language with `text` as given.
Result<std::string> resolve_ref(std::string_view text);

// Letters, digits, "-", "_" and "~" kept; every other byte, "." too, as %XX.
std::string percent_encode(std::string_view text);

// The answer read as T; an unreadable one is "Unexpected answer from Voro
// Cloud: …".
template <class T>
CloudResult<T> parse_answer(std::string_view text);

// The listing path for a scope, a search text and a cursor (both trimmed,
// left out when blank).
std::string list_path(artifact::ArtifactScope scope, const std::optional<std::string>& query,
                      const std::optional<std::string>& before);

CloudResult<ArtifactList> list(artifact::ArtifactScope scope, const std::optional<std::string>& query,
                               const std::optional<std::string>& before);
// Not found at once, with no request, for a text that is no artifact id.
CloudResult<ArtifactDetail> detail(std::string_view id);

struct NewArtifact {
  std::string title;
  ArtifactKind kind = ArtifactKind::Html;
  std::string content;
  std::optional<std::string> description;
  std::optional<std::string> icon;
  ArtifactOrigin origin;
};
CloudResult<Published> create(const NewArtifact& artifact);

struct NewVersion {
  std::string content;
  std::uint32_t base = 0;
  std::optional<std::string> title;
  ArtifactOrigin origin;
};
CloudResult<Published> new_version(std::string_view id, const NewVersion& version);

// A link that opens `next` of the web app signed in. Never logged.
CloudResult<std::string> handoff_link(std::string_view next);

// The body of an Update: all five keys, absent ones null.
nlohmann::ordered_json patch_body(const artifact::ArtifactPatch& patch);

// One client call, carried out; the failure is a display text.
Result<artifact::ArtifactReply> artifacts_client(const vorod::StateHandle& state, const caller::Caller& who,
                                                 const artifact::ArtifactCall& call);

// "This Mac is not signed in to Voro Cloud. Sign in with `voro login` or in
// Settings." in the caller's language.
std::string signed_out_text();

}  // namespace artifacts
