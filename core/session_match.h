// core/session_match.h: how a typed reference ("3f2a", "api", "Web front")
// names sessions, shared by the command line and the daemon's tools so that
// one text names the same session wherever it is typed. The reference and the
// display names are compared lower-cased (full Unicode mapping); an id
// matches when its hyphenated or 32-digit text starts with the reference.
// What to do with several matches is each caller's own rule; the one rule
// they share is the clash below.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/proto/session.h"

namespace session_match {

// The sessions a reference names, as indices into the list it was matched
// against, each in list order.
struct Matches {
  std::vector<std::size_t> by_id;    // the id starts with the reference
  std::vector<std::size_t> by_name;  // the whole display name equals it
  std::vector<std::size_t> in_name;  // the display name contains it
};

// Matches `reference` against `sessions`.
Matches match(const std::vector<proto::SessionInfo>& sessions, std::string_view reference);

// Whether a lower-cased reference starts `id`'s hyphenated or 32-digit text.
bool id_starts_with(const proto::SessionId& id, std::string_view lowered);

// The number of sessions a reference names at once as the start of one
// session's id and as the whole name of another: then neither may win, since
// acting on the wrong session is worse than asking for the id. 0 when the id
// matches and the names are none, or the same one session.
std::size_t clash(const Matches& matches);

}  // namespace session_match
