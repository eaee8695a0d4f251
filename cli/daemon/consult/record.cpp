/*
 * Gathers what one agent has done into bounded pieces of text for a model to read. The
 * conversation comes from the session's transcript when its exact file is known and yields items,
 * otherwise from the activity log and the screen; the changes come from git, run as a child
 * process in the session's folder. A failed step falls back to a weaker source or a short note, so
 * record_of has no error to return. Nothing is kept between calls.
 */
#include "cli/daemon/consult/record.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "cli/daemon/chat/locate.h"
#include "cli/daemon/session/session.h"
#include "core/chat/lines.h"
#include "core/chat/transcript.h"
#include "core/git.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace consult {
namespace {

using proto::Status;

// The last `n` characters of `text`.
std::string last_chars(std::string_view text, std::size_t n) {
  // Counts characters, not bytes, and skips by the byte size of the leading part, so the cut
  // cannot land inside a multi-byte character. "aébc" with n = 2 has 4 characters; the first two
  // take 3 bytes and "bc" is left.
  std::size_t count = utf8::count(text);
  if (count <= n) return std::string(text);
  std::size_t skip = utf8::prefix(text, count - n).size();
  return std::string(text.substr(skip));
}

}  // namespace

std::string last_lines(std::string_view text, std::size_t n) {
  // Blank rows below the last line written are not part of what it shows.
  while (!text.empty() && proto::is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::size_t at = text.size();
  // Walks back to the n-th line feed from the end, which itself stays out. For "a\nb\nc" and n = 2
  // it stops at 2 and returns "b\nc". Text with fewer lines comes back whole, as it does for n =
  // 0, because `seen` is first compared at 1.
  for (std::size_t seen = 0; at > 0; --at) {
    if (text[at - 1] == '\n' && ++seen == n) break;
  }
  return std::string(text.substr(at));
}

std::string Record::text() const {
  return "Asking agent: " + asker + "\nAgent that did the work: " + name + " (" + kind + "), in the folder " + folder +
         ", " + status + "\n\nIts conversation:\n" + conversation + "\n\nChanges to its files:\n" + changes +
         "\n\nQuestion: " + question;
}

std::string_view status_words(Status status) {
  switch (status) {
    case Status::Starting: return "starting";
    case Status::Working: return "working right now";
    case Status::NeedsInput: return "waiting for the user";
    case Status::Idle: return "idle";
    case Status::Exited: return "ended";
    case Status::Lost: return "interrupted";
  }
  return "idle";
}

std::optional<std::vector<chat::ChatItem>> transcript_items(const std::filesystem::path& file, proto::AgentKind kind) {
  // Any kind but Codex is read as a Claude transcript, so the kind has to be checked before the
  // call, as conversation_of does.
  chat::TranscriptReader reader(kind == proto::AgentKind::Codex ? chat::TranscriptKind::Codex
                                                                 : chat::TranscriptKind::Claude);
  std::vector<chat::ChatItem> merged;
  Result<std::optional<std::uint64_t>> read =
      versioned::read_lines(file, 0, versioned::LastLine::Taken, [&](std::string_view line, std::uint64_t) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line that is not UTF-8 is left out alone; the rest still count.
    if (!utf8::valid(line)) return true;
    for (chat::ChatItem& item : chat::parse_transcript(reader, line)) {
      // A later item with a known key takes the earlier one's place: order follows the first
      // appearance, content the last. Searching from the back finds recent items soonest.
      auto same = std::find_if(merged.rbegin(), merged.rend(), [&](const chat::ChatItem& m) { return m.key == item.key; });
      if (same != merged.rend()) {
        *same = std::move(item);
      } else {
        merged.push_back(std::move(item));
      }
    }
    return true;
  });
  // A failed read and a read without a value both give none; an empty vector means the file was
  // read but held no items.
  if (!read || !*read) return std::nullopt;
  return merged;
}

std::string activity_conversation(const std::vector<proto::ActivityEntry>& activity, std::string_view terminal) {
  std::string lines;
  for (const proto::ActivityEntry& e : activity) {
    if (auto* p = e.kind.get_if<proto::ActivityKind::Prompt>()) {
      lines += "[user] " + proto::clip_text(p->text, 1500) + "\n";
    } else if (auto* t = e.kind.get_if<proto::ActivityKind::Tool>()) {
      lines += "[tool] " + t->tool + ": " + proto::first_line(t->detail, 200) + "\n";
    } else if (auto* d = e.kind.get_if<proto::ActivityKind::TurnDone>()) {
      if (d->message) lines += "[agent] " + proto::clip_text(*d->message, 3000) + "\n";
    }
  }
  std::string whole = lines + "\nEnd of its terminal:\n" + last_lines(terminal, kTerminalLines);
  // The terminal text stands last, so the cut takes the oldest activity first and keeps the latest
  // state.
  return last_chars(whole, kConversationBudget);
}

std::string conversation_of(vorod::DaemonState& state, const proto::SessionInfo& target) {
  const proto::AgentKind kind = target.agent.kind;
  if (kind == proto::AgentKind::Claude || kind == proto::AgentKind::Codex) {
    std::optional<vorod::chat::Located> file = vorod::chat::locate(state, target.id);
    // A file not marked exact is passed over for the activity log, and so is a transcript that
    // gives no items.
    if (file && file->exact) {
      std::optional<std::vector<chat::ChatItem>> items = transcript_items(file->path, kind);
      if (items && !items->empty()) return chat::excerpt(*items, kConversationBudget);
    }
  }
  vorod::SessionHandle session = vorod::session(state, target.id);
  if (!session) return activity_conversation({}, "");
  return activity_conversation(session->activity(), session->screen_lines(state, true));
}

std::optional<std::string> git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                               std::size_t max_bytes) {
  runner::Command c = git::command(folder);
  c.args.insert(c.args.end(), args.begin(), args.end());
  runner::SpawnOptions pipes;
  pipes.out = runner::Stdio::Pipe;
  Result<runner::Child> child = runner::spawn(c, pipes);
  if (!child) return std::nullopt;
  UniqueFd out(child->take_stdout());
  std::string read;
  bool full = false;
  char buffer[8192];
  // Ends at end of file, at the limit or on a read error; an interrupted read is tried again.
  // After an error the exit status below decides whether the text counts.
  while (out.get() >= 0) {
    ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    read.append(buffer, static_cast<std::size_t>(n));
    if (read.size() >= max_bytes) {
      // This cut can split a UTF-8 character, which the sanitize call at the end takes care of.
      read.resize(max_bytes);
      full = true;
      break;
    }
  }
  // Enough read: git need not write the rest.
  if (full) child->kill(SIGKILL);
  // Closed before the wait: a child still writing to a full pipe would otherwise block, and wait()
  // with it.
  out.reset();
  int status = child->wait();
  // A git killed at the limit has no clean exit, so its status is looked at only when the output
  // was read to the end.
  if (!full && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return std::nullopt;
  return utf8::sanitize(read);
}

std::string changes_of(const proto::SessionInfo& target) {
  const std::filesystem::path& folder = target.cwd;
  std::optional<std::string> diff;
  std::optional<std::string> base = target.git ? target.git->base : std::nullopt;
  // Comparing with the merge base also shows what the worktree's branch has committed. Without a
  // base, or if this fails, only changes since HEAD are shown.
  if (target.worktree && base) diff = git(folder, {"diff", "--merge-base", *base}, kDiffReadLimit);
  if (!diff) diff = git(folder, {"diff", "HEAD"}, kDiffReadLimit);
  if (!diff) return "(not a git repository)";
  std::string text = proto::trim(*diff).empty() ? std::string("(no changes)") : proto::clip_text(*diff, kDiffClip);
  // git diff leaves untracked files out, so they are listed separately; if the listing fails, the
  // diff is returned alone.
  std::optional<std::string> listed = git(folder, {"ls-files", "--others", "--exclude-standard"}, 1 << 20);
  std::vector<std::string> names;
  std::size_t more = 0;
  if (listed) {
    std::string_view rest = *listed;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view name = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (name.empty()) continue;
      if (names.size() < kNewFilesShown) {
        names.emplace_back(name);
      } else {
        // Names past the limit are only counted: 203 new files give 200 names and " and 3 more".
        ++more;
      }
    }
  }
  if (!names.empty()) {
    text += "\nNew files: ";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
    if (more > 0) text += " and " + std::to_string(more) + " more";
  }
  return text;
}

Record record_of(vorod::DaemonState& state, std::string_view asker, const proto::SessionInfo& target,
                 std::string_view question) {
  Record r;
  r.asker = asker;
  r.name = target.display_name();
  r.kind = proto::label(target.agent.kind);
  r.folder = target.cwd.string();
  r.status = status_words(target.status);
  r.conversation = conversation_of(state, target);
  // Waits for up to three git runs, one after the other, so this step can be slow in a large
  // folder.
  r.changes = changes_of(target);
  r.question = question;
  return r;
}

}  // namespace consult
