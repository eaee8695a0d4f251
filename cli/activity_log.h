// cli/activity_log.h: `voro log SESSION [--md]`, what an agent did: one
// coloured line per entry of its activity log, each with the time elapsed
// since the first entry. The daemon keeps the log and sends it whole; this
// only formats it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/activity.h"
#include "core/proto/ids.h"
#include "core/proto/session.h"
#include "core/result.h"

namespace client {
class Connection;
}  // namespace client

namespace record {
struct Moment;
struct SessionView;
}  // namespace record

namespace cli {

// The text of one entry's line, after the time column. `logged` is the
// session whose log it is (a fork reads "forked into" there, "forked from"
// in the fork's own log).
std::string activity_text(const proto::ActivityKind& kind, const proto::SessionId& logged);

// Every entry's line: the elapsed time since the first entry (0 for one
// stamped earlier) right-aligned in 8 columns, dim, two blanks, the text.
std::string activity_lines(const std::vector<proto::ActivityEntry>& entries, const proto::SessionId& logged);

// The problems a page showed an agent, in one translated line: "3 console
// errors · 2 requests 404", "1 request failed", ... ("" for none). A failed
// request's description starts with its HTTP status when it had one.
std::string issues_summary(std::uint32_t console, const std::vector<std::string>& failed);

// The session and its activity as the exported page and the Markdown
// conversation take them.
record::SessionView session_view(const proto::SessionInfo& info);
std::vector<record::Moment> session_moments(const std::vector<proto::ActivityEntry>& entries);

// The session's conversation as Markdown: its title, summary line, prompts,
// replies, errors, changes and questions to the user.
std::string conversation_markdown(const proto::SessionInfo& info, const std::vector<proto::ActivityEntry>& entries);

// The session's activity log, oldest entry first, as the daemon holds it.
Result<std::vector<proto::ActivityEntry>> session_history(client::Connection& connection, const proto::SessionId& id);

// The session the user named and its activity log, read over one connection
// to the daemon.
struct SessionRecord {
  proto::SessionInfo info;
  std::vector<proto::ActivityEntry> entries;
};
Result<SessionRecord> read_session_record(const std::filesystem::path& program, std::string_view session);

// The `log` handler.
Status log(const std::filesystem::path& program, std::string_view session, bool md);

}  // namespace cli
