/*
 * Works out when a routine fires and puts its rule into words. Timing rests on occurrences(),
 * which lists a rule's instants for one local day; next() and previous() walk it day by day, and
 * next_run() chooses where next() starts from the routine's own record. Instants are milliseconds
 * since the epoch, times of day are minutes from 0 to 1439, and day sets are masks with bit 0 for
 * Sunday. One-time rules carry their own instant, so they are answered before any day is searched.
 */
#include "core/schedule/schedule.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace schedule {
namespace {

// Covers day offsets 0 to 8. A rule for a single weekday whose time has passed today fires again
// at offset 7, so fewer than eight days would miss it.
constexpr std::int32_t kSearchDays = 9;
constexpr std::uint8_t kEveryDay = 127;
// Bits 1 to 5, Monday to Friday: 2 + 4 + 8 + 16 + 32 = 62. The weekend is Sunday's 1 plus
// Saturday's 64.
constexpr std::uint8_t kWeekdays = 62;
constexpr std::uint8_t kWeekends = 65;

// 0 is Sunday, as in tm_wday, which is what ties the result to the mask bits. A time that cannot
// be converted also gives 0.
int local_weekday(std::uint64_t at) {
  std::time_t seconds = static_cast<std::time_t>(at / 1000);
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) return 0;
  return std::clamp(tm.tm_wday, 0, 6);
}

// Noon, so that a daylight-saving change around midnight cannot move the date.
bool day_matches(std::uint8_t days, std::uint64_t at, std::int32_t offset) {
  // On a Wednesday the weekday is 3 and the bit 8, which 62 (weekdays) contains and 65 (weekends)
  // does not. Bit 7 of the mask is ignored.
  return (days & 0x7f & (1u << local_weekday(times::local_at(at, offset, 12 * 60)))) != 0;
}

std::string clock_text(std::uint32_t minute) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u:%02u", minute / 60, minute % 60);
  return buf;
}

// Gives the one weekday in the mask, or -1 for none or several. Clearing the lowest set bit with
// days & (days - 1) leaves 0 only for a single day: 8 & 7 is 0, so the answer is 3, while 62 & 61
// is 60.
int single_day(std::uint8_t days) {
  days &= 0x7f;
  if (days == 0 || (days & (days - 1)) != 0) return -1;
  for (int day = 0; day < 7; ++day) {
    if (days & (1u << day)) return day;
  }
  return -1;
}

}  // namespace

// Lists the whole day without comparing against `at`, so day 0 may hold instants already past;
// next() and previous() filter them.
std::vector<std::uint64_t> occurrences(const proto::When& when, std::uint64_t at, std::int32_t days) {
  std::vector<std::uint64_t> out;
  if (const auto* daily = when.get_if<proto::When::Daily>()) {
    out.push_back(times::local_at(at, days, daily->minutes));
  } else if (const auto* weekly = when.get_if<proto::When::Weekly>()) {
    if (day_matches(weekly->days, at, days)) out.push_back(times::local_at(at, days, weekly->minutes));
  } else if (const auto* every = when.get_if<proto::When::Every>()) {
    if (!day_matches(every->days, at, days)) return out;
    // An interval of 0 would never advance the loop, so the step is at least 1.
    const std::uint32_t step = std::max<std::uint16_t>(every->interval, 1);
    const std::uint32_t end = std::min<std::uint32_t>(every->to, 1439);
    // Both ends count: 540 to 1020 in steps of 30 gives 17 runs, 09:00 to 17:00. The 32-bit
    // counter cannot wrap when a large step is added to it, as a 16-bit one could.
    for (std::uint32_t minute = every->from; minute <= end; minute += step) {
      out.push_back(times::local_at(at, days, static_cast<std::uint16_t>(minute)));
    }
    // Minutes in a skipped hour land after the gap, on instants the grid may
    // hold already: each instant fires once.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// Days go forward and each list ascends, so the first instant past `at` is the answer. A Monday
// 08:30 rule asked on Monday at 09:00 rejects day 0, finds nothing on days 1 to 6 and answers from
// day 7.
std::optional<std::uint64_t> next(const proto::When& when, std::uint64_t at) {
  if (const auto* once = when.get_if<proto::When::At>()) {
    return at < once->time ? std::optional(once->time) : std::nullopt;
  }
  for (std::int32_t day = 0; day < kSearchDays; ++day) {
    for (std::uint64_t t : occurrences(when, at, day)) {
      if (t > at) return t;
    }
  }
  return std::nullopt;
}

// Mirrors next() but includes `at` itself, so an occurrence exactly at `at` belongs to this
// function and not to next(). Each day is read from its end to meet the latest instant first.
std::optional<std::uint64_t> previous(const proto::When& when, std::uint64_t at) {
  if (const auto* once = when.get_if<proto::When::At>()) {
    return once->time <= at ? std::optional(once->time) : std::nullopt;
  }
  for (std::int32_t day = 0; day > -kSearchDays; --day) {
    std::vector<std::uint64_t> list = occurrences(when, at, day);
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (*it <= at) return *it;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> next_run(const proto::Schedule& routine, std::uint64_t now) {
  if (routine.paused) return std::nullopt;
  const std::uint64_t base = routine.last_run.value_or(routine.created_at);
  if (const auto* once = routine.when.get_if<proto::When::At>()) {
    // Compared with the last run or the creation time, not with `now`, so a moment missed while
    // nothing was running is still returned, as a time in the past.
    return once->time > base ? std::optional(once->time) : std::nullopt;
  }
  // Taking the later of the two keeps an occurrence already run from being returned again when
  // `now` is behind last_run.
  return next(routine.when, std::max(now, base));
}

// Returns the first problem found. `now` matters only to a one-time rule; the others are checked
// for ranges and for at least one day among the low seven bits.
std::optional<std::string> check(const proto::When& when, std::uint64_t now) {
  auto say = [](const char* text) { return std::optional(i18n::translate(text)); };
  constexpr const char* kClock = "Use HH:MM, for example 08:30.";
  constexpr const char* kNoDay = "Pick at least one day.";
  if (const auto* once = when.get_if<proto::When::At>()) {
    if (once->time <= now) return say("That time has already passed.");
  } else if (const auto* daily = when.get_if<proto::When::Daily>()) {
    if (daily->minutes > 1439) return say(kClock);
  } else if (const auto* weekly = when.get_if<proto::When::Weekly>()) {
    if (weekly->minutes > 1439) return say(kClock);
    if ((weekly->days & 0x7f) == 0) return say(kNoDay);
  } else if (const auto* every = when.get_if<proto::When::Every>()) {
    if (every->interval < kMinInterval) return say("The minimum interval is 15 min.");
    if (every->interval > kMaxInterval) return say("The maximum interval is 12 h; for more, use Days.");
    if (every->from >= every->to || every->to > 1439) return say("The end must be after the start.");
    if ((every->days & 0x7f) == 0) return say(kNoDay);
  }
  return std::nullopt;
}

std::string on_weekday(std::uint8_t weekday) {
  static constexpr std::array<const char*, 7> kTexts = {"on Sundays",   "on Mondays", "on Tuesdays", "on Wednesdays",
                                                        "on Thursdays", "on Fridays", "on Saturdays"};
  // A number above 6 reads as Saturday instead of running off the table.
  return i18n::translate(kTexts[std::min<std::uint8_t>(weekday, 6)]);
}

std::string every_weekday(std::uint8_t weekday) {
  static constexpr std::array<const char*, 7> kTexts = {"every Sunday",   "every Monday", "every Tuesday",
                                                        "every Wednesday", "every Thursday", "every Friday",
                                                        "every Saturday"};
  return i18n::translate(kTexts[std::min<std::uint8_t>(weekday, 6)]);
}

std::string day_list(std::uint8_t days) {
  std::vector<std::string> names;
  for (int i = 1; i <= 7; ++i) {
    // Turns 1 to 7 into 1 to 6 and then 0, which puts Sunday last. Mask 42 (2 + 8 + 32) collects
    // Monday, Wednesday and Friday.
    const int day = i % 7;
    if (days & (1u << day)) names.push_back(times::weekday_short(static_cast<std::uint8_t>(day)));
  }
  if (names.empty()) return "";
  if (names.size() == 1) return names.front();
  std::string init = names.front();
  // Stops before the last name, which the translated pattern below joins on.
  for (std::size_t i = 1; i + 1 < names.size(); ++i) init += ", " + names[i];
  return i18n::translate("%{init} and %{last}", {{"init", init}, {"last", names.back()}});
}

namespace {

// The day part of a daily or weekly rule.
std::string days_phrase(std::uint8_t days) {
  days &= 0x7f;
  if (int day = single_day(days); day >= 0) return every_weekday(static_cast<std::uint8_t>(day));
  if (days == kWeekdays) return i18n::translate("weekdays");
  if (days == kWeekends) return i18n::translate("weekends");
  if (days == kEveryDay) return i18n::translate("every day");
  return day_list(days);
}

// 45 reads as minutes, 120 as 2 h and 90 as 1 h 30 min.
std::string interval_phrase(std::uint16_t interval) {
  if (interval < 60) return i18n::translate("every %{m} min", {{"m", interval}});
  if (interval % 60 == 0) return i18n::translate("every %{h} h", {{"h", interval / 60}});
  return i18n::translate("every %{h} h %{m} min", {{"h", interval / 60}, {"m", interval % 60}});
}

}  // namespace

std::string describe(const proto::When& when, std::uint64_t now) {
  if (const auto* once = when.get_if<proto::When::At>()) {
    return i18n::translate("once, %{day} %{date} at %{time}",
                           {{"day", times::weekday_short(static_cast<std::uint8_t>(local_weekday(once->time)))},
                            {"date", times::day_month(once->time, now)},
                            {"time", times::clock(once->time)}});
  }
  if (const auto* daily = when.get_if<proto::When::Daily>()) {
    return i18n::translate("%{day} at %{time}",
                           {{"day", i18n::translate("every day")}, {"time", clock_text(daily->minutes)}});
  }
  if (const auto* weekly = when.get_if<proto::When::Weekly>()) {
    return i18n::translate("%{day} at %{time}",
                           {{"day", days_phrase(weekly->days)}, {"time", clock_text(weekly->minutes)}});
  }
  // Dereferenced without a check because the other three kinds have returned above; a new kind of
  // rule needs its own branch before this line.
  const auto& every = *when.get_if<proto::When::Every>();
  std::string text = interval_phrase(every.interval);
  // The window is left out when it spans the whole day, 00:00 to 23:59.
  if (every.from != 0 || every.to != 1439) {
    text += ", " + i18n::translate("from %{from} to %{to}",
                                   {{"from", clock_text(every.from)}, {"to", clock_text(every.to)}});
  }
  const std::uint8_t days = every.days & 0x7f;
  if (days == kEveryDay) return text;
  // Uses "on Mondays" where days_phrase() says "every Monday", since the interval phrase already
  // begins with "every".
  if (int day = single_day(days); day >= 0) return text + ", " + on_weekday(static_cast<std::uint8_t>(day));
  if (days == kWeekdays) return text + ", " + i18n::translate("weekdays");
  if (days == kWeekends) return text + ", " + i18n::translate("weekends");
  return text + ", " + day_list(days);
}

std::string title(const proto::Schedule& routine) {
  if (routine.request.name) {
    // A name of nothing but blanks counts as no name and falls through to the prompt.
    std::string name(proto::trim(*routine.request.name));
    if (!name.empty()) return name;
  }
  std::string line = proto::first_line(routine.request.prompt.value_or(""), 60);
  if (!line.empty()) return line;
  return std::string(proto::label(routine.request.agent.kind));
}

proto::Schedule make(proto::CreateRequest request, proto::When when, proto::ScheduleTarget target,
                     bool replace_previous, std::uint64_t now) {
  proto::Schedule routine;
  routine.id = proto::Uuid::random().hex().substr(0, 8);
  routine.request = std::move(request);
  routine.when = std::move(when);
  // next_run() counts from this moment as long as the routine has no last_run.
  routine.created_at = now;
  routine.target = target;
  routine.replace_previous = replace_previous;
  return routine;
}

// Only the history in `runs` changes; last_run, which next_run() reads, is left alone.
void record_run(proto::Schedule& routine, proto::ScheduleRun run) {
  const bool skip = run.outcome.is<proto::RunOutcome::Skipped>();
  // Only the newest entry is compared, so skips separated by a run, or by a skip for another
  // session, stay separate. The newer skip replaces the older one whole.
  if (skip && !routine.runs.empty() && routine.runs.back().outcome.is<proto::RunOutcome::Skipped>() &&
      routine.runs.back().session == run.session) {
    routine.runs.back() = std::move(run);
    return;
  }
  routine.runs.push_back(std::move(run));
  constexpr std::size_t kKept = 20;
  if (routine.runs.size() > kKept) {
    // The oldest runs are at the front: with 21 entries, the first is erased.
    routine.runs.erase(routine.runs.begin(), routine.runs.end() - kKept);
  }
}

}  // namespace schedule
