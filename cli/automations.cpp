#include "cli/automations.h"

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/automation/describe.h"
#include "core/automation/validate.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace cli {
namespace {

using output::tr;

constexpr std::size_t kFiringsShown = 5;

std::string outcome_text(const automation::Firing& f) {
  using O = automation::Outcome;
  const O& o = f.outcome;
  if (o.is<O::Done>()) return tr("done");
  if (o.is<O::Asked>()) return tr("waiting for you (id %{id})", {{"id", f.id}});
  if (o.is<O::Declined>()) return tr("you said not now");
  if (o.is<O::Expired>()) return tr("nobody answered");
  if (o.is<O::Held>()) return tr("held by the hourly limit (id %{id})", {{"id", f.id}});
  if (const auto* s = o.get_if<O::Skipped>()) return tr("skipped: %{why}", {{"why", s->why}});
  if (const auto* e = o.get_if<O::Failed>()) return tr("failed: %{why}", {{"why", e->error}});
  return tr("running");
}

std::string joined(const std::vector<std::string>& notes) {
  std::string out;
  for (const std::string& n : notes) out += (out.empty() ? "" : "; ") + n;
  return out;
}

}  // namespace

std::string automations_text(const std::vector<automation::ProjectRules>& projects, std::uint64_t now) {
  if (projects.empty()) {
    return tr("No automations. Create one under Automations (⇧⌘A) in the app, or write .voro/automations.toml in a "
              "project.") +
           "\n";
  }
  std::string out;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const automation::ProjectRules& p = projects[i];
    if (i > 0) out += "\n";
    std::string status = p.error      ? "\x1b[31m" + tr("not running: %{error}", {{"error", *p.error}}) + "\x1b[0m"
                         : p.trusted ? tr("on")
                                     : "\x1b[33m" + tr("waiting for approval in the app") + "\x1b[0m";
    out += paths::tildify(p.project) + "  \x1b[2m.voro/automations.toml\x1b[0m  " + status + "\n";
    for (const automation::RuleState& r : p.rules) {
      out += "  \x1b[1m" + r.rule.name + "\x1b[0m  \x1b[2m" + r.rule.id + "\x1b[0m" +
             (r.paused ? "  \x1b[2m" + tr("(paused)") + "\x1b[0m" : std::string()) + "\n";
      out += "    " + automation::describe_rule(r.rule, p.project) + "\n";
      std::size_t shown = 0;
      for (auto f = r.firings.rbegin(); f != r.firings.rend() && shown < kFiringsShown; ++f, ++shown) {
        out += "    \x1b[2m" + times::day_and_time(f->at, now) + "\x1b[0m " + automation::describe_event(f->event) +
               " · " + outcome_text(*f) + (f->notes.empty() ? std::string() : " — " + joined(f->notes)) + "\n";
      }
    }
  }
  return out;
}

Status automations(const std::filesystem::path& program) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<automation::ProjectRules>> list = connection->request<std::vector<automation::ProjectRules>>(
      proto::ClientMsg::ListAutomations{},
      [](proto::ServerMsg& reply) -> std::optional<std::vector<automation::ProjectRules>> {
        if (auto* a = reply.get_if<proto::ServerMsg::Automations>()) return std::move(a->projects);
        return std::nullopt;
      });
  if (!list) return std::move(list).error();
  return output::write(automations_text(*list, times::now_ms()));
}

Status emit(const std::filesystem::path& program, std::string_view signal,
            const std::optional<std::filesystem::path>& dir) {
  if (!automation::valid_signal_name(signal)) {
    return Error(tr("invalid signal \"%{signal}\": use lowercase letters, digits, dot, hyphen or _",
                    {{"signal", std::string(signal)}}));
  }
  std::error_code ec;
  std::filesystem::path folder = dir ? *dir : std::filesystem::current_path(ec);
  if (ec) return Error(ec.message());
  std::filesystem::path canonical = std::filesystem::canonical(folder, ec);
  if (ec) {
    return Error(ec.message()).context(tr("the directory %{path} does not exist", {{"path", folder.native()}}));
  }
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  VORO_TRY_STATUS(
      confirmed(*connection, proto::ClientMsg::Emit{canonical, std::string(signal), session_from_env()}));
  return output::write(tr("Signal \"%{signal}\" sent to the automations of %{project}.",
                          {{"signal", std::string(signal)}, {"project", paths::tildify(paths::project_root(canonical))}}) +
                       "\n");
}

}  // namespace cli
