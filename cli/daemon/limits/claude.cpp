// The Claude Code probe: the usage Claude Code cached in .claude.json when it
// is fresh and the signed-in account's, else a get_usage control request in
// stream-JSON mode, else the text of its /usage command.
#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/daemon/limits/probe.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/limits/time.h"
#include "core/limits/windows.h"
#include "core/paths.h"
#include "core/times.h"
#include "core/versioned.h"

namespace limits {
namespace {

// None both for an absent key and for a value that is not text, so callers need not tell the two
// apart.
std::optional<std::string> text_at(const Json& object, const char* key) {
  const Json& v = member_at(object, key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Tries the most telling source first: the rate limit tier, then the subscription the CLI named,
// then the organization type. A tier ending in "claude_max_20x" gives "Max 20x". The user's tier
// is read only when the organization's is absent, not when that one merely fails to match.
std::optional<std::string> claude_plan(const Json& account, std::optional<std::string> subscription) {
  std::string tier = text_at(account, "organizationRateLimitTier").value_or(text_at(account, "userRateLimitTier").value_or(""));
  if (const std::size_t at_max = tier.find("claude_max_"); at_max != std::string::npos) {
    const std::string rest = tier.substr(at_max + 11);
    // Needs at least one digit and a final x; "20x" passes, while "x" or "20x_new" falls through
    // to the next source.
    bool digits = rest.size() >= 2 && rest.back() == 'x';
    for (std::size_t i = 0; digits && i + 1 < rest.size(); ++i) digits = central::uc::ascii_digit(rest[i]);
    if (digits) return "Max " + rest;
  }
  if (subscription && !subscription->empty()) return capitalize(*subscription);
  if (const auto type = text_at(account, "organizationType"); type && type->size() >= 7 && type->starts_with("claude_"))
    return capitalize(type->substr(7));
  return std::nullopt;
}

// The arguments both runs begin with; each run appends its own formats and command.
constexpr std::array<std::string_view, 5> kCommon{"-p", "--safe-mode", "--settings",
                                                 R"({"remoteControlAtStartup":false})", "--no-session-persistence"};

// The /usage run: a reading, or its failure detail.
std::variant<LimitReading, std::string> usage_text(const std::filesystem::path& cli, const Env& env, const Json& account,
                                                   std::uint64_t now) {
  // Reads lines such as "Current week (all models): 34% used, resets ...". Cutting "Current "
  // leaves the label "week (all models)" up to the colon and the number 34 before "% used". Lines
  // of any other form are skipped, so added text does no harm, but a change to these English
  // phrases would leave no windows.
  std::vector<std::string> args(kCommon.begin(), kCommon.end());
  args.insert(args.end(), {"--output-format", "json", "/usage"});
  auto started = start_probe(cli, args, env, {}, false, 30);
  if (auto* failure = std::get_if<ProbeFailure>(&started)) return failure->detail;
  ProbeChild& child = std::get<ProbeChild>(started);
  const std::string output = child.read_all();
  const bool late = child.past_deadline();
  child.stop();
  std::string result;
  if (const auto object = find_json_object(output)) result = text_at(*object, "result").value_or("");
  std::vector<proto::LimitWindow> windows;
  std::size_t from = 0;
  // With <= an unterminated last line is still read; `from` then moves one past the end and stops
  // the loop, also for an empty result.
  while (from <= result.size()) {
    std::size_t nl = result.find('\n', from);
    if (nl == std::string::npos) nl = result.size();
    std::string_view line = central::uc::trim(std::string_view(result).substr(from, nl - from));
    from = nl + 1;
    if (line.size() < 8 || !line.starts_with("Current ")) continue;
    line.remove_prefix(8);
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) continue;
    const std::string_view label = line.substr(0, colon);
    const std::string_view after = line.substr(colon + 2);
    const std::size_t used_at = after.find("% used");
    if (used_at == std::string_view::npos) continue;
    const std::string number(central::uc::trim(after.substr(0, used_at)));
    double used = 0;
    try {
      std::size_t read = 0;
      used = std::stod(number, &read);
      // stod stops quietly at the first character it cannot use, so a number with trailing text
      // has to be refused here. It throws when there is no number at all.
      if (read != number.size()) continue;
    } catch (const std::exception&) {
      continue;
    }
    std::optional<std::uint64_t> reset;
    const std::string_view tail = after.substr(used_at + 6);
    if (const std::size_t r = tail.find("resets "); r != std::string_view::npos)
      reset = parse_reset_phrase(tail.substr(r + 7), now);
    if (label.size() < 6) continue;
    ClaudeWindowKind kind;
    if (label == "session") {
      kind = FiveHour{};
    } else if (label.starts_with("week (") && label.size() > 7 && label.back() == ')') {
      // Takes what stands between "week (" and ")": of the 17 characters in "week (all models)",
      // the 10 from position 6. The size check above ensures that the name is not empty.
      std::string name(label.substr(6, label.size() - 7));
      if (name == "all models") {
        kind = SevenDay{};
      } else {
        while (name.ends_with(" only")) name.resize(name.size() - 5);
        kind = Model{name};
      }
    } else {
      continue;
    }
    if (auto w = claude_window(kind, reset, used, false)) windows.push_back(std::move(*w));
  }
  // Windows that were read count even if the deadline passed; lateness only decides the failure
  // detail.
  if (!windows.empty()) return LimitReading{std::move(windows), claude_plan(account, std::nullopt), now};
  return std::string(late ? "timed out" : "no usage line");
}

}  // namespace

// Goes from the cheapest source to the last resort and returns at the first that yields windows.
// `max_age` is in milliseconds and applies only to the cached usage; the other two ask the CLI
// now.
ProbeResult probe_claude(const std::filesystem::path& cli, const Env& env, std::uint64_t max_age) {
  const std::uint64_t now = times::now_ms();
  // Taken from the environment the CLI itself is started with, so that both look at the same
  // .claude.json.
  std::string folder = env_value(env, "CLAUDE_CONFIG_DIR");
  if (folder.empty()) folder = env_value(env, "HOME");
  if (folder.empty()) folder = paths::home_dir().string();
  // Stays an empty object when the file is absent, unreadable or not JSON; the probe then simply
  // has no cache and no account details. `account` and `cached` refer into it, so it must outlive
  // them.
  Json doc = Json::object();
  if (Result<std::optional<std::string>> text = versioned::read_file(std::filesystem::path(folder) / ".claude.json");
      text && *text) {
    if (Result<Json> parsed = json::parse(**text)) doc = std::move(*parsed);
  }
  const Json& account = member_at(doc, "oauthAccount");
  const Json& cached = member_at(doc, "cachedUsageUtilization");
  const Json& fetched = member_at(cached, "fetchedAtMs");
  // A negative time has to be ruled out before the unsigned read below, where it would turn into a
  // huge one.
  if (fetched.is_number_integer() && (fetched.is_number_unsigned() || fetched.get<std::int64_t>() >= 0)) {
    const std::uint64_t at_ms = fetched.get<std::uint64_t>();
    const auto mine = text_at(account, "accountUuid");
    const auto theirs = text_at(cached, "accountUuid");
    // A cache time ahead of our clock counts as age 0 instead of wrapping around. Both account ids
    // must be present and equal, or the usage of an account signed in earlier could be shown as
    // this one's.
    if ((now > at_ms ? now - at_ms : 0) <= max_age && mine && theirs && *mine == *theirs) {
      std::vector<proto::LimitWindow> windows = claude_windows(member_at(cached, "utilization"));
      // Keeps the time of the fetch, not of this call, so the reading does not look newer than it
      // is.
      if (!windows.empty()) return LimitReading{std::move(windows), claude_plan(account, std::nullopt), at_ms};
    }
  }

  std::vector<std::string> args(kCommon.begin(), kCommon.end());
  args.insert(args.end(), {"--input-format", "stream-json", "--output-format", "stream-json", "--verbose"});
  auto started = start_probe(cli, args, env, {}, true, 30);
  if (auto* failure = std::get_if<ProbeFailure>(&started)) return std::move(*failure);
  ProbeChild& child = std::get<ProbeChild>(started);
  child.write(R"({"type":"control_request","request_id":"voro-limits","request":{"subtype":"get_usage","skip_behaviors":true}})"
              "\n");
  // The one request is all the input there is; closing tells the CLI that no more will come.
  child.close_input();
  std::optional<Json> response;
  // The stream carries other messages as well, so lines that are not JSON, are of another type or
  // answer another request are passed over.
  while (std::optional<std::string> line = child.next_line()) {
    Result<Json> value = json::parse(*line);
    if (!value || text_at(*value, "type") != "control_response") continue;
    const Json& r = member_at(*value, "response");
    if (text_at(r, "request_id") != "voro-limits") continue;
    // Copied, since `value` ends with this pass of the loop.
    response = r;
    break;
  }
  const bool late = child.past_deadline();
  child.stop();

  std::string first;
  if (!response) {
    // A timeout ends the probe here, without a second run that could keep the caller waiting as
    // long again. An exit without an answer does go on to /usage.
    if (late) return ProbeFailure{read_failed_text(), "get_usage: timed out", std::nullopt};
    first = "Claude Code exited without answering";
  } else if (text_at(*response, "subtype") == "error") {
    ProbeFailure failure = failure_for(proto::AgentKind::Claude, text_at(*response, "error").value_or("error with no message"));
    // A failure with a message of its own is final, as it already tells the user what is wrong.
    // The general message means the cause was not recognized, so /usage gets its chance.
    if (failure.message != read_failed_text()) return failure;
    first = failure.detail;
  } else {
    const Json& answer = member_at(*response, "response");
    const Json& available = member_at(answer, "rate_limits_available");
    // Only an explicit false ends the probe; an answer without the field is still searched for
    // windows.
    if (available.is_boolean() && !available.get<bool>())
      return ProbeFailure{i18n::translate("Limits only show on a Pro or Max subscription"), "rate_limits_available: false",
                          std::nullopt};
    std::vector<proto::LimitWindow> windows = claude_windows(member_at(answer, "rate_limits"));
    if (!windows.empty()) return LimitReading{std::move(windows), claude_plan(account, text_at(answer, "subscription_type")), now};
    first = "answer with no windows";
  }

  auto second = usage_text(cli, env, account, now);
  if (auto* reading = std::get_if<LimitReading>(&second)) return std::move(*reading);
  // Names both attempts, for example "get_usage: answer with no windows; /usage: no usage line".
  return ProbeFailure{read_failed_text(), "get_usage: " + first + "; /usage: " + std::get<std::string>(second), std::nullopt};
}

}  // namespace limits
