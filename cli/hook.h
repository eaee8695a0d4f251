// cli/hook.h: `voro hook <agent> [<args>...]`, the entry through which the
// agent CLIs inside a session report their hook events. Claude Code runs
// `voro hook claude` with the event JSON on standard input; Codex runs
// `voro hook codex <json>` as its notify command and `voro hook codex` with
// the event on standard input as its lifecycle hooks. The session is the one
// in VORO_SESSION_ID.
//
// The event text travels unread to the daemon. When no daemon takes it, it is
// appended as one JSON line to the session's hooks.spool, which the daemon
// drains later under the same exclusive flock. Spool line, keys in order:
//   {"source":"Claude"|"Codex","payload":<event text>,
//    "session":<hyphenated lower-case id>,"holder":<pid>|null}
// "holder" is the terminal holder (`voro pty-hold`) above this process, so
// the daemon applies only events that come from the agent it started there.
//
// An agent must never fail or hang because of its hook: the entry always
// succeeds and writes nothing to standard error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/session/session_key.h"
#include "core/result.h"
#include "core/wire.h"

namespace cli {
struct Context;
}
namespace cmd {
struct Hook;
}

namespace hook {

// The agent kinds that send hook events.
enum class Source { Claude, Codex };
// "Claude" or "Codex", as the agent kind is named in JSON.
std::string_view source_name(Source source);

struct Event {
  vorod::SessionKey session{};
  Source source = Source::Claude;
  std::string text;  // exactly as received: not trimmed, not parsed
};

// Standard input is read up to this much; the rest is left unread.
inline constexpr std::size_t kInputLimit = 4 * 1024 * 1024;
// A spool file this large takes no more events.
inline constexpr std::uint64_t kSpoolLimit = 16 * 1024 * 1024;
// How far up the process tree the terminal holder is looked for.
inline constexpr int kHolderSearchDepth = 64;

// The event of this run, or none when there is nothing to do: VORO_SESSION_ID
// unset or not a UUID (then `input_fd` is not read), an agent other than
// "claude" or "codex", input that is not UTF-8, or a blank text. "claude"
// reads `input_fd` up to kInputLimit (a read error keeps what came before);
// "codex" takes the last of `args`, and reads `input_fd` as "claude" does
// when there are none.
std::optional<Event> read_event(std::string_view agent, const std::vector<std::string>& args,
                                int input_fd);

// What became of an event offered to the daemon.
struct Delivery {
  enum class Outcome {
    Delivered,     // the daemon confirmed it (its Pong arrived)
    NoDaemon,      // nobody took it before the deadline: spool it
    OtherVersion,  // a daemon of another protocol runs and stays: spool at once
  };
  Outcome outcome = Outcome::NoDaemon;
  std::optional<std::string> context;  // the last HookContext text of a delivered event
};

// The event and a Ping as frames for one write, so that the daemon's reading
// thread wakes once for both. Like client::hello_frame, they are written with
// the wire primitives, in the field order of ClientMsg::HookEvent, rather
// than by the message codec, whose code the agent would wait to be paged in
// on every tool call; the tests keep them equal to the codec's frames.
std::optional<wire::Bytes> request_frames(const Event& event);

// A reply on a hook's connection, as far as the hook reads one.
struct Reply {
  enum class Kind { Context, Pong, Error, Other };
  Kind kind = Kind::Other;
  std::string text;  // Context: the context; Error: the daemon's message
};
// The ServerMsg in `payload`, read the same way; an error wherever the
// codec would not decode it.
Result<Reply> read_reply(std::span<const std::uint8_t> payload);

// Offers the event to the daemon of this home folder: connects as a hook
// client (never starting a daemon), sends the event then a Ping, keeps the
// last HookContext until the Pong, and retries every 100 ms (reviving the
// daemon from bin/voro when holders are alive without one) until 3 seconds
// have passed. A daemon of another protocol that stays is OtherVersion at once.
Delivery send_to_daemon(const Event& event);

// The spool line for `event` (without its "\n").
std::string spool_record(const Event& event, std::optional<int> holder);

enum class Spooled { Written, Full, Failed };
// Appends spool_record and "\n" to the session's hooks.spool under an
// exclusive flock, creating the file and its folders as needed. A file that
// the daemon's drain removed between the open and the lock is opened again (3
// opens at most); a file of kSpoolLimit bytes or more is left unchanged
// (Full). Any other failure drops the event (Failed); nothing is reported.
Spooled append_to_spool(const Event& event, std::optional<int> holder);

// The nearest ancestor of `pid` (never `pid` itself) whose second argument is
// "pty-hold"; none when the walk reaches pid 1, fails to read a parent, or
// passes kHolderSearchDepth candidates.
std::optional<int> holder_pid(int pid);

// Claude Code's hook output for a context text, as one line with its "\n":
// {"hookSpecificOutput":{"hookEventName":<the event's "hook_event_name">,
// "additionalContext":<context>}}. None when the event text is not a JSON
// object with a string "hook_event_name".
std::optional<std::string> context_line(std::string_view event_text, std::string_view context);
// Writes context_line to standard output and flushes it, when there is one.
void print_context(std::string_view event_text, std::string_view context);

// The `hook` handler: read the event, deliver or spool it. Always succeeds.
Status run(const cli::Context& context, const cmd::Hook& command);

}  // namespace hook
