// cli/pipeline.cpp: checking a pipeline file, and steering the daemon's pipeline runs.
#include "cli/pipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pipeline/builtins.h"
#include "core/pipeline/file.h"
#include "core/pipeline/texts.h"
#include "core/proto/client_msg.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace cli {

// Reads the bytes first, then judges the file name, then parses, so a missing file is reported as
// missing even when its name would be refused too.
Status pipeline_check(const std::filesystem::path& file) {
  const std::string shown = file.string();
  Result<std::optional<std::string>> text = versioned::read_bytes(file);
  if (!text) return std::move(text).error();
  // An absent file arrives as an empty optional, not as a failed read, so ENOENT is supplied by
  // hand to word it like a system error.
  if (!*text) return errno_error(i18n::tr("could not read %{path}", {{"path", shown}}), ENOENT);
  // The id is the file name without its last extension: flows/ship-it.toml gives "ship-it". A stem
  // is raw bytes from the file system, hence the sanitizing before it is checked and shown.
  const std::string slug = utf8::sanitize(file.filename().empty() ? "" : file.stem().native());
  if (file.filename().empty() || !pipeline::valid_slug(slug))
    return Error(i18n::tr("%{path}: the file name is the pipeline id; use only lowercase letters, digits and hyphens",
                          {{"path", shown}}));
  Result<pipeline::PipelineDef> read = pipeline::parse_pipeline(slug, **text);
  if (!read) return Error(shown + ": " + read.error().message());
  // Settings are not read here: Claude stands in as the default agent, so the summary can differ
  // from the one pipeline_ls prints with default_agent().
  const std::string line = shown + ": ok · " + pipeline::summary(*read, proto::AgentKind::Claude) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return {};
}

namespace {

using output::tr;

// The callback moves the runs out of a PipelineRuns reply and answers nullopt for a message of
// another kind, which marks it as not the reply waited for.
Result<std::vector<pipeline::Run>> fetch_pipeline_runs(client::Connection& connection) {
  return connection.request<std::vector<pipeline::Run>>(
      proto::ClientMsg::ListPipelineRuns{}, [](proto::ServerMsg& reply) -> std::optional<std::vector<pipeline::Run>> {
        if (auto* runs = reply.get_if<proto::ServerMsg::PipelineRuns>()) return std::move(runs->runs);
        return std::nullopt;
      });
}

// Failed counts as in progress, so pipeline_ls goes on listing a failed run; a run in a state
// other than these three is left out there.
bool in_progress(const pipeline::Run& run) {
  return run.state == pipeline::RunState::Running || run.state == pipeline::RunState::Waiting ||
         run.state == pipeline::RunState::Failed;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a state is added; the "?" covers a value outside the enumeration.
const char* stage_symbol(pipeline::StageState state) {
  switch (state) {
    case pipeline::StageState::Todo: return "○";
    case pipeline::StageState::Running: return "●";
    case pipeline::StageState::Waiting: return "◐";
    case pipeline::StageState::Done: return "✓";
    case pipeline::StageState::Failed: return "✗";
    case pipeline::StageState::Skipped: return "–";
  }
  return "?";
}

// The agent settings.json names as the default; Claude when it names none.
proto::AgentKind default_agent() {
  // With exceptions turned off, text that does not parse gives a discarded value instead of
  // throwing; it fails the is_object test below and so means Claude.
  nlohmann::json settings =
      nlohmann::json::parse(versioned::read_bytes_or_none(paths::settings_path()).value_or(""), nullptr, false);
  if (!settings.is_object()) return proto::AgentKind::Claude;
  auto named = settings.find("default_agent");
  if (named == settings.end()) return proto::AgentKind::Claude;
  // A value that names no known agent, or is not of the right type, is refused by the decoder and
  // falls back to Claude, so a bad setting does not stop the listing.
  Result<proto::AgentKind> kind = proto::from_json<proto::AgentKind>(nlohmann::ordered_json(*named));
  return kind ? *kind : proto::AgentKind::Claude;
}

// A failed request becomes an empty list instead of an error, so pipeline_ls still goes on to
// print the pipelines.
std::vector<proto::AgentKind> installed_agents(client::Connection& connection) {
  Result<std::vector<proto::AgentKind>> installed = connection.request<std::vector<proto::AgentKind>>(
      proto::ClientMsg::ListAgents{}, [](proto::ServerMsg& reply) -> std::optional<std::vector<proto::AgentKind>> {
        if (auto* agents = reply.get_if<proto::ServerMsg::Agents>()) return std::move(agents->installed);
        return std::nullopt;
      });
  return installed ? std::move(installed).value() : std::vector<proto::AgentKind>{};
}

// Milliseconds between start and end. Both times must be set, which the caller checks first. They
// are unsigned, so an end before the start (started 1500, ended 1000) gives 0 here where a plain
// subtraction would wrap to a huge number.
std::uint64_t since(const pipeline::Stage& stage) {
  return *stage.ended_at > *stage.started_at ? *stage.ended_at - *stage.started_at : 0;
}

}  // namespace

Result<std::filesystem::path> project_dir(const std::optional<std::filesystem::path>& folder) {
  // Only current_path can set ec before the first check; with a folder given it stays clear.
  std::error_code ec;
  std::filesystem::path given = folder ? *folder : std::filesystem::current_path(ec);
  if (ec) return Error(ec.message());
  // canonical resolves links and "..", so two spellings of one folder lead to the same project.
  std::filesystem::path canonical = std::filesystem::canonical(given, ec);
  if (ec) return Error(ec.message()).context(tr("the directory %{path} does not exist", {{"path", given.native()}}));
  return git::main_repo(paths::project_root(canonical));
}

// Looks at the whole list before answering, since a second match makes the prefix ambiguous. With
// runs "ab12" and "ab34", "ab" is an error and "ab3" finds the second. The run is returned as a
// copy, so it does not depend on the list living on.
Result<pipeline::Run> find_run(const std::vector<pipeline::Run>& runs, const std::string& prefix) {
  const pipeline::Run* found = nullptr;
  for (const pipeline::Run& run : runs) {
    // An id shorter than the prefix compares as different, so it is passed over without a length
    // check.
    if (run.id.compare(0, prefix.size(), prefix) != 0) continue;
    if (found) return Error(tr("more than one run starts with %{id}; use more letters", {{"id", prefix}}));
    found = &run;
  }
  if (!found) return Error(tr("no run with id %{id}", {{"id", prefix}}));
  return *found;
}

Status pipeline_ls(const std::filesystem::path& program, const std::optional<std::filesystem::path>& folder) {
  // The folder is settled before connecting, so a wrong path fails without involving the daemon.
  Result<std::filesystem::path> project = project_dir(folder);
  if (!project) return std::move(project).error();
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  const std::vector<proto::AgentKind> installed = installed_agents(*connection);
  const proto::AgentKind fallback = default_agent();
  std::string out = tr("Pipelines of %{path}", {{"path", paths::tildify(*project)}}) + "\n";
  for (const pipeline::PipelineEntry& entry : pipeline::list(*project, installed)) {
    // An entry holds either a definition or the sentence saying why it cannot run; a null
    // definition is what makes the std::get of the string below valid.
    if (const pipeline::PipelineDef* def = entry.definition()) {
      out += "  \x1b[1m" + def->name + "\x1b[0m  \x1b[2m" + entry.slug + " · " +
             (entry.path ? tr("project") : tr("built in")) + "\x1b[0m\n";
      out += "    " + pipeline::summary(*def, fallback) + "\n";
    } else {
      out += "  \x1b[1m" + entry.slug + "\x1b[0m  \x1b[31m" +
             tr("not running: %{error}", {{"error", std::get<std::string>(entry.pipeline)}}) + "\x1b[0m\n";
    }
  }
  // Written before the runs are asked for, so the pipelines stay on screen even if that request
  // fails.
  VORO_TRY_STATUS(output::write(out));
  Result<std::vector<pipeline::Run>> runs = fetch_pipeline_runs(*connection);
  if (!runs) return std::move(runs).error();
  out.clear();
  for (const pipeline::Run& run : *runs) {
    if (!in_progress(run)) continue;
    // The cleared buffer doubles as a flag: still empty means this is the first run to show, so
    // the heading appears once, and not at all when nothing is in progress.
    if (out.empty()) out = "\n" + tr("In progress") + "\n";
    out += "  " + run.id + "  \x1b[1m" + run.name + "\x1b[0m · " + proto::first_line(run.task, 60) + "  \x1b[2m" +
           pipeline::run_status(run) + "\x1b[0m\n";
  }
  out += "\n" + tr("Run with: voro pipeline run <id> \"task\"") + "\n";
  return output::write(out);
}

Status pipeline_run(const std::filesystem::path& program, const std::string& slug, const std::string& task,
                    const std::optional<std::string>& from, bool queue,
                    const std::optional<std::filesystem::path>& folder) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  std::optional<proto::SessionInfo> followed;
  if (from) {
    Result<proto::SessionInfo> found = resolve_session(*connection, *from);
    if (!found) return std::move(found).error();
    followed = std::move(found).value();
  }
  std::filesystem::path project;
  // A folder given by the caller wins; without one, the followed session's project is used; with
  // neither, project_dir falls back to the current directory.
  if (folder || !followed) {
    Result<std::filesystem::path> dir = project_dir(folder);
    if (!dir) return std::move(dir).error();
    project = std::move(dir).value();
  } else {
    project = followed->project;
  }
  // Only a run that follows a session may go without a task. Blanks alone count as no task, though
  // the request carries the text untrimmed.
  if (!followed && proto::trim(task).empty())
    return Error(tr("give the task: voro pipeline run %{slug} \"what to do\"", {{"slug", slug}}));
  proto::ClientMsg::RunPipeline request;
  request.project = project;
  request.pipeline = slug;
  request.task = task;
  // The parameter `from` ends up in `follow`; the request's own `from` is the session this command
  // itself runs in, taken from the environment. Mixing them up would follow the wrong session.
  if (followed) request.follow = followed->id;
  request.queue = queue;
  request.from = session_from_env();
  // Two optionals with different meanings: the outer one says whether this message is the awaited
  // reply, the inner one holds the run's id, or nothing when the run was queued instead of
  // started.
  Result<std::optional<std::string>> started = connection->request<std::optional<std::string>>(
      request, [](proto::ServerMsg& reply) -> std::optional<std::optional<std::string>> {
        if (auto* s = reply.get_if<proto::ServerMsg::PipelineStarted>()) return s->run;
        return std::nullopt;
      });
  if (!started) return std::move(started).error();
  if (const std::optional<std::string>& run = *started)
    return output::write(tr("Pipeline \"%{slug}\" running (%{id}). Follow it with: voro pipeline status %{id}",
                            {{"slug", slug}, {"id", *run}}) +
                         "\n");
  return output::write(
      tr("Pipeline \"%{slug}\" queued for %{path}.", {{"slug", slug}, {"path", paths::tildify(project)}}) + "\n");
}

Status pipeline_status(const std::filesystem::path& program, const std::optional<std::string>& id) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<pipeline::Run>> runs = fetch_pipeline_runs(*connection);
  if (!runs) return std::move(runs).error();
  if (!id) {
    if (runs->empty()) return output::write(tr("No pipeline has run yet.") + "\n");
    // Taken once, so that each row is dated against the same moment.
    const std::uint64_t now = times::now_ms();
    std::string out;
    // Walks the daemon's list backwards, its last run first.
    for (auto run = runs->rbegin(); run != runs->rend(); ++run) {
      out += run->id + "  \x1b[1m" + run->name + "\x1b[0m · " + proto::first_line(run->task, 50) + "  \x1b[2m" +
             times::day_and_time(run->created_at, now) + " · " + pipeline::run_status(*run) + "\x1b[0m\n";
    }
    return output::write(out);
  }
  Result<pipeline::Run> found = find_run(*runs, *id);
  if (!found) return std::move(found).error();
  const pipeline::Run& run = *found;
  std::string out = "\x1b[1m" + run.name + "\x1b[0m · " + std::string(proto::trim(run.task)) + "\n";
  out += pipeline::run_status(run) + "  \x1b[2m" + paths::tildify(run.project) + "\x1b[0m\n";
  // Stages name their sessions by id only; this list turns those ids into display names.
  Result<std::vector<proto::SessionInfo>> sessions = fetch_sessions(*connection);
  if (!sessions) return std::move(sessions).error();
  for (std::size_t i = 0; i < run.stages.size(); ++i) {
    const pipeline::Stage& stage = run.stages[i];
    std::string line = std::string("  ") + stage_symbol(stage.state) + " ";
    // Stages and steps are matched by position, and the two lists may differ in length: a stage
    // without a step keeps its symbol but gets no title.
    if (i < run.steps.size()) line += pipeline::step_title(run.steps[i], run.default_agent);
    if (stage.started_at && stage.ended_at) line += " · " + times::duration_short(since(stage));
    out += line + "\n";
    std::vector<std::string> names;
    for (const proto::SessionId& member : stage.sessions) {
      // A session the daemon no longer lists is shown by its short id.
      auto info = std::find_if(sessions->begin(), sessions->end(),
                               [&](const proto::SessionInfo& s) { return s.id == member; });
      names.push_back(info != sessions->end() ? info->display_name() : member.short_id());
    }
    if (!names.empty()) {
      std::string joined;
      for (const std::string& name : names) joined += (joined.empty() ? "" : ", ") + name;
      out += "      " + joined + "\n";
    }
    if (stage.note) out += "      \x1b[2m" + *stage.note + "\x1b[0m\n";
  }
  if (run.pr) out += "PR: " + *run.pr + "\n";
  return output::write(out);
}

Status pipeline_cancel(const std::filesystem::path& program, const std::string& id) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<std::vector<pipeline::Run>> runs = fetch_pipeline_runs(*connection);
  if (!runs) return std::move(runs).error();
  // The user may type just the start of an id; the request below carries the full id of the one
  // match.
  Result<pipeline::Run> found = find_run(*runs, id);
  if (!found) return std::move(found).error();
  VORO_TRY_STATUS(confirmed(*connection, proto::ClientMsg::ControlPipeline{found->id, pipeline::Control::Stop{}}));
  return output::write(tr("Pipeline %{id} stopped; its agents keep running.", {{"id", found->id}}) + "\n");
}

}  // namespace cli
