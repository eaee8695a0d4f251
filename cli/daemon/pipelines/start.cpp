/*
 * Turns a request into a stored run. start settles the folder, the pipeline and the task in turn,
 * returning an error at the first one that fails, and only then calls create_run, which stores the
 * run and wakes the driver. When the run continues an agent, that agent supplies the folder, a
 * fallback task and a name, and gets a note in its activity once the run exists.
 */
#include "cli/daemon/pipelines/start.h"

#include <algorithm>
#include <system_error>

#include "cli/daemon/launch/env.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "core/check/trust.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/pipeline/builtins.h"
#include "core/pipeline/runs_file.h"
#include "core/proto/pipeline.h"
#include "core/proto/pipeline_def.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace pipelines {
namespace {

namespace fs = std::filesystem;

// The nearest folder, itself included, that holds .git; for a linked
// worktree the main repository's folder instead.
fs::path project_of(const fs::path& folder) {
  return git::main_repo(paths::project_root(vorod::expand_tilde(folder)));
}

// What the continued agent was first asked, for a run given no task.
std::string task_of(const vorod::SessionHandle& agent, const proto::SessionInfo& info) {
  // The first prompt in the activity wins; without one, the session's own prompt is used, then its
  // display name.
  for (const proto::ActivityEntry& entry : agent->activity())
    if (const auto* prompt = entry.kind.get_if<proto::ActivityKind::Prompt>()) return prompt->text;
  if (info.prompt) return *info.prompt;
  return info.display_name();
}

// The key is computed from both the project and the entry's source, so an approval is looked up
// for that pair and not for the slug.
bool approved(const fs::path& project, const pipeline::PipelineEntry& entry) {
  const std::string key = check::trust_key(project, entry.source);
  const std::vector<std::string> keys = check::approved_keys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

std::string create_run(const fs::path& project, const pipeline::PipelineDef& pipeline, const std::string& task,
                       const std::optional<Continued>& from, const std::optional<proto::Provenance>& origin,
                       const std::optional<proto::SessionId>& by) {
  std::string id = pipeline::new_run_id();
  std::optional<Run::From> continued;
  if (from) continued = Run::From{from->id, from->name};
  Run run = Run::new_(id, project, pipeline, task, continued, origin, settings::default_agent(), times::now_ms());
  run.by = by;
  vorod::log("esteira «" + pipeline.name + "» (" + id + ") em " + paths::tildify(project));
  // Stored before the wake-up, so that the pass it triggers can find the run. The run is moved
  // away here; the caller gets the separate id.
  add_run(std::move(run));
  wake();
  return id;
}

Result<std::string> start(vorod::DaemonState& daemon, const fs::path& folder, const std::string& slug,
                          const std::string& task, const std::optional<proto::SessionId>& from,
                          const std::optional<proto::Provenance>& origin, const std::optional<proto::SessionId>& by) {
  vorod::SessionHandle agent;
  // Filled whenever `from` is given; the dereferences further down rely on that.
  std::optional<proto::SessionInfo> info;
  fs::path asked = folder;
  if (from) {
    agent = vorod::session(daemon, *from);
    if (!agent) return Error(i18n::translate("The agent no longer exists."));
    info = agent->info();
    // The agent's own folder replaces the `folder` argument, which is then ignored.
    asked = info->cwd;
  }
  const fs::path project = project_of(asked);
  std::error_code ec;
  if (!fs::is_directory(project, ec))
    return Error(i18n::tr("The folder %{path} does not exist.", {{"path", paths::tildify(project)}}));

  std::optional<pipeline::PipelineEntry> entry =
      pipeline::entry_by_slug(pipeline::list(project, env::installed_agents(daemon.login_env)), slug);
  if (!entry)
    return Error(i18n::tr("Pipeline «%{slug}» not found in %{path}.", {{"slug", slug}, {"path", paths::tildify(project)}}));
  const pipeline::PipelineDef* def = entry->definition();
  // Without a definition the entry holds the error text instead, which is what makes the std::get
  // here valid.
  if (!def)
    return Error(i18n::translate("Pipeline «%{name}» has an error: %{e}",
                                 {{"name", slug}, {"e", std::get<std::string>(entry->pipeline)}}));
  // Applies only to a run with an origin and an entry that has a path; a run without an origin
  // goes ahead unapproved.
  if (origin && entry->path && !approved(project, *entry))
    return Error(i18n::tr("Pipeline «%{name}» is new or changed: approve it in the app before an automation runs it.",
                          {{"name", def->name}}));

  // A task of only spaces becomes empty here: it is refused for a new run, but replaced by task_of
  // when an agent's work is continued.
  std::string what(proto::trim(task));
  if (what.empty()) {
    if (!from) return Error(i18n::translate("Tell the pipeline its task."));
    what = task_of(agent, *info);
  }
  std::optional<Continued> continued;
  if (from) continued = Continued{*from, info->display_name()};
  std::string id = create_run(project, *def, what, continued, origin, by);
  // Comes after create_run, so that no refusal above leaves a note for a run that never existed.
  // The agent's lock is held only for this block.
  if (from) {
    vorod::Session::Guard core = agent->lock();
    vorod::push_activity(*core, daemon,
                         proto::ActivityKind::Note{i18n::tr("Pipeline «%{name}» continues from here", {{"name", def->name}})});
  }
  return id;
}

}  // namespace pipelines
