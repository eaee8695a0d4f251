// cli/tests/daemon/checkpoint/checkpoint_support.h: a daemon state of the
// test's own with agent sessions in real git repositories, a checkpoint
// worker driven job by job on the test's thread, and one client that follows
// events.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/checkpoint/worker.h"
#include "cli/daemon/session/session.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace checkpoint_test {

namespace fs = std::filesystem;
namespace cp = vorod::checkpoint;

struct Rig {
  test_support::TempHome home;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  std::shared_ptr<vorod::FrameQueue> events = std::make_shared<vorod::FrameQueue>();
  cp::Worker worker{state};

  Rig() { state->clients[1] = vorod::ClientEntry{vorod::FrameSender(events), true, 1}; }

  // A Claude session working in `folder`, in the state's map.
  proto::SessionId add_session(const fs::path& folder, std::string name = "") {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Claude;
    info.cwd = folder;
    info.project = folder;
    info.status = proto::Status::Idle;
    if (!name.empty()) info.name = name;
    info.cols = 40;
    info.rows = 10;
    vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
    return info.id;
  }

  void turn_start(const proto::SessionId& id, const fs::path& folder) {
    worker.handle(cp::job::TurnStarted{folder, id});
  }
  void turn_end(const proto::SessionId& id, const fs::path& folder) {
    worker.handle(cp::job::TurnEnded{folder, id, true, true});
  }

  // The undo as the request arm posts it; the reply, files or error text.
  Result<std::uint32_t> undo(const proto::SessionId& id, const fs::path& folder, const std::string& target) {
    std::optional<Result<std::uint32_t>> got;
    worker.handle(cp::job::Restore{folder, target, std::nullopt, id, [&](Result<std::uint32_t> r) { got = r; }});
    if (!got) return Error("no reply");
    return *got;
  }

  std::vector<proto::ActivityEntry> activity(const proto::SessionId& id) {
    return vorod::session(*state, id)->activity();
  }
  template <class K>
  std::vector<K> entries(const proto::SessionId& id) {
    std::vector<K> out;
    for (const auto& e : activity(id)) {
      if (auto* k = e.kind.get_if<K>()) out.push_back(*k);
    }
    return out;
  }
  // The newest Changes entry's `from`, as `voro undo` takes it.
  std::string undo_point(const proto::SessionId& id) {
    auto changes = entries<proto::ActivityKind::Changes>(id);
    return changes.empty() ? "" : changes.back().from;
  }

  std::vector<proto::ServerMsg> sent() {
    std::vector<proto::ServerMsg> out;
    while (auto frame = events->try_recv()) {
      auto msg = wire::decode<proto::ServerMsg>(std::span(**frame).subspan(4));
      if (msg) out.push_back(std::move(*msg));
    }
    return out;
  }
};

// Files of a commit in the session's store.
inline std::vector<std::string> tree_files(const cp::RepoPaths& repo, const std::string& commit) {
  runner::Command c = cp::store_command(repo);
  c.args.insert(c.args.end(), {"ls-tree", "-r", "-z", "--name-only", commit});
  auto done = runner::run(c);
  std::vector<std::string> out;
  if (!done || done->code != 0) return out;
  std::string_view text = done->out;
  while (!text.empty()) {
    std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    out.emplace_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  return out;
}

inline bool holds(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

inline std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace checkpoint_test
