/*
 * Keeps the questions agents put to the user, from posting until an outcome is collected,
 * withdrawn or forgotten. A post adds an entry to one shared list, saves it, announces it and
 * blocks the asking thread in wait_for_outcome; deliver_answer records the outcome and wakes the
 * waiters. The list's lock guards the entries and is released before a session is locked, so
 * functions here copy what they need and act afterwards. sweep ends questions nobody can collect
 * or whose deadline has passed, and load_questions restores the list after a restart.
 */
#include "cli/daemon/asks/asks.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/daemon/memory/answers.h"
#include "cli/daemon/push/queue.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "core/ask/question.h"
#include "core/i18n.h"
#include "core/image/request.h"
#include "core/mcp/result.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace asks {
namespace {

using Json = nlohmann::ordered_json;
using SessionStatus = proto::Status;

// Exited and Lost are the two states in which a session is not moved to NeedsInput or back, and
// its open questions are withdrawn by sweep.
bool ended(SessionStatus s) { return s == SessionStatus::Exited || s == SessionStatus::Lost; }

// The first entry named `id`, or end.
std::vector<QuestionEntry>::iterator find_entry(std::vector<QuestionEntry>& entries, const std::string& id) {
  // The caller must hold the list's lock for as long as it uses the iterator, since other threads
  // add and erase entries.
  return std::find_if(entries.begin(), entries.end(), [&](const QuestionEntry& e) { return e.question.id == id; });
}

// A text typed into an agent's terminal keeps no control character but the
// line break, so an answer cannot press keys of its own.
std::string typeable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t at) {
    const char32_t c = d.value;
    // Tests decoded code points, not bytes: the euro sign has the byte 0x82 inside it but is kept,
    // while U+0082 is dropped. An escape sequence such as ESC [ A loses its ESC and leaves the
    // plain text [A. Tabs and carriage returns go too.
    if (c != '\n' && (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))) return;
    out.append(text.substr(at, d.size));
  });
  return out;
}

// The one posting procedure: joins the entry `id` of the same asker, or
// posts the question `make` builds (called under the list's lock, so its
// "now" follows the search), then announces it and waits.
WaitResult post_or_join(vorod::DaemonState& state, vorod::ConnectionId connection,
                        const std::optional<proto::SessionId>& asker, const std::string& id,
                        const std::function<Result<ask::Question>()>& make) {
  QuestionList& list = question_list();
  std::optional<ask::Question> posted;
  {
    std::lock_guard<std::mutex> lock(list.mu);
    auto found = find_entry(list.entries, id);
    if (found != list.entries.end()) {
      // An id belongs to the session that posted it. Two absent sessions compare equal, so askers
      // without a session can join each other's question.
      if (found->question.session != asker) return {WaitResult::Kind::OtherAsker};
      // Joining skips make, so the question first posted stands even if the new call has other
      // arguments. Clearing unattended_since stops the count that would let sweep withdraw it.
      found->waiters.push_back(connection);
      found->unattended_since.reset();
    } else {
      Result<ask::Question> made = make();
      if (!made) {
        WaitResult invalid{WaitResult::Kind::Invalid};
        invalid.error = made.error().text();
        return invalid;
      }
      // The entry starts with its own connection as waiter, because wait_for_outcome refuses a
      // connection that is not listed.
      list.entries.push_back(QuestionEntry{*made, std::nullopt, std::nullopt, {connection}});
      save_questions(list.entries);
      posted = std::move(*made);
    }
  }
  // Runs after the lock is released: announce takes the same lock again through mark_waiting and
  // open_questions, and the mutex is not recursive. A joined question was announced when it was
  // posted.
  if (posted) announce(state, *posted);
  return wait_for_outcome(id, connection);
}

// Goes through text to turn an ordered value into one with sorted keys, so the saved file does not
// depend on the order in which fields were written.
Json to_sorted(const Json& ordered) {
  // nlohmann::json keeps its keys in ascending byte order at every depth.
  return nlohmann::json::parse(ordered.dump());
}

template <class T>
Json json_of(const T& value) {
  Json out;
  (void)proto::to_json(value, out);
  return out;
}

// Saves the question and its outcome, the latter as a pair of outcome and decision time, or null
// while undecided. Waiters and unattended_since are left out, as they describe connections of the
// running daemon.
nlohmann::json saved_of(const QuestionEntry& e) {
  nlohmann::json saved = nlohmann::json::object();
  saved["question"] = to_sorted(json_of(e.question));
  if (e.outcome) {
    saved["outcome"] = nlohmann::json::array({to_sorted(json_of(e.outcome->first)), e.outcome->second});
  } else {
    saved["outcome"] = nullptr;
  }
  return saved;
}

// Reads an entry in either of two shapes: an object with question and outcome, or an array of
// exactly those two. In an object a missing outcome means undecided, the same as null.
Result<QuestionEntry> entry_of(const Json& saved) {
  const Json* question = nullptr;
  const Json* outcome = nullptr;
  if (saved.is_array() && saved.size() == 2) {
    question = &saved[0];
    outcome = &saved[1];
  } else if (saved.is_object()) {
    auto q = saved.find("question");
    if (q == saved.end()) return Error("missing field `question`");
    question = &*q;
    auto o = saved.find("outcome");
    if (o != saved.end()) outcome = &*o;
  } else {
    return Error("invalid type: expected struct Saved");
  }
  QuestionEntry entry;
  Result<ask::Question> read = proto::from_json<ask::Question>(*question);
  if (!read) return std::move(read).error();
  entry.question = std::move(*read);
  if (outcome && !outcome->is_null()) {
    if (!outcome->is_array() || outcome->size() != 2 || !(*outcome)[1].is_number_unsigned()) {
      return Error("invalid outcome: expected [outcome, decided_at]");
    }
    Result<ask::Outcome> how = proto::from_json<ask::Outcome>((*outcome)[0]);
    if (!how) return std::move(how).error();
    entry.outcome = std::make_pair(std::move(*how), (*outcome)[1].get<std::uint64_t>());
  }
  return entry;
}

// An entry that cannot be read is skipped and counted, so one bad entry does not cost the others;
// load_questions logs the count's note. A wrong shape of the file itself is an error for the whole
// load.
Result<std::vector<QuestionEntry>> file_of(const Json& value) {
  if (!value.is_object()) return Error("invalid type: expected struct File");
  auto questions = value.find("questions");
  if (questions == value.end()) return Error("missing field `questions`");
  if (!questions->is_array()) return Error("invalid type: expected a sequence for `questions`");
  std::vector<QuestionEntry> entries;
  for (const Json& saved : *questions) {
    Result<QuestionEntry> entry = entry_of(saved);
    if (!entry) {
      versioned::note_skipped(1);
      continue;
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace

// One list for the whole daemon. Whoever touches its entries must hold mu, and whoever changes
// what a waiter looks at should notify changed.
QuestionList& question_list() {
  static QuestionList* list = new QuestionList();  // used by detached threads until exit
  return *list;
}

// Returns copies, so callers can broadcast them without holding the lock. Entries already decided
// but not yet collected are left out.
std::vector<ask::Question> open_questions() {
  QuestionList& list = question_list();
  std::vector<ask::Question> open;
  std::lock_guard<std::mutex> lock(list.mu);
  for (const QuestionEntry& e : list.entries) {
    if (!e.outcome) open.push_back(e.question);
  }
  return open;
}

// The outer optional is empty when no entry has this id; the inner one is empty when the question
// was posted without a session.
std::optional<std::optional<proto::SessionId>> asker_of(const std::string& id) {
  QuestionList& list = question_list();
  std::lock_guard<std::mutex> lock(list.mu);
  auto found = find_entry(list.entries, id);
  if (found == list.entries.end()) return std::nullopt;
  return found->question.session;
}

// Brings a session's status in line with the list: NeedsInput while it has an undecided question,
// its earlier status after the last one. It looks the question up afresh, so it is called both
// after posting and after an outcome. The caller must hold neither the list's lock nor the
// session's.
void mark_waiting(vorod::DaemonState& state, const proto::SessionId& session) {
  std::optional<std::string> waiting;
  {
    QuestionList& list = question_list();
    std::lock_guard<std::mutex> lock(list.mu);
    for (const QuestionEntry& e : list.entries) {
      if (!e.outcome && e.question.session == session) {
        waiting = ask::waiting_text(e.question);
        break;
      }
    }
  }
  vorod::SessionHandle s = vorod::session(state, session);
  if (!s) return;
  const std::uint64_t now = times::now_ms();
  {
    vorod::Session::Guard core = s->lock();
    const SessionStatus current = core->info.status;
    if (waiting) {
      // A second question keeps the status saved by the first, or the session would return to
      // NeedsInput for good. With no question open, a session already in NeedsInput is set to
      // return to Working. For example, an idle session with two questions still returns to idle
      // after both.
      const SessionStatus keep = core->open_question ? core->open_question->returns_to
                          : current == SessionStatus::NeedsInput ? SessionStatus::Working
                                                          : current;
      core->open_question = vorod::OpenQuestion{*waiting, keep};
      // For an ended session the open question is noted, but status, attention and unread stay as
      // they are.
      if (ended(current)) return;
      core->set_status(SessionStatus::NeedsInput, now);
      core->info.attention = *waiting;
      core->info.unread = true;
    } else {
      if (!core->open_question) return;
      const SessionStatus back = core->open_question->returns_to;
      core->open_question.reset();
      // Goes back only if the session is still in NeedsInput; a status set by something else in
      // the meantime stands, and an ended one is not brought back.
      if (!ended(back) && current == SessionStatus::NeedsInput) core->set_status(back, now);
    }
    vorod::broadcast_session(state, core->info);
  }
  vorod::save_soon(state);
}

void announce(vorod::DaemonState& state, const ask::Question& q) {
  // Comes first so that the session already shows NeedsInput when clients receive the new list.
  if (q.session) mark_waiting(state, *q.session);
  vorod::broadcast(state, proto::ServerMsg::Questions{open_questions()}, true);
  push_question(state, q);
  notify_app(state, q);
}

// True if at least one entry of the on-screen table shows this session; the two notices below are
// then left out, since the user has the question in view.
bool on_screen(vorod::DaemonState& state, const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(state.on_screen_mu);
  return std::any_of(state.on_screen.begin(), state.on_screen.end(),
                     [&](const auto& shown) { return shown.second == session; });
}

void push_question(vorod::DaemonState& state, const ask::Question& q) {
  if (q.urgency == ask::Urgency::Low) return;
  if (q.session && on_screen(state, *q.session)) return;
  push::queue_note(push::PhoneNote{"", q.text, q.id, q.session});
}

void notify_app(vorod::DaemonState& state, const ask::Question& q) {
  if (q.urgency == ask::Urgency::Low) return;
  if (q.session && on_screen(state, *q.session)) return;
  // The mere presence of the variable turns the notice off, whatever its value. The setting counts
  // as on when it is not set.
  if (std::getenv("VORO_NO_NOTIFY") != nullptr) return;
  if (!settings::flag("notifications", true)) return;
  vorod::broadcast_to_kinds(state, {vorod::kMenuBarClient}, proto::ServerMsg::PostQuestion{q});
}

// The one place where an outcome is recorded, whether answered, expired or withdrawn. The first
// outcome wins: a later call, or one with an unknown id, finds no undecided entry and does
// nothing.
void deliver_answer(vorod::DaemonState& state, const std::string& id, ask::Outcome outcome) {
  const std::uint64_t now = times::now_ms();
  QuestionList& list = question_list();
  ask::Question q;
  {
    std::lock_guard<std::mutex> lock(list.mu);
    auto found = std::find_if(list.entries.begin(), list.entries.end(),
                              [&](const QuestionEntry& e) { return e.question.id == id && !e.outcome; });
    if (found == list.entries.end()) return;
    found->outcome = std::make_pair(outcome, now);
    // Copied because a waiter may take the entry out of the list as soon as the lock is free,
    // while the steps below still need the question.
    q = found->question;
    save_questions(list.entries);
  }
  list.changed.notify_all();
  if (q.session) {
    mark_waiting(state, *q.session);
    if (vorod::SessionHandle s = vorod::session(state, *q.session)) {
      vorod::Session::Guard core = s->lock();
      // The time waited is clamped at 0 in case the clock was set back. Asked at 1000 and decided
      // at 4500 gives 3500 ms.
      vorod::push_activity(*core, state,
                           proto::ActivityKind::Asked{std::nullopt, q.text, ask::outcome_summary(q, outcome, now),
                                                      now > q.asked_at ? now - q.asked_at : 0});
    }
  }
  vorod::save_soon(state);
  vorod::broadcast(state, proto::ServerMsg::Questions{open_questions()}, true);
}

// Returns false only when the reply does not fit a question in the list. An unknown id counts as
// fitting, deliver_answer then does nothing, and the result is true.
bool answer_question(vorod::DaemonState& state, const std::string& id, ask::Reply reply) {
  reply = ask::clean_reply(std::move(reply));
  bool fits = true;
  std::optional<ask::Question> asked;
  {
    QuestionList& list = question_list();
    std::lock_guard<std::mutex> lock(list.mu);
    auto found = find_entry(list.entries, id);
    if (found != list.entries.end()) {
      asked = found->question;
      if (reply.choice) {
        // Choices count from 0, so three options accept 0 to 2 and a question without options
        // accepts no choice. Without a choice, the reply needs text that is not just white space.
        fits = *reply.choice < found->question.options.size();
      } else {
        fits = reply.text && !proto::trim(*reply.text).empty();
      }
    }
  }
  if (!fits) return false;
  if (asked) memory::learn_from_answer(state, *asked, reply);
  deliver_answer(state, id, ask::Outcome(ask::Outcome::Answered{std::move(reply)}));
  return true;
}

// Removes a closed connection from every question it waited on. std::erase drops all its copies,
// which matters because joining twice lists it twice. A question left with no waiter starts its
// unattended time, and the wake-up lets the removed waiter return NotWaiting.
void release_connection(vorod::ConnectionId connection) {
  const std::uint64_t now = times::now_ms();
  QuestionList& list = question_list();
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(list.mu);
    for (QuestionEntry& e : list.entries) {
      const std::size_t before = e.waiters.size();
      std::erase(e.waiters, connection);
      if (e.waiters.size() == before) continue;
      changed = true;
      if (e.waiters.empty()) e.unattended_since = now;
    }
  }
  if (changed) list.changed.notify_all();
}

// Periodic upkeep in three parts: collect the askers, find out which sessions are alive, then sort
// the entries. The list is unlocked in between because asking a session for its status takes that
// session's lock.
void sweep(vorod::DaemonState& state, std::uint64_t now) {
  QuestionList& list = question_list();
  std::set<proto::SessionId> askers;
  {
    std::lock_guard<std::mutex> lock(list.mu);
    if (list.entries.empty()) return;
    for (const QuestionEntry& e : list.entries) {
      if (e.question.session) askers.insert(*e.question.session);
    }
  }
  std::set<proto::SessionId> alive;
  for (const proto::SessionId& id : askers) {
    vorod::SessionHandle s = vorod::session(state, id);
    if (s && !ended(s->lock()->info.status)) alive.insert(id);
  }
  // Guards the unsigned subtraction: with now at 4000 and then at 5000 the result is 0, not a huge
  // number that would pass the limit at once.
  auto since = [&](std::uint64_t then) { return now > then ? now - then : 0; };
  std::vector<std::string> expire;
  std::vector<std::string> withdraw_ids;
  std::vector<QuestionEntry> forgotten;
  {
    std::lock_guard<std::mutex> lock(list.mu);
    auto forget = [&](const QuestionEntry& e) {
      // A decided entry is kept for this long after the decision so that an asker whose connection
      // dropped can join again with the same id and collect it.
      return e.outcome && e.waiters.empty() && since(e.outcome->second) >= kUnattendedLimit;
    };
    for (const QuestionEntry& e : list.entries) {
      if (e.outcome) {
        // Copied before the entries are erased, because the answer may still have to be sent to
        // the asker below.
        if (forget(e)) forgotten.push_back(e);
        continue;
      }
      const bool asker_alive = !e.question.session || alive.contains(*e.question.session);
      const bool left_alone =
          e.waiters.empty() && e.unattended_since && since(*e.unattended_since) >= kUnattendedLimit;
      // An ended asker or an abandoned question takes precedence over the deadline, so such a
      // question is withdrawn even if it has also expired. A question without a session always
      // counts as having a living asker.
      if (!asker_alive || left_alone) {
        withdraw_ids.push_back(e.question.id);
      } else if (e.question.deadline && now >= *e.question.deadline) {
        expire.push_back(e.question.id);
      }
    }
    if (!forgotten.empty()) {
      std::erase_if(list.entries, forget);
      save_questions(list.entries);
    }
  }
  // Runs without the lock because deliver_answer takes it. An id decided since then is simply
  // ignored there.
  for (const std::string& id : expire) deliver_answer(state, id, ask::Outcome(ask::Outcome::Expired{}));
  for (const std::string& id : withdraw_ids) deliver_answer(state, id, ask::Outcome(ask::Outcome::Withdrawn{}));
  for (const QuestionEntry& e : forgotten) {
    // Only a real answer is passed on late; expired and withdrawn questions are dropped silently,
    // as are those whose session is gone.
    if (!e.outcome->first.is<ask::Outcome::Answered>() || !e.question.session) continue;
    if (!alive.contains(*e.question.session)) continue;
    vorod::SessionHandle s = vorod::session(state, *e.question.session);
    if (!s) continue;
    const std::string message =
        typeable("Your question \"" + proto::first_line(e.question.text, 200) +
                 "\" was answered after you stopped waiting. " +
                 ask::agent_answer(e.question, e.outcome->first, e.outcome->second));
    {
      vorod::Session::Guard core = s->lock();
      // If the session does not accept the input now, the message waits in its queue, so the
      // answer is not lost with the entry just erased.
      if (!core->send_input(message)) core->info.queue.push_back(message);
      vorod::broadcast_session(state, core->info);
    }
    vorod::save_soon(state);
    vorod::log("answer to " + e.question.id + " delivered as a message");
  }
}

std::filesystem::path questions_path() { return paths::voro_home() / "questions.json"; }

// Rewrites the whole file. Callers pass the shared list and hold its lock, so files are written in
// the order of the changes. A failure is logged and the list in memory stays in force.
void save_questions(const std::vector<QuestionEntry>& entries) {
  nlohmann::json file = nlohmann::json::object();
  file["questions"] = nlohmann::json::array();
  for (const QuestionEntry& e : entries) file["questions"].push_back(saved_of(e));
  file["version"] = 1;
  // With the replace handler, invalid UTF-8 becomes the replacement character; the default handler
  // would throw and nothing would be saved.
  const std::string text = file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::filesystem::path target = questions_path();
  // Replies may hold secrets: the file is the owner's alone from its first byte.
  Result<std::filesystem::path> written =
      versioned::write_atomic_mode(target.parent_path(), target.filename().string(), text);
  Status saved;
  if (!written) {
    saved = std::move(written).error();
  } else {
    std::error_code ec;
    std::filesystem::rename(*written, target, ec);
    if (ec) {
      std::filesystem::remove(*written, ec);
      saved = Error(ec.message()).context("could not write " + target.string());
    }
  }
  if (!saved) vorod::log("could not save the questions: " + saved.error().text());
}

// Call it once the sessions are in the state, because mark_waiting returns without effect for a
// session it cannot find. A file that fails to load is logged and leaves an empty list.
void load_questions(vorod::DaemonState& state) {
  const std::filesystem::path file = questions_path();
  // Copies kept beside it (.bak, .bad-) take the file's mode: the owner's alone.
  (void)::chmod(file.c_str(), 0600);
  std::vector<QuestionEntry> entries;
  Result<bool> loaded = versioned::load_value(
      file, 1, [](std::uint32_t, Json&) -> Status { return {}; },
      [&](const Json& value) -> Status {
        Result<std::vector<QuestionEntry>> read = file_of(value);
        if (!read) return std::move(read).error();
        entries = std::move(*read);
        return {};
      });
  if (!loaded) {
    vorod::log(loaded.error().text() + "; starting with no questions");
    entries.clear();
  }
  if (std::optional<std::string> note = versioned::take_left_out_note()) vorod::log(*note);
  const std::uint64_t now = times::now_ms();
  std::vector<proto::SessionId> waiting;
  {
    QuestionList& list = question_list();
    std::lock_guard<std::mutex> lock(list.mu);
    list.entries = std::move(entries);
    for (QuestionEntry& e : list.entries) {
      // No connection outlives a restart, so waiters are cleared and the unattended time starts
      // now. The asker gets the full kUnattendedLimit to join again, however long the daemon was
      // down.
      e.unattended_since = now;
      e.waiters.clear();
      if (!e.outcome && e.question.session) waiting.push_back(*e.question.session);
    }
  }
  for (const proto::SessionId& id : waiting) mark_waiting(state, id);
}

// Blocks until the question has an outcome, then takes the entry out of the list and returns it.
// Gone means the entry was removed meanwhile, NotWaiting that this connection was released.
WaitResult wait_for_outcome(const std::string& id, vorod::ConnectionId connection) {
  QuestionList& list = question_list();
  std::unique_lock<std::mutex> lock(list.mu);
  for (;;) {
    // Searched anew in each round: waiting gives up the lock, and any change to the vector
    // meanwhile would leave an old iterator dangling.
    auto found = find_entry(list.entries, id);
    if (found == list.entries.end()) return {WaitResult::Kind::Gone};
    if (std::find(found->waiters.begin(), found->waiters.end(), connection) == found->waiters.end()) {
      return {WaitResult::Kind::NotWaiting};
    }
    if (!found->outcome) {
      // The limit of one second makes the loop look again even if no notification comes.
      list.changed.wait_for(lock, std::chrono::seconds(1));
      continue;
    }
    WaitResult done{WaitResult::Kind::Ended};
    // The parts are moved out before the erase, which destroys the entry. Saving then keeps a
    // collected question from returning after a restart.
    done.question = std::move(found->question);
    done.outcome = std::move(found->outcome->first);
    done.decided_at = found->outcome->second;
    list.entries.erase(found);
    save_questions(list.entries);
    return done;
  }
}

Json handle_ask_tool(vorod::DaemonState& state, vorod::ConnectionId connection, const caller::Caller& who,
                     const Json& arguments) {
  std::string id;
  // A caller that sends its own _id can repeat the call after a lost connection and join the same
  // question. Without one, each call gets a random id and posts a new question.
  if (arguments.is_object() && arguments.contains("_id") && arguments["_id"].is_string()) {
    id = arguments["_id"].get<std::string>();
  } else {
    id = proto::Uuid::random().hex();
  }
  // Handled before the check for an agent, because the user may withdraw a question too; withdraw
  // does its own check of the caller.
  if (arguments.is_object() && arguments.contains("_withdraw") && arguments["_withdraw"] == true) {
    return withdraw(state, who, id);
  }
  if (!who.identified_agent()) return mcp::text_result("voro_ask only works inside a Voro agent.", true);
  const WaitResult result = post_or_join(state, connection, who.session, id, [&] {
    return ask::question_from_args(arguments, id, who.session, times::now_ms());
  });
  switch (result.kind) {
    case WaitResult::Kind::Ended:
      return mcp::text_result(ask::agent_answer(*result.question, *result.outcome, result.decided_at), false);
    case WaitResult::Kind::Gone: return mcp::text_result("The question no longer exists.", true);
    case WaitResult::Kind::NotWaiting: return mcp::text_result("", true);
    case WaitResult::Kind::OtherAsker: return mcp::text_result("That question belongs to another agent.", true);
    case WaitResult::Kind::Invalid: break;
  }
  return mcp::text_result(result.error, true);
}

// Records the Withdrawn outcome first, so that the session's status and the clients' lists are
// updated, then drops the entry. A waiter that wakes between the two steps collects the
// withdrawal; one that wakes later finds the question gone.
Json withdraw(vorod::DaemonState& state, const caller::Caller& who, const std::string& id) {
  std::optional<std::optional<proto::SessionId>> asker = asker_of(id);
  if (asker && asker->has_value() && !who.counts_as_user() && !(who.identified_agent() && who.session == *asker)) {
    return mcp::text_result("That question belongs to another agent.", true);
  }
  deliver_answer(state, id, ask::Outcome(ask::Outcome::Withdrawn{}));
  QuestionList& list = question_list();
  {
    std::lock_guard<std::mutex> lock(list.mu);
    // Also removes an entry that was already decided, for which deliver_answer did nothing.
    const std::size_t removed =
        std::erase_if(list.entries, [&](const QuestionEntry& e) { return e.question.id == id; });
    if (removed > 0) save_questions(list.entries);
  }
  list.changed.notify_all();
  return mcp::text_result("Question withdrawn.", false);
}

// Takes a question that is already built, or the error from building it, which comes back as
// Invalid. The id must be the one inside the question, since entries are searched by that.
WaitResult post_question(vorod::DaemonState& state, vorod::ConnectionId connection,
                         const std::optional<proto::SessionId>& asker, const std::string& id,
                         Result<ask::Question> question) {
  return post_or_join(state, connection, asker, id, [&] { return question; });
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// new kind. Icon shares the return at the end, which also gives the function a value on every
// path.
std::string choice_question(ImageKind kind) {
  switch (kind) {
    case ImageKind::Favicon: return graphics::image_choice_question(image::Purpose::Favicon);
    case ImageKind::Sharing: return graphics::image_choice_question(image::Purpose::Og);
    case ImageKind::Image: return graphics::image_choice_question(image::Purpose::Image);
    case ImageKind::Icon: break;
  }
  return graphics::image_choice_question(image::Purpose::Icon);
}

// Posts a choice between image cards. Capturing by reference is fine here, because post_or_join
// calls the function before it returns and does not keep it.
WaitResult ask_card_choice(vorod::DaemonState& state, vorod::ConnectionId connection,
                           const proto::SessionId& session, const std::string& id, ImageKind kind,
                           const std::vector<std::string>& labels, std::optional<std::string> detail,
                           const std::string& card) {
  return post_or_join(state, connection, session, id, [&]() -> Result<ask::Question> {
    ask::Question q;
    q.id = id;
    q.session = session;
    q.text = choice_question(kind);
    // The options keep the order of labels, so the index in the reply is also the index of the
    // label.
    for (const std::string& label : labels) q.options.push_back(ask::Choice{label, std::nullopt, std::nullopt});
    q.detail = detail;
    q.show = card;
    q.urgency = ask::Urgency::Normal;
    q.asked_at = times::now_ms();
    return q;
  });
}

// Asks the user to take over the device. Choice 0 gives it back and choice 1 is not now, so
// callers that go by the index depend on this order, whatever the language of the labels.
WaitResult ask_device_handoff(vorod::DaemonState& state, vorod::ConnectionId connection,
                              const proto::SessionId& session, const std::string& id, const std::string& reason) {
  return post_or_join(state, connection, session, id, [&]() -> Result<ask::Question> {
    ask::Question q;
    q.id = id;
    q.session = session;
    // The agent's reason is cut to 140 so that a long one does not fill the notices, which show
    // the question's text.
    q.text = i18n::tr("The agent asked: %{reason}", {{"reason", proto::truncate(reason, 140)}});
    q.detail = i18n::tr("Use the device in the live panel and give it back when you are done.");
    q.options = {ask::Choice{i18n::tr("Give back to the agent"), std::nullopt, std::nullopt},
                 ask::Choice{i18n::tr("Not now"), std::nullopt, std::nullopt}};
    // Not Low, so push_question and notify_app do not skip it for its urgency.
    q.urgency = ask::Urgency::High;
    q.asked_at = times::now_ms();
    return q;
  });
}

}  // namespace asks
