// core/pipeline/builtins.cpp: the built-in pipelines and the project listing.
#include "core/pipeline/builtins.h"

#include <algorithm>

#include "core/i18n.h"

namespace pipeline {
namespace {

using proto::AgentKind;

// No step here names an agent, so builtins() has nothing to swap in this one.
constexpr std::string_view kReviewAndOpenPr =
    "name = \"Review and open PR\"\n"
    "description = \"One AI does it, the other reviews, the verification passes and the PR goes out as a draft\"\n"
    "\n[[step]]\ndo = \"implement\"\n"
    "\n[[step]]\ndo = \"review\"\n"
    "\n[[step]]\ndo = \"check\"\n"
    "\n[[step]]\ndo = \"open_pr\"\n";

// With only Codex installed, adapt() turns both "claude" steps into Codex and leaves the "codex"
// one, so a single AI plans, implements and reviews.
constexpr std::string_view kSafeWay =
    "name = \"The safe way\"\n"
    "description = \"Claude plans without touching anything, Codex does it, Claude reviews\"\n"
    "\n[[step]]\ndo = \"plan\"\nagent = \"claude\"\n"
    "\n[[step]]\ndo = \"implement\"\nagent = \"codex\"\n"
    "\n[[step]]\ndo = \"review\"\nagent = \"claude\"\n"
    "\n[[step]]\ndo = \"check\"\n"
    "\n[[step]]\ndo = \"open_pr\"\n";

// The list of two agents makes two copies, and the pick has to come before the check because the
// sequence rules refuse a check while copies are open. With only Claude installed the list becomes
// Claude twice; its length stays 2, so the pick is still valid.
constexpr std::string_view kBestOfTwo =
    "name = \"Best of two\"\n"
    "description = \"Claude and Codex do the same task, you keep the best\"\n"
    "\n[[step]]\ndo = \"implement\"\nagent = [\"claude\", \"codex\"]\n"
    "\n[[step]]\ndo = \"pick\"\n"
    "\n[[step]]\ndo = \"check\"\n"
    "\n[[step]]\ndo = \"open_pr\"\n";

struct Info {
  std::string_view slug;
  std::string_view name;
  std::string_view description;
};

// Each slug has to match one in builtin_texts(): builtins() looks the translated texts up by it,
// and without a match the untranslated name and description from the pipeline text remain.
constexpr Info kInfo[] = {
    {"revisar-e-abrir-pr", "Review and open PR",
     "One AI does it, the other reviews, the verification passes and the PR goes out as a draft"},
    {"do-jeito-seguro", "The safe way", "Claude plans without touching anything, Codex does it, Claude reviews"},
    {"melhor-de-dois", "Best of two", "Claude and Codex do the same task, you keep the best"},
};

bool installed_has(const std::vector<AgentKind>& installed, AgentKind kind) {
  return std::find(installed.begin(), installed.end(), kind) != installed.end();
}

// An agent the machine lacks becomes one it has: Claude and Codex stand in
// for each other; other steps than Plan and Review take the first installed AI.
AgentKind adapt(AgentKind kind, StepKind step, const std::vector<AgentKind>& installed) {
  if (installed_has(installed, kind)) return kind;
  if (kind == AgentKind::Claude && installed_has(installed, AgentKind::Codex)) return AgentKind::Codex;
  if (kind == AgentKind::Codex && installed_has(installed, AgentKind::Claude)) return AgentKind::Claude;
  if (step == StepKind::Plan || step == StepKind::Review) return kind;
  // Shell and Custom are passed over because they are not AIs and may not implement. For an
  // Implement step naming Claude, an installed list of Shell then OpenCode gives OpenCode; a list
  // with no AI leaves the agent as it was.
  for (AgentKind other : installed)
    if (other != AgentKind::Shell && other != AgentKind::Custom) return other;
  return kind;
}

// The extension after the last ".", that dot not being the first character.
bool is_toml_name(const std::filesystem::path& file) {
  // The comparison is case-sensitive: "a.b.toml" counts, while "a.TOML" and ".toml" do not.
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "toml";
}

}  // namespace

const std::vector<BuiltinText>& builtin_texts() {
  // Built once, on the first call. The views inside point at string literals, so the returned
  // reference and its contents stay valid for the whole run.
  static const std::vector<BuiltinText> texts{
      {"revisar-e-abrir-pr", kReviewAndOpenPr}, {"do-jeito-seguro", kSafeWay}, {"melhor-de-dois", kBestOfTwo}};
  return texts;
}

std::optional<std::pair<std::string, std::string>> builtin_info(std::string_view slug) {
  for (const Info& info : kInfo)
    if (info.slug == slug) return std::pair{i18n::translate(info.name), i18n::translate(info.description)};
  return std::nullopt;
}

std::vector<PipelineDef> builtins(const std::vector<AgentKind>& installed) {
  std::vector<PipelineDef> out;
  for (const BuiltinText& builtin : builtin_texts()) {
    Result<PipelineDef> read = parse_pipeline(builtin.slug, builtin.text);
    if (!read) continue;  // the texts above always read; the tests hold them to it
    PipelineDef def = std::move(read).value();
    if (auto info = builtin_info(builtin.slug)) {
      def.name = info->first;
      def.description = info->second;
    }
    if (!installed.empty()) {
      // Steps without agents pass through unchanged, which leaves the choice of agent open.
      for (Step& step : def.steps)
        for (AgentKind& agent : step.agents) agent = adapt(agent, step.kind, installed);
    }
    out.push_back(std::move(def));
  }
  return out;
}

std::filesystem::path file_path(const std::filesystem::path& project, std::string_view slug) {
  return project / ".voro" / "pipelines" / (std::string(slug) + ".toml");
}

std::vector<PipelineEntry> list(const std::filesystem::path& project, const std::vector<AgentKind>& installed) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error-code forms keep a missing or unreadable folder from throwing: the loop simply does
  // not run. An error while advancing ends the loop and keeps the files found so far.
  for (std::filesystem::directory_iterator it(project / ".voro" / "pipelines", ec), end; !ec && it != end;
       it.increment(ec)) {
    // A separate error code confines a failed file test to its own entry; sharing `ec` would end
    // the whole listing.
    std::error_code kind_error;
    if (is_toml_name(it->path()) && std::filesystem::is_regular_file(it->path(), kind_error))
      files.push_back(it->path());
  }
  // Directory iteration has no defined order, so sorting is what keeps the listing the same from
  // call to call.
  std::sort(files.begin(), files.end(),
            [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.native() < b.native(); });
  std::vector<PipelineEntry> out;
  for (const std::filesystem::path& file : files) out.push_back(entry_for_file(file));
  for (PipelineDef& def : builtins(installed)) {
    // Only the slug is compared, so a project file hides the built-in of the same slug whatever
    // the rest of its entry holds.
    const bool taken = std::any_of(out.begin(), out.end(), [&](const PipelineEntry& e) { return e.slug == def.slug; });
    if (taken) continue;
    // The slug is copied out first because the definition that owns it is moved into the same
    // entry.
    std::string slug = def.slug;
    out.push_back(PipelineEntry{std::move(slug), {}, std::nullopt, std::move(def)});
  }
  return out;
}

std::string find(const std::optional<std::filesystem::path>& project, std::string_view slug) {
  if (project) {
    // The file is tried first so that a project's replacement for a built-in shows its own name. A
    // file that gives no text or does not parse falls through to the lookup below.
    if (std::optional<std::string> text = read_source(file_path(*project, slug))) {
      if (Result<PipelineDef> read = parse_pipeline(slug, *text)) return read->name;
    }
  }
  if (auto info = builtin_info(slug)) return info->first;
  return std::string(slug);
}

}  // namespace pipeline
