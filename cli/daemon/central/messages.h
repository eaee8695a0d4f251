// cli/daemon/central/messages.h: what the Central's channel carries (the
// apps' requests, the end of a connection, the CLI versions and the other
// features' changes) and the two functions it is started with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/channel.h"
#include "core/proto/central_parts.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"

namespace central {

// A catalogue request of an app and where its answers go.
struct Request {
  vorod::ConnectionId conn = 0;
  vorod::FrameSender reply;
  std::shared_ptr<const proto::ClientMsg> msg;
};
// A connection ended.
struct Disconnected {
  vorod::ConnectionId conn = 0;
};
// The installed versions of the agent CLIs.
struct CliVersions {
  std::map<Tool, std::string> versions;
};
// A remembered line to add under a heading of a project's instruction file,
// as a plan the user confirms. `done` gets the plan's id and the file's item.
struct AddToInstructions {
  vorod::FrameSender reply;
  std::filesystem::path project;
  std::string heading;
  std::string line;
  std::string note;  // the sender's own; never read here
  std::function<void(std::uint64_t, ItemId)> done;
  std::optional<ItemId> to;  // the file to take it; none lets the Central choose
};
// Changes another part of the daemon has the Central plan and apply at once:
// `changes`, then sending every catalogued whole file at `trash_files` to the
// trash. The answer is the files written, or why nothing was.
using ApplyAnswer = Result<std::vector<std::filesystem::path>>;
struct ApplyNow {
  std::vector<Change> changes;
  std::vector<std::filesystem::path> trash_files;
  std::shared_ptr<std::promise<ApplyAnswer>> reply;
};
using CentralMsg = std::variant<Request, Disconnected, CliVersions, AddToInstructions, ApplyNow>;
using CentralChannel = Channel<CentralMsg>;

// Counts the live sessions whose agent is one of the tools (their codes).
using OpenAgents = std::function<std::uint32_t(std::span<const std::uint8_t>)>;
// Told the id of every plan applied.
using PlanApplied = std::function<void(std::uint64_t)>;

}  // namespace central
