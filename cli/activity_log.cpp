/*
 * Turns a session's activity log into coloured terminal lines or a Markdown conversation. `log`
 * has `read_session_record` connect, resolve the session the user named and request its history,
 * then formats the result one of two ways. For the terminal, `activity_lines` adds a time column
 * and `activity_text` dispatches each entry to the `text_of` overload for its kind. For Markdown,
 * entries first become `record::Moment` values, which the exporter takes together with a
 * `SessionView`. Nothing is kept between calls, and the first error ends the run and is returned.
 */
#include "cli/activity_log.h"

#include <optional>
#include <utility>

#include "cli/daemon/session/export.h"
#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "cli/words.h"
#include "core/browser/page_text.h"
#include "core/i18n.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"

namespace cli {
namespace {

using K = proto::ActivityKind;

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";

std::string short_of(const proto::SessionId& id) { return id.short_id(); }

// The last line of `text` without its line end; "" for an empty text.
std::string last_line(std::string_view text) {
  // CR LF has to be tested first, since such text also ends with "\n" and would otherwise keep its
  // CR.
  if (text.ends_with("\r\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with("\n")) {
    text.remove_suffix(1);
  }
  const std::size_t nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

// These names go untranslated into the translated "got unstuck" text. The switch has no default,
// so a compiler can warn when a new enumerator lacks a case; the empty return covers a value that
// matches none.
std::string_view spin_end_name(intel::SpinEnd how) {
  switch (how) {
    case intel::SpinEnd::Healed: return "Healed";
    case intel::SpinEnd::TurnEnded: return "TurnEnded";
    case intel::SpinEnd::Stopped: return "Stopped";
    case intel::SpinEnd::LetGo: return "LetGo";
  }
  return "";
}

std::string_view memory_kind_name(memory::Kind kind) {
  switch (kind) {
    case memory::Kind::Fact: return "fact";
    case memory::Kind::Decision: return "decision";
    case memory::Kind::Preference: return "preference";
  }
  return "";
}

using output::tr;

// One overload per activity kind, picked by type from `activity_text`, so a new kind needs one
// here too. Each closes the colours it opens with a reset, as the next entry's line would
// otherwise inherit them. Only the `Forked` overload uses the second argument.
std::string text_of(const K::Started& e, const proto::SessionId&) { return "\x1b[2m▶ " + e.command + "\x1b[0m"; }
std::string text_of(const K::Prompt& e, const proto::SessionId&) {
  return "\x1b[1m› " + proto::first_line(e.text, 160) + "\x1b[0m";
}
std::string text_of(const K::Tool& e, const proto::SessionId&) { return "  \x1b[36m" + e.tool + "\x1b[0m " + e.detail; }
std::string text_of(const K::NeedsInput& e, const proto::SessionId&) { return "\x1b[31m◆ " + e.detail + "\x1b[0m"; }
std::string text_of(const K::TurnDone& e, const proto::SessionId&) {
  // A turn without a message still gets a line, with the words "turn done" in its place.
  return "\x1b[32m✓\x1b[0m " + (e.message ? proto::first_line(*e.message, 160) : tr("turn done"));
}
std::string text_of(const K::Error& e, const proto::SessionId&) { return "\x1b[31m✗ " + e.message + "\x1b[0m"; }
std::string text_of(const K::Exited& e, const proto::SessionId&) {
  // A missing code is not the same as zero: without one the line reads "ended", while code 0 reads
  // "exited (0)".
  if (!e.code) return "\x1b[2m■ " + tr("ended") + "\x1b[0m";
  return "\x1b[2m■ " + tr("exited (%{code})", {{"code", *e.code}}) + "\x1b[0m";
}
std::string text_of(const K::Subagent& e, const proto::SessionId&) {
  // The explicit `std::string` is needed because two character literals cannot be joined with `+`.
  return std::string("  \x1b[35m") + (e.started ? "↳ " : "↲ ") + tr("subagent") + "\x1b[0m " + e.kind.value_or("");
}
std::string text_of(const K::Note& e, const proto::SessionId&) { return "\x1b[2m· " + e.text + "\x1b[0m"; }
// Three files with 40 lines added and 5 removed read "± changed 3 file(s) +40 −5 (before:
// 1a2b3c4d)", the commit cut to 8. A restore changes only the sign and the wording in front.
std::string text_of(const K::Changes& e, const proto::SessionId&) {
  const std::string what = e.restore ? "↺ " + tr("restored %{n} file(s)", {{"n", e.files}})
                                     : "± " + tr("changed %{n} file(s)", {{"n", e.files}});
  const std::string before = tr("(before: %{commit})", {{"commit", utf8::prefix(e.from, 8)}});
  return "\x1b[36m" + what + "\x1b[0m \x1b[32m+" + std::to_string(e.added) + "\x1b[0m \x1b[31m−" +
         std::to_string(e.removed) + "\x1b[0m \x1b[2m" + before + "\x1b[0m";
}
std::string text_of(const K::Overlap& e, const proto::SessionId&) {
  return "\x1b[33m⚠ " + tr("same files as %{session}", {{"session", short_of(e.with)}}) + "\x1b[0m " +
         words::join(e.files, ", ");
}
std::string text_of(const K::Check& e, const proto::SessionId&) {
  if (e.ok) return "\x1b[32m✓ " + tr("check passed") + "\x1b[0m \x1b[2m" + times::duration_short(e.ms) + "\x1b[0m";
  // Only a failed check shows output, and of that just the last line, so that a long log does not
  // break the one line per entry.
  return "\x1b[31m✗ " + tr("check failed") + "\x1b[0m \x1b[2m" + times::duration_short(e.ms) + " · " +
         last_line(e.output) + "\x1b[0m";
}
std::string text_of(const K::ToolRun& e, const proto::SessionId&) {
  // Success shows only in the colour of the tool's name: cyan when it went well, red when it
  // failed.
  return std::string("  \x1b[") + (e.ok ? "36" : "31") + "m" + e.tool + "\x1b[0m \x1b[2m" +
         times::duration_short(e.ms) + " · " + proto::first_line(e.output, 120) + "\x1b[0m";
}
std::string text_of(const K::Show& e, const proto::SessionId&) {
  return "  \x1b[35m▣ " + tr("showed") + "\x1b[0m " + e.title;
}
std::string text_of(const K::Asked& e, const proto::SessionId&) {
  // `to` is set when the question went to another agent; without it the line just says "asked".
  return "\x1b[33m? " + (e.to ? tr("asked another agent") : tr("asked")) + "\x1b[0m " +
         proto::first_line(e.question, 120) + " \x1b[2m→ " + proto::first_line(e.answer, 120) + "\x1b[0m";
}
std::string text_of(const K::Spinning& e, const proto::SessionId&) {
  // The error text is preferred, and the signature stands in when there is none, so the part after
  // the count names the repeated thing either way.
  return "\x1b[33m⟲ " + tr("spinning in place") + "\x1b[0m " + e.spin.what + " · " + std::to_string(e.spin.repeats) +
         "× · " + (e.spin.error.empty() ? e.spin.signature : e.spin.error);
}
std::string text_of(const K::Unstuck& e, const proto::SessionId&) {
  return "\x1b[2m✓ " + tr("got unstuck (%{how})", {{"how", spin_end_name(e.how)}}) + "\x1b[0m";
}
std::string text_of(const K::Conflict& e, const proto::SessionId&) {
  // Without a second session the conflict is with the base branch.
  const std::string other = e.with ? short_of(*e.with) : tr("the base branch");
  // An entry with both lists empty reports that an earlier conflict is gone. Adjacent items are
  // enough to keep it a conflict, but only the real ones are listed.
  if (e.real.empty() && e.adjacent.empty()) {
    return "\x1b[2m✓ " + tr("no longer conflicts with %{other}", {{"other", other}}) + "\x1b[0m";
  }
  return "\x1b[31m⚔ " + tr("will conflict with %{other}", {{"other", other}}) + "\x1b[0m " +
         words::join(e.real, ", ");
}
std::string text_of(const K::Forked& e, const proto::SessionId& logged) {
  // A fork is told from the side of the log being shown, and the line names the other session.
  // With `from` A and `into` B, A's log reads "forked into B" and any other log reads "forked from
  // A".
  const bool source = e.from == logged;
  const std::string which = source ? tr("forked into %{session}", {{"session", short_of(e.into)}})
                                   : tr("forked from %{session}", {{"session", short_of(e.from)}});
  return "\x1b[35m⑂ " + which + "\x1b[0m \x1b[2m" + tr("(files as of %{time})", {{"time", times::clock(e.at)}}) +
         "\x1b[0m";
}
std::string text_of(const K::Learned& e, const proto::SessionId&) {
  return "\x1b[34m✎ " + tr("remembered (%{kind})", {{"kind", memory_kind_name(e.kind)}}) + "\x1b[0m " +
         proto::first_line(e.text, 140);
}
std::string text_of(const K::Recalled& e, const proto::SessionId&) {
  return "\x1b[2m✎ " + tr("received %{n} memory item(s)", {{"n", e.memories.size()}}) + "\x1b[0m";
}
std::string text_of(const K::Reviewed& e, const proto::SessionId&) {
  std::string text;
  // `sent` is tested first, because then the count of issues is what matters, whatever they hold.
  // Otherwise only the first issue is named, and `front()` is valid there because the empty list
  // was handled just before.
  if (e.sent) {
    text = tr("you (reviewer) asked the agent for %{n} fix(es)", {{"n", e.issues.size()}});
  } else if (e.issues.empty()) {
    text = tr("may contradict what the project remembers");
  } else {
    text = tr("may contradict what the project remembers: %{file}:%{line}",
              {{"file", e.issues.front().file}, {"line", e.issues.front().line}});
  }
  return "\x1b[33m✎ " + text + "\x1b[0m";
}
std::string text_of(const K::BrowserIssues& e, const proto::SessionId&) {
  return "\x1b[33m⚠ " + tr("on the page: %{issues}", {{"issues", issues_summary(e.console, e.failed)}}) + "\x1b[0m";
}
std::string text_of(const K::VisualAudit& e, const proto::SessionId&) { return "  \x1b[35m▣ " + e.title + "\x1b[0m"; }
std::string text_of(const K::Artifact& e, const proto::SessionId&) {
  return "  \x1b[35m▤ " + tr("published") + "\x1b[0m " + e.title + " \x1b[2mv" + std::to_string(e.version) + " · " +
         e.url + "\x1b[0m";
}

}  // namespace

std::string issues_summary(std::uint32_t console, const std::vector<std::string>& failed) {
  return browser_call_summary(console, failed);
}

std::string activity_text(const proto::ActivityKind& kind, const proto::SessionId& logged) {
  // The generic lambda receives the entry as its concrete type, so overload resolution chooses the
  // matching `text_of` at compile time.
  return kind.visit([&](const auto& entry) { return text_of(entry, logged); });
}

std::string activity_lines(const std::vector<proto::ActivityEntry>& entries, const proto::SessionId& logged) {
  // This test must stay ahead of `front()`, which is undefined on an empty vector.
  if (entries.empty()) return "";
  const std::uint64_t base = entries.front().at;
  std::string out;
  for (const proto::ActivityEntry& e : entries) {
    // The times are unsigned, so subtracting a later base would wrap to a huge number. With a base
    // of 5000, an entry at 4000 gives 0 and one at 7500 gives 2500.
    const std::uint64_t elapsed = e.at > base ? e.at - base : 0;
    // The duration is padded before the colour codes go around it; padding afterwards would count
    // the escape bytes and misalign the column.
    out += std::string(kDim) + words::pad_left(times::duration_short(elapsed), 8) + std::string(kReset) + "  " +
           activity_text(e.kind, logged) + "\n";
  }
  return out;
}

record::SessionView session_view(const proto::SessionInfo& info) {
  record::SessionView view;
  view.id = info.id.text();
  view.agent_label = std::string(proto::label(info.agent.kind));
  view.display_name = info.display_name();
  view.prompt = info.prompt;
  view.project = info.project;
  // A session without a worktree leaves the branch at its default.
  if (info.worktree) view.branch = info.worktree->branch;
  view.created_at = info.created_at;
  view.turns = info.turns;
  view.tool_calls = info.tool_calls;
  return view;
}

namespace {

// Translates one log entry for the exporter, copying only the fields its kind uses. Kinds without
// a branch here, such as `Started`, `Check` or `Forked`, are not dropped: they yield a moment with
// only the time set and the default kind.
record::Moment moment(const proto::ActivityEntry& entry) {
  using K = proto::ActivityKind;
  record::Moment m;
  m.at = entry.at;
  const K& kind = entry.kind;
  if (auto* e = kind.get_if<K::Prompt>()) {
    m.kind = record::Moment::Kind::Prompt;
    m.text = e->text;
  } else if (auto* e = kind.get_if<K::Tool>()) {
    m.kind = record::Moment::Kind::Tool;
    m.tool = e->tool;
    m.text = e->detail;
  } else if (auto* e = kind.get_if<K::NeedsInput>()) {
    m.kind = record::Moment::Kind::NeedsInput;
    m.text = e->detail;
  } else if (auto* e = kind.get_if<K::TurnDone>()) {
    m.kind = record::Moment::Kind::TurnDone;
    // A turn's reply goes into `message`, not into `text` as for prompts and errors.
    m.message = e->message;
  } else if (auto* e = kind.get_if<K::Error>()) {
    m.kind = record::Moment::Kind::Error;
    m.text = e->message;
  } else if (auto* e = kind.get_if<K::Changes>()) {
    m.kind = record::Moment::Kind::Changes;
    m.files = e->files;
    m.added = e->added;
    m.removed = e->removed;
    m.restore = e->restore;
  } else if (auto* e = kind.get_if<K::Asked>()) {
    m.kind = record::Moment::Kind::Asked;
    m.text = e->question;
    m.answer = e->answer;
    // Stays at its default unless the question went to another agent; the id is stored as text.
    if (e->to) m.to = e->to->text();
  }
  return m;
}

}  // namespace

std::vector<record::Moment> session_moments(const std::vector<proto::ActivityEntry>& entries) {
  std::vector<record::Moment> moments;
  moments.reserve(entries.size());
  // One moment per entry in the same order, so an index into one list fits the other.
  for (const proto::ActivityEntry& e : entries) moments.push_back(moment(e));
  return moments;
}

// Works purely on data already fetched, so it needs no connection to the daemon.
std::string conversation_markdown(const proto::SessionInfo& info, const std::vector<proto::ActivityEntry>& entries) {
  return record::export_markdown(session_view(info), session_moments(entries));
}

Result<std::vector<proto::ActivityEntry>> session_history(client::Connection& connection, const proto::SessionId& id) {
  return connection.request<std::vector<proto::ActivityEntry>>(
      proto::ClientMsg::History{id}, [](proto::ServerMsg& reply) -> std::optional<std::vector<proto::ActivityEntry>> {
        // The callback picks the history out of a reply and returns nothing for a reply of another
        // type. The entries are moved, not copied, which is why the reply comes as a non-const
        // reference; its list must not be used afterwards.
        if (auto* history = reply.get_if<proto::ServerMsg::History>()) return std::move(history->entries);
        return std::nullopt;
      });
}

// The steps depend on each other: resolving needs the connection, and the history request needs
// the id found by resolving, not the text the user typed. The first failure returns its own error
// and skips the rest.
Result<SessionRecord> read_session_record(const std::filesystem::path& program, std::string_view session) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> target = resolve_session(*connection, session);
  if (!target) return std::move(target).error();
  Result<std::vector<proto::ActivityEntry>> entries = session_history(*connection, target->id);
  if (!entries) return std::move(entries).error();
  // Moves both parts into the record, which then owns its data and can outlive the connection
  // closed on return.
  return SessionRecord{std::move(*target), std::move(*entries)};
}

Status log(const std::filesystem::path& program, std::string_view session, bool md) {
  Result<SessionRecord> record = read_session_record(program, session);
  // Nothing is written when reading fails. Otherwise the status of the write becomes the command's
  // result.
  if (!record) return std::move(record).error();
  if (md) return output::write(conversation_markdown(record->info, record->entries));
  // Passes the resolved id, since fork entries are compared with it to choose their wording. An
  // empty log gives an empty string here.
  return output::write(activity_lines(record->entries, record->info.id));
}

}  // namespace cli
