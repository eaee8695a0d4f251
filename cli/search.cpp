/*
 * Joins the query words, fetches the session list and then the hits over the same connection, and
 * turns both into one text written in a single call. The session list is needed because a hit is
 * labelled here by matching its id against it. search_text does no I/O and takes the time as an
 * argument, so its output depends on its inputs alone.
 */
#include "cli/search.h"

#include <optional>
#include <utility>

#include "cli/cli.h"
#include "cli/exchange.h"
#include "cli/grammar/commands.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/words.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace cli {

using output::tr;

std::string search_text(std::string_view query, const std::vector<proto::SearchHit>& hits,
                        const std::vector<proto::SessionInfo>& sessions, std::uint64_t now) {
  if (hits.empty()) return tr("Nothing found for \"%{query}\".", {{"query", std::string(query)}}) + "\n";
  std::string out;
  for (const proto::SearchHit& hit : hits) {
    // Declared per hit so that it starts empty: a hit whose session is not in the list keeps its
    // line with a blank between the dots and does not inherit the previous hit's name.
    std::string name;
    for (const proto::SessionInfo& s : sessions) {
      if (s.id == hit.id) {
        name = proto::truncate(s.display_name(), 40);
        break;
      }
    }
    out += "\x1b[2m" + hit.id.short_id() + " · " + name + " · " + times::ago(hit.at, now) + "\x1b[0m\n  " +
           hit.snippet + "\n";
  }
  return out;
}

Status search(const std::filesystem::path& program, std::string_view query) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<proto::SessionInfo>> sessions = fetch_sessions(*connection);
  if (!sessions) return std::move(sessions).error();
  Result<std::vector<proto::SearchHit>> hits = connection->request<std::vector<proto::SearchHit>>(
      proto::ClientMsg::Search{std::string(query)},
      [](proto::ServerMsg& reply) -> std::optional<std::vector<proto::SearchHit>> {
        if (auto* results = reply.get_if<proto::ServerMsg::SearchResults>()) return std::move(results->hits);
        return std::nullopt;
      });
  if (!hits) return std::move(hits).error();
  // The clock is read once, so the ages of all hits count to the same moment.
  return output::write(search_text(query, *hits, *sessions, times::now_ms()));
}

Status search_command(const Context& context, const cmd::Search& command) {
  return search(context.program, words::join(command.query));
}

}  // namespace cli
