/*
 * Turns what the user typed into one session of the daemon's list, or into an error when none or
 * several fit. resolve_session fetches the list and reads the environment, and pick_session
 * decides from those values alone. Ids are tried before names, and by_name before in_name, so the
 * closer kind of match wins.
 */
#include "cli/session_target.h"

#include <cstdlib>
#include <utility>

#include "cli/states.h"
#include "core/i18n.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/session_match.h"
#include "core/utf8.h"

namespace cli {
namespace {

using proto::SessionInfo;

std::optional<std::string> own_id_text() {
  const char* value = std::getenv("VORO_SESSION_ID");
  // Text that is not valid UTF-8 is treated like an unset variable, so callers see just one kind
  // of absence.
  if (value == nullptr || !utf8::valid(value)) return std::nullopt;
  return std::string(value);
}

// The only session of `picked`, else the only live one.
const SessionInfo* single(const std::vector<SessionInfo>& sessions, const std::vector<std::size_t>& picked) {
  // A lone match counts even when it is no longer live. Among several, exactly one must be live:
  // of two exited sessions and a working one, the working one is chosen; two live ones or none
  // give nullptr. The pointer refers into `sessions` and lasts only as long as that vector.
  if (picked.size() == 1) return &sessions[picked.front()];
  const SessionInfo* live = nullptr;
  for (std::size_t i : picked) {
    if (!states::is_live(sessions[i].status)) continue;
    if (live != nullptr) return nullptr;
    live = &sessions[i];
  }
  return live;
}

// The code lets a caller recognise this failure without reading the translated sentence.
Error several(std::size_t n, std::string_view argument) {
  return Error(i18n::translate_in(i18n::cli_table, "%{n} sessions match \"%{argument}\"; use the id",
                                  {{"n", n}, {"argument", argument}}))
      .with_code(kSeveralSessionsMatch);
}

Result<SessionInfo> own_session(const std::vector<SessionInfo>& sessions, const std::optional<std::string>& own_id) {
  if (own_id) {
    for (const SessionInfo& s : sessions) {
      // Compares the full id text, not a prefix. A missing own id and one that is not in the list
      // end in the same error.
      if (s.id.text() == *own_id) return s;
    }
  }
  return Error(i18n::translate_in(i18n::cli_table, "not inside a Voro session"));
}

}  // namespace

Result<proto::SessionInfo> resolve_session(client::Connection& connection, std::string_view argument) {
  Result<std::vector<SessionInfo>> sessions = fetch_sessions(connection);
  if (!sessions) return std::move(sessions).error();
  return pick_session(*sessions, argument, own_id_text());
}

Result<proto::SessionInfo> pick_session(const std::vector<proto::SessionInfo>& sessions, std::string_view argument,
                                        const std::optional<std::string>& own_id) {
  // Comes before matching, so these two words mean the calling session even if another session
  // bears such a name.
  if (argument == "self" || argument == ".") return own_session(sessions, own_id);
  const session_match::Matches m = session_match::match(sessions, argument);
  // An id prefix of one session that is also another's whole name could be
  // meant either way; guessing would type into the wrong one.
  if (const std::size_t n = session_match::clash(m)) return several(n, argument);
  if (m.by_id.size() == 1) return sessions[m.by_id.front()];
  if (const SessionInfo* s = single(sessions, m.by_name)) return *s;
  if (const SessionInfo* s = single(sessions, m.in_name)) return *s;
  // Reached when single() found no clear choice; the count includes sessions that are not live, so
  // three matches with two live report 3.
  if (!m.in_name.empty()) return several(m.in_name.size(), argument);
  return Error(i18n::translate_in(i18n::cli_table, "no session matches \"%{argument}\"", {{"argument", argument}}))
      .with_code(kNoSessionMatches);
}

// Only reads and parses the variable; whether the daemon still knows that session is not checked
// here.
std::optional<proto::SessionId> session_from_env() {
  std::optional<std::string> text = own_id_text();
  if (!text) return std::nullopt;
  return proto::SessionId::parse(*text);
}

}  // namespace cli
