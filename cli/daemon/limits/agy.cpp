// The Antigravity probe: "agy -p /usage" in print mode with JSON output; its
// model groups' quota buckets become windows. Antigravity names no plan.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "cli/daemon/limits/probe.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/limits/time.h"
#include "core/limits/windows.h"
#include "core/paths.h"
#include "core/times.h"

namespace limits {
namespace {

// Minutes in a window name: "daily", "weekly", or a count with a unit of h, d or w. "5h" gives 5 *
// 60 = 300 and "+2d" gives 2 * 1440 = 2880. A bare unit, an unknown unit or anything but digits
// before it gives none, and the window is then shown without a length.
std::optional<std::uint32_t> window_length(const std::string& w) {
  if (w == "daily") return 1440;
  if (w == "weekly") return 10080;
  if (w.size() < 2) return std::nullopt;
  for (const char c : w)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  std::string_view count(w);
  const char unit = count.back();
  count.remove_suffix(1);
  if (!count.empty() && count.front() == '+') count.remove_prefix(1);
  if (count.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so that a long run of digits cannot wrap the 64-bit sum.
    if (n > UINT32_MAX) return std::nullopt;
  }
  const std::uint64_t factor = unit == 'd' ? 1440 : unit == 'h' ? 60 : unit == 'w' ? 10080 : 0;
  if (factor == 0) return std::nullopt;
  return static_cast<std::uint32_t>(n * factor);
}

// Shortens a group's name for use in front of each window label: "Alpha and Beta models" becomes
// "Alpha/Beta". A group without a name is called "Models", which stays whole because the ending
// cut off includes the space.
std::string group_label(const Json& group) {
  const Json& name = member_at(group, "name");
  std::string label = name.is_string() ? name.get<std::string>() : "Models";
  if (label.ends_with(" models") || label.ends_with(" Models")) label.resize(label.size() - 7);
  // Ends because each replacement removes one " and " and the slash cannot form a new one.
  for (std::size_t at_and; (at_and = label.find(" and ")) != std::string::npos;) label.replace(at_and, 5, "/");
  return label;
}

}  // namespace

// Flattens the groups into one list of windows. Malformed parts are passed over rather than
// failing the reading: a group without a bucket array adds nothing, and a bucket without a text id
// is skipped.
std::vector<proto::LimitWindow> agy_windows(const Json& groups) {
  std::vector<proto::LimitWindow> out;
  for (const Json& group : groups) {
    const std::string glabel = group_label(group);
    std::vector<proto::LimitWindow> mine;
    const Json& buckets = member_at(group, "buckets");
    if (!buckets.is_array()) continue;
    for (const Json& b : buckets) {
      const Json& id = member_at(b, "id");
      if (!id.is_string()) continue;
      proto::LimitWindow w;
      w.id = "agy." + id.get<std::string>();
      const Json& fraction = member_at(b, "remaining_fraction");
      // A bucket with no numeric fraction counts as having nothing left, so it shows as 100
      // percent used and blocked.
      double r = fraction.is_number() ? fraction.get<double>() : 0;
      r = std::clamp(r, 0.0, 1.0);
      // Turns what is left into what is used, to one decimal: 0.3333 left gives 666.7, rounded to
      // 667, then 66.7 percent.
      w.used_percent = static_cast<float>(std::round((1 - r) * 1000) / 10);
      if (const Json& reset = member_at(b, "reset_time"); reset.is_string()) w.resets_at = times::parse_iso8601(reset.get<std::string>());
      const Json& window = member_at(b, "window");
      const std::string wtext = window.is_string() ? window.get<std::string>() : "";
      w.window_minutes = window_length(wtext);
      std::string blabel;
      if (wtext == "daily") {
        blabel = i18n::translate("Day");
      } else if (wtext == "weekly") {
        blabel = i18n::translate("Week");
      } else if (!wtext.empty()) {
        // A window name other than the two above is its own label, even where window_length can
        // make nothing of it.
        blabel = wtext;
      } else if (const Json& name = member_at(b, "name"); name.is_string()) {
        blabel = name.get<std::string>();
      } else {
        blabel = i18n::translate("Limit");
      }
      w.label = glabel + " · " + blabel;
      w.scope = glabel;
      w.blocked = r <= 0;
      mine.push_back(std::move(w));
    }
    // Sorted within the group only, so the groups keep the order of the answer.
    sort_windows(mine);
    out.insert(out.end(), mine.begin(), mine.end());
  }
  return out;
}

// Runs the CLI once, reads all it prints and takes the JSON object out of that. Each failure
// carries a message for the user and a separate detail naming the step that went wrong.
ProbeResult probe_agy(const std::filesystem::path& cli, const Env& env) {
  const std::filesystem::path log = paths::probe_dir() / "agy.log";
  // Empties the log so that it starts anew with each probe. A failure to open it is ignored, as
  // the reading does not depend on it.
  if (const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); fd >= 0) ::close(fd);
  auto started = start_probe(cli, {"-p", "/usage", "--output-format", "json", "--print-timeout", "30s", "--log-file", log.string()},
                             env, {{"AGY_CLI_DISABLE_AUTO_UPDATE", "1"}}, false, 60);
  if (auto* failure = std::get_if<ProbeFailure>(&started)) return std::move(*failure);
  ProbeChild& child = std::get<ProbeChild>(started);
  const std::string output = child.read_all();
  // Asked before the output is parsed: an answer cut off by the deadline is reported as a timeout,
  // not as bad JSON.
  if (child.past_deadline()) {
    child.stop();
    return ProbeFailure{read_failed_text(), "timed out", std::nullopt};
  }
  child.stop();
  const auto answer = find_json_object(output);
  if (!answer) return ProbeFailure{read_failed_text(), "output with no JSON", std::nullopt};
  const Json& status = member_at(*answer, "status");
  // The status and response go into the text as JSON, so values of any type can be shown, and
  // failure_for chooses the message from that text.
  if (!(status.is_string() && status.get<std::string>() == "SUCCESS"))
    return failure_for(proto::AgentKind::Antigravity,
                       "status " + json::dump(status, json::Layout::Compact) + " " +
                           json::dump(member_at(*answer, "response"), json::Layout::Compact));
  // Only the end of the chain is checked; a level that is absent shows up as `groups` not being an
  // array.
  const Json& groups = member_at(member_at(member_at(*answer, "command"), "data"), "groups");
  if (!groups.is_array()) return ProbeFailure{read_failed_text(), "answer with no groups", std::nullopt};
  std::vector<proto::LimitWindow> windows = agy_windows(groups);
  return LimitReading{std::move(windows), std::nullopt, times::now_ms()};
}

}  // namespace limits
