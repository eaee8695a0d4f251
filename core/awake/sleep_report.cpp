/*
 * Turns one finished sleep into the title and body of a notice. A single sentence, made of the
 * span of the sleep and who was stopped, is built first and shared by every cause; the cause then
 * picks the title and, except for the lid, a further sentence after it.
 */
#include "core/awake/sleep_report.h"

#include "core/i18n.h"
#include "core/times.h"

namespace awake {
namespace {

using i18n::translate;

// Up to this length two clock times are enough, as in 22:00 to 06:00. A sleep from 22:00 to 21:00
// the next day is 23 hours and gets its days named.
constexpr std::uint64_t kClockSpanMs = 72'000'000;  // 20 hours

std::string span_text(std::uint64_t at, std::uint64_t woke, std::uint64_t now) {
  const std::uint64_t duration = woke > at ? woke - at : 0;
  if (duration <= kClockSpanMs) {
    return translate("From %{a} to %{b}", {{"a", times::clock(at)}, {"b", times::clock(woke)}});
  }
  return translate("From %{a} through %{b}",
                   {{"a", times::day_and_time(at, now)}, {"b", times::day_and_time(woke, now)}});
}

std::string stopped_text(std::uint32_t working, std::uint32_t terminals) {
  // `working` includes the terminals: 3 working with 1 terminal means 2 agents. The comparison
  // keeps the unsigned subtraction from wrapping.
  const std::uint32_t agents = working > terminals ? working - terminals : 0;
  const std::string who = work_phrase(agents, terminals);
  if (working == 1) return translate("%{who} was stopped", {{"who", who}});
  return translate("%{who} were stopped", {{"who", who}});
}

}  // namespace

std::optional<std::pair<std::string, std::string>> sleep_report(const SleepEpisode& episode, std::uint64_t now) {
  if (!episode.woke || episode.cause.is<SleepCause::Idle>()) return std::nullopt;
  const std::string line =
      translate("%{span}, %{stopped}.", {{"span", span_text(episode.at, *episode.woke, now)},
                                          {"stopped", stopped_text(episode.working, episode.terminals)}});
  if (episode.cause.is<SleepCause::Lid>()) return std::make_pair(translate("The Mac slept with the lid closed"), line);
  if (auto* battery = episode.cause.get_if<SleepCause::Battery>()) {
    return std::make_pair(translate("The Mac slept with the battery at %{p}%", {{"p", unsigned(battery->percent)}}),
                          translate("%{lead} On AC power, Voro does not let it sleep.", {{"lead", line}}));
  }
  if (episode.cause.is<SleepCause::OnBattery>()) {
    return std::make_pair(
        translate("The Mac slept on battery"),
        translate("%{lead} With \u201cOnly on AC power\u201d, Voro only holds the Mac while it is charging.",
                  {{"lead", line}}));
  }
  // Every cause not handled above ends here.
  return std::make_pair(translate("The Mac was put to sleep"),
                        translate("%{lead} Apple menu, a dying battery or heat make the Mac sleep anyway.",
                                  {{"lead", line}}));
}

}  // namespace awake
