/*
 * Answers a question one agent asks about another, from the other's record when a model can, and
 * otherwise by putting the question to that agent itself. The tool call enters at the bottom: the
 * target is resolved among the daemon's sessions, its record is built and read by a model, and a
 * usable answer returns at once. Failing that, the question is noted as pending, then typed into
 * the target's session or put in its queue, and the asker is told to carry on. Session state is
 * touched only under that session's lock, which is not held while a model runs.
 */
#include "cli/daemon/consult/ask.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/consult/record.h"
#include "cli/daemon/consult/store.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/ai/oneshot.h"
#include "core/ask/answer.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/mcp/result.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/session_match.h"
#include "core/times.h"
#include "core/utf8.h"

namespace consult {
namespace {

using Json = nlohmann::ordered_json;
using proto::Status;
using i18n::tr;

constexpr std::size_t kQuestionLimit = 2000;
constexpr std::uint32_t kAnswerTokens = 1200;
// The two limits belong to attempts made one after the other, so a call whose quick model times
// out can wait 40 + 150 = 190 seconds on models.
constexpr std::chrono::seconds kModelLimit{40};
constexpr std::chrono::seconds kClaudeLimit{150};
// The record's conversation is cut from its start to keep the prompt within this.
constexpr std::size_t kPromptLimit = 120 * 1024;

bool ended(Status s) { return s == Status::Exited || s == Status::Lost; }

// The trimmed text of a JSON string argument; none when absent, not a
// string or blank.
std::optional<std::string> text_argument(const Json& arguments, const char* key) {
  if (!arguments.is_object()) return std::nullopt;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  std::string text(proto::trim(it->get<std::string>()));
  if (text.empty()) return std::nullopt;
  return text;
}

std::string lower(std::string_view text) { return central::uc::lower(text); }

// What a model makes of the record: its reply, or why no model read it.
Result<std::string> model_reply(vorod::DaemonState& state, const proto::SessionInfo& target, const Record& record) {
  // A failing quick model is only logged and Claude Code is tried next; a failure there goes back
  // to the caller, which turns to the target's queue.
  if (ai::quick_model_available()) {
    Result<std::string> reply =
        ai::quick_complete(ai::Feature::Ask, kInstructions, record.text(), kAnswerTokens, kModelLimit);
    if (reply) return reply;
    vorod::log("question between agents: the quick model failed: " + reply.error().text());
  }
  std::optional<std::filesystem::path> claude = oneshot::find_claude(state);
  if (!claude) return Error("no model: neither Voro Cloud, nor an OpenRouter key, nor Claude Code");
  Result<std::string> reply = oneshot::run_claude(state, *claude, {}, "low", claude_prompt(record), target.cwd, kClaudeLimit);
  if (!reply) return reply;
  // A blank reply counts as a failure, so that it isn't taken for an answer.
  std::string text(proto::trim(*reply));
  if (text.empty()) return Error(tr("Claude did not answer"));
  return text;
}

// Offers `request` to the target: typed when it waits for input, else at
// the front of its queue. True when typed now.
bool deliver_request(vorod::DaemonState& state, const proto::SessionId& target, const std::string& request) {
  // False covers a session that is not found as well as a request left in the queue.
  vorod::SessionHandle s = vorod::session(state, target);
  if (!s) return false;
  bool typed = false;
  {
    vorod::Session::Guard core = s->lock();
    typed = core->send_input(request);
    if (typed) {
      if (core->turn_tracking != vorod::kTurnsByHooks) {
        vorod::push_activity(*core, state,
                             proto::ActivityKind::Prompt{proto::truncate(request, kQuestionLimit), std::nullopt});
      }
    } else {
      std::vector<std::string>& queue = core->info.queue;
      // An identical request already waiting is left where it stands, so asking again neither
      // doubles it nor moves it forward.
      if (std::find(queue.begin(), queue.end(), request) == queue.end()) queue.insert(queue.begin(), request);
    }
    vorod::broadcast_session(state, core->info);
  }
  // Runs after the block above has released the session's lock.
  vorod::save_soon(state);
  return typed;
}

}  // namespace

// Keeps newline and tab, and drops the other control characters: those below 0x20, DEL, and 0x80
// to 0x9F. An arrow key's "ESC [ A" thus becomes the plain text "[A", and "\r\n" becomes "\n". The
// test is on decoded characters, so the bytes of an accented letter that fall in 0x80 to 0x9F are
// kept.
std::string clean_keystrokes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    const char32_t c = d.value;
    if (c == '\n' || c == '\t') {
      out += static_cast<char>(c);
      return;
    }
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) return;
    if (d.valid) {
      out.append(text.substr(at, d.size));
    } else {
      // Bytes that do not decode are replaced, not copied, so the result stays valid UTF-8.
      utf8::append(out, utf8::kReplacement);
    }
  });
  return out;
}

// Takes the record by value because it may shorten the conversation. Only the conversation gives
// way; the instructions and the rest of the record stay whole, so the limit holds only as long as
// those fit in it.
std::string claude_prompt(Record record) {
  std::string head(kInstructions);
  head += " You may read the files in the folder to confirm something, but change nothing.\n\n";
  std::string prompt = head;
  prompt += record.text();
  if (prompt.size() <= kPromptLimit) return prompt;
  // With the limit at 122880 bytes, a prompt of 130000 is 7120 over, so the oldest 7120 bytes of
  // conversation go. The loop below then moves the cut past UTF-8 continuation bytes (10xxxxxx),
  // so the text never starts inside a character.
  const std::size_t over = prompt.size() - kPromptLimit;
  std::string_view conversation = record.conversation;
  std::size_t cut = std::min(over, conversation.size());
  while (cut < conversation.size() && (static_cast<unsigned char>(conversation[cut]) & 0xC0) == 0x80) ++cut;
  // The view points into the string being assigned, so the remainder is copied into a new string
  // first.
  record.conversation = std::string(conversation.substr(cut));
  head += record.text();
  return head;
}

std::string request_text(std::string_view asker, std::string_view question) {
  return "The agent " + std::string(asker) + " asks: " + std::string(question) +
         "\n\nAnswer only the question, in a few lines; Voro delivers your answer to it. Then go on with what you "
         "were doing, if anything.";
}

bool matches_id(const proto::SessionInfo& candidate, std::string_view query) {
  return session_match::id_starts_with(candidate.id, query);
}

// Only the name is lowercased here, so the query must arrive in lower case: "API" would never
// match, "api" matches an agent named "Api".
bool matches_name(const proto::SessionInfo& candidate, std::string_view query) {
  return lower(candidate.display_name()) == query;
}

bool name_contains(const proto::SessionInfo& candidate, std::string_view query) {
  return lower(candidate.display_name()).find(query) != std::string::npos;
}

std::vector<proto::SessionInfo> live_candidates(std::vector<proto::SessionInfo> candidates) {
  std::erase_if(candidates, [](const proto::SessionInfo& c) { return ended(c.status); });
  return candidates;
}

// Tries id matches, then whole names, then parts of names; the first list that isn't empty
// decides, and later ones are not looked at. A single match is returned even if it has ended,
// since its record can still answer. Among several, the only live one wins: of two agents named
// "api", one exited, the running one is taken. With none or more than one live, the caller is
// asked for an id.
Result<proto::SessionInfo> resolve_target(const std::vector<proto::SessionInfo>& candidates, std::string_view session) {
  const session_match::Matches m = session_match::match(candidates, session);
  const Error several = Error(
      tr("More than one agent answers to \"%{query}\"; use the id (voro_list_agents shows it).", {{"query", session}}));
  // The start of one agent's id that is another's whole name could mean
  // either; a question typed into the wrong agent is worse than asking again.
  if (session_match::clash(m)) return several;
  for (const std::vector<std::size_t>* list : {&m.by_id, &m.by_name, &m.in_name}) {
    if (list->empty()) continue;
    std::vector<proto::SessionInfo> found;
    for (std::size_t i : *list) found.push_back(candidates[i]);
    if (found.size() == 1) return found.front();
    std::vector<proto::SessionInfo> live = live_candidates(std::move(found));
    if (live.size() == 1) return live.front();
    return several;
  }
  return Error(tr("No agent answers to \"%{query}\"; voro_list_agents shows the ids and names.", {{"query", session}}));
}

// Records the question in the asker's own activity; without a caller, or when its session is gone,
// nothing is recorded.
void note_asked(vorod::DaemonState& state, const std::optional<proto::SessionId>& caller, const proto::SessionId& to,
                const std::string& question, const std::string& answer, std::uint64_t started) {
  if (!caller) return;
  vorod::SessionHandle s = vorod::session(state, *caller);
  if (!s) return;
  const std::uint64_t now = times::now_ms();
  {
    vorod::Session::Guard core = s->lock();
    vorod::push_activity(*core, state,
                         proto::ActivityKind::Asked{to, question, answer, now > started ? now - started : 0});
  }
  vorod::save_soon(state);
}

Result<std::string> ask_agent(vorod::DaemonState& state, const std::optional<proto::SessionId>& caller,
                              const Json& arguments) {
  std::optional<std::string> session = text_argument(arguments, "session");
  if (!session) return Error(tr("session is required: the agent's id or name"));
  std::optional<std::string> asked = text_argument(arguments, "question");
  if (!asked) return Error(tr("question is required"));
  // What reaches a terminal later must not carry keystrokes of its own.
  const std::string question = clean_keystrokes(proto::truncate(*asked, kQuestionLimit));

  std::vector<proto::SessionInfo> candidates;
  std::optional<std::string> asker_name;
  for (const vorod::SessionHandle& s : vorod::sessions(state)) {
    proto::SessionInfo info = s->info();
    // The asker is kept out of the candidates, so it cannot ask itself and its own name makes no
    // query ambiguous. Its name is set only if its session is found here.
    if (caller && s->id() == *caller) {
      asker_name = info.display_name();
      continue;
    }
    candidates.push_back(std::move(info));
  }
  Result<proto::SessionInfo> found = resolve_target(candidates, *session);
  if (!found) return std::move(found).error();
  const proto::SessionInfo& target = *found;
  const std::string name = target.display_name();
  if (target.agent.kind == proto::AgentKind::Shell || target.agent.kind == proto::AgentKind::Custom) {
    return Error(tr("%{name} is a terminal, not a coding agent; it cannot be asked.", {{"name", name}}));
  }
  // The asker's name becomes part of the text typed into the target, so it is cleaned like the
  // question.
  const std::string asker = clean_keystrokes(asker_name.value_or("An agent"));
  const std::uint64_t started = times::now_ms();
  const Record record = record_of(state, asker, target, question);

  Result<std::string> reply = model_reply(state, target, record);
  if (!reply) {
    vorod::log("question to " + target.id.short_id() + ": no model to read the record (" + reply.error().text() +
               "); going to the queue");
  } else if (std::optional<std::string> answer = ask::parse_agent_answer(*reply)) {
    note_asked(state, asker_name ? caller : std::nullopt, target.id, question, proto::first_line(*answer, 400),
               started);
    return name + ", from what it has done:\n\n" + *answer;
  }

  // Reached both when no model replied and when the reply held no answer. From here on a name is
  // required, and having one means `caller` holds a value, which the dereference below relies on.
  if (!asker_name) {
    return Error(tr("What %{name} has done does not answer this, and only a Voro agent can wait for its reply.",
                    {{"name", name}}));
  }
  if (ended(target.status)) {
    return Error(tr("%{name} has ended, and what it did does not answer this.", {{"name", name}}));
  }
  // Trimmed again because truncating and cleaning can leave blanks at the ends.
  const std::string request = clean_keystrokes(request_text(asker, proto::trim(question)));
  // Stored before the request is delivered, so the entry is already there when the target starts
  // on it. The request text includes the asker's name, so the same question from an agent of
  // another name gets its own entry.
  with_pending(started, [&](std::vector<Pending>& pending) {
    bool known = std::any_of(pending.begin(), pending.end(),
                             [&](const Pending& p) { return p.to == target.id && p.request == request; });
    if (!known) pending.push_back(Pending{*caller, target.id, question, request, times::now_ms()});
  });
  const bool typed = deliver_request(state, target.id, request);
  note_asked(state, caller, target.id, question,
             typed ? tr("Asked %{name}", {{"name", name}}) : tr("In the queue of %{name}", {{"name", name}}), started);
  if (typed) {
    return "What " + name +
           " has done does not answer this. It was idle, so the question was delivered now; the reply reaches you as "
           "a new message. Carry on with what you can meanwhile.";
  }
  return "What " + name +
         " has done does not answer this. The question is in its queue for when it ends the current turn; the reply "
         "reaches you as a new message. Carry on with what you can meanwhile.";
}

// A failure also goes back as a text result, marked by the true flag, so the asking agent can read
// the reason and correct its call.
Json tool_ask_agent(vorod::DaemonState& state, const std::optional<proto::SessionId>& caller, const Json& arguments) {
  Result<std::string> text = ask_agent(state, caller, arguments);
  if (!text) return mcp::text_result(text.error().text(), true);
  return mcp::text_result(*text, false);
}

}  // namespace consult
