// The rules file and pipeline file readers against toml++'s own parse of
// the same text (a 100-rule file, a 50-step pipeline; the readers add file
// order, the checks and the records on top), and
// the dry run of a rule over 500 events, the most the engine keeps.
#define TOML_HEADER_ONLY 1
// Turns off toml++'s exceptions, so toml::parse hands back a result object that holds either the
// table or the error. It has to be defined before the include to take effect.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "core/automation/check.h"
#include "core/automation/rules_file.h"
#include "core/pipeline/file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both file readers are held to this ratio of medians, each taken over the same number of runs on
// the same text.
constexpr double kReadRatioTarget = 2.0;
constexpr double kDryRunTarget = 2.0;  // ms

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The median time of `runs` calls of `fn`.
template <class Fn>
double median_ms(int runs, Fn fn) {
  // Needs `runs` of at least 1, since the last line indexes the sorted times. For an even count it
  // takes the upper of the two middle values: 200 runs give index 100, the 101st smallest.
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    // The end time is read before push_back stores anything, so the bookkeeping stays outside the
    // measured span.
    times.push_back(ms_of(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A rules file of `n` rules of every shape a user writes.
std::string rules_text(int n) {
  std::string text = "# The project's automations\n";
  for (int i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    // The five shapes take turns, so 100 rules hold 20 of each. The index in every name keeps the
    // names distinct.
    switch (i % 5) {
      case 0:
        text += "[[rule]]\nname = \"Review Codex " + id + "\"\nwhen = \"turn_done\"\nof = \"codex\"\nchanged = true\n"
                "ask_first = true\nthen = [{ do = \"review\", by = \"claude\" }, { do = \"notify\", text = \"done\" }]\n\n";
        break;
      case 1:
        text += "[[rule]]\nname = \"Fix tests " + id + "\"\nwhen = \"check_failed\"\ntimes = 3\ncooldown = 30\n"
                "then = { do = \"tell\", text = \"The tests fail; fix them before going on.\" }\n\n";
        break;
      case 2:
        // The one shape with an explicit id. Its actions are [[rule.then]] tables, which TOML
        // attaches to the latest [[rule]], so they must follow that rule's plain keys.
        text += "[[rule]]\nname = \"Ship " + id + "\"\nid = \"ship-" + id + "\"\nwhen = \"review_done\"\n"
                "approved = true\nper_hour = 2\n[[rule.then]]\ndo = \"open_pr\"\ndraft = false\n"
                "[[rule.then]]\ndo = \"notify\"\n\n";
        break;
      case 3:
        text += "[[rule]]\nname = \"Nightly " + id + "\"\nwhen = \"emit\"\nevent = \"nightly.build\"\n"
                "then = { do = \"pipeline\", pipeline = \"ship\", text = \"Release the nightly build\" }\n\n";
        break;
      default:
        text += "[[rule]]\nname = \"Queue " + id + "\"\nwhen = \"queue_done\"\n"
                "then = [\"notify\", { do = \"queue\", text = \"Write the changelog\", agent = \"claude\" }]\n\n";
        break;
    }
  }
  return text;
}

// A pipeline file of 50 steps: plan, implement, then checks and messages to
// the agent, the pull request and a notice.
std::string pipeline_text() {
  std::string text = "name = \"Long road\"\ndescription = \"Every step a project may take\"\n"
                     "\n[[step]]\ndo = \"plan\"\nagent = \"claude\"\nprompt = \"Plan {tarefa} carefully\"\n"
                     "\n[[step]]\ndo = \"implement\"\nagent = \"codex\"\n";
  // 46 steps here, two before and two after make the 50 that main checks for. Changing this bound
  // means changing that check too.
  for (int i = 0; i < 46; ++i) {
    text += i % 2 ? "\n[[step]]\ndo = \"check\"\n"
                  : "\n[[step]]\ndo = \"tell\"\nprompt = \"Step " + std::to_string(i) + ": tidy what the check found\"\n";
  }
  text += "\n[[step]]\ndo = \"open_pr\"\n\n[[step]]\ndo = \"notify\"\ntext = \"The long road is done\"\n";
  return text;
}

std::vector<automation::Event> week_of_events(std::uint64_t now) {
  std::vector<automation::Event> events;
  for (int i = 0; i < 500; ++i) {
    automation::Event e;
    // Events run oldest first, evenly spaced from 1 ms inside the week. The last, i = 499, still
    // falls before `now`, by about a five-hundredth of a week. `now` must be at least kWeekMs or
    // the unsigned subtraction wraps.
    e.at = now - automation::kWeekMs + 1 + static_cast<std::uint64_t>(i) * (automation::kWeekMs / 500);
    // Multiples of 3 up to 498 give 167 failed checks; the other 333 are finished turns.
    e.when = i % 3 == 0 ? automation::Trigger::CheckFailed : automation::Trigger::TurnDone;
    e.project = "/work/app";
    e.changed = i % 2 == 0;
    e.streak = static_cast<std::uint32_t>(i % 4);
    automation::Subject s;
    // Id and name both repeat every seven events, while the kind follows the parity of i: agent 0
    // is Claude in event 0 and Codex in event 7.
    s.id.bytes[15] = static_cast<std::uint8_t>(i % 7);
    s.kind = i % 2 ? proto::AgentKind::Codex : proto::AgentKind::Claude;
    s.name = "agent " + std::to_string(i % 7);
    e.agents = {s};
    events.push_back(std::move(e));
  }
  return events;
}

// `target` is only printed; the caller does the comparison and passes the outcome in `met`.
void line(const char* what, double value, const char* unit, const char* target, bool met) {
  std::printf("  %-52s %9.3f %-3s %-10s %s\n", what, value, unit, target, harness::verdict(met));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }}},
                            "rules_pipelines [--runs N]")) {
    return 2;
  }
  std::printf("== rules and pipeline files\n");

  const std::string text = rules_text(100);
  const auto ours = automation::parse_automations(text);
  // Checked before timing, so a parse that stops early on an error is not measured as a fast one.
  if (!ours || ours->size() != 100) {
    std::printf("  the 100-rule file does not read: %s\n", ours ? "wrong count" : ours.error().text().c_str());
    return 1;
  }
  // The parsed result is local to the lambda, so the time includes destroying it, here and in the
  // reader's run below.
  const double toml_ms = median_ms(runs, [&] { auto t = toml::parse(text); (void)t; });
  const double rules_ms = median_ms(runs, [&] { auto r = automation::parse_automations(text); (void)r; });
  std::printf("  100 rules, %zu bytes: toml++ %.3f ms, parse_automations %.3f ms\n", text.size(), toml_ms, rules_ms);
  line("rules file read / toml++ parse", rules_ms / toml_ms, "x", "<= 2", rules_ms / toml_ms <= kReadRatioTarget);

  const std::string steps = pipeline_text();
  const auto read = pipeline::parse_pipeline("long-road", steps);
  if (!read || read->steps.size() != 50) {
    std::printf("  the 50-step file does not read: %s\n", read ? "wrong count" : read.error().text().c_str());
    return 1;
  }
  const double toml_steps_ms = median_ms(runs, [&] { auto t = toml::parse(steps); (void)t; });
  const double pipeline_ms = median_ms(runs, [&] { auto p = pipeline::parse_pipeline("long-road", steps); (void)p; });
  std::printf("  50 steps, %zu bytes: toml++ %.3f ms, parse_pipeline %.3f ms\n", steps.size(), toml_steps_ms,
              pipeline_ms);
  line("pipeline file read / toml++ parse", pipeline_ms / toml_steps_ms, "x", "<= 2",
       pipeline_ms / toml_steps_ms <= kReadRatioTarget);

  // A copy of the first rule, the turn_done shape. Clearing `of` and `changed` removes the codex
  // and changed-files conditions it was parsed with.
  automation::Rule rule = ours->front();
  rule.cooldown = 10;
  rule.per_hour = 30;
  rule.of.reset();
  rule.changed = false;
  // A fixed time rather than the clock, so each run of the program builds the same events.
  const std::uint64_t now = 1'800'000'000'000;
  const auto events = week_of_events(now);
  const double dry_ms = median_ms(runs, [&] { auto t = automation::dry_run_rule(rule, events, now); (void)t; });
  line("dry_run_rule over 500 events", dry_ms, "ms", "< 2 ms", dry_ms < kDryRunTarget);
  // A missed target shows only in the printed verdict; the exit code is nonzero just for bad flags
  // or a file that does not read.
  return 0;
}
