/*
 * Derives percentages, tones, bar lengths, reset phrases and a single badge from window readings,
 * using only the arguments and the local time zone. The row functions share effective_use, which
 * counts a window as unused once its reset time has come, while a blocked window overrides that
 * figure in each of them. The badge instead compares raw readings across providers, picks one
 * window and passes it to reset_text with its provider's update time.
 */
#include "menubar/limits/texts.h"

#include <cmath>
#include <ctime>

#include "core/limits/hit.h"
#include "core/times.h"
#include "menubar/app/text.h"

namespace limits {
namespace {

using proto::LimitStatus;
using proto::LimitWindow;
using proto::ProviderLimits;

std::string whole_percent(float value) {
  // Ties to the even number: 12.5 gives 12, 0.5 gives 0.
  return std::to_string(static_cast<long long>(std::nearbyint(static_cast<double>(value)))) + "%";
}

std::string hours_minutes(std::uint64_t at) {
  const std::time_t seconds = static_cast<std::time_t>(at / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", local.tm_hour, local.tm_min);
  return text;
}

}  // namespace

bool reset_passed(const LimitWindow& w, std::uint64_t now) { return w.resets_at && *w.resets_at <= now; }

float effective_use(const LimitWindow& w, std::uint64_t now) { return reset_passed(w, now) ? 0.0f : w.used_percent; }

bool visible(const LimitWindow& w, std::uint64_t now) {
  return !w.scope || w.blocked || (!reset_passed(w, now) && w.used_percent >= 0.5f);
}

// Blocked is tested apart from the use: a blocked window past its reset has an effective use of 0
// and would otherwise get the plain label tone.
Tone row_tone(const LimitWindow& w, std::uint64_t now) {
  const float use = effective_use(w, now);
  if (use >= 90 || w.blocked) return Tone::Red;
  if (use >= 70) return Tone::Orange;
  return Tone::Label;
}

std::string amount(const LimitWindow& w, std::uint64_t now) {
  return w.blocked ? mac::tr("used up") : whole_percent(effective_use(w, now));
}

// Clamping keeps the bar within its track: a reading of 130 gives 1.0, not 1.3.
double bar_fraction(const LimitWindow& w, std::uint64_t now) {
  if (w.blocked) return 1;
  return std::clamp(static_cast<double>(effective_use(w, now)) / 100.0, 0.0, 1.0);
}

std::optional<ResetText> reset_text(const LimitWindow& w, std::optional<std::uint64_t> updated_at, std::uint64_t now) {
  if (updated_at && w.window_minutes && !w.blocked && !(w.used_percent > 0)) {
    // An unused window whose reset lies a full window length after the reading, give or take two
    // minutes, has not begun counting. With 300 minutes read at 10:00, a reset at 15:01 says "not
    // started", while one at 14:00 goes on to the ordinary text.
    const std::int64_t begun = static_cast<std::int64_t>(*updated_at) + std::int64_t(*w.window_minutes) * 60000;
    if (!w.resets_at || std::llabs(static_cast<std::int64_t>(*w.resets_at) - begun) <= 120000) {
      const std::string text = mac::tr("not started");
      return ResetText{text, text};
    }
  }
  if (!w.resets_at) return std::nullopt;
  // Rounds to the nearest minute, so 12:59:40 shows as 13:00. The comparison below uses the
  // rounded time, so a reset at 13:00:20 already reads "restarted" at 13:00:10.
  const std::uint64_t r = (*w.resets_at + 30000) / 60000 * 60000;
  if (r <= now) {
    const std::string text = mac::tr("restarted");
    return ResetText{text, text};
  }
  const std::uint64_t midnight = times::last_local(0, now);
  const std::string label = times::weekday_label(r);
  // The label splits at its first space into weekday and date. Without a space the whole label
  // serves as weekday and the date stays empty.
  const std::size_t space = label.find(' ');
  const std::string weekday = label.substr(0, space);
  const std::string date = space == std::string::npos ? "" : label.substr(space + 1);
  std::string when;
  // Counted from midnight, not from now: the first day shows the hour alone, the rest of seven
  // days add the weekday, and later resets show the date.
  if (r < midnight + 86'400'000) when = hours_minutes(r);
  else if (r < midnight + 604'800'000) when = weekday + " " + hours_minutes(r);
  else when = mac::tr("day %{date}", {{"date", date}});
  const std::string left = limits::time_left(r, now);
  return ResetText{mac::tr("resets %{when} · in %{left}", {{"when", when}, {"left", left}}),
                   mac::tr("%{when} · in %{left}", {{"when", when}, {"left", left}})};
}

std::optional<Badge> badge(const std::vector<ProviderLimits>& providers, std::uint64_t now, BadgeMode mode) {
  if (mode == BadgeMode::Never) return std::nullopt;
  const LimitWindow* chosen = nullptr;
  const ProviderLimits* owner = nullptr;
  float best = 0;
  // A blocked window counts as at least 100, so one blocked at 80 outranks an open one at 95.
  auto use_of = [](const LimitWindow& w) { return w.blocked ? std::max(w.used_percent, 100.0f) : w.used_percent; };
  // A window without a reset time sorts behind those that have one when uses are equal.
  auto reset_key = [](const LimitWindow& w) { return w.resets_at.value_or(UINT64_MAX); };
  bool any_windows = false;
  for (const ProviderLimits& p : providers) {
    if (p.status.get_if<LimitStatus::Unavailable>()) continue;
    any_windows = any_windows || !p.windows.empty();
    for (const LimitWindow& w : p.windows) {
      if (reset_passed(w, now) || use_of(w) < 0.5f) continue;
      const float use = use_of(w);
      // The greatest use wins; then the first reset; then the later one.
      if (!chosen || use > best || (use == best && reset_key(w) <= reset_key(*chosen))) {
        chosen = &w;
        owner = &p;
        best = use;
      }
    }
  }
  if (!chosen) {
    // "0%" needs at least one window from a provider that is not unavailable; otherwise even
    // Always shows no badge.
    if (mode == BadgeMode::Always && any_windows)
      return Badge{"0%", mac::tr("Usage limits: all clear, nothing used in the current windows"), Tone::Label};
    return std::nullopt;
  }
  if (mode == BadgeMode::Near && best < 70) return std::nullopt;
  const std::string amount_text = chosen->blocked ? mac::tr("used up") : whole_percent(best);
  std::string suffix;
  if (std::optional<ResetText> reset = reset_text(*chosen, owner->updated_at, now)) suffix = ", " + reset->long_text;
  Badge out;
  out.text = whole_percent(best);
  out.detail = std::string(proto::label(owner->agent)) + " · " + chosen->label + ": " + amount_text + suffix;
  // Stale readings mute the badge only below 70; orange and red keep their warning colour.
  out.tone = best >= 90 ? Tone::Red : best >= 70 ? Tone::Orange
             : owner->status.get_if<LimitStatus::Stale>() ? Tone::Secondary : Tone::Label;
  return out;
}

}  // namespace limits
