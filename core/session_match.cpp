/*
 * Lower-cases the reference once, then puts each session through three independent tests, so one
 * index can stand in several lists, which clash later counts without repeats.
 */
#include "core/session_match.h"

#include <algorithm>
#include <string>

#include "core/central/unicode.h"

namespace session_match {

// The caller lower-cases `lowered` beforehand; an empty one starts any id.
bool id_starts_with(const proto::SessionId& id, std::string_view lowered) {
  const std::string hyphenated = id.text();
  if (std::string_view(hyphenated).starts_with(lowered)) return true;
  return std::string_view(id.hex()).starts_with(lowered);
}

Matches match(const std::vector<proto::SessionInfo>& sessions, std::string_view reference) {
  const std::string q = central::uc::lower(reference);
  Matches m;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (id_starts_with(sessions[i].id, q)) m.by_id.push_back(i);
    const std::string name = central::uc::lower(sessions[i].display_name());
    if (name == q) m.by_name.push_back(i);
    if (name.find(q) != std::string::npos) m.in_name.push_back(i);
  }
  return m;
}

std::size_t clash(const Matches& matches) {
  if (matches.by_id.empty() || matches.by_name.empty()) return 0;
  // by_id {0} and by_name {0} merge to one session and give 0; {0} and {2} give 2. Sorting must
  // come first, since unique drops only neighbouring repeats.
  std::vector<std::size_t> named = matches.by_id;
  named.insert(named.end(), matches.by_name.begin(), matches.by_name.end());
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named.size() > 1 ? named.size() : 0;
}

}  // namespace session_match
