/*
 * Runs the commands that end a session's work: each connects, turns the user's words into session
 * ids, sends one request and waits for the reply that proves it done. Every name is resolved
 * before the request goes out, so an unknown one stops the command with nothing changed. Merging
 * commands share await_merged; the others match replies by session id.
 */
#include "cli/finish.h"

#include <utility>

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/words.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace cli {
namespace {

using i18n::tr;
using proto::ServerMsg;

// Takes the first Merged reply, whichever request caused it, since the matcher compares no ids.
Result<ServerMsg::Merged> await_merged(client::Connection& connection, const proto::ClientMsg& msg) {
  return connection.request<ServerMsg::Merged>(msg, [](ServerMsg& reply) -> std::optional<ServerMsg::Merged> {
    if (auto* merged = reply.get_if<ServerMsg::Merged>()) return std::move(*merged);
    return std::nullopt;
  });
}

}  // namespace

Result<std::vector<proto::SessionId>> resolve_sessions(client::Connection& connection,
                                                       const std::vector<std::string>& arguments) {
  std::vector<proto::SessionId> ids;
  // Duplicates are kept: naming one session twice puts its id in the list twice.
  for (const std::string& argument : arguments) {
    Result<proto::SessionInfo> found = resolve_session(connection, argument);
    if (!found) return std::move(found).error();
    ids.push_back(found->id);
  }
  return ids;
}

Status pick(const std::filesystem::path& program, std::string_view winner, const std::vector<std::string>& losers) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> kept = resolve_session(*connection, winner);
  if (!kept) return std::move(kept).error();
  Result<std::vector<proto::SessionId>> others = resolve_sessions(*connection, losers);
  if (!others) return std::move(others).error();
  // Copies the ids, because `others` is still needed below to find the last loser.
  const proto::ClientMsg request = proto::ClientMsg::Pick{kept->id, *others};
  // The winner's worktree decides which reply to await: Merged when it has one, otherwise the
  // Removed of the losers.
  if (kept->worktree) {
    Result<ServerMsg::Merged> merged = await_merged(*connection, request);
    if (!merged) return std::move(merged).error();
    return output::write(tr("%{branches} merged into %{into}; the other worktrees were discarded.",
                            {{"branches", words::join(merged->branches, ", ")}, {"into", merged->into}}) +
                         "\n");
  }
  // With no losers there is no Removed to wait for, and back() on an empty vector is undefined.
  // This must stay ahead of both.
  if (others->empty()) return Error(tr("say which agents to discard"));
  const proto::SessionId last = others->back();
  // Earlier removals are passed over: with losers 4 and 7, Removed 4 keeps reading and Removed 7
  // ends the wait. This relies on the daemon announcing them in the order given.
  Result<bool> removed = connection->request<bool>(request, [&](ServerMsg& reply) -> std::optional<bool> {
    auto* gone = reply.get_if<ServerMsg::Removed>();
    if (gone && gone->id == last) return true;
    return std::nullopt;
  });
  if (!removed) return std::move(removed).error();
  return output::write(tr("Kept %{name}; the others were discarded, with their worktrees and branches.",
                          {{"name", kept->display_name()}}) +
                       "\n");
}

Status merge(const std::filesystem::path& program, const std::vector<std::string>& sessions) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<proto::SessionId>> ids = resolve_sessions(*connection, sessions);
  // An empty list is not refused here; it goes to the daemon as it is.
  if (!ids) return std::move(ids).error();
  Result<ServerMsg::Merged> merged = await_merged(*connection, proto::ClientMsg::Merge{std::move(*ids)});
  if (!merged) return std::move(merged).error();
  return output::write(
      tr("%{branches} merged into %{into}.", {{"branches", words::join(merged->branches, ", ")}, {"into", merged->into}}) + "\n");
}

Status ship(const std::filesystem::path& program, std::string_view session, bool draft) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> target = resolve_session(*connection, session);
  if (!target) return std::move(target).error();
  const proto::SessionId id = target->id;
  Result<ServerMsg::Shipped> shipped = connection->request<ServerMsg::Shipped>(
      proto::ClientMsg::Ship{id, draft}, [&](ServerMsg& reply) -> std::optional<ServerMsg::Shipped> {
        auto* done = reply.get_if<ServerMsg::Shipped>();
        // The id check skips a Shipped that belongs to another session.
        if (done && done->id == id) return std::move(*done);
        return std::nullopt;
      });
  if (!shipped) return std::move(shipped).error();
  // A Shipped reply can still mean failure: only a url counts as success, and without one the
  // reply's own error text is preferred over the general message.
  if (shipped->url) return output::write(*shipped->url + "\n");
  return Error(shipped->error ? *shipped->error : tr("the PR was not opened"));
}

}  // namespace cli
