#include "cli/awake.h"

#include <sys/socket.h>

#include <cstdio>

#include "cli/daemon/awake/platform.h"
#include "cli/exchange.h"
#include "cli/session_target.h"
#include "core/awake/status.h"
#include "core/awake/verdict.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/client_msg.h"
#include "core/proto/record.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace cli {
namespace {

using awake::AwakeEnd;
using awake::AwakeMode;
using awake::AwakeState;
using awake::BatteryRule;
using proto::AwakeChange;
using i18n::tr;

constexpr const char* kBold = "\x1b[1m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReset = "\x1b[0m";
constexpr std::uint64_t kTwelveHours = 43'200'000;

constexpr const char* kUsage =
    "use always, agents, never, for <duration>, until <time>, until queue, until orchestrator, off, battery "
    "20|10|plugged, screen on|off or routines yes|no";

enum class Print { Status, Mode, UntilTime, UntilQueue, UntilOrchestrator, Off, Battery, Screen, Routines };

struct Plan {
  AwakeChange change = AwakeChange::Recheck{};
  Print print = Print::Status;
  std::uint64_t deadline = 0;
  std::uint32_t tasks = 0;
  std::uint32_t crew = 0;
};

// The answer to one SetAwake: the state, the daemon's error, or the end.
Result<AwakeState> ask(client::Connection& connection, const AwakeChange& change) {
  VORO_TRY_STATUS(connection.send(proto::ClientMsg::SetAwake{change}));
  for (;;) {
    Result<std::optional<proto::ServerMsg>> read = connection.read();
    if (!read) return read.error();
    if (!*read) return Error(i18n::translate("the daemon closed the connection"));
    if (const auto* e = (*read)->get_if<proto::ServerMsg::Error>()) return Error(e->message);
    if (auto* a = (*read)->get_if<proto::ServerMsg::Awake>()) return std::move(a->state);
  }
}

// A time of day: 14:30, 8h, 8h30, 14:, or a bare hour below 24.
std::optional<std::uint16_t> minute_of_day(const std::string& word) {
  if (std::optional<std::uint16_t> clock = times::parse_clock(word)) return clock;
  std::string_view digits = word;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const int hour = std::stoi(std::string(digits));
  if (hour >= 24) return std::nullopt;
  return static_cast<std::uint16_t>(hour * 60);
}

Result<std::uint32_t> open_tasks(client::Connection& connection) {
  Result<std::vector<proto::SessionInfo>> sessions = fetch_sessions(connection);
  if (!sessions) return sessions.error();
  Result<std::vector<proto::QueuedTask>> tasks = connection.request<std::vector<proto::QueuedTask>>(
      proto::ClientMsg::ListTasks{}, [](proto::ServerMsg& m) -> std::optional<std::vector<proto::QueuedTask>> {
        if (auto* t = m.get_if<proto::ServerMsg::Tasks>()) return std::move(t->tasks);
        return std::nullopt;
      });
  if (!tasks) return tasks.error();
  std::uint32_t open = 0;
  for (const proto::QueuedTask& task : *tasks) {
    if (!task.started_at) {
      ++open;
      continue;
    }
    if (!task.session) continue;
    for (const proto::SessionInfo& s : *sessions) {
      if (s.id == *task.session &&
          (s.status == proto::Status::Starting || s.status == proto::Status::Working)) {
        ++open;
        break;
      }
    }
  }
  return open;
}

Result<Plan> until(client::Connection& connection, const std::string& word, std::uint64_t now) {
  Plan plan;
  if (word == "queue") {
    Result<std::uint32_t> open = open_tasks(connection);
    if (!open) return open.error();
    if (*open == 0) return Error("The queue is empty.");
    plan.tasks = *open;
    plan.change = AwakeChange::Temp{AwakeEnd{AwakeEnd::QueueEmpty{}}};
    plan.print = Print::UntilQueue;
    return plan;
  }
  if (word == "orchestrator") {
    Result<AwakeState> state = ask(connection, AwakeChange::Recheck{});
    if (!state) return state.error();
    const awake::Reason::Orchestrator* found = nullptr;
    for (const awake::Reason& r : state->why) {
      if ((found = r.get_if<awake::Reason::Orchestrator>()) != nullptr) break;
    }
    if (found == nullptr) return Error("No Orchestrator is working right now.");
    plan.crew = found->crew;
    plan.change = AwakeChange::Temp{AwakeEnd{AwakeEnd::OrchestratorIdle{}}};
    plan.print = Print::UntilOrchestrator;
    return plan;
  }
  std::optional<std::uint16_t> minute = minute_of_day(word);
  if (!minute) return Error("could not read the time \"" + word + "\": use 14:30, 8h or 8");
  plan.deadline = times::next_local(*minute, now);
  plan.change = AwakeChange::Temp{AwakeEnd{AwakeEnd::At{plan.deadline}}};
  plan.print = Print::UntilTime;
  return plan;
}

Result<Plan> read_words(client::Connection& connection, const std::vector<std::string>& w, std::uint64_t now) {
  Plan plan;
  if (w.empty() || (w.size() == 1 && w[0] == "status")) return plan;
  if (w.size() == 1) {
    plan.print = Print::Mode;
    if (w[0] == "agents") return plan.change = AwakeChange::Mode{AwakeMode::Agents}, plan;
    if (w[0] == "always") return plan.change = AwakeChange::Mode{AwakeMode::Always}, plan;
    if (w[0] == "never") return plan.change = AwakeChange::Mode{AwakeMode::Never}, plan;
    if (w[0] == "off") {
      plan.print = Print::Off;
      plan.change = AwakeChange::Temp{std::nullopt};
      return plan;
    }
  }
  if (w[0] == "for" && w.size() >= 2) {
    std::string joined;
    for (std::size_t i = 1; i < w.size(); ++i) joined += w[i];
    Result<std::uint64_t> span = times::parse_duration(joined);
    if (!span) return span.error();
    plan.deadline = now + *span;
    plan.change = AwakeChange::Temp{AwakeEnd{AwakeEnd::At{plan.deadline}}};
    plan.print = Print::UntilTime;
    return plan;
  }
  if (w.size() == 2) {
    if (w[0] == "until") return until(connection, w[1], now);
    if (w[0] == "screen" && (w[1] == "on" || w[1] == "off")) {
      plan.print = Print::Screen;
      plan.change = AwakeChange::KeepScreen{w[1] == "on"};
      return plan;
    }
    if (w[0] == "battery") {
      std::string value = w[1];
      while (!value.empty() && value.back() == '%') value.pop_back();
      plan.print = Print::Battery;
      if (value == "20") return plan.change = AwakeChange::Battery{BatteryRule::Down20}, plan;
      if (value == "10") return plan.change = AwakeChange::Battery{BatteryRule::Down10}, plan;
      if (value == "plugged") return plan.change = AwakeChange::Battery{BatteryRule::AcOnly}, plan;
      return Error("usage: voro awake battery 20, 10 or plugged");
    }
    if (w[0] == "routines" && (w[1] == "yes" || w[1] == "no")) {
      plan.print = Print::Routines;
      plan.change = AwakeChange::ForRoutines{w[1] == "yes"};
      return plan;
    }
  }
  return Error(kUsage);
}

std::string back_text(const AwakeState& state) {
  return tr("Then it goes back to \"%{mode}\".", {{"mode", awake::mode_phrase(state.mode)}});
}

std::string row(std::string_view key, const std::string& value) {
  std::string padded(key);
  if (padded.size() < 8) padded.append(8 - padded.size(), ' ');
  return kDim + padded + kReset + " " + value + "\n";
}

std::string battery_value(BatteryRule rule) {
  switch (rule) {
    case BatteryRule::Down20: return tr("down to 20%");
    case BatteryRule::Down10: return tr("down to 10%");
    case BatteryRule::AcOnly: break;
  }
  return tr("plugged in only");
}

std::string confirmation(const Plan& plan, const AwakeState& state, std::uint64_t now) {
  const std::string back = back_text(state);
  switch (plan.print) {
    case Print::Status: break;
    case Print::Mode: {
      std::string line = awake::status_line(state) + ".";
      if (std::optional<std::string> c = awake::consequence(state)) line += " " + *c + ".";
      return line + "\n";
    }
    case Print::UntilTime: {
      const bool today = times::local_at(plan.deadline, 0, 0) == times::local_at(now, 0, 0);
      const std::string at = today ? times::clock(plan.deadline) : times::day_and_time(plan.deadline, now);
      return tr("Awake until %{t}. %{back}", {{"t", at}, {"back", back}}) + "\n";
    }
    case Print::UntilQueue: {
      const std::string tasks = plan.tasks == 1 ? std::string("1 task") : std::to_string(plan.tasks) + " tasks";
      return tr("Awake until the queue empties (%{tasks}), at most until %{t}. %{back}",
                {{"tasks", tasks}, {"t", times::clock(now + kTwelveHours)}, {"back", back}}) +
             "\n";
    }
    case Print::UntilOrchestrator: {
      const std::string crew = plan.crew == 0 ? std::string() : " (" + awake::work_phrase(plan.crew, 0) + ")";
      return tr("Awake until the Orchestrator finishes%{crew}, at most until %{t}. %{back}",
                {{"crew", crew}, {"t", times::clock(now + kTwelveHours)}, {"back", back}}) +
             "\n";
    }
    case Print::Off: return tr("Temporary setting ended. %{status}.", {{"status", awake::status_line(state)}}) + "\n";
    case Print::Battery:
      if (state.battery == BatteryRule::AcOnly) return tr("Plugged in only: on battery, the Mac sleeps as usual.") + "\n";
      return tr("On battery, the Mac stays awake down to %{n}%; below that it sleeps on its own.",
                {{"n", state.battery == BatteryRule::Down10 ? 10 : 20}}) +
             "\n";
    case Print::Screen:
      return (state.keep_screen ? tr("The screen stays on while Voro holds the Mac awake.")
                                : tr("The screen turns off and locks as usual.")) +
             "\n";
    case Print::Routines:
      return (state.for_routines ? tr("The Mac waits awake for routines.") : tr("The Mac no longer waits for routines.")) +
             "\n";
  }
  return "";
}

// The status view's closing line, after a change while the battery let go.
std::string closing(const Plan& plan, const AwakeState& state) {
  if (plan.print == Print::Status || plan.print == Print::Mode) return "";
  if (state.holding || !state.released) return "";
  std::string line = awake::status_line(state) + ".";
  if (std::optional<std::string> d = awake::detail(state)) line += " " + *d + ".";
  return line + "\n";
}

int daemon_pid(const client::Connection& connection) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(connection.fd(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return -1;
  return cred.pid;
}

std::string system_hold(const client::Connection& connection, const AwakeState& state) {
#if defined(__APPLE__)
  const char* kind = state.keep_screen ? "PreventUserIdleSystemSleep e PreventUserIdleDisplaySleep"
                                       : "PreventUserIdleSystemSleep";
  return "\"" + std::string(kind) + "\" (" + awake::assertion_name(state) + ")";
#else
  (void)state;
  Result<std::string> entry = awake::logind_entry(daemon_pid(connection));
  if (!entry) return tr("not taken (%{reason})", {{"reason", entry.error().text()}});
  return *entry;
#endif
}

}  // namespace

std::string awake_status_text(const AwakeState& state, std::uint64_t now, const std::string& inhibit) {
  std::string out = kBold + awake::status_line(state) + kReset + "\n";
  if (std::optional<std::string> d = awake::detail(state)) out += *d + "\n";
  if (std::optional<std::string> c = awake::consequence(state)) out += *c + ".\n";
  for (const std::string& note : awake::notes(state, now)) out += kDim + note + kReset + "\n";
  out += "\n";
  out += row("mode", awake::mode_phrase(state.mode));
  if (state.temp) {
    std::string value = awake::end_label(state.temp->end);
    if (const auto* at = state.temp->end.get_if<AwakeEnd::At>()) {
      value += " \u00b7 " + tr("%{d} left", {{"d", times::duration(at->ms > now ? at->ms - now : 0)}});
    }
    out += row("now", value + " \u00b7 " + back_text(state));
  }
  out += row("battery", battery_value(state.battery));
  out += row("screen", state.keep_screen ? tr("stays on") : tr("turns off and locks as usual"));
  out += row("routines", state.for_routines ? tr("waits awake") : tr("does not wait"));
#if defined(__APPLE__)
  if (state.holding) out += row("pmset", inhibit);
#else
  if (state.holding) out += row("inhibit", inhibit);
#endif
  return out;
}

Status awake(const std::filesystem::path& program, const std::vector<std::string>& words, bool json) {
  // Connected before any word is read: a word error comes from a reached daemon.
  Result<client::Connection> connected = connect(program);
  if (!connected) return connected.error();
  client::Connection& connection = *connected;
  const std::uint64_t now = times::now_ms();
  Result<Plan> plan = read_words(connection, words, now);
  if (!plan) return plan.error();
  Result<AwakeState> state = ask(connection, plan->change);
  if (!state) return state.error();
  if (json) {
    Result<std::string> text = proto::to_json_text(*state, json::Layout::Indented);
    if (!text) return text.error();
    std::fputs((*text + "\n").c_str(), stdout);
    return {};
  }
  std::string out;
  if (plan->print == Print::Status) {
    out = awake_status_text(*state, now, state->holding ? system_hold(connection, *state) : std::string());
  } else {
    out = confirmation(*plan, *state, now) + closing(*plan, *state);
  }
  std::fputs(out.c_str(), stdout);
  return {};
}

}  // namespace cli
