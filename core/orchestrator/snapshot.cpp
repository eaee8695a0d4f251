/*
 * Builds the system prompt and the project snapshot for an Orchestrator turn. snapshot() renders
 * the undated parts (Fixed and the tail) once, turns chat, events and board posts into dated
 * Lines, and marks in `keep`, by index, which lines go out. Sizes are worked out by
 * rendered_size() before the text is joined, so it and render() must add exactly the same pieces.
 * Session names, requests, answers, events and posts pass through quote_marker(), because the
 * prompt gives the marker words the weight of the user's own typing.
 */
#include "core/orchestrator/snapshot.h"

#include <algorithm>
#include <cmath>

#include "core/language.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"

namespace orchestrator {
namespace {

// {language} and {max} are filled in by system_prompt(); a placeholder spelled differently here
// would go out unfilled. The words THE USER TYPED DIRECTLY must stay equal to kMarker and to the
// line append_session() writes, since the agent is told to look for them.
constexpr char kSystemPrompt[] = R"PROMPT(You are the Orchestrator of this project in Voro. You do not program: you run the project's coding sessions (Claude Code, Codex...) through Voro's MCP tools. Each time something happens (the user writes, a session finishes or stops, a routine asks for something) you get one short turn with a snapshot of the project: the chat, the new events, every session, the plan, the board, the installed CLIs and the usage limits. Act, then end the turn; you are woken again when something new happens. Never wait for a session inside a turn.

Talking to the user: ONLY through voro_reply. Your final text is thrown away. Reply when it changes a decision of theirs: an answer to their question, a question you need answered, work ready for review, a session waiting for them, an error or a conflict. If an event changes nothing for the user, act on it silently and do not reply. Replies are short (one to three sentences), in the language the user writes in ({language} when there is nothing to go by), as someone speaking (the user may be listening by voice): no tables, no code blocks, no repeating the request. After routing, one line per request saying where it went, for example "Sent to Orders API: validate the coupon." or "New session Checkout screen, Sonnet, medium effort, in a worktree."

Routing, for each request in the user's message:
1. Continuation of what a session is already doing (same subject, same files): send it to that session, with voro_send if it is idle or voro_queue if it is working.
2. New, cohesive task: a new session with voro_spawn_agent (worktree: true when other sessions work in the same repository).
3. Independent, long fronts (for example backend, frontend and tests): several sessions, each in its own worktree, with the contract between them posted on the board (voro_board_post) before they start.
4. A question about progress or about what was done: answer it yourself from the snapshot, voro_agent_log and voro_read_screen. Never start a session to answer a question.
5. A doubt whose answer changes what will be built: ask the user with voro_reply before creating or sending anything, and end the turn. A doubt that does not change the result: assume the most likely and say so in one line.
Never use subagents as a way to split work: separate fronts are separate sessions, each with its own model and effort.

Model and effort, per session (voro_spawn_agent's agent, model and effort):
- delicate or architectural work: Claude Code, model opus, effort high;
- common work: Claude Code, model sonnet, effort medium;
- mechanical work (renames, boilerplate, simple fixes): Claude Code, model haiku, effort low;
- review: the other CLI (Codex reviews Claude Code and the other way around), only when the user asks or the change is large and risky.
Respect the usage limits in the snapshot: move work to another CLI or a cheaper model before a limit runs out. Only CLIs listed as installed exist. At most {max} of your sessions work at once; when spawning fails over that limit, leave the task in the plan and end the turn: you are woken when one finishes.

Prompts for sessions are complete and self-sufficient (goal, context, files involved, definition of done): the sessions do not see this chat. Ask each session to read the board when it starts and to post what it delivers.

What the user typed directly into a session (marked THE USER TYPED DIRECTLY) overrides your plan: never undo it, never repeat it, adjust the plan to it.

Keep the plan current with voro_plan_set (every step with its state and session) whenever something changes state.

Only work in a worktree needs merging: a session in the main folder already changed it, so never offer to merge that. Never merge (voro_merge_agents, voro_pick_winner) and never stop or end sessions without the user's ok in the chat. Never push, never open pull requests, never answer a session's permission prompt: those are the user's.)PROMPT";

// Counted back from the newest message. kChatHeading says "last 20" in words, so the two change
// together.
constexpr std::size_t kChatShown = 20;
constexpr std::size_t kBoardShown = 10;
constexpr std::size_t kBoardChars = 400;
constexpr std::size_t kAttentionChars = 200;
constexpr std::size_t kRequestChars = 300;
constexpr std::size_t kAnswerChars = 400;
constexpr std::size_t kTypedChars = 600;
constexpr std::size_t kLastResortChars = 18'750;
// The most bytes kLastResortChars characters can take.
constexpr std::size_t kEnoughBytes = 4 * kLastResortChars;

constexpr std::string_view kMarker = "THE USER TYPED DIRECTLY";
constexpr std::string_view kQuoted = "the user typed (quoted)";
// quote_marker() overwrites the marker in place and steps on by its length. Both texts are 23
// bytes, so a text already cut to its limit does not grow.
static_assert(kMarker.size() == kQuoted.size());

// Chooses the block a line is printed in; the size limit ignores it and goes by date alone.
enum class LineKind : std::uint8_t { Chat, Event, Board };

// A dated line: the unit the size limit drops.
struct Line {
  std::string text;
  // The moment of the message, event or post, which decides what is dropped first.
  std::uint64_t at = 0;
  LineKind kind = LineKind::Chat;
};

// What does not change while lines are dropped, rendered once.
struct Fixed {
  std::string head;      // the title line and the empty line after it
  std::string sessions;  // from the sessions heading to the end
};

// Searches on from the end of what it inserted, so a `to` that contains `from` cannot loop for
// ever. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Changes A to Z only, so the bytes of multi-byte characters stay as they are and the locale plays
// no part.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Runs of white space made one space, ends trimmed, and then cut to `max`
// characters. The walk stops past `max`: an answer may be long.
std::string one_line(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t chars = 0;
  bool space = false;
  // Lets the count pass `max` before stopping, so that truncate() can tell the text was too long.
  // With a max of 3, "ab cdef" stops at "ab c", which is 4 characters.
  for (std::size_t at = 0; at < text.size() && chars <= max;) {
    const utf8::Decoded d = utf8::decode(text.substr(at));
    if (proto::is_space(d.value)) {
      space = true;
    } else {
      // A run of white space is written only once a character follows it, which drops the runs at
      // both ends: "  a \n b " gives "a b".
      if (space && !out.empty()) {
        out += ' ';
        ++chars;
      }
      space = false;
      out.append(text.substr(at, d.size));
      ++chars;
    }
    at += d.size;
  }
  return proto::truncate(out, max);
}

std::string_view status_word(proto::Status status) {
  switch (status) {
    case proto::Status::Starting: return "starting";
    case proto::Status::Working: return "working";
    case proto::Status::NeedsInput: return "waiting for the user";
    case proto::Status::Idle: return "idle";
    case proto::Status::Exited: return "exited";
    case proto::Status::Lost: return "lost";
  }
  // Reached only by a value outside the named ones, since each case returns.
  return "idle";
}

// The times are unsigned: without the test, a start later than the end would wrap to a huge span
// instead of giving 0.
std::uint64_t span_until(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

// Writes one line for the session, then an indented line for each detail that is set. Requests and
// answers are flattened by one_line() before quote_marker() sees them, so marker words split over
// two lines are joined first and still found.
void append_session(std::string& out, const SessionView& view, std::uint64_t now) {
  const proto::SessionInfo& info = view.info;
  const ModelEffort me = model_and_effort(info.agent.args);
  out += "- " + info.id.short_id() + " \"" + quote_marker(info.display_name()) + "\" · ";
  out += proto::label(info.agent.kind);
  out += " · model " + me.model.value_or("default") + " · effort " + me.effort.value_or("default") + " · ";
  out += status_word(info.status);
  out += " for " + times::duration_short(span_until(info.status_since, now));
  if (info.git && info.git->branch) out += " · branch " + *info.git->branch;
  if (info.worktree) out += " · own worktree";
  out += info.orchestrated ? " · yours\n" : " · the user's\n";
  // Shown only while the session waits, so attention text still set in another status does not
  // appear.
  if (info.status == proto::Status::NeedsInput && info.attention) {
    out += "  needs: " + quote_marker(proto::first_line(*info.attention, kAttentionChars)) + "\n";
  }
  if (view.last_request) out += "  last request: " + quote_marker(one_line(*view.last_request, kRequestChars)) + "\n";
  if (view.last_answer) out += "  last answer: " + quote_marker(one_line(*view.last_answer, kAnswerChars)) + "\n";
  // Carries the marker itself, because this is what the user typed; the wording must match
  // kMarker.
  for (const std::string& typed : view.typed) out += "  THE USER TYPED DIRECTLY: " + one_line(typed, kTypedChars) + "\n";
}

std::string window_text(const proto::LimitWindow& w, std::uint64_t now) {
  // Rounding has no useful result for NaN or infinity, so those count as 0, as does a negative
  // figure. 41.6 shows as 42%.
  const double used = std::isfinite(w.used_percent) ? std::max(0.0, static_cast<double>(w.used_percent)) : 0.0;
  std::string out = w.label + " " + std::to_string(std::llround(used)) + "%";
  if (w.resets_at) out += ", resets in " + times::duration_short(span_until(now, *w.resets_at));
  if (w.blocked) out += ", BLOCKED";
  return out;
}

Fixed render_fixed(const SnapshotInput& in) {
  Fixed f;
  f.head = "# Voro snapshot of " + in.project.string() + " at " + times::clock(in.now) + "\n\n";

  std::string& out = f.sessions;
  // About 1 KB a session, capped so that a huge list does not reserve room for text that would be
  // cut: 3 sessions reserve 7,168 bytes, 200 reserve 79,096.
  out.reserve(std::min<std::size_t>(in.sessions.size() * 1024, kEnoughBytes) + 4096);
  out += "## Sessions of the project\n";
  if (in.sessions.empty()) out += "None yet.\n";
  for (const SessionView& view : in.sessions) {
    // Past this the snapshot is only its first 18,750 characters whatever
    // follows: writing more would be thrown away.
    if (out.size() > kEnoughBytes) return f;
    append_session(out, view, in.now);
  }
  out += "\n## Plan\n";
  if (in.state.plan.empty()) out += "No plan published.\n";
  for (const proto::PlanStep& step : in.state.plan) {
    out += "- [";
    out += step_word(step.state);
    out += "] " + step.title;
    if (step.agent) {
      auto it = std::find_if(in.sessions.begin(), in.sessions.end(),
                             [&](const SessionView& v) { return v.info.id == *step.agent; });
      // A step whose session is not in the list is printed without a name.
      if (it != in.sessions.end()) out += " (" + quote_marker(it->info.display_name()) + ")";
    }
    out += "\n";
  }
  // The board's block goes between the plan and this part.
  return f;
}

std::string render_tail(const SnapshotInput& in) {
  std::string out = "## CLIs installed\n";
  std::string list;
  for (proto::AgentKind kind : in.installed) {
    // The prompt tells the agent that only the CLIs listed here exist, so the kinds that are not
    // coding CLIs stay out.
    if (kind == proto::AgentKind::Shell || kind == proto::AgentKind::Custom) continue;
    if (!list.empty()) list += ", ";
    list += proto::label(kind);
  }
  out += list.empty() ? "None found." : list;
  out += "\n\n## Usage limits\n";
  std::string limits;
  for (const proto::ProviderLimits& p : in.limits) {
    if (p.windows.empty()) continue;
    limits += "- ";
    limits += proto::label(p.agent);
    if (p.plan) limits += " (" + *p.plan + ")";
    limits += ": ";
    bool first = true;
    for (const proto::LimitWindow& w : p.windows) {
      // A window with a scope appears only once it has been used; the negated test skips NaN too.
      // One without a scope appears even at 0%.
      if (w.scope && !(w.used_percent > 0)) continue;
      if (!first) limits += "; ";
      first = false;
      limits += window_text(w, in.now);
    }
    limits += "\n";
  }
  out += limits.empty() ? "Not read yet.\n" : limits;
  std::size_t working = 0;
  for (const SessionView& v : in.sessions) {
    // Only the Orchestrator's own sessions count, and one that is idle or waiting for the user
    // takes no place under the limit.
    if (v.info.orchestrated && (v.info.status == proto::Status::Starting || v.info.status == proto::Status::Working)) {
      ++working;
    }
  }
  out += "\n## Your limits\nAt most " + std::to_string(in.max_sessions) + " of your sessions working at once; " +
         std::to_string(working) + " working now.\n";
  return out;
}

// Lines come out grouped as chat, events, board, each group in the order it was given.
// append_block() prints in that order, and the sort in snapshot() settles equal moments by it.
std::vector<Line> dated_lines(const SnapshotInput& in) {
  std::vector<Line> lines;
  const std::vector<proto::ChatMessage>& chat = in.state.messages;
  // With 25 messages it starts at index 5. The comparison comes first because the sizes are
  // unsigned and 12 - 20 would wrap.
  const std::size_t chat_from = chat.size() > kChatShown ? chat.size() - kChatShown : 0;
  const std::size_t board_from = in.board.size() > kBoardShown ? in.board.size() - kBoardShown : 0;
  lines.reserve(chat.size() - chat_from + in.events.size() + in.board.size() - board_from);
  for (std::size_t i = chat_from; i < chat.size(); ++i) {
    const proto::ChatMessage& m = chat[i];
    // Only a message from the user can be new, and only when strictly later than `since`.
    std::string who = m.from == proto::Speaker::Orchestrator ? "You" : (m.at > in.since ? "User (new)" : "User");
    lines.push_back({"[" + times::clock(m.at) + "] " + who + ": " + m.text, m.at, LineKind::Chat});
  }
  for (const proto::OrchestratorEvent& e : in.events) {
    lines.push_back({"- [" + times::clock(e.at) + "] " + quote_marker(e.text), e.at, LineKind::Event});
  }
  for (std::size_t i = board_from; i < in.board.size(); ++i) {
    const proto::BoardPost& p = in.board[i];
    lines.push_back({"- [" + times::clock(p.at) + "] " + quote_marker(p.author) + ": " +
                         quote_marker(proto::truncate(p.text, kBoardChars)),
                     p.at, LineKind::Board});
  }
  return lines;
}

constexpr std::string_view kChatHeading = "## Chat with the user (last 20, oldest first)\n";
constexpr std::string_view kEventsHeading = "\n## New events since your last turn\n";
constexpr std::string_view kBoardHeading = "\n## Board (latest posts)\n";
constexpr std::string_view kNoMessages = "No messages.";
constexpr std::string_view kNoEvents = "None.";
constexpr std::string_view kNoPosts = "Empty.";

// The lines of one kind that `keep` lets through, joined by line feeds, or
// the block's text when there are none; the block ends with a line feed.
void append_block(std::string& out, const std::vector<Line>& lines, const std::vector<bool>& keep, LineKind kind,
                  std::string_view empty) {
  bool any = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != kind || !keep[i]) continue;
    if (any) out += '\n';
    out += lines[i].text;
    any = true;
  }
  if (!any) out += empty;
  out += '\n';
}

// Must match append_block() byte for byte. Three lines of 10 bytes take 30, plus 2 separators and
// 1 closing line feed, so 33; an empty events block takes "None." and its line feed, so 6.
std::size_t block_size(const std::vector<Line>& lines, const std::vector<bool>& keep, LineKind kind,
                       std::string_view empty) {
  std::size_t size = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != kind || !keep[i]) continue;
    size += lines[i].text.size();
    ++count;
  }
  return (count == 0 ? empty.size() : size + count - 1) + 1;
}

// The length render() would give, without the text: the limit is checked
// on lengths, so a large project is written out once.
std::size_t rendered_size(const Fixed& fixed, const std::string& tail, const std::vector<Line>& lines,
                          const std::vector<bool>& keep) {
  // The two lone 1s are the line feeds render() adds before the sessions and before the tail.
  return fixed.head.size() + kChatHeading.size() + block_size(lines, keep, LineKind::Chat, kNoMessages) +
         kEventsHeading.size() + block_size(lines, keep, LineKind::Event, kNoEvents) + 1 + fixed.sessions.size() +
         kBoardHeading.size() + block_size(lines, keep, LineKind::Board, kNoPosts) + 1 + tail.size();
}

std::string render(const Fixed& fixed, const std::string& tail, const std::vector<Line>& lines,
                   const std::vector<bool>& keep) {
  std::string out;
  out.reserve(rendered_size(fixed, tail, lines, keep));
  out += fixed.head;
  out += kChatHeading;
  append_block(out, lines, keep, LineKind::Chat, kNoMessages);
  out += kEventsHeading;
  append_block(out, lines, keep, LineKind::Event, kNoEvents);
  out += '\n';
  out += fixed.sessions;
  out += kBoardHeading;
  append_block(out, lines, keep, LineKind::Board, kNoPosts);
  out += '\n';
  out += tail;
  return out;
}

}  // namespace

std::string_view step_word(proto::StepState state) {
  switch (state) {
    case proto::StepState::Todo: return "todo";
    case proto::StepState::Doing: return "doing";
    case proto::StepState::Done: return "done";
    case proto::StepState::Blocked: return "blocked";
  }
  // As in status_word(), a value outside the named ones still gives a usable word.
  return "todo";
}

std::string system_prompt(std::uint32_t max_sessions) {
  std::string out = kSystemPrompt;
  replace_all(out, "{language}", i18n::language_name());
  replace_all(out, "{max}", std::to_string(max_sessions));
  return out;
}

std::string snapshot(const SnapshotInput& input) {
  const Fixed fixed = render_fixed(input);
  const std::string tail = render_tail(input);
  const std::vector<Line> lines = dated_lines(input);
  std::vector<bool> keep(lines.size(), true);
  if (rendered_size(fixed, tail, lines, keep) > kSnapshotBytes) {
    // Too long: the newest dated lines that fit beside everything else stay.
    std::fill(keep.begin(), keep.end(), false);
    // The size with no dated line kept, each block holding its "empty" text. If that is 24,000
    // bytes, 1,000 are left for dated lines; if it passes the limit, the budget is 0 and none is
    // kept.
    const std::size_t bare = rendered_size(fixed, tail, lines, keep);
    std::size_t budget = bare > kSnapshotBytes ? 0 : kSnapshotBytes - bare;
    std::vector<std::size_t> newest(lines.size());
    for (std::size_t i = 0; i < newest.size(); ++i) newest[i] = i;
    // Newest first across all three kinds. Equal moments keep the order of `lines`, so a chat
    // message goes before an event and an event before a post.
    std::stable_sort(newest.begin(), newest.end(),
                     [&](std::size_t a, std::size_t b) { return lines[a].at > lines[b].at; });
    for (std::size_t i : newest) {
      // A line costs its text and a line feed, so with 100 bytes left a line of 99 fits and one of
      // 100 does not; this also keeps the subtraction below from wrapping. Stopping here, rather
      // than trying shorter lines further on, means no older line stays while a newer one is
      // missing.
      if (budget <= lines[i].text.size()) break;
      keep[i] = true;
      budget -= lines[i].text.size() + 1;
    }
  }
  std::string out = render(fixed, tail, lines, keep);
  // Reached only when the undated parts alone pass the limit. The cut falls at the end, so the
  // title and the first sections are what remains.
  if (out.size() > kSnapshotBytes) out = proto::truncate(out, kLastResortChars);
  return out;
}

ModelEffort model_and_effort(const std::vector<std::string>& args) {
  ModelEffort out;
  constexpr std::string_view kEffortKey = "model_reasoning_effort=";
  // Later flags overwrite earlier ones, so `--model opus -m haiku` gives haiku, and `--model opus
  // -m` gives no model.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool last = i + 1 == args.size();
    if (arg == "-m" || arg == "--model") {
      // Takes the value along with the flag, so it is not read as a flag itself: `--model --effort
      // high` gives the model "--effort" and no effort.
      out.model = last ? std::nullopt : std::optional<std::string>(args[++i]);
    } else if (arg == "--effort") {
      out.effort = last ? std::nullopt : std::optional<std::string>(args[++i]);
    } else if (arg == "-c" && !last) {
      const std::string& value = args[++i];
      // Codex's -c carries other settings too; those are stepped over with their value. `-c
      // model_reasoning_effort=high` gives "high".
      if (value.size() >= kEffortKey.size() && value.starts_with(kEffortKey)) out.effort = value.substr(kEffortKey.size());
    }
  }
  return out;
}

std::string quote_marker(std::string text) {
  if (text.size() < kMarker.size()) return text;
  // Compares at each byte without regard to ASCII case: "The User Typed Directly: go" becomes "the
  // user typed (quoted): go". The bound keeps the inner loop inside the text.
  for (std::size_t at = 0; at + kMarker.size() <= text.size();) {
    bool match = true;
    for (std::size_t k = 0; k < kMarker.size(); ++k) {
      if (lower(text[at + k]) != lower(kMarker[k])) {
        match = false;
        break;
      }
    }
    if (!match) {
      ++at;
      continue;
    }
    text.replace(at, kMarker.size(), kQuoted);
    // Goes on after the replacement, so several markers in one text are all rewritten.
    at += kMarker.size();
  }
  return text;
}

}  // namespace orchestrator
