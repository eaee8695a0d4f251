#include "cli/session_target.h"

#include <cstdlib>
#include <utility>

#include "cli/case_map.h"
#include "cli/states.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/utf8.h"

namespace cli {
namespace {

using proto::SessionInfo;

std::optional<std::string> own_id_text() {
  const char* value = std::getenv("VORO_SESSION_ID");
  if (value == nullptr || !utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

std::string simple_id(const proto::SessionId& id) {
  std::string text = id.text();
  std::erase(text, '-');
  return text;
}

// The only session of `list`, else the only live one.
const SessionInfo* single(const std::vector<const SessionInfo*>& list) {
  if (list.size() == 1) return list.front();
  const SessionInfo* live = nullptr;
  for (const SessionInfo* s : list) {
    if (!states::is_live(s->status)) continue;
    if (live != nullptr) return nullptr;
    live = s;
  }
  return live;
}

Result<SessionInfo> own_session(const std::vector<SessionInfo>& sessions, const std::optional<std::string>& own_id) {
  if (own_id) {
    for (const SessionInfo& s : sessions) {
      if (s.id.text() == *own_id) return s;
    }
  }
  return Error(i18n::translate_in(i18n::cli_table, "not inside a Voro session"));
}

}  // namespace

Result<std::vector<proto::SessionInfo>> fetch_sessions(client::Connection& connection) {
  return connection.request<std::vector<SessionInfo>>(
      proto::ClientMsg::ListSessions{},
      [](proto::ServerMsg& reply) -> std::optional<std::vector<SessionInfo>> {
        if (auto* list = reply.get_if<proto::ServerMsg::Sessions>()) return std::move(list->sessions);
        return std::nullopt;
      });
}

Result<proto::SessionInfo> resolve_session(client::Connection& connection, std::string_view argument) {
  Result<std::vector<SessionInfo>> sessions = fetch_sessions(connection);
  if (!sessions) return std::move(sessions).error();
  return pick_session(*sessions, argument, own_id_text());
}

Result<proto::SessionInfo> pick_session(const std::vector<proto::SessionInfo>& sessions, std::string_view argument,
                                        const std::optional<std::string>& own_id) {
  if (argument == "self" || argument == ".") return own_session(sessions, own_id);
  const std::string q = case_map::lower(argument);
  std::vector<const SessionInfo*> by_id, exact, containing;
  for (const SessionInfo& s : sessions) {
    if (s.id.text().starts_with(q) || simple_id(s.id).starts_with(q)) by_id.push_back(&s);
    const std::string name = case_map::lower(s.display_name());
    if (name == q) exact.push_back(&s);
    if (name.find(q) != std::string::npos) containing.push_back(&s);
  }
  if (by_id.size() == 1) return *by_id.front();
  if (const SessionInfo* s = single(exact)) return *s;
  if (const SessionInfo* s = single(containing)) return *s;
  if (!containing.empty()) {
    return Error(i18n::translate_in(i18n::cli_table, "%{n} sessions match \"%{argument}\"; use the id",
                                    {{"n", containing.size()}, {"argument", argument}}));
  }
  return Error(i18n::translate_in(i18n::cli_table, "no session matches \"%{argument}\"", {{"argument", argument}}));
}

std::optional<proto::SessionId> session_from_env() {
  std::optional<std::string> text = own_id_text();
  if (!text) return std::nullopt;
  return proto::SessionId::parse(*text);
}

}  // namespace cli
