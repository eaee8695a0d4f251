/*
 * Lists worktrees with their state, size and age, or removes the ones that may go. Both paths
 * start from one list fetched over a connection, and one predicate decides what can be removed, so
 * the hint under the listing and an unforced removal follow the same rule. Removal shows the
 * chosen entries, asks unless told not to, sends their paths in a single request and reports what
 * was freed, kept or failed.
 */
#include "cli/cleanup.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/words.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

using output::tr;
using proto::ClientMsg;
using proto::ServerMsg;
using proto::WorktreeEntry;

struct State {
  const char* colour;
  const char* label;
};

// The first match wins, so the order matters: a worktree that is both merged and dirty shows as
// "with changes", which is what keeps it from an unforced removal. The label is returned
// untranslated; worktree_line translates it.
State state_of(const WorktreeEntry& e) {
  if (e.session_alive) return {"32", "active"};
  if (e.dirty) return {"33", "with changes"};
  if (e.merged) return {"36", "merged"};
  if (!e.session) return {"2", "orphan"};
  return {"2", "stopped"};
}

std::uint64_t total_bytes(const std::vector<WorktreeEntry>& entries) {
  std::uint64_t sum = 0;
  for (const WorktreeEntry& e : entries) sum += e.bytes;
  return sum;
}

Result<std::vector<WorktreeEntry>> list(client::Connection& connection) {
  return connection.request<std::vector<WorktreeEntry>>(
      ClientMsg(ClientMsg::ListWorktrees{}), [](ServerMsg& m) -> std::optional<std::vector<WorktreeEntry>> {
        if (auto* w = m.get_if<ServerMsg::Worktrees>()) return std::move(w->worktrees);
        return std::nullopt;
      });
}

Status print_listing(const std::vector<WorktreeEntry>& entries, std::uint64_t now) {
  if (entries.empty()) return output::write(tr("No Voro worktrees.") + "\n");
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A heading is printed whenever the repo differs from the entry before, so entries of one repo
    // must be adjacent or its heading repeats.
    if (i == 0 || entries[i].repo != entries[i - 1].repo) {
      text += "\x1b[1m" + paths::tildify(entries[i].repo) + "\x1b[0m\n";
    }
    text += worktree_line(entries[i], now);
  }
  text += "\n" + tr("%{size} in %{count} worktree(s)", {{"size", proto::format_bytes(total_bytes(entries))},
                                                         {"count", entries.size()}}) + "\n";
  std::vector<WorktreeEntry> can_go;
  for (const WorktreeEntry& e : entries) {
    // Judged without force, so the count and size match what the suggested command would choose.
    if (removable(e, false)) can_go.push_back(e);
  }
  if (!can_go.empty()) {
    text += tr("%{count} can go (%{size}): voro cleanup --clean",
               {{"count", can_go.size()}, {"size", proto::format_bytes(total_bytes(can_go))}}) + "\n";
  }
  return output::write(text);
}

std::string left_out_note(std::size_t left_out) {
  if (left_out == 0) return "";
  return tr("Left out, with unsaved changes: %{count}. --force includes them (the changes are lost).",
            {{"count", left_out}}) + "\n";
}

// Asks on the terminal; true for "y" or "yes" in any case.
Result<bool> confirm(std::size_t count, std::uint64_t bytes) {
  VORO_TRY_STATUS(output::write(tr("Remove %{count} worktree(s) (%{size})? [y/N] ",
                                   {{"count", count}, {"size", proto::format_bytes(bytes)}})));
  std::string line;
  // End of input is not an error: the line stays empty and counts as a no. Only a broken stream
  // fails.
  if (!std::getline(std::cin, line) && std::cin.bad()) return Error(tr("could not read the answer"));
  std::string answer(proto::trim(line));
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

// A partial failure still prints what was removed and freed, then lists each error and returns a
// failure, so clean stops before its note on left-out worktrees.
Status report(const ServerMsg::Cleaned& done) {
  std::string text = done.removed == 1
                         ? tr("1 worktree removed · %{size} freed", {{"size", proto::format_bytes(done.bytes)}})
                         : tr("%{count} worktrees removed · %{size} freed",
                              {{"count", done.removed}, {"size", proto::format_bytes(done.bytes)}});
  text += "\n";
  if (!done.kept_branches.empty()) {
    text += tr("Branches kept because they are not merged: %{branches} (git branch -D deletes)",
               {{"branches", words::join(done.kept_branches, ", ")}}) + "\n";
  }
  VORO_TRY_STATUS(output::write(text));
  if (done.errors.empty()) return {};
  for (const std::string& e : done.errors) output::write_err("\x1b[31m✗\x1b[0m " + e + "\n");
  return Error(tr("%{count} worktree(s) not removed", {{"count", done.errors.size()}}));
}

Status clean(client::Connection& connection, const std::vector<WorktreeEntry>& entries, bool yes, bool force,
             std::uint64_t now) {
  std::vector<WorktreeEntry> chosen;
  std::size_t left_out = 0;
  for (const WorktreeEntry& e : entries) {
    if (removable(e, force)) {
      chosen.push_back(e);
    } else if (!force && removable(e, true)) {
      ++left_out;
    }
  }
  if (chosen.empty()) return output::write(tr("Nothing to clean.") + "\n" + left_out_note(left_out));
  std::string lines;
  for (const WorktreeEntry& e : chosen) lines += worktree_line(e, now);
  // Shown even when the question is skipped, and before anything is requested: if this write
  // fails, nothing is removed.
  VORO_TRY_STATUS(output::write(lines));
  const std::uint64_t total = total_bytes(chosen);
  if (!yes) {
    // Without a terminal nobody can answer, so this fails instead of taking piped input as
    // consent.
    if (!::isatty(STDIN_FILENO)) return Error(tr("confirm with --yes (-y) outside a terminal"));
    Result<bool> agreed = confirm(chosen.size(), total);
    if (!agreed) return std::move(agreed).error();
    if (!*agreed) return output::write(tr("Nothing removed.") + "\n");
  }
  ClientMsg::CleanWorktrees request;
  for (const WorktreeEntry& e : chosen) request.paths.push_back(e.path);
  request.force = force;
  Result<ServerMsg::Cleaned> done = connection.request<ServerMsg::Cleaned>(
      ClientMsg(std::move(request)), [](ServerMsg& m) -> std::optional<ServerMsg::Cleaned> {
        if (auto* c = m.get_if<ServerMsg::Cleaned>()) return std::move(*c);
        return std::nullopt;
      });
  if (!done) return std::move(done).error();
  VORO_TRY_STATUS(report(*done));
  return output::write(left_out_note(left_out));
}

}  // namespace

// Force lifts only the dirty check. A live session always blocks removal, and an unmerged worktree
// qualifies only when it has no session: stopped, clean and unmerged stays even with force.
bool removable(const WorktreeEntry& entry, bool force) {
  return !entry.session_alive && (entry.merged || !entry.session) && (!entry.dirty || force);
}

std::string worktree_line(const WorktreeEntry& entry, std::uint64_t now_ms) {
  State state = state_of(entry);
  std::string size = (entry.bytes_capped ? "≥" : "") + proto::format_bytes(entry.bytes);
  // The label is padded before the colour codes go around it, so the escapes do not count towards
  // the width; "with changes" takes 12 of the 13 columns.
  return "  \x1b[" + std::string(state.colour) + "m" + words::pad_right(tr(state.label), 13) + "\x1b[0m " +
         words::pad_left(size, 9) + "  " + words::pad_right(times::ago(entry.last_change_ms, now_ms), 10) + " " +
         (entry.branch ? *entry.branch : tr("(no branch)")) + "  \x1b[2m" + paths::tildify(entry.path) +
         "\x1b[0m\n";
}

Status cleanup(const fs::path& program, bool clean_them, bool yes, bool force) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<WorktreeEntry>> entries = list(*connection);
  if (!entries) return std::move(entries).error();
  // Read once, so every age in the output is measured from the same moment.
  const std::uint64_t now = times::now_ms();
  if (!clean_them) return print_listing(*entries, now);
  return clean(*connection, *entries, yes, force, now);
}

}  // namespace cli
