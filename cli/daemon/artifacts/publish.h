// cli/daemon/artifacts/publish.h: the one publish operation of the daemon,
// for the user's clients and the agents' tool alike, and the register of
// the version each session last read or published of each artifact (in
// memory only, behind its own lock).
//
// Who may publish from where: the user's client publishes from its own
// folder; an agent only from its session's working folder, that folder's
// project and the temporary folders (the folder an agent names in its
// request is never taken); a caller with no live session only from the
// temporary folders. Nobody publishes from Voro's own home. The file is
// opened once, by its real path, without following a link, and the folder
// rules judge the path of the opened descriptor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/daemon/artifacts/client.h"
#include "core/proto/ids.h"

namespace artifacts {

struct PublishCaller {
  std::filesystem::path cwd;
  bool by_user = false;
  std::optional<proto::SessionId> session;
};

// The Published record, or a refusal sentence (English) or a cloud error.
CloudResult<Published> publish(const vorod::StateHandle& state, const PublishCaller& caller,
                               const artifact::PublishRequest& request);

struct RememberedVersion {
  std::uint32_t version = 0;
  std::string title;
};
void remember_version(const std::optional<proto::SessionId>& session, const std::string& id, std::uint32_t version,
                      std::string title);
std::optional<RememberedVersion> remembered_version(const std::optional<proto::SessionId>& session,
                                                    const std::string& id);

// This machine's name without control characters, at most 64 characters.
std::string origin_machine();

inline constexpr std::size_t kPageLimit = 16777216;

}  // namespace artifacts
