/*
 * Turns each command into one message about one session. Most commands hand confirm_about a small
 * function that builds the message from a SessionId; it connects, resolves the typed argument,
 * calls that function and waits for the confirmation. capture walks the same steps itself because
 * it needs the text in the reply and not just a status.
 */
#include "cli/session_commands.h"

#include <functional>
#include <optional>
#include <utility>

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"

namespace cli {
namespace {

using proto::ClientMsg;
using proto::SessionId;

// Connects, resolves `session` and confirms the request made for its id.
Status confirm_about(const std::filesystem::path& program, std::string_view session,
                     const std::function<ClientMsg(const SessionId&)>& request) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> target = resolve_session(*connection, session);
  if (!target) return std::move(target).error();
  // The message is built only now, from the resolved id, so the daemon gets the exact session and
  // not the text the user typed, which may be a name or a short form.
  return confirmed(*connection, request(target->id));
}

}  // namespace

Status kill(const std::filesystem::path& program, std::string_view session) {
  return confirm_about(program, session, [](const SessionId& id) { return ClientMsg(ClientMsg::Kill{id}); });
}

Status restart(const std::filesystem::path& program, std::string_view session) {
  return confirm_about(program, session, [](const SessionId& id) { return ClientMsg(ClientMsg::Restart{id}); });
}

Status remove(const std::filesystem::path& program, std::string_view session, bool delete_worktree) {
  // Capturing by reference is enough here and in the functions below, because confirm_about calls
  // the function before it returns.
  return confirm_about(program, session,
                       [&](const SessionId& id) { return ClientMsg(ClientMsg::Remove{id, delete_worktree}); });
}

Status rename(const std::filesystem::path& program, std::string_view session, const std::string& name) {
  std::optional<std::string> new_name;
  // The trimmed copy only decides whether there is a name. Blank input leaves the optional empty,
  // which is the message's way to clear the name, while " api " is sent with its blanks.
  if (!proto::trim(name).empty()) new_name = name;
  return confirm_about(program, session, [&](const SessionId& id) { return ClientMsg(ClientMsg::Rename{id, new_name}); });
}

Status answer(const std::filesystem::path& program, std::string_view session, bool allow) {
  return confirm_about(program, session,
                       [&](const SessionId& id) { return ClientMsg(ClientMsg::AnswerPermission{id, allow}); });
}

Status send(const std::filesystem::path& program, std::string_view session, const std::string& text, bool enter) {
  return confirm_about(program, session, [&](const SessionId& id) {
    // Both branches wrap their message in ClientMsg because a lambda with several returns must
    // give one type. SendText carries the text as text; Input carries its raw bytes with nothing
    // added.
    if (enter) return ClientMsg(ClientMsg::SendText{{id}, text});
    return ClientMsg(ClientMsg::Input{id, wire::Bytes(text.begin(), text.end())});
  });
}

Status capture(const std::filesystem::path& program, std::string_view session, bool scrollback) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> target = resolve_session(*connection, session);
  if (!target) return std::move(target).error();
  Result<std::string> screen = connection->request<std::string>(
      ClientMsg::Capture{target->id, scrollback}, [](proto::ServerMsg& reply) -> std::optional<std::string> {
        // A blank screen still gives an optional holding an empty string, which is a result; only
        // a reply of another type gives nullopt.
        if (auto* captured = reply.get_if<proto::ServerMsg::Captured>()) return std::move(captured->text);
        return std::nullopt;
      });
  if (!screen) return std::move(screen).error();
  return output::write(*screen);
}

}  // namespace cli
