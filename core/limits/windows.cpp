/*
 * Turns the JSON of two providers into the same LimitWindow records. The small readers at the top
 * give null or no value for a member that is absent or of the wrong type, and the builders leave
 * out a window whose share cannot be read. codex_windows sorts its windows and may then block the
 * fullest. claude_windows keeps the order of gathering instead: whole-plan windows, model windows
 * from several places in the object, then extra usage.
 */
#include "core/limits/windows.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/limits/time.h"
#include "core/slug.h"

namespace limits {
namespace {

// The camelCase member, or the snake_case one when that is missing or null.
const Json* member(const Json& object, const char* camel, const char* snake) {
  // Accepting non-objects lets callers chain look-ups without testing each level first.
  if (!object.is_object()) return nullptr;
  for (const char* key : {camel, snake}) {
    const auto it = object.find(key);
    if (it != object.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

const Json* member(const Json& object, const char* key) { return member(object, key, key); }

std::optional<double> number(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

std::optional<std::uint64_t> non_negative(const Json* value) {
  if (!value) return std::nullopt;
  // The JSON library stores integers as signed or unsigned, so both forms are read; a fraction or
  // a negative number gives no value.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::string> text(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<float> finite_share(double used) {
  const float narrow = static_cast<float>(used);
  // The test is on the narrowed value because 1e39 is finite as a double but outside the range of
  // a float.
  if (!std::isfinite(narrow)) return std::nullopt;
  return narrow;
}

// A record without a textual id counts as the main limit.
std::string codex_limit_id(const Json& record) {
  return text(member(record, "limitId", "limit_id")).value_or("codex");
}

std::optional<std::uint64_t> iso_reset(const Json* value) {
  if (const auto t = text(value)) return times::parse_iso8601(*t);
  return std::nullopt;
}

}  // namespace

void sort_windows(std::vector<proto::LimitWindow>& windows) {
  std::stable_sort(windows.begin(), windows.end(), [](const proto::LimitWindow& a, const proto::LimitWindow& b) {
    // Two windows without a length compare as equal in both directions, which the sort's ordering
    // rules require, and so keep their order.
    if (!a.window_minutes) return false;
    return !b.window_minutes || *a.window_minutes < *b.window_minutes;
  });
}

std::string window_label(std::optional<std::uint32_t> minutes) {
  if (!minutes) return i18n::translate("Limit");
  const std::uint32_t m = *minutes;
  // The named lengths come before the general rules, which would turn 300 into "5h" and 10080 into
  // "7 days".
  if (m == 300) return i18n::translate("Session (5h)");
  if (m == 1440) return i18n::translate("Day");
  if (m == 10080) return i18n::translate("Week");
  // Zero divides evenly by everything, so it is kept out of the day and hour forms and ends as "0
  // min". Otherwise the largest unit that fits exactly wins: 2880 gives "2 days", 120 "2h" and 90
  // "90 min".
  if (m != 0 && m % 1440 == 0) return i18n::translate("%{n} days", {{"n", std::to_string(m / 1440)}});
  if (m != 0 && m % 60 == 0) return std::to_string(m / 60) + "h";
  return std::to_string(m) + " min";
}

std::pair<bool, std::string> codex_record_order(const Json& record) {
  std::string id = codex_limit_id(record);
  // false orders before true, so comparing these pairs puts "codex" first. Braces evaluate left to
  // right, so the id is compared before it is moved.
  return {id != "codex", std::move(id)};
}

std::vector<proto::LimitWindow> codex_windows(const Json& record, bool not_allowed) {
  std::vector<proto::LimitWindow> out;
  if (!record.is_object()) return out;
  const std::string id = codex_limit_id(record);
  const bool main = id == "codex";
  std::string name = text(member(record, "limitName", "limit_name")).value_or("");
  // An empty name is replaced by the id just like a missing one, so other limits' labels never end
  // in a bare separator.
  if (name.empty()) name = id;
  for (const char* key : {"primary", "secondary"}) {
    const Json* window = member(record, key);
    if (!window || !window->is_object()) continue;
    const auto used = number(member(*window, "usedPercent", "used_percent"));
    if (!used) continue;
    const auto share = finite_share(*used);
    if (!share) continue;
    proto::LimitWindow w;
    if (const auto minutes = non_negative(member(*window, "windowDurationMins", "window_minutes")))
      w.window_minutes = static_cast<std::uint32_t>(*minutes);
    // The length identifies the window where it is known, as in "codex.codex.300", so the id does
    // not depend on whether it came as primary or secondary. Without a length that position is
    // used: "codex.codex.primary".
    w.id = "codex." + id + "." + (w.window_minutes ? std::to_string(*w.window_minutes) : std::string(key));
    w.label = window_label(w.window_minutes);
    if (!main) {
      w.label += " · " + name;
      w.scope = name;
    }
    w.used_percent = *share;
    // Seconds become milliseconds; a value whose product would not fit in 64 bits leaves the reset
    // unset.
    if (const auto reset = non_negative(member(*window, "resetsAt", "resets_at")); reset && *reset <= UINT64_MAX / 1000)
      w.resets_at = *reset * 1000;
    // The original double is compared, since 99.9999999 would round to 100 as a float and block
    // too early.
    w.blocked = *used >= 100 || (not_allowed && main);
    out.push_back(std::move(w));
  }
  sort_windows(out);
  // Only the presence of a non-null value matters, not which type it names, so the window to block
  // is inferred from the shares.
  if (member(record, "rateLimitReachedType", "rate_limit_reached_type") && !out.empty()) {
    std::size_t fullest = 0;
    for (std::size_t i = 1; i < out.size(); ++i)
      if (out[i].used_percent >= out[fullest].used_percent) fullest = i;
    out[fullest].blocked = true;
  }
  return out;
}

std::optional<proto::LimitWindow> claude_window(const ClaudeWindowKind& kind, std::optional<std::uint64_t> resets_at,
                                                double used, bool flag) {
  const auto share = finite_share(used);
  if (!share) return std::nullopt;
  proto::LimitWindow w;
  // A week is the default for the plan and model windows; only the five-hour kind replaces it.
  w.window_minutes = 10080;
  if (std::holds_alternative<FiveHour>(kind)) {
    w.id = "claude.five_hour";
    w.label = i18n::translate("Session (5h)");
    w.window_minutes = 300;
  } else if (std::holds_alternative<SevenDay>(kind)) {
    w.id = "claude.seven_day";
    w.label = i18n::translate("Week");
  } else {
    const std::string& name = std::get<Model>(kind).name;
    w.id = "claude.model." + text::slug(name);
    w.label = i18n::translate("Week · %{name}", {{"name", name}});
    w.scope = name;
  }
  w.used_percent = *share;
  w.resets_at = resets_at;
  w.blocked = used >= 100 || flag;
  return w;
}

std::vector<proto::LimitWindow> claude_windows(const Json& usage) {
  std::vector<proto::LimitWindow> out;
  if (!usage.is_object()) return out;
  const auto add = [&out](std::optional<proto::LimitWindow> w) {
    if (w) out.push_back(std::move(*w));
  };
  const auto whole_plan = [&](const char* key, ClaudeWindowKind kind) {
    const Json* entry = member(usage, key);
    if (!entry || !entry->is_object()) return;
    const auto used = number(member(*entry, "utilization"));
    if (!used) return;
    // Any non-null lock reason blocks the window, whatever it says.
    add(claude_window(kind, iso_reset(member(*entry, "resets_at")), *used, member(*entry, "locked_reason") != nullptr));
  };
  whole_plan("five_hour", FiveHour{});
  whole_plan("seven_day", SevenDay{});

  struct Entry {
    std::string name;
    double used;
    std::optional<std::uint64_t> resets_at;
  };
  std::vector<Entry> models;
  const Json* scoped = member(usage, "model_scoped");
  // An array here takes precedence even when it is empty; the general "limits" list is read only
  // when there is none.
  if (scoped && scoped->is_array()) {
    for (const Json& e : *scoped) {
      const auto name = text(member(e, "display_name"));
      const auto used = number(member(e, "utilization"));
      if (name && used) models.push_back({*name, *used, iso_reset(member(e, "resets_at"))});
    }
  } else if (const Json* list = member(usage, "limits"); list && list->is_array()) {
    for (const Json& e : *list) {
      // A missing kind is an empty optional, which is unequal to the string, so such entries are
      // skipped too.
      if (text(member(e, "kind")) != "weekly_scoped") continue;
      const Json* scope = member(e, "scope");
      const Json* model = scope ? member(*scope, "model") : nullptr;
      const auto name = model ? text(member(*model, "display_name")) : std::nullopt;
      const auto used = number(member(e, "percent"));
      if (name && used) models.push_back({*name, *used, iso_reset(member(e, "resets_at"))});
    }
  }
  // These separate members are a fallback: each is added only when no model gathered so far has
  // the same name, ignoring ASCII case, so a model is not listed twice.
  for (const auto& [key, name] : {std::pair{"seven_day_opus", "Opus"}, std::pair{"seven_day_sonnet", "Sonnet"}}) {
    const Json* entry = member(usage, key);
    const auto used = entry ? number(member(*entry, "utilization")) : std::nullopt;
    if (!used) continue;
    const std::string lower = central::uc::ascii_lower(std::string_view(name));
    const bool named = std::any_of(models.begin(), models.end(),
                                   [&](const Entry& e) { return central::uc::ascii_lower(e.name) == lower; });
    if (!named) models.push_back({name, *used, iso_reset(member(*entry, "resets_at"))});
  }
  // Models carry no lock flag, so only a share of 100 or more blocks them.
  for (const Entry& e : models) add(claude_window(Model{e.name}, e.resets_at, e.used, false));

  if (const Json* extra = member(usage, "extra_usage"); extra && extra->is_object()) {
    const Json* enabled = member(*extra, "is_enabled");
    const auto used = number(member(*extra, "utilization"));
    const auto share = used ? finite_share(*used) : std::nullopt;
    // Extra usage appears only when it is explicitly enabled and has a usable share; it gets
    // neither a length nor a reset time.
    if (enabled && enabled->is_boolean() && enabled->get<bool>() && share) {
      proto::LimitWindow w;
      w.id = "claude.extra";
      w.label = i18n::translate("Extra usage (month)");
      w.scope = i18n::translate("Extra usage");
      w.used_percent = *share;
      const Json* reached = member(*extra, "spend_limit_reached");
      // Unlike the other windows, this one is not blocked by a share of 100, only by a spend limit
      // reported as reached.
      w.blocked = reached && reached->is_boolean() && reached->get<bool>();
      out.push_back(std::move(w));
    }
  }
  return out;
}

}  // namespace limits
