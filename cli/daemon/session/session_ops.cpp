#include "cli/daemon/session/session_ops.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "cli/daemon/recording/secret_mask.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/session/life.h"
#include "cli/daemon/session/session_run.h"
#include "cli/daemon/term/snapshot.h"
#include "core/git.h"
#include "core/graphics/image.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/wire.h"

namespace vorod {
namespace {

using i18n::tr;

bool size_ok(std::uint16_t cols, std::uint16_t rows) { return cols >= 2 && rows >= 1; }

bool resize_core(SessionCore& core, std::uint16_t cols, std::uint16_t rows) {
  if (!size_ok(cols, rows) || (cols == core.info.cols && rows == core.info.rows)) return false;
  core.resize(cols, rows);
  core.info.cols = cols;
  core.info.rows = rows;
  send_to_viewers(core, proto::ServerMsg::Resized{core.info.id, cols, rows});
  return true;
}

// Image escapes of one attach, in total at most this: the screen always
// goes, and no snapshot comes near the frame limit.
constexpr std::size_t kReplayImageBytes = std::size_t{64} << 20;

// The names of the inline images the screen shows, in the order of the
// first line showing each; a line counts its leftmost image cell only.
std::vector<std::string> images_shown(const term::Terminal& terminal) {
  // Which hyperlinks name an image, by id; most screens have none.
  std::vector<std::optional<std::string>> keys(terminal.link_count());
  bool any = false;
  for (std::size_t id = 1; id < keys.size(); ++id) {
    const term::Link& link = terminal.link(static_cast<std::uint32_t>(id));
    if (!link.uri.starts_with(graphics::kCellLinkPrefix)) continue;
    if (std::optional<graphics::CellLink> cell = graphics::parse_cell_link(link.uri)) {
      keys[id] = std::move(cell->key);
      any = true;
    }
  }
  std::vector<std::string> names;
  if (!any) return names;
  std::unordered_set<std::string> seen;
  const auto is_image = [&keys](std::uint32_t link) { return link < keys.size() && keys[link].has_value(); };
  const long first = -static_cast<long>(terminal.history_size());
  for (long y = first; y < terminal.rows(); ++y) {
    const std::uint32_t link = terminal.first_link(y, is_image);
    if (link != 0 && seen.insert(*keys[link]).second) names.push_back(*keys[link]);
  }
  return names;
}

// The images an attach replays before the screen, and the bytes of their escapes.
struct Replay {
  std::vector<std::pair<const std::string*, const InlineImage*>> sent;
  std::size_t size = 0;
};

// The images the screen shows, in order, within the replay budget. Names
// without an image or a format add nothing.
Replay image_replay(const SessionCore& core) {
  Replay replay;
  if (core.images.empty()) return replay;
  for (const std::string& name : images_shown(core.terminal)) {
    auto it = core.images.find(name);
    if (it == core.images.end() || !it->second.encoding || !it->second.bytes) continue;
    const std::size_t size = graphics::image_sequence_size(name, *it->second.encoding, it->second.bytes->size());
    if (replay.size + size > kReplayImageBytes) break;
    replay.size += size;
    replay.sent.emplace_back(&it->first, &it->second);
  }
  return replay;
}

// The Snapshot's data appended to `out`: the images' escapes, then the screen.
void append_replay(wire::Bytes& out, const Replay& replay, std::string_view screen) {
  for (const auto& [name, image] : replay.sent) {
    graphics::append_image_sequence(out, *name, *image->encoding, *image->bytes);
  }
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(screen.data()),
             reinterpret_cast<const std::uint8_t*>(screen.data()) + screen.size());
}

// The frame of the attach's Snapshot, whose data is the images' escapes and
// then the screen, written once, straight into the frame's own buffer: built
// as a message first, megabytes of images would be copied again into the
// encoding and moved once more behind the frame's length. The fields around
// the data come from the codec (the message encoded with no data, whose
// data is the empty byte list before the last field); none when that
// encoding does not end so.
std::optional<SharedFrame> snapshot_frame(const SessionCore& core, const Replay& replay, std::string_view screen) {
  Result<wire::Bytes> empty = wire::encode(proto::ServerMsg(
      proto::ServerMsg::Snapshot{core.info.id, core.info.cols, core.info.rows, {}, core.has_input()}));
  if (!empty || empty->size() < 2 || (*empty)[empty->size() - 2] != 0) return std::nullopt;
  const std::size_t data_size = replay.size + screen.size();
  wire::Writer count;
  count.count(data_size);
  const std::size_t payload = empty->size() - 1 + count.out().size() + data_size;
  if (payload > UINT32_MAX) return std::nullopt;
  wire::Bytes frame;
  frame.reserve(4 + payload);
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(payload >> shift));
  frame.insert(frame.end(), empty->begin(), empty->end() - 2);
  frame.insert(frame.end(), count.out().begin(), count.out().end());
  append_replay(frame, replay, screen);
  frame.push_back(empty->back());
  return std::make_shared<const wire::Bytes>(std::move(frame));
}

// Changes one field with `change` and tells every client.
template <class Change>
void change_field(const SessionHandle& session, DaemonState& state, Change change) {
  {
    auto core = session->lock();
    if (!change(*core)) return;
    broadcast_session(state, core->info);
  }
  save_soon(state);
}

}  // namespace

void attach(const SessionHandle& session, DaemonState& state, ConnectionId connection, FrameSender queue,
            std::uint16_t cols, std::uint16_t rows) {
  std::shared_ptr<const SecretMask> mask = current_mask();
  bool resized = false;
  {
    auto core = session->lock();
    if (core->has_input()) {
      resized = resize_core(*core, cols, rows);
      if (resized) broadcast_session(state, core->info);
    }
    mask_screen(*core, mask);
    const std::string screen = term::terminal_snapshot(core->terminal);
    const Replay replay = image_replay(*core);
    if (std::optional<SharedFrame> frame = snapshot_frame(*core, replay, screen)) {
      (void)queue.send(std::move(*frame));
    } else {
      wire::Bytes data;
      data.reserve(replay.size + screen.size());
      append_replay(data, replay, screen);
      reply(queue, proto::ServerMsg::Snapshot{core->info.id, core->info.cols, core->info.rows, std::move(data),
                                              core->has_input()});
    }
    reply(queue, proto::ServerMsg::History{core->info.id, {core->activity.begin(), core->activity.end()}});
    // A second attach of one connection replaces its first: output reaches it once.
    std::erase_if(core->viewers, [&](const Viewer& v) { return v.connection == connection; });
    core->viewers.push_back({connection, std::move(queue)});
  }
  if (resized) save_soon(state);
}

void detach(const SessionHandle& session, ConnectionId connection) {
  auto core = session->lock();
  std::erase_if(core->viewers, [&](const Viewer& v) { return v.connection == connection; });
}

void resize_session(const SessionHandle& session, std::uint16_t cols, std::uint16_t rows) {
  auto core = session->lock();
  (void)resize_core(*core, cols, rows);
}

Status agent_may_type(const SessionHandle& session, const caller::Caller& who) {
  if (who.counts_as_user()) return {};
  proto::SessionInfo info = session->info();
  if (info.status != proto::Status::NeedsInput) return {};
  // A caller with no terminal of the user's above it is no agent either.
  if (who.kind == caller::Kind::Unknown) {
    return Error(tr("%{name} is waiting for an answer from the user, and this did not come from a terminal of yours. "
                    "Queue the text with voro queue to send it after the turn ends.",
                    {{"name", info.display_name()}}));
  }
  return Error(tr("%{name} is waiting for an answer from the user, and an agent does not answer for them. Use "
                  "voro_queue to send it after the turn ends.",
                  {{"name", info.display_name()}}));
}

void client_input(const SessionHandle& session, const StateHandle& state, const caller::Caller& who,
                  std::string_view bytes) {
  if (who.counts_as_user()) {
    if (bytes.find_first_of("\r\n") != std::string_view::npos) {
      auto core = session->lock();
      if (core->info.status != proto::Status::NeedsInput) core->user_typed = true;
    }
  } else {
    note_agent_typed(session, *state);
  }
  write_input(session, bytes);
}

void note_agent_typed(const SessionHandle& session, DaemonState& state) {
  change_field(session, state, [](SessionCore& core) {
    core.info.agent_typed_at = times::now_ms();
    return true;
  });
}

void rename(const SessionHandle& session, DaemonState& state, const std::optional<std::string>& name) {
  std::optional<std::string> trimmed;
  if (name && !proto::trim(*name).empty()) trimmed = std::string(proto::trim(*name));
  change_field(session, state, [&](SessionCore& core) {
    core.info.name = trimmed;
    return true;
  });
}

void set_queue(const SessionHandle& session, DaemonState& state, const std::vector<std::string>& texts) {
  std::vector<std::string> queue;
  for (const std::string& t : texts) {
    std::string_view trimmed = proto::trim(t);
    if (!trimmed.empty()) queue.emplace_back(trimmed);
  }
  change_field(session, state, [&](SessionCore& core) {
    core.info.queue = std::move(queue);
    return true;
  });
}

void set_pinned(const SessionHandle& session, DaemonState& state, bool pinned) {
  change_field(session, state, [&](SessionCore& core) {
    core.info.pinned = pinned;
    return true;
  });
}

void mark_read(const SessionHandle& session, DaemonState& state) {
  change_field(session, state, [](SessionCore& core) { return std::exchange(core.info.unread, false); });
}

std::optional<proto::Lane> timeline_lane(const SessionHandle& session, std::uint64_t since) {
  proto::Lane lane;
  {
    auto core = session->lock();
    lane.id = core->info.id;
    std::optional<proto::Status> before;
    for (const auto& [at, status] : core->status_history) {
      if (at < since) {
        before = status;
      } else {
        lane.states.emplace_back(at, status);
      }
    }
    if (before) lane.states.insert(lane.states.begin(), {since, *before});
  }
  bool live = std::any_of(lane.states.begin(), lane.states.end(), [](const auto& point) {
    return point.second != proto::Status::Exited && point.second != proto::Status::Lost;
  });
  if (!live) return std::nullopt;
  return lane;
}

Status remove_session(const StateHandle& state, const proto::SessionId& id, RemoveMode mode) {
  SessionHandle found = session(*state, id);
  if (!found) return {};
  const proto::SessionInfo info = found->info();
  const std::optional<proto::Worktree>& worktree = info.worktree;
  std::error_code ec;
  const bool folder_there = worktree && std::filesystem::exists(worktree->path, ec);
  if (mode == RemoveMode::Checked && folder_there) {
    std::optional<std::string> changes =
        git::output(worktree->path, {"status", "--porcelain", "--untracked-files=normal"});
    if (!changes || !changes->empty()) {
      return Error(i18n::translate("The worktree of %{name} has unsaved changes; remove it through Cleanup to confirm",
                                   {{"name", info.display_name()}}));
    }
  }
  begin_stop(found);
  events::forget_session(id);
  if (mode != RemoveMode::Kept && folder_there) {
    const bool force = mode == RemoveMode::Forced;
    Status removed = git::worktree_remove(*worktree, force);
    if (!removed) return std::move(removed).context(i18n::translate("Could not remove the worktree"));
    if (const auto& gone_tree = life::points().worktree_removed) gone_tree(worktree->path);
    if (force) {
      git::delete_branch(worktree->repo, worktree->branch);
    } else {
      (void)git::output(worktree->repo, {"branch", "-d", "--end-of-options", worktree->branch});
    }
  }
  if (const auto& leaving = life::points().leaving) leaving(id);
  {
    std::lock_guard<std::mutex> lock(state->sessions_mu);
    state->sessions.erase(id);
  }
  std::filesystem::remove_all(paths::session_dir(id.text()), ec);
  // The restore-point worker drops what it tracks and tells the conflict forecast.
  if (const auto& gone = life::points().gone) gone(id);
  broadcast(*state, proto::ServerMsg::Removed{id}, false);
  save_soon(*state);
  return {};
}

}  // namespace vorod
