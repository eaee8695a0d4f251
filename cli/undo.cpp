/*
 * Puts a session's files back to the point recorded by its newest change. The handler works over
 * one connection: it resolves the session, reads its history, picks the point and sends the
 * restore request. Each check comes before that request, so a refusal leaves the files as they
 * are.
 */
#include "cli/undo.h"

#include <utility>

#include "cli/activity_log.h"
#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace cli {

using i18n::tr;

std::optional<std::string> undo_point(const std::vector<proto::ActivityEntry>& entries) {
  // Entries run from oldest to newest, so the walk from the back meets the newest Changes entry
  // first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (auto* c = it->kind.get_if<proto::ActivityKind::Changes>()) return c->from;
  }
  return std::nullopt;
}

Status undo(const std::filesystem::path& program, std::string_view session) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> target = resolve_session(*connection, session);
  if (!target) return std::move(target).error();
  const std::string name = target->display_name();
  // A turn in progress may still be writing files, and a restore would mix with its edits.
  if (target->status == proto::Status::Working) {
    return Error(tr("%{name} is working right now; wait for the turn to finish", {{"name", name}}));
  }
  Result<std::vector<proto::ActivityEntry>> entries = session_history(*connection, target->id);
  if (!entries) return std::move(entries).error();
  std::optional<std::string> point = undo_point(*entries);
  if (!point) return Error(tr("%{name} has not changed any file yet", {{"name", name}}));
  Result<std::uint32_t> files = connection->request<std::uint32_t>(
      proto::ClientMsg::RestoreTurn{target->id, *point}, [](proto::ServerMsg& reply) -> std::optional<std::uint32_t> {
        // Only a Restored reply yields the file count; for other messages the callback returns
        // nothing.
        if (auto* restored = reply.get_if<proto::ServerMsg::Restored>()) return restored->files;
        return std::nullopt;
      });
  if (!files) return std::move(files).error();
  return output::write(tr("%{n} file(s) of %{name} went back to how they were. Running `voro undo` again undoes this.",
                          {{"n", *files}, {"name", name}}) +
                       "\n");
}

}  // namespace cli
