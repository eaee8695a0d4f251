/*
 * Fetches the sessions and prints them either as JSON or as coloured lines, building the whole
 * text before a single write, so a failure on the way prints no partial list. The lines are
 * assembled from fixed-width pieces, with colour codes kept outside the padded texts so that they
 * do not count as width.
 */
#include "cli/session_list.h"

#include <utility>

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/states.h"
#include "cli/words.h"
#include "core/proto/text.h"
#include "core/times.h"

#include <nlohmann/json.hpp>

namespace cli {
namespace {

// Each case yields one visible character between its colour codes, which keeps the columns after
// it aligned; a value outside the enum gives a blank of the same width.
std::string glyph(proto::Status status) {
  switch (status) {
    case proto::Status::Starting: return "\x1b[2m◌\x1b[0m";
    case proto::Status::Working: return "\x1b[33m●\x1b[0m";
    case proto::Status::NeedsInput: return "\x1b[31m◆\x1b[0m";
    case proto::Status::Idle: return "\x1b[32m●\x1b[0m";
    case proto::Status::Exited: return "\x1b[2m○\x1b[0m";
    case proto::Status::Lost: return "\x1b[2m◇\x1b[0m";
  }
  return " ";
}

}  // namespace

std::string no_agents_text() { return output::tr("No agents. Start one with: voro new \"your task\"") + "\n"; }

std::string session_lines(const proto::SessionInfo& s, std::uint64_t now) {
  std::string line = glyph(s.status);
  // Both forms take three columns: blank, dot, blank for an unread session, otherwise three
  // blanks.
  line += s.unread ? " \x1b[34m•\x1b[0m " : "   ";
  line += "\x1b[2m" + s.id.short_id() + "\x1b[0m  ";
  // Padded to 11 and followed by a separating blank, so a label of five letters gets seven blanks
  // in all.
  line += words::pad_right(std::string(proto::label(s.agent.kind)), 11) + " ";
  line += words::pad_right(states::label(s.status), 14) + " ";
  line += proto::truncate(s.display_name(), 48);
  if (s.git && s.git->branch) line += " \x1b[2m" + *s.git->branch + "\x1b[0m";
  line.append("  \x1b[2m").append(s.project_name()).append(" · ").append(times::ago(s.created_at, now));
  line.append("\x1b[0m\n");
  // With a short id of 8 characters, 14 blanks put the arrow under the agent column: 1 for the
  // glyph, 3 for the unread mark, 8 for the id and 2 after it.
  if (s.attention) line.append(14, ' ').append("\x1b[31m↳ ").append(*s.attention).append("\x1b[0m\n");
  return line;
}

Result<std::string> sessions_json(const std::vector<proto::SessionInfo>& sessions) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const proto::SessionInfo& s : sessions) {
    nlohmann::ordered_json one;
    // One session that cannot be converted fails the whole call, so a script never takes a
    // shortened array for the full list.
    VORO_TRY_STATUS(proto::to_json(s, one));
    array.push_back(std::move(one));
  }
  return json::dump(array, json::Layout::Indented) + "\n";
}

Status list_sessions(const std::filesystem::path& program, bool json) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<proto::SessionInfo>> sessions = fetch_sessions(*connection);
  if (!sessions) return std::move(sessions).error();
  // Handled before the empty check, so a script gets an empty array and not the sentence meant for
  // a person.
  if (json) {
    Result<std::string> text = sessions_json(*sessions);
    if (!text) return std::move(text).error();
    return output::write(*text);
  }
  if (sessions->empty()) return output::write(no_agents_text());
  const std::uint64_t now = times::now_ms();
  std::string text;
  for (const proto::SessionInfo& s : *sessions) text += session_lines(s, now);
  return output::write(text);
}

}  // namespace cli
