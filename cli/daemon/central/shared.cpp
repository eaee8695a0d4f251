/*
 * Fills a Scan with the instruction files, skills and Voro-injected settings that belong to no
 * single agent CLI, then sums up per CLI what a missing one would find. scan_shared_context walks
 * the projects first and the home folder after them; each find becomes a spec with its readers,
 * which file_item or value_item takes together with the scan. The helpers share nothing but that
 * Scan: its roots, projects, items and watched paths. tool_infos works from the items already
 * there, so it has to run after the scans whose items it counts.
 */
#include "cli/daemon/central/shared.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/central/items.h"
#include "core/central/listing.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/toml.h"

namespace central::shared {
namespace {

namespace fs = std::filesystem;

// The first Claude version that reads a project's AGENTS.md on its own.
constexpr std::string_view kClaudeReadsAgents = "2.1.277";

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// Links are followed, so a link to a folder counts as one.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// symlink_status looks at the entry itself, so a link whose target is gone still counts as a link.
bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

// The target comes back as the link stores it: it may be relative, and it need not exist.
std::optional<fs::path> link_target(const fs::path& p) {
  std::error_code ec;
  if (!is_link(p)) return std::nullopt;
  fs::path target = fs::read_symlink(p, ec);
  if (ec) return std::nullopt;
  return target;
}

// Claude is left out because its way of reading depends on the project; claude_reader decides that
// for each file.
std::vector<Reader> shared_readers() {
  return {{Tool::Codex, ReadHow::Native}, {Tool::Cursor, ReadHow::Native}, {Tool::Amp, ReadHow::Native},
          {Tool::OpenCode, ReadHow::Native}};
}

// How Claude reads the project's `name` (AGENTS.md or its override), if at all.
std::optional<Reader> claude_reader(Scan& scan, const fs::path& project, const std::string& name) {
  const fs::path claude_md = project / "CLAUDE.md";
  // Only the last part of the target is compared, so links stored as "AGENTS.md" and "./AGENTS.md"
  // both match. This comes before the import check, so a linked CLAUDE.md is reported as a link
  // whatever its text holds.
  if (std::optional<fs::path> target = link_target(claude_md); target && file_name_text(*target) == name) {
    return Reader{Tool::Claude, ReadHow::Symlink};
  }
  if (std::optional<std::string> text = read_text(scan, claude_md)) {
    for (const std::string& ref : markdown_imports(*text)) {
      // Just these two spellings count: for AGENTS.md, an import of "AGENTS.md" or "./AGENTS.md".
      if (ref == name || ref == "./" + name) return Reader{Tool::Claude, ReadHow::Import};
    }
  }
  // The native case needs a project without a CLAUDE.md: one that exists but neither links to nor
  // imports the file means that Claude gets no reader here. The override file never counts as read
  // natively.
  if (!path_exists(claude_md) && name == "AGENTS.md" &&
      tool_version_at_least(scan.roots.versions, Tool::Claude, kClaudeReadsAgents)) {
    return Reader{Tool::Claude, ReadHow::Native};
  }
  return std::nullopt;
}

// Starts every shared file as the user's own and editable, with a change taking effect in the next
// session. scan_agents_skills overwrites owner and edit afterwards for skills that an installer
// manages.
FileItemSpec agents_spec(fs::path path, std::string key, Scope scope, std::vector<Reader> readers, Kind kind,
                         Format format) {
  FileItemSpec s;
  s.owner = Owner::You{};
  s.scope = std::move(scope);
  s.edit = Edit::File{Reload::NextSession{}};
  s.path = std::move(path);
  s.key = std::move(key);
  s.readers = std::move(readers);
  s.state = State::On{};
  s.format = std::move(format);
  s.tool = Tool::Agents;
  s.kind = kind;
  return s;
}

// Describes a file that Voro hands to Claude in its own sessions. It is read-only because Voro,
// not the user, owns it.
FileItemSpec injected(fs::path path, std::string key, Kind kind, std::string title, std::string summary) {
  FileItemSpec s;
  s.owner = Owner::Voro{};
  s.scope = Scope::VoroSession{};
  s.edit = Edit::ReadOnly{Why::ThirdParty{Owner::Voro{}}};
  s.path = std::move(path);
  s.key = std::move(key);
  s.readers = {{Tool::Claude, ReadHow::VoroInjected}};
  s.title = std::move(title);
  s.summary = std::move(summary);
  s.state = State::On{};
  s.format = Format::Json{};
  s.tool = Tool::Claude;
  s.kind = kind;
  return s;
}

void codex_injected(Scan& scan, const fs::path& codex) {
  bool notify = false;
  if (std::optional<std::string> text = read_text(scan, codex / "config.toml")) {
    // notify stays false when the config is missing or yields no root. It only picks the summary
    // below; both entries are added either way.
    if (std::optional<toml_read::Value> root = toml_read::read(*text).root) notify = root->find("notify") != nullptr;
  }
  // The entry points at config.toml, but its text is the fixed snippet passed in, not something
  // read from that file.
  const auto entry = [&](Ptr ptr, std::string key, std::string title, Kind kind, std::string text,
                         std::string summary) {
    ValueItemSpec s;
    s.ptr = std::move(ptr);
    s.owner = Owner::Voro{};
    s.scope = Scope::VoroSession{};
    s.edit = Edit::ReadOnly{Why::ThirdParty{Owner::Voro{}}};
    s.file = codex / "config.toml";
    s.key = std::move(key);
    s.title = std::move(title);
    s.text = std::move(text);
    s.readers = {{Tool::Codex, ReadHow::VoroInjected}};
    s.summary = std::move(summary);
    s.state = State::On{};
    s.format = Format::Toml{};
    s.tool = Tool::Codex;
    s.kind = kind;
    value_item(scan, std::move(s));
  };
  entry(Ptr::Toml{{"notify"}}, "voro:notify", i18n::translate("Voro notify"), Kind::Hook,
        "notify = [\"voro\", \"hook\", \"codex\"]\ntui.notifications = true\n",
        notify ? i18n::translate("In Voro sessions, replaces the notify in your config.toml")
               : i18n::translate("Only in Voro sessions: tells Voro when the turn ends"));
  entry(Ptr::Toml{{"mcp"}}, "voro:mcp", "voro", Kind::Mcp,
        "[mcp_servers.voro]\ncommand = \"voro\"\nargs = [\"mcp\"]\n", i18n::translate("Voro tools for the agent"));
}

std::size_t count_read_by(const Scan& scan, Kind kind, Tool tool) {
  std::size_t n = 0;
  for (const Item& item : scan.items) {
    if (item.kind != kind) continue;
    for (const Reader& r : item.readers) {
      if (r.tool == tool) {
        ++n;
        // One match is enough: an item that lists the same tool twice still counts once.
        break;
      }
    }
  }
  return n;
}

std::string agents_md_sentence(std::size_t files) {
  const std::string what = files == 1 ? i18n::translate("1 project")
                                      : i18n::translate("%{n} projects", {{"n", std::to_string(files)}});
  return i18n::translate("the AGENTS.md of %{what}", {{"what", what}});
}

}  // namespace

std::string skills_count_text(std::size_t n) {
  return n == 1 ? i18n::translate("1 skill") : i18n::translate("%{n} skills", {{"n", std::to_string(n)}});
}

void scan_agents_skills(Scan& scan, const fs::path& folder, const Scope& scope, const std::vector<std::string>& locked) {
  // A missing folder is neither scanned nor added to the watched paths here.
  if (!is_dir(folder)) return;
  scan.watched.push_back(folder);
  const fs::path home = scan.roots.home;
  for (const fs::path& entry : list_dir(folder, false)) {
    const std::string name = file_name_text(entry);
    std::vector<Reader> readers = {{Tool::Codex, ReadHow::Native},
                                   {Tool::Cursor, ReadHow::Native},
                                   {Tool::OpenCode, ReadHow::Native},
                                   {Tool::Amp, ReadHow::Native}};
    // A skill also reaches these tools when their own folder in the home holds a link of the same
    // name that resolves to this entry. For example, ~/.claude/skills/pdf linking to
    // ~/.agents/skills/pdf adds Claude as a reader of pdf.
    for (const auto& [tool, place] : {std::pair{Tool::Claude, home / ".claude/skills"},
                                      std::pair{Tool::Antigravity, home / ".gemini/config/skills"}}) {
      const fs::path link = place / name;
      // Two codes, because a successful second call would clear the error of the first.
      std::error_code a;
      std::error_code b;
      const fs::path real_link = fs::canonical(link, a);
      const fs::path real_entry = fs::canonical(entry, b);
      // Both sides are resolved since the entry may be a link too. A separate copy resolves to
      // another path and adds no reader; is_link further demands that the tool's entry itself is a
      // link.
      if (!a && !b && real_link == real_entry && is_link(link)) readers.push_back({tool, ReadHow::Symlink});
    }
    FileItemSpec s = agents_spec(entry / "SKILL.md", name, scope, std::move(readers), Kind::Skill,
                                 Format::Markdown{true});
    // A locked skill becomes read-only and is credited to its installer, replacing the defaults
    // from agents_spec.
    if (std::find(locked.begin(), locked.end(), name) != locked.end()) {
      s.owner = Owner::Installer{"npx skills"};
      s.edit = Edit::ReadOnly{Why::Installer{"npx skills"}};
    }
    if (std::optional<fs::path> target = link_target(entry)) s.links.push_back(LinkRef::SymlinkTo{*target});
    file_item(scan, std::move(s));
  }
}

void scan_shared_context(Scan& scan) {
  const fs::path home = scan.roots.home;
  for (const fs::path& p : scan.projects) {
    // The two files are independent: a project that has both gets two items, each with its own
    // check of how Claude reads it.
    for (const std::string name : {"AGENTS.md", "AGENTS.override.md"}) {
      if (!is_file(p / name)) continue;
      std::vector<Reader> readers = shared_readers();
      if (std::optional<Reader> claude = claude_reader(scan, p, name)) readers.push_back(*claude);
      FileItemSpec s = agents_spec(p / name, name, Scope::Project{p}, std::move(readers), Kind::Instructions,
                                   Format::Markdown{false});
      // 32768 bytes is 32 × 1024, so the limit and the "32" in the message have to change
      // together.
      s.budget = Budget{32768, Unit::Bytes, i18n::translate("Codex reads up to %{kb} KB", {{"kb", "32"}})};
      file_item(scan, std::move(s));
    }
    // No locked names for a project: the lock file read below covers the user's folder only.
    scan_agents_skills(scan, p / ".agents/skills", Scope::Project{p}, {});
  }
  std::vector<std::string> locked;
  if (std::optional<nlohmann::ordered_json> lock = read_json(home / ".agents/.skill-lock.json");
      lock && lock->is_object()) {
    // Only the keys matter: {"skills": {"pdf": {}}} locks "pdf". A lock file without an object in
    // either place leaves the list empty, and every skill then stays the user's.
    if (auto skills = lock->find("skills"); skills != lock->end() && skills->is_object()) {
      for (const auto& [name, record] : skills->items()) locked.push_back(name);
    }
  }
  // Added whether or not it exists, and apart from the skills folder, which scan_agents_skills
  // adds only once it is there. The lock file lies directly in this folder.
  scan.watched.push_back(home / ".agents");
  scan_agents_skills(scan, home / ".agents/skills", Scope::User{}, locked);
  file_item(scan, injected(scan.roots.voro_home / "claude-settings.json", "claude-settings.json", Kind::Hook,
                           i18n::translate("Voro hooks"),
                           i18n::translate("Only in Voro sessions: it is how Voro knows what each agent is doing")));
  file_item(scan, injected(scan.roots.voro_home / "mcp.json", "mcp.json", Kind::Mcp, "voro",
                           i18n::translate("Voro tools for the agent (open other agents, board)")));
  // Without a ~/.codex folder, neither injected Codex entry is listed.
  if (is_dir(home / ".codex")) codex_injected(scan, home / ".codex");
}

std::vector<ToolInfo> tool_infos(const Scan& scan) {
  const fs::path home = scan.roots.home;
  std::size_t shared_files = 0;
  for (const Item& item : scan.items) {
    if (item.tool == Tool::Agents && item.kind == Kind::Instructions) ++shared_files;
  }
  const bool global_claude_md = is_file(home / ".claude/CLAUDE.md");
  // The result keeps this order. The second value is the command looked up on the path, which can
  // differ from the tool's name, as "agy" does for Antigravity.
  static constexpr std::array<std::pair<Tool, std::string_view>, 8> kTools = {{
      {Tool::Claude, "claude"},
      {Tool::Codex, "codex"},
      {Tool::Antigravity, "agy"},
      {Tool::Cursor, "cursor-agent"},
      {Tool::OpenCode, "opencode"},
      {Tool::Amp, "amp"},
      {Tool::Grok, "grok"},
      {Tool::Muse, "muse"},
  }};
  std::vector<ToolInfo> out;
  for (const auto& [tool, command] : kTools) {
    ToolInfo info;
    info.tool = tool;
    // The lookup uses the path stored in the scan's roots, so the answer belongs to the same
    // environment as the rest of the scan.
    info.installed = paths::find_executable(command, scan.roots.path_env).has_value();
    if (auto it = scan.roots.versions.find(tool); it != scan.roots.versions.end()) info.version = it->second;
    if (tool == Tool::Grok || tool == Tool::Muse) {
      info.note = i18n::translate("The inventory of what it reads has not been checked yet.");
    }
    std::vector<std::string> sentences;
    // Adds to the sentences of the current tool, and adds nothing when no skill lists it as a
    // reader.
    const auto skills_from_agents = [&](Tool t) {
      if (const std::size_t n = count_read_by(scan, Kind::Skill, t); n > 0) {
        sentences.push_back(i18n::translate("%{what} from ~/.agents/skills", {{"what", skills_count_text(n)}}));
      }
    };
    // Sentences are gathered only for a CLI that is not installed; an installed one leaves this
    // chain with none. The order in which they are pushed is the order in would_read.
    if (!info.installed && tool == Tool::Cursor) {
      if (const std::size_t n = count_read_by(scan, Kind::Subagent, Tool::Cursor); n > 0) {
        const std::string what = n == 1 ? i18n::translate("1 subagent")
                                        : i18n::translate("%{n} subagents", {{"n", std::to_string(n)}});
        sentences.push_back(i18n::translate("%{what} from Claude", {{"what", what}}));
      }
      if (is_file(home / ".claude/settings.json")) sentences.push_back(i18n::translate("Claude's hooks"));
      skills_from_agents(Tool::Cursor);
      if (is_dir(home / ".cursor")) {
        sentences.push_back(
            i18n::translate("the Cursor app is already here (~/.cursor); the cursor-agent CLI is missing"));
      }
    } else if (!info.installed && tool == Tool::OpenCode) {
      // The global CLAUDE.md counts only as a fallback: an AGENTS.md in OpenCode's own config
      // folder drops this sentence.
      if (global_claude_md && !path_exists(home / ".config/opencode/AGENTS.md")) {
        sentences.push_back(i18n::translate("your global CLAUDE.md, since it has no AGENTS.md of its own"));
      }
      if (const std::size_t n = count_read_by(scan, Kind::Skill, Tool::OpenCode); n > 0) {
        sentences.push_back(skills_count_text(n));
      }
    } else if (!info.installed && tool == Tool::Amp) {
      skills_from_agents(Tool::Amp);
    }
    // Names the same three tools as the branches above, so a new branch there needs an entry here
    // to mention the projects' AGENTS.md. The other five get no sentences even when missing.
    const bool lists = !info.installed && (tool == Tool::Cursor || tool == Tool::OpenCode || tool == Tool::Amp);
    if (lists && shared_files > 0) sentences.push_back(agents_md_sentence(shared_files));
    for (std::string& s : sentences) info.would_read.emplace_back(std::move(s));
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace central::shared
