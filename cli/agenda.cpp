/*
 * Turns the routine options of a new order into a time rule, saves routines and queued tasks
 * through the daemon, and lists, shows or changes saved routines. Text typed by the user passes
 * through small parsers into a proto::When, which schedule::check judges before it is handed back.
 * Requests go over one client connection, and the answer is picked out of the daemon's messages by
 * a callback, because lists sent for other reasons can arrive first. Additions are recognised by
 * comparing with the ids listed before sending, so that listing must come first. Times are
 * milliseconds, with "now" read once and passed down so a table agrees with itself.
 */
#include "cli/agenda.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "cli/case_map.h"
#include "cli/exchange.h"
#include "cli/output.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/schedule/schedule.h"
#include "core/times.h"

namespace cli {
namespace {

using output::tr;

// One bit per weekday, bit 0 for Sunday up to bit 6 for Saturday; all seven set gives 0x7f.
constexpr std::uint8_t kAllDays = 0x7f;

// Returns 0 for Sunday to 6 for Saturday, the same numbering the day bits use. The comparison is
// exact, so callers pass text that is already trimmed and lower-cased.
std::optional<int> parse_weekday(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kShort = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  static constexpr std::array<std::string_view, 7> kLong = {"sunday",   "monday", "tuesday", "wednesday",
                                                            "thursday", "friday", "saturday"};
  for (int day = 0; day < 7; ++day) {
    if (text == kShort[static_cast<std::size_t>(day)] || text == kLong[static_cast<std::size_t>(day)]) return day;
  }
  return std::nullopt;
}

// Returns an owned string, so a view taken from the result is valid only as long as that string is
// kept in a variable.
std::string lowered(std::string_view text) { return case_map::lower(proto::trim(text)); }

// Builds the day mask from a comma list by OR-ing the pieces together, so repeats and overlaps
// such as "mon,mon-wed" do no harm. Without --days the result is the full mask.
Result<std::uint8_t> day_set(const cmd::NewArgs& args) {
  if (!args.days) return kAllDays;
  // A one-off time has no use for a set of weekdays, so --days is refused unless the rule repeats.
  if (!args.daily && !args.every) {
    return Error(tr("--days applies to --daily or --every; for a single other day, use --date"));
  }
  std::uint8_t days = 0;
  std::string_view rest = *args.days;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string piece = lowered(rest.substr(0, comma));
    // Empty pieces are passed over, so "mon,,fri" and a trailing comma are accepted. A list of
    // nothing but empty pieces is caught after the loop.
    if (piece.empty()) {
    } else if (piece == "all" || piece == "daily" || piece == "every day") {
      days |= kAllDays;
    } else if (piece == "weekdays") {
      // 62 is 2+4+8+16+32, the bits of Monday (1) to Friday (5).
      days |= 62;
    } else if (piece == "weekends") {
      // 65 is 1+64, the bits of Sunday (0) and Saturday (6).
      days |= 65;
    } else if (std::optional<int> day = parse_weekday(piece)) {
      // The weekday number is the bit position: "wed" is 3, so it sets 1 << 3 = 8.
      days |= static_cast<std::uint8_t>(1u << *day);
    } else if (std::size_t dash = piece.find('-'); dash != std::string::npos) {
      // Both ends are trimmed again, so "mon - fri" works as well as "mon-fri".
      std::optional<int> first = parse_weekday(lowered(std::string_view(piece).substr(0, dash)));
      std::optional<int> last = parse_weekday(lowered(std::string_view(piece).substr(dash + 1)));
      if (!first || !last) return Error(tr("invalid days: %{days}", {{"days", piece}}));
      // Walks forward from the first day and wraps past Saturday: "fri-mon" visits 5, 6, 0, 1 and
      // sets 32+64+1+2 = 99. The end test comes after the bit is set, so "mon-mon" gives just
      // Monday, and since both ends lie in 0 to 6 the loop stops within seven steps.
      for (int day = *first;; day = (day + 1) % 7) {
        days |= static_cast<std::uint8_t>(1u << day);
        if (day == *last) break;
      }
    } else {
      return Error(tr("unknown day: %{day} (use mon,wed,fri · mon-fri · weekdays · weekends · all)", {{"day", piece}}));
    }
    // The last piece has no comma after it; leaving here also keeps npos + 1 from reaching
    // remove_prefix.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (days == 0) return Error(i18n::translate("Pick at least one day."));
  return days;
}

// Gives the caller a minute of the day, or an error that quotes the text as typed. The --at,
// --daily and --between options share it, so they report a bad time in the same words.
Result<std::uint16_t> clock_or_error(std::string_view text) {
  if (std::optional<std::uint16_t> minute = times::parse_clock(text)) return *minute;
  return Error(tr("invalid time: %{time} (use HH:MM)", {{"time", std::string(text)}}));
}

// Digits with an optional "+", at most 65535; empty is 0.
std::optional<std::uint32_t> small_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps n at 65535 or less before the next multiplication, so a long
    // run of digits cannot overflow 32 bits.
    if (n > 65535) return std::nullopt;
  }
  return n;
}

// Reads "15", "15m" and "15min" alike by cutting the unit off the end. When nothing is left the
// result is 0, not a failure; interval_of depends on that to read "1h" as an hour and no minutes.
std::optional<std::uint32_t> parse_interval_minutes(std::string_view text) {
  text = proto::trim(text);
  while (text.size() >= 3 && text.substr(text.size() - 3) == "min") text.remove_suffix(3);
  while (!text.empty() && text.back() == 'm') text.remove_suffix(1);
  return small_number(text);
}

// Converts a typed interval to minutes in the range 1 to 65535. With an "h" the text is split at
// the first one: "1h30" gives 1 * 60 + 30 = 90. Without it the whole text is minutes.
Result<std::uint16_t> interval_of(std::string_view typed) {
  const std::string text = lowered(typed);
  // Prepared up front with the text as typed, before lower-casing, so the message shows what the
  // user wrote.
  Error wrong(tr("invalid interval: %{text} (use 15m, 30m, 1h or 1h30)", {{"text", std::string(typed)}}));
  std::optional<std::uint32_t> total;
  if (std::size_t h = text.find('h'); h != std::string::npos) {
    std::string_view hours_text = proto::trim(std::string_view(text).substr(0, h));
    std::optional<std::uint32_t> minutes = parse_interval_minutes(std::string_view(text).substr(h + 1));
    // The hour part must be present, since small_number would read an empty one as 0 and let "h30"
    // through as 30 minutes.
    if (!hours_text.empty() && minutes) {
      // Hours that cannot be read become 65536, which times 60 is far above the limit, so the next
      // test rejects them without a branch of their own. The product still fits in 32 bits.
      const std::uint32_t hours = small_number(hours_text).value_or(65536);
      if (hours * 60 + *minutes <= 65535) total = hours * 60 + *minutes;
    }
  } else {
    total = parse_interval_minutes(text);
  }
  // Zero is refused along with unreadable text, so "0m" and a bare "min" both end here. What
  // remains is at most 65535, and the cast below loses nothing.
  if (!total || *total == 0) return wrong;
  return static_cast<std::uint16_t>(*total);
}

std::string next_run_text(std::uint64_t now, std::uint64_t next) { return " · next " + times::day_and_time(next, now); }

// T is named by the caller and the type of pick is deduced. The callback returns a value for the
// message that answers the request and nullopt for one to pass over.
template <class T, class Pick>
Result<T> await(client::Connection& connection, const proto::ClientMsg& msg, Pick pick) {
  return connection.request<T>(msg, pick);
}

// Takes the first Schedules message as the answer. That is enough for a plain listing; a change
// needs change_routine, which also looks at what the list contains.
Result<std::vector<proto::Schedule>> list_routines(client::Connection& connection) {
  return await<std::vector<proto::Schedule>>(
      connection, proto::ClientMsg::ListRoutines{},
      [](const proto::ServerMsg& m) -> std::optional<std::vector<proto::Schedule>> {
        if (const auto* s = m.get_if<proto::ServerMsg::Schedules>()) return s->schedules;
        return std::nullopt;
      });
}

Result<std::vector<proto::QueuedTask>> list_tasks(client::Connection& connection) {
  return await<std::vector<proto::QueuedTask>>(
      connection, proto::ClientMsg::ListTasks{},
      [](const proto::ServerMsg& m) -> std::optional<std::vector<proto::QueuedTask>> {
        if (const auto* t = m.get_if<proto::ServerMsg::Tasks>()) return t->tasks;
        return std::nullopt;
      });
}

// The ids of a list, to tell an addition from what was there before. A list
// that the daemon sends for some other change (a pass of the queue, another
// client's request) can arrive before the one with the addition.
template <class Item>
std::set<std::string> ids_of(const std::vector<Item>& list) {
  std::set<std::string> ids;
  for (const Item& item : list) ids.insert(item.id);
  return ids;
}

// Waits for the list in which `done` holds after sending `msg`.
Result<std::vector<proto::Schedule>> change_routine(client::Connection& connection, const proto::ClientMsg& msg,
                                                    const std::function<bool(const std::vector<proto::Schedule>&)>& done) {
  // The callback captures `done` by reference, which is fine because this call returns only when
  // the wait is over.
  return await<std::vector<proto::Schedule>>(
      connection, msg, [&](const proto::ServerMsg& m) -> std::optional<std::vector<proto::Schedule>> {
        const auto* s = m.get_if<proto::ServerMsg::Schedules>();
        // A list in which the change does not show yet is passed over and the wait goes on, so an
        // update sent for another reason is not taken for the confirmation.
        if (s && done(s->schedules)) return s->schedules;
        return std::nullopt;
      });
}

// Compares ids exactly and returns a pointer into `list`, or null. The list must outlive the
// pointer and must not be resized meanwhile.
const proto::Schedule* by_id(const std::vector<proto::Schedule>& list, const std::string& id) {
  for (const proto::Schedule& r : list) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// Finds a routine by its full id or by an unambiguous beginning of it. The typed text is trimmed
// and lower-cased but the stored ids are compared as they stand. The result is a copy, so it does
// not depend on the list.
Result<proto::Schedule> find_routine(const std::vector<proto::Schedule>& list, const std::string& typed) {
  const std::string wanted = lowered(typed);
  // An empty text is a prefix of every id, so it is refused before the prefix search.
  if (wanted.empty()) return Error(tr("give the routine id (see: voro agenda)"));
  // A full match wins over prefixes: with ids "ab" and "abc", typing "ab" picks the first instead
  // of being reported as ambiguous.
  if (const proto::Schedule* exact = by_id(list, wanted)) return *exact;
  std::vector<const proto::Schedule*> found;
  for (const proto::Schedule& r : list) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (r.id.rfind(wanted, 0) == 0) found.push_back(&r);
  }
  if (found.size() == 1) return *found.front();
  if (found.empty()) return Error(tr("no routine starts with %{id} (see: voro agenda)", {{"id", typed}}));
  std::string ids;
  for (const proto::Schedule* r : found) ids += (ids.empty() ? "" : ", ") + r->id;
  return Error(tr("More than one routine starts with %{id}: %{ids}", {{"id", typed}, {"ids", ids}}));
}

// The moment up to which a rule counts as dealt with: the last run, or the creation time when
// there was none. A one-off rule whose time is not after this moment is over.
std::uint64_t reference_of(const proto::Schedule& r) { return r.last_run.value_or(r.created_at); }

// Gives the text of the next run, with a dash when none is due because the routine is paused, its
// single time is over or the rule has no further time.
std::string routine_next_text(const proto::Schedule& r, std::uint64_t now) {
  if (r.paused) return "—";
  if (const auto* once = r.when.get_if<proto::When::At>()) {
    if (once->time <= reference_of(r)) return "—";
    // The time has passed but no run has been recorded since, so the run is still owed and shows
    // as "now".
    return once->time <= now ? i18n::translate("now") : times::day_and_time(once->time, now);
  }
  // Searches from the later of the two moments, so a last run stamped ahead of `now` does not
  // bring back a time that it already covers.
  std::optional<std::uint64_t> next = schedule::next(r.when, std::max(now, reference_of(r)));
  return next ? times::day_and_time(*next, now) : "—";
}

// Must agree with routine_next_text on when a one-off rule is over, which is why both compare its
// time with reference_of. For a time of 10:00, a last run at 10:00 gives "ended", while a creation
// at 09:00 with no run gives "active".
std::string state_word(const proto::Schedule& r) {
  if (r.paused) return tr("paused");
  if (const auto* once = r.when.get_if<proto::When::At>()) {
    return once->time > reference_of(r) ? tr("active") : tr("ended");
  }
  return tr("active");
}

std::string symbol_of(const proto::RunOutcome& outcome) {
  if (outcome.is<proto::RunOutcome::Started>()) return "✓";
  if (outcome.is<proto::RunOutcome::Queued>()) return "⧉";
  if (outcome.is<proto::RunOutcome::Skipped>()) return "↷";
  if (outcome.is<proto::RunOutcome::Missed>()) return "☾";
  // Reached by an outcome that is none of the four above, which includes Failed.
  return "✕";
}

// Pads with spaces up to `width` characters and leaves longer text whole, so callers that need a
// fixed column cut the text first.
std::string padded(std::string text, std::size_t width) {
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. "é" takes two bytes but
  // counts as one character, so accented text and the symbols line up.
  for (unsigned char c : text) chars += (c & 0xc0) != 0x80;
  if (chars < width) text.append(width - chars, ' ');
  return text;
}

// Prints one line per routine, soonest first, with paused and finished ones at the end. The rows
// hold pointers into `routines` and are used only within this call.
Status list(const std::vector<proto::Schedule>& routines, std::uint64_t now) {
  if (routines.empty()) {
    return output::write(
        tr("No routines. Create one with: voro new --daily 09:00 --days weekdays \"task\" (or in the app, ⇧⌘A)") +
        "\n");
  }
  struct Row {
    const proto::Schedule* r;
    // True for a paused routine or a one-off that is over; such rows go below the others whatever
    // their key is.
    bool later;
    std::uint64_t key;
  };
  std::vector<Row> rows;
  for (const proto::Schedule& r : routines) {
    const auto* once = r.when.get_if<proto::When::At>();
    const bool done = r.paused || (once && once->time <= reference_of(r));
    // The largest value stands for "no next run", so an active rule without a further time sorts
    // after those that have one.
    std::uint64_t key = UINT64_MAX;
    if (!done) key = once ? once->time : schedule::next(r.when, std::max(now, reference_of(r))).value_or(UINT64_MAX);
    rows.push_back({&r, done, key});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    // Two rows that are both `later` compare as equal, and the stable sort then keeps them in the
    // order the daemon sent.
    if (a.later != b.later) return !a.later;
    return !a.later && a.key < b.key;
  });
  std::string out;
  for (const Row& row : rows) {
    const proto::Schedule& r = *row.r;
    // The last element of `runs` is taken as the most recent run.
    const std::string last = r.runs.empty() ? "—" : symbol_of(r.runs.back().outcome) + " " + times::ago(r.runs.back().at, now);
    const std::string target = r.target == proto::ScheduleTarget::Orchestrator
                                   ? std::string("Orchestrator")
                                   : std::string(proto::label(r.request.agent.kind));
    // The dim codes are added outside the padded and truncated pieces, because padded would count
    // the escape characters as visible ones and shift the columns.
    out += "\x1b[2m" + r.id + "\x1b[0m  " + padded(state_word(r), 10) + " " +
           padded(proto::truncate(schedule::describe(r.when, now), 32), 32) + " " + tr("next") + " " +
           padded(routine_next_text(r, now), 18) + " " + tr("last") + " " + padded(last, 10) + " " + padded(target, 13) +
           " " + proto::truncate(schedule::title(r), 48) + "  \x1b[2m" + paths::tildify(r.request.cwd) + "\x1b[0m\n";
  }
  return output::write(out);
}

// Prints the settings of one routine, its full request text and its run history, going from the
// last stored run back to the first.
Status detail(const proto::Schedule& r, std::uint64_t now) {
  auto row = [](const std::string& label, const std::string& value) {
    return "  \x1b[2m" + padded(label, 9) + "\x1b[0m " + value + "\n";
  };
  std::string target;
  if (r.target == proto::ScheduleTarget::Orchestrator) {
    target = tr("the project Orchestrator");
  } else {
    target = tr("%{agent}, a new agent on every run", {{"agent", std::string(proto::label(r.request.agent.kind))}});
    if (r.request.worktree) target += tr(", in its own worktree");
    // Closing the previous agent applies only to agent routines, so it is mentioned in this branch
    // and not for the Orchestrator.
    if (r.replace_previous) target += tr("; closes the previous one once seen");
  }
  std::string out = schedule::title(r) + "  \x1b[2m" + r.id + "\x1b[0m\n";
  out += row(tr("State"), state_word(r)) + row(tr("When"), schedule::describe(r.when, now)) +
         row(tr("Next"), routine_next_text(r, now)) + row(tr("Target"), target) +
         row(tr("Directory"), paths::tildify(r.request.cwd));
  out += "\n\x1b[2m" + tr("Request") + "\x1b[0m\n" + std::string(proto::trim(r.request.prompt.value_or(""))) + "\n";
  out += "\n\x1b[2m" + tr("History") + "\x1b[0m\n";
  if (r.runs.empty()) {
    out += "  " + tr("No runs yet. `voro agenda run %{id}` runs it once to check.", {{"id", r.id}}) + "\n";
  }
  for (auto it = r.runs.rbegin(); it != r.runs.rend(); ++it) {
    std::string text;
    if (const auto* failed = it->outcome.get_if<proto::RunOutcome::Failed>()) {
      text = tr("Did not start: %{reason}", {{"reason", proto::first_line(failed->reason, 100)}});
    } else if (it->outcome.is<proto::RunOutcome::Missed>()) {
      // `due` is optional, so a missed run without one prints an empty time instead of reading an
      // absent value.
      text = tr("Missed: the Mac was asleep at %{time}", {{"time", it->due ? times::clock(*it->due) : ""}});
    } else if (it->outcome.is<proto::RunOutcome::Queued>()) {
      text = tr("Queued for the Orchestrator: it was busy");
    } else if (it->outcome.is<proto::RunOutcome::Skipped>()) {
      // A skip has a different cause for each target: the Orchestrator still had the same request
      // queued, while an agent routine was still busy with its previous run.
      text = r.target == proto::ScheduleTarget::Orchestrator
                 ? tr("Skipped: the same request was still in the Orchestrator queue")
                 : tr("Skipped: the previous run was still working");
    } else {
      text = r.target == proto::ScheduleTarget::Orchestrator
                 ? tr("Sent to the Orchestrator")
                 : tr("Started %{name}", {{"name", it->session ? it->session->short_id() : ""}});
    }
    // A run without a due time was asked for by hand, not started by the rule.
    if (!it->due) text = tr("Ran now · %{text}", {{"text", text}});
    // Lateness is reported beyond 300,000 ms, which is five minutes: due at 09:00, a start at
    // 09:05 exactly is not late, but one at 09:06 is. The test that `at` is greater comes before
    // the subtraction because the values are unsigned and would wrap. Missed runs are left out
    // since their text already gives the due time.
    if (it->due && !it->outcome.is<proto::RunOutcome::Missed>() && it->at > *it->due && it->at - *it->due > 300'000) {
      text += tr(" · late, was due at %{time}", {{"time", times::clock(*it->due)}});
    }
    out += "  " + padded(times::day_and_time(it->at, now), 18) + " " + symbol_of(it->outcome) + " " + text + "\n";
  }
  return output::write(out);
}

// Sends the change for one verb and reports success only after a list from the daemon meets that
// verb's condition. The routine passed in is a copy from before the change, so later state is read
// from the returned list.
Status act(client::Connection& connection, const std::string& verb, const proto::Schedule& r) {
  const std::string id = r.id;
  if (verb == "run") {
    // Must be read before the request is sent, or the new run could carry an earlier time than
    // `asked` and never be recognised.
    const std::uint64_t asked = times::now_ms();
    auto ran = [&](const std::vector<proto::Schedule>& list) {
      const proto::Schedule* found = by_id(list, id);
      // A list without the routine also ends the wait, since no run of it can show up there any
      // more.
      if (!found) return true;
      // Needs both parts: a missing due time tells a manual run from a scheduled one, and the time
      // rules out manual runs made earlier.
      return std::any_of(found->runs.begin(), found->runs.end(),
                         [&](const proto::ScheduleRun& run) { return !run.due && run.at >= asked; });
    };
    Result<std::vector<proto::Schedule>> list = change_routine(connection, proto::ClientMsg::RunRoutine{id}, ran);
    if (!list) return std::move(list).error();
    if (const proto::Schedule* found = by_id(*list, id); found && !found->runs.empty()) {
      // The request can be carried out and the run still fail to start, so that outcome is turned
      // into an error with its reason.
      if (const auto* failed = found->runs.back().outcome.get_if<proto::RunOutcome::Failed>()) {
        return Error(tr("routine %{id} did not start: %{reason}", {{"id", id}, {"reason", failed->reason}}));
      }
    }
    return output::write(tr("Routine %{id} ran now.", {{"id", id}}) + "\n");
  }
  if (verb == "pause") {
    auto paused = [&](const std::vector<proto::Schedule>& list) {
      const proto::Schedule* found = by_id(list, id);
      // The routine must be present as well as paused; a list that lacks it does not confirm the
      // change.
      return found && found->paused;
    };
    Result<std::vector<proto::Schedule>> list =
        change_routine(connection, proto::ClientMsg::SetRoutinePaused{id, true}, paused);
    if (!list) return std::move(list).error();
    return output::write(tr("Routine %{id} paused.", {{"id", id}}) + "\n");
  }
  if (verb == "resume") {
    auto resumed = [&](const std::vector<proto::Schedule>& list) {
      const proto::Schedule* found = by_id(list, id);
      return found && !found->paused;
    };
    Result<std::vector<proto::Schedule>> list =
        change_routine(connection, proto::ClientMsg::SetRoutinePaused{id, false}, resumed);
    if (!list) return std::move(list).error();
    const proto::Schedule* found = by_id(*list, id);
    // Worked out from the returned list, because the copy in `r` is from before the change and
    // would still give a dash if it was paused.
    const std::string next = found ? routine_next_text(*found, times::now_ms()) : "—";
    return output::write(tr("Routine %{id} resumed; next %{next}.", {{"id", id}, {"next", next}}) + "\n");
  }
  if (verb == "rm" || verb == "remove") {
    // Here absence is the confirmation, the reverse of the pause and resume conditions.
    auto gone = [&](const std::vector<proto::Schedule>& list) { return by_id(list, id) == nullptr; };
    Result<std::vector<proto::Schedule>> list = change_routine(connection, proto::ClientMsg::RemoveRoutine{id}, gone);
    if (!list) return std::move(list).error();
    return output::write(tr("Routine %{id} deleted.", {{"id", id}}) + "\n");
  }
  return Error(tr("unknown command: %{verb} (use run, pause, resume or rm)", {{"verb", verb}}));
}

}  // namespace

// Tries --at, then --daily, then --every, and the first one present decides the kind of rule. With
// none of them it succeeds with an empty optional, which lets the caller tell an ordinary order
// from a routine.
Result<std::optional<proto::When>> routine_rule(const cmd::NewArgs& args, std::uint64_t now) {
  // Runs before the kind of rule is known, so a misplaced or misspelt --days is reported even when
  // no rule would be built.
  Result<std::uint8_t> days = day_set(args);
  if (!days) return std::move(days).error();
  std::optional<proto::When> when;
  if (args.at) {
    Result<std::uint16_t> minute = clock_or_error(*args.at);
    if (!minute) return std::move(minute).error();
    if (!args.date) {
      when = proto::When::At{times::next_local(*minute, now)};
    } else {
      std::optional<std::uint64_t> day = times::parse_date(*args.date, now);
      if (!day) {
        return Error(tr("invalid date: %{date} (use YYYY-MM-DD, DD/MM or DD/MM/YYYY)", {{"date", *args.date}}));
      }
      when = proto::When::At{times::local_at(*day, 0, *minute)};
    }
  } else if (args.daily) {
    Result<std::uint16_t> minute = clock_or_error(*args.daily);
    if (!minute) return std::move(minute).error();
    // The full set of days is stored as Daily, so "--days all" and leaving --days out give the
    // same rule.
    if (*days == kAllDays) {
      when = proto::When::Daily{*minute};
    } else {
      when = proto::When::Weekly{*days, *minute};
    }
  } else if (args.every) {
    Result<std::uint16_t> interval = interval_of(*args.every);
    if (!interval) return std::move(interval).error();
    // Without --between the window is the whole day, minutes 0 to 1439 (23:59).
    std::uint16_t from = 0;
    std::uint16_t to = 1439;
    if (args.between) {
      const std::size_t dash = args.between->find('-');
      if (dash == std::string::npos) {
        return Error(tr("invalid window: %{text} (use 09:00-18:00)", {{"text", *args.between}}));
      }
      // Splits at the first dash: "09:00-18:00" becomes 540 and 1080.
      Result<std::uint16_t> start = clock_or_error(args.between->substr(0, dash));
      if (!start) return std::move(start).error();
      Result<std::uint16_t> end = clock_or_error(args.between->substr(dash + 1));
      if (!end) return std::move(end).error();
      from = *start;
      to = *end;
    }
    when = proto::When::Every{*interval, from, to, *days};
  }
  if (when) {
    // Limits that concern the rule as a whole are left to schedule::check, and its message goes to
    // the user unchanged.
    if (std::optional<std::string> wrong = schedule::check(*when, now)) return Error(*wrong);
  }
  return when;
}

// Lists the routines, sends the new one and waits for a list that shows it, then prints its id and
// next run. `when` is taken by value so that it can be moved into the message.
Status add_routine(client::Connection& connection, const cmd::NewArgs& args, const Order& order, proto::When when) {
  if (proto::trim(order.task).empty()) return Error(tr("a routine needs a task"));
  proto::CreateRequest request;
  const bool orchestrator = args.orchestrator;
  // Agent, worktree and their options belong to a run with its own agent; for the Orchestrator
  // they stay at their defaults.
  if (!orchestrator) {
    request.agent = order.agent;
    if (args.worktree) {
      request.worktree = proto::WorktreeRequest{};
      // An empty --worktree value asks for a worktree without naming a branch, so the branch is
      // left unset.
      if (!args.worktree->empty()) request.worktree->branch = *args.worktree;
    }
  }
  request.cwd = order.folder;
  request.prompt = order.task;
  request.name = args.name;
  request.cols = 120;
  request.rows = orchestrator ? 40 : 36;
  request.review_by = order.reviewer;
  // Read before `when` is moved into the message below. Interval rules ask for the previous agent
  // to be replaced; the other kinds do not.
  const bool replace = when.is<proto::When::Every>();
  proto::ClientMsg::AddRoutine add{std::nullopt, std::move(request), std::move(when),
                                   orchestrator ? proto::ScheduleTarget::Orchestrator : proto::ScheduleTarget::Agent,
                                   replace};
  // Must come before the request is sent, as the ids known now are what tells the new routine from
  // the old ones.
  Result<std::vector<proto::Schedule>> before = list_routines(connection);
  if (!before) return std::move(before).error();
  const std::set<std::string> known = ids_of(*before);
  // Taken from `add`, since `request` has been moved from by this point.
  const std::optional<std::string> prompt = add.request.prompt;
  std::optional<proto::Schedule> made;
  Result<std::vector<proto::Schedule>> list = await<std::vector<proto::Schedule>>(
      connection, add, [&](const proto::ServerMsg& m) -> std::optional<std::vector<proto::Schedule>> {
        const auto* s = m.get_if<proto::ServerMsg::Schedules>();
        if (!s) return std::nullopt;
        for (const proto::Schedule& r : s->schedules) {
          // Both tests are needed: the unknown id rules out an older routine with the same text,
          // and the prompt rules out one that another client added meanwhile.
          if (!known.count(r.id) && r.request.prompt == prompt) {
            // Kept aside because the returned list does not say which of its entries is the new
            // one.
            made = r;
            return s->schedules;
          }
        }
        return std::nullopt;
      });
  if (!list) return std::move(list).error();
  if (!made) return Error(tr("the daemon did not save the routine"));
  const std::uint64_t now = times::now_ms();
  std::optional<std::uint64_t> next = schedule::next_run(*made, now);
  const std::string next_text = next ? next_run_text(now, *next) : "";
  return output::write(tr("Routine %{id} created: %{when}%{next}. Runs from the daemon, even with Voro closed.",
                          {{"id", made->id}, {"when", schedule::describe(made->when, now)}, {"next", next_text}}) +
                       "\n");
}

// Works like add_routine, with the task list in place of the routine list: note the known ids,
// send, and wait for a new entry that matches.
Status queue_task(client::Connection& connection, const cmd::NewArgs& args, const Order& order) {
  if (proto::trim(order.task).empty()) return Error(tr("the queue takes one task at a time, with a description"));
  proto::CreateRequest request;
  request.agent = order.agent;
  request.cwd = order.folder;
  request.prompt = order.task;
  request.name = args.name;
  // A queued task gets a worktree whether or not --worktree was given; the option only adds the
  // branch name.
  request.worktree = proto::WorktreeRequest{};
  if (args.worktree && !args.worktree->empty()) request.worktree->branch = *args.worktree;
  request.cols = 120;
  request.rows = 36;
  request.review_by = order.reviewer;
  Result<std::vector<proto::QueuedTask>> before = list_tasks(connection);
  if (!before) return std::move(before).error();
  const std::set<std::string> known = ids_of(*before);
  // The prompt and folder are copied here because the request is moved into the message, while the
  // callback still needs both to recognise the task.
  const std::optional<std::string> prompt = request.prompt;
  const std::filesystem::path folder = request.cwd;
  // Only the list that holds the new task says it is saved.
  Result<std::vector<proto::QueuedTask>> list = await<std::vector<proto::QueuedTask>>(
      connection, proto::ClientMsg::QueueTask{std::move(request)},
      [&](const proto::ServerMsg& m) -> std::optional<std::vector<proto::QueuedTask>> {
        const auto* t = m.get_if<proto::ServerMsg::Tasks>();
        if (!t) return std::nullopt;
        for (const proto::QueuedTask& task : t->tasks) {
          if (!known.count(task.id) && task.request.prompt == prompt && task.request.cwd == folder) return t->tasks;
        }
        return std::nullopt;
      });
  if (!list) return std::move(list).error();
  // Counts the tasks with no start time, including the one just added if it has not started yet.
  const auto waiting = std::count_if(list->begin(), list->end(), [](const proto::QueuedTask& t) { return !t.started_at; });
  return output::write(tr("Added to the task queue (%{n} waiting). The daemon starts each one when a slot is free, "
                          "even with Voro closed.",
                          {{"n", static_cast<std::uint64_t>(waiting)}}) +
                       "\n");
}

// No words gives the table, one word is an id to show, and two are a verb and an id. One
// connection serves both the listing and the change that may follow.
Status agenda(const std::filesystem::path& program, const std::vector<std::string>& words) {
  if (words.size() > 2) return Error(tr("usage: voro agenda [<id> | run|pause|resume|rm <id>]"));
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<proto::Schedule>> routines = list_routines(*connection);
  if (!routines) return std::move(routines).error();
  const std::uint64_t now = times::now_ms();
  if (words.empty()) return list(*routines, now);
  // The id is the last word in both forms. It is resolved before the verb is looked at, so with
  // both wrong the error is about the id.
  Result<proto::Schedule> routine = find_routine(*routines, words.back());
  if (!routine) return std::move(routine).error();
  if (words.size() == 1) return detail(*routine, now);
  return act(*connection, words.front(), *routine);
}

}  // namespace cli
