// The findings pass: the eleven checks in their fixed order, then one
// stable sort by severity and key.
#include "cli/daemon/central/findings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "cli/daemon/central/writer.h"
#include "core/central/checks.h"
#include "core/central/items.h"
#include "core/central/listing.h"
#include "core/central/memory_index.h"
#include "core/central/text.h"
#include "core/central/validate.h"
#include "core/i18n.h"

namespace central {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// Compared in find_issues with the installed Claude version. Below it, or when the version test
// fails, duplicate_hooks is not run at all.
constexpr std::string_view kHookClaudeVersion = "2.1.277";

// What every check reads.
struct Pass {
  // The reference members borrow from the catalogue and the state given to find_issues, so a Pass
  // must not outlive that call. It is built there by position, so the order of the fields matters.
  const std::vector<Item>& items;
  const std::map<std::string, std::string>& file_texts;
  const std::map<std::string, std::string>& item_texts;
  const fs::path& home;
  const std::map<Tool, std::string>& versions;
  // Filled in the order the checks run; find_issues puts it in its final order once they are done.
  std::vector<Issue> out;
  // mcp_secrets writes it and file_secrets reads it, which ties the two to that order. The same
  // path may appear more than once, which does no harm because it is just tested for membership.
  std::vector<fs::path> reported;  // files whose MCP entries hold secrets

  // Looks the path up by its native spelling, with no normalising. Null means the catalogue holds
  // no text for it, and callers then skip the item; a non-null pointer points into the catalogue's
  // own map.
  const std::string* file_text(const fs::path& path) const {
    auto it = file_texts.find(path.native());
    return it == file_texts.end() ? nullptr : &it->second;
  }
  const std::string* item_text(const ItemId& id) const {
    auto it = item_texts.find(id.text);
    return it == item_texts.end() ? nullptr : &it->second;
  }
  // `path` with the home folder written as "~".
  std::string shown(const fs::path& path) const {
    // The work is purely lexical, so links are not resolved. With home /home/u,
    // /home/u/.codex/AGENTS.md becomes ~/.codex/AGENTS.md, while a path outside home is shown in
    // full.
    if (!path_under(path, home)) return path.string();
    const fs::path rest = path.lexically_relative(home);
    return rest.empty() || rest == "." ? "~" : "~/" + rest.string();
  }
};

// Keeps the low 32 bits as eight zero-padded digits, so 0x1234567890 gives "34567890". The
// buffer's ninth byte is for the terminating NUL.
std::string hex8(std::uint64_t value) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(value & 0xffffffffu));
  return buf;
}

std::string version_text(const Semver& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// The error_code overload keeps a missing or unreadable path from throwing; such a path counts as
// no folder.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Follows symlinks, so a link whose target is gone counts as missing. Errors also give false
// instead of an exception.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The project folder's name for an item of a project; "" otherwise.
std::string project_name(const Scope& scope) {
  // Project and Local scopes both carry a folder, and its last component serves as the name. Must
  // accept the same scopes as in_project, which decides whether over_budget shows a name.
  if (const auto* p = scope.get_if<Scope::Project>()) return file_name_text(p->folder);
  if (const auto* l = scope.get_if<Scope::Local>()) return file_name_text(l->folder);
  return "";
}

bool in_project(const Scope& scope) { return scope.is<Scope::Project>() || scope.is<Scope::Local>(); }

std::string count_phrase(std::size_t n) {
  return n == 1 ? tr("1 secret value") : tr("%{n} secret values", {{"n", n}});
}

// Leaving out `fix` makes an issue that informs without offering a change. The key identifies the
// finding, so each check builds it from whatever should make two findings count as different.
Issue issue(std::string key, IssueCode code, Severity severity, std::string title, std::string detail,
            std::vector<ItemId> items, std::optional<Fix> fix = std::nullopt) {
  return Issue{std::move(key), code, severity, std::move(title), std::move(detail), std::move(items), std::move(fix)};
}

// ---- instructions and hooks

void duplicate_hooks(Pass& pass) {
  // Wants a hook entry inside a config file (at.ptr is set), owned by the user and bound to
  // SessionStart. The pointer test also protects the dereference in the fix below.
  for (const Item& hook : pass.items) {
    if (hook.tool != Tool::Claude || hook.kind != Kind::Hook || !hook.at.ptr || !hook.owner.is<Owner::You>() ||
        !hook.title.starts_with("SessionStart")) {
      continue;
    }
    const std::string* text = pass.item_text(hook.id);
    if (!text) continue;
    // The false argument turns parse exceptions off: bad JSON comes back as a discarded value, and
    // the hook is passed over.
    const nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) continue;
    // The command is read from the "hook" object nested in the item's text. A missing or
    // differently typed level ends the check for this hook, not for the whole pass.
    auto inner = value.find("hook");
    if (inner == value.end() || !inner->is_object()) continue;
    auto command_it = inner->find("command");
    if (command_it == inner->end() || !command_it->is_string()) continue;
    const std::string command = command_it->get<std::string>();

    const Item* script = nullptr;
    // Finds the script file the command runs: a Hook item without a pointer, in Script format,
    // whose name follows ".claude/hooks/" in the command. The first match in catalogue order wins,
    // and `script` stays null for an inline command.
    for (const Item& item : pass.items) {
      if (item.kind != Kind::Hook || item.at.ptr || !item.format.is<Format::Script>()) continue;
      if (command.find(".claude/hooks/" + file_name_text(item.at.file)) != std::string::npos) {
        script = &item;
        break;
      }
    }
    // A mention of AGENTS.md in the command is enough. Otherwise the script's text is searched,
    // and a script whose text is not in the catalogue counts as not mentioning it.
    bool repeats = command.find("AGENTS.md") != std::string::npos;
    if (!repeats && script) {
      const std::string* body = pass.file_text(script->at.file);
      repeats = body && body->find("AGENTS.md") != std::string::npos;
    }
    if (!repeats) continue;

    std::string version = tr("current");
    // Takes the first word of the version output: "2.1.280 (Claude Code)" gives start 0 and a
    // blank at 7, hence "2.1.280". With no blank after the word the length is huge, and substr
    // cuts it at the end of the string.
    if (auto v = pass.versions.find(Tool::Claude); v != pass.versions.end()) {
      const std::size_t start = v->second.find_first_not_of(" \t\r\n");
      if (start != std::string::npos) {
        version = v->second.substr(start, v->second.find_first_of(" \t\r\n", start) - start);
      }
    }
    Fix fix;
    // The hook's entry is removed by its pointer, leaving the rest of its file in place. This
    // change carries no fingerprint, unlike the script's below.
    fix.changes.push_back(Change{hook.id, std::nullopt, Op::RemovePtr{*hook.at.ptr}});
    std::vector<ItemId> items{hook.id};
    if (script) {
      // With a script found, the fix covers both parts, so no orphaned script stays behind, and
      // the label tells the user that a file goes to the trash too.
      fix.changes.push_back(Change{script->id, script->fingerprint, Op::Trash{}});
      items.push_back(script->id);
      fix.label = tr("Remove the hook and send the script to the trash");
    } else {
      fix.label = tr("Remove the hook");
    }
    pass.out.push_back(issue(
        "duplicate-hook:" + hook.id.text, IssueCode::DuplicateHook, Severity::Warning,
        tr("Hook repeats what Claude already does"),
        tr("Claude %{version} reads AGENTS.md on its own in projects without a CLAUDE.md. This SessionStart hook "
           "injects the same file again in every session, spending context. Projects with @AGENTS.md or with a "
           "CLAUDE.md pointing to AGENTS.md stay the same.",
           {{"version", version}}),
        std::move(items), std::move(fix)));
  }
}

// Returns the first user-scope instructions item of that tool with exactly this file name, or
// null. The pointer refers into `items` and lives as long as that vector.
const Item* first_global(const std::vector<Item>& items, Tool tool, std::string_view name) {
  for (const Item& item : items) {
    if (item.tool == tool && item.kind == Kind::Instructions && item.scope.is<Scope::User>() &&
        file_name_text(item.at.file) == name) {
      return &item;
    }
  }
  return nullptr;
}

}  // namespace

// The whole percentage of a similarity, halves away from zero.
std::uint32_t similarity_percent(float similarity) {
  float p = similarity * 100.0f;
  // Written as a negated test so that NaN also gives 0, as do zero and negative values; none of
  // them may reach the conversion to unsigned. For 0.125 the product is 12.5, which rounds to 13.
  if (!(p > 0.0f)) return 0;
  return static_cast<std::uint32_t>(std::lround(p));
}

namespace {

// Needs both global files and both texts. It then rules out the cases where the two already share
// their content, by import, by link or by likeness, before it reports anything.
void diverging_instructions(Pass& pass) {
  const Item* claude = first_global(pass.items, Tool::Claude, "CLAUDE.md");
  const Item* agents = first_global(pass.items, Tool::Codex, "AGENTS.md");
  if (!claude || !agents) return;
  const std::string* claude_text = pass.file_text(claude->at.file);
  const std::string* agents_text = pass.file_text(agents->at.file);
  if (!claude_text || !agents_text) return;
  // Builds the import as it would stand in CLAUDE.md, such as "@~/.codex/AGENTS.md" for a file
  // under home. If that text occurs there, Claude already gets the Codex rules and the files do
  // not compete.
  const std::string import = path_under(agents->at.file, pass.home)
                                 ? "@~/" + agents->at.file.lexically_relative(pass.home).string()
                                 : "@" + agents->at.file.string();
  if (claude_text->find(import) != std::string::npos) return;
  std::error_code ec1, ec2;
  // Resolving links shows whether both names lead to one file. If either cannot be resolved, the
  // check does not stop here but goes on to compare the texts.
  const fs::path real_claude = fs::canonical(claude->at.file, ec1);
  const fs::path real_agents = fs::canonical(agents->at.file, ec2);
  if (!ec1 && !ec2 && real_claude == real_agents) return;
  const float s = text::similarity(*claude_text, *agents_text);
  // A similarity of 0.6 or more is accepted. The message rounds, so 0.599 is reported and reads as
  // 60%.
  if (s >= 0.6f) return;
  std::string detail = tr("~/.claude/CLAUDE.md (%{a} lines) and ~/.codex/AGENTS.md (%{b} lines) have only %{pct}% in common",
                          {{"a", claude->stats.lines}, {"b", agents->stats.lines}, {"pct", similarity_percent(s)}});
  // The missing GEMINI.md is mentioned only where ~/.gemini exists, so someone without that folder
  // is not told about a tool they may not have.
  if (!first_global(pass.items, Tool::Antigravity, "GEMINI.md") && is_dir(pass.home / ".gemini")) {
    detail += tr(", and Antigravity has none");
  }
  detail += tr(". Each CLI works with different rules.");
  // XOR mixes both fingerprints into one key, so a change to either one gives a different key and
  // the finding counts as new.
  pass.out.push_back(issue("diverge:" + hex8(claude->fingerprint ^ agents->fingerprint),
                           IssueCode::InstructionsDiverge, Severity::Warning, tr("Global instructions diverge"),
                           std::move(detail), {claude->id, agents->id}));
}

// ---- secrets

void mcp_secrets(Pass& pass) {
  for (const Item& item : pass.items) {
    if (item.kind != Kind::Mcp || item.secrets.empty() || item.scope.is<Scope::VoroSession>()) continue;
    // Noted for file_secrets, which would otherwise report the same values again for the config
    // file that contains this entry.
    pass.reported.push_back(item.at.file);
    // The number of secrets is part of the key, so going from one secret to two makes a new
    // finding, not a repeat of the old one.
    pass.out.push_back(issue(
        "secret:" + item.id.text + ":" + std::to_string(item.secrets.size()), IssueCode::PlainSecret,
        Severity::Warning,
        tr("Plain-text secret: MCP %{title} (%{tool})", {{"title", item.title}, {"tool", label(item.tool)}}),
        tr("%{what} in %{file}. Any agent that reads the file sees the value, and it goes along in backups and "
           "transcripts.",
           {{"what", count_phrase(item.secrets.size())}, {"file", pass.shown(item.at.file)}}),
        {item.id}));
  }
}

void file_secrets(Pass& pass) {
  // Covers whole files, meaning items without a pointer. Credential items are left out because
  // holding secrets is their purpose.
  for (const Item& item : pass.items) {
    if (item.at.ptr || item.secrets.empty() || item.scope.is<Scope::VoroSession>() || item.kind == Kind::Credential) {
      continue;
    }
    const bool reported = std::any_of(pass.reported.begin(), pass.reported.end(),
                                      [&](const fs::path& p) { return p == item.at.file; });
    // A config file already covered by its MCP entries is reported again only for a surplus. With
    // entries holding 1 and 1, a file with 2 secrets is skipped, and one with 3 is reported. Other
    // kinds of file do not get this exception.
    if (reported && item.kind == Kind::ConfigFile) {
      std::size_t in_entries = 0;
      for (const Item& mcp : pass.items) {
        if (mcp.kind == Kind::Mcp && mcp.at.file == item.at.file) in_entries += mcp.secrets.size();
      }
      if (item.secrets.size() <= in_entries) continue;
    }
    // The count in the text is the file's total, including secrets that also belong to its MCP
    // entries.
    pass.out.push_back(issue("secret:" + item.id.text + ":" + std::to_string(item.secrets.size()),
                             IssueCode::PlainSecret, Severity::Warning,
                             tr("Plain-text secret in %{file}", {{"file", file_name_text(item.at.file)}}),
                             tr("%{what} in %{file}.", {{"what", count_phrase(item.secrets.size())},
                                                        {"file", pass.shown(item.at.file)}}),
                             {item.id}));
  }
}

// ---- MCP servers and skills

void duplicated_mcp(Pass& pass) {
  std::map<std::string, std::vector<const Item*>> groups;  // by name bytes
  for (const Item& item : pass.items) {
    if (item.kind == Kind::Mcp && item.scope.is<Scope::User>()) groups[item.title].push_back(&item);
  }
  for (const auto& [name, group] : groups) {
    // Counts distinct tools, not entries: two servers of one name within the same tool do not make
    // a finding. The set also fixes the order in which the tools are named.
    std::set<Tool> tools;
    for (const Item* item : group) tools.insert(item->tool);
    if (tools.size() < 2) continue;
    std::vector<std::string_view> names;
    for (Tool tool : tools) names.push_back(label(tool));
    std::string others;
    // Joins every name but the last, which the translated phrase adds: three labels A, B and C
    // read "A, B and C". The test for two tools above guarantees that names.back() exists and
    // `others` is not empty.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      if (i) others += ", ";
      others += names[i];
    }
    const std::string list = tr("%{a} and %{b}", {{"a", others}, {"b", names.back()}});
    // Sameness is judged by the items' summaries, so a difference that the summary does not show
    // is not noticed here.
    const bool same = std::all_of(group.begin(), group.end(),
                                  [&](const Item* i) { return i->summary == group.front()->summary; });
    std::vector<ItemId> items;
    for (const Item* item : group) items.push_back(item->id);
    pass.out.push_back(issue(
        "mcp-dup:" + name + ":" + std::to_string(tools.size()), IssueCode::McpDuplicated, Severity::Info,
        tr("The MCP %{name} is configured separately in %{names}", {{"name", name}, {"names", list}}),
        same ? tr("The definitions are the same, but every change has to be made in each CLI.")
             : tr("The definitions differ: the same server starts in different ways in each CLI."),
        std::move(items)));
  }
}

// Pairs each editable user skill of Claude or Antigravity with the skill of the same folder name
// under ~/.agents/skills, then compares the folders' contents to choose between a fix and a plain
// notice.
void copied_skills(Pass& pass) {
  const fs::path shared_root = pass.home / ".agents" / "skills";
  for (const Item& copy : pass.items) {
    if (copy.kind != Kind::Skill || !copy.scope.is<Scope::User>() ||
        (copy.tool != Tool::Claude && copy.tool != Tool::Antigravity) || !copy.edit.is<Edit::File>()) {
      continue;
    }
    // A skill that is already a symlink needs no replacing, so it is not treated as a copy.
    const bool linked = std::any_of(copy.links.begin(), copy.links.end(),
                                    [](const LinkRef& l) { return l.is<LinkRef::SymlinkTo>(); });
    if (linked || !copy.at.file.has_parent_path()) continue;
    const fs::path folder = copy.at.file.parent_path();
    const std::string name = file_name_text(folder);
    const Item* shared = nullptr;
    for (const Item& item : pass.items) {
      // The match is by folder name, not by title: ~/.claude/skills/foo/SKILL.md is paired with
      // the item whose file lies directly in ~/.agents/skills/foo.
      if (item.tool == Tool::Agents && item.kind == Kind::Skill && item.at.file.parent_path() == shared_root / name) {
        shared = &item;
        break;
      }
    }
    if (!shared) continue;
    const fs::path shared_folder = shared->at.file.parent_path();
    const std::optional<FolderSnapshot> a = writer::folder_snapshot(folder);
    // The second folder is read only if the first snapshot succeeded. A failed snapshot counts as
    // not identical, so the fix that replaces the copy is offered only after both were read and
    // found equal.
    const std::optional<FolderSnapshot> b = a ? writer::folder_snapshot(shared_folder) : std::nullopt;
    const bool identical = a && b && snapshots_equal(*a, *b);
    // Both outcomes share this key, since they concern the same copy; the severity and the
    // presence of a fix tell them apart.
    const std::string key = "skill-copy:" + copy.id.text;
    if (identical) {
      Fix fix{tr("Replace the copy with a link"), {Change{copy.id, copy.fingerprint, Op::LinkTo{shared->id}}}};
      pass.out.push_back(issue(
          key, IssueCode::SkillCopy, Severity::Warning,
          tr("%{name} is an identical copy in %{tool}", {{"name", name}, {"tool", label(copy.tool)}}),
          tr("%{a} and %{b} have the same files. With a link, editing once applies to every CLI.",
             {{"a", pass.shown(folder)}, {"b", pass.shown(shared_folder)}}),
          {copy.id, shared->id}, std::move(fix)));
    } else {
      // No fix goes with this one: replacing the copy with a link would lose whatever it holds
      // that the shared folder does not.
      pass.out.push_back(issue(key, IssueCode::SkillCopy, Severity::Info,
                               tr("%{name} exists in two places, and they differ", {{"name", name}}),
                               tr("%{a} and %{b} are no longer the same: each CLI sees one version.",
                                  {{"a", pass.shown(folder)}, {"b", pass.shown(shared_folder)}}),
                               {copy.id, shared->id}));
    }
  }
}

// Works from the lock file and the folders on disk, not from catalogue items, so it can report
// even when the catalogue is empty. A missing, malformed or empty skill list ends it quietly.
void unlinked_skills(Pass& pass) {
  const std::optional<nlohmann::ordered_json> lock = read_json(pass.home / ".agents" / ".skill-lock.json");
  if (!lock || !lock->is_object()) return;
  auto skills = lock->find("skills");
  if (skills == lock->end() || !skills->is_object() || skills->empty()) return;
  std::vector<std::string> names;
  for (auto it = skills->begin(); it != skills->end(); ++it) names.push_back(it.key());
  std::vector<std::string> agents;
  if (auto last = lock->find("lastSelectedAgents"); last != lock->end() && last->is_array()) {
    for (const auto& a : *last) {
      if (a.is_string()) agents.push_back(a.get<std::string>());
    }
  }
  // True when not one locked skill exists in the folder. If the lock names a and b and just a is
  // there, the tool counts as reached. Dangling links count as absent, because path_exists follows
  // them.
  auto none_in = [&](const fs::path& folder) {
    return std::none_of(names.begin(), names.end(), [&](const std::string& n) { return path_exists(folder / n); });
  };
  std::vector<std::string> targets;
  // A tool is considered only if its own folder exists in home. At most two targets can result,
  // which the wording and the key below rely on.
  if (is_dir(pass.home / ".claude") && none_in(pass.home / ".claude" / "skills")) targets.push_back("Claude");
  if (is_dir(pass.home / ".gemini") && none_in(pass.home / ".gemini" / "config" / "skills")) {
    targets.push_back("Antigravity");
  }
  if (targets.empty()) return;
  const std::string target =
      targets.size() == 1 ? targets[0] : tr("%{a} nor %{b}", {{"a", targets[0]}, {"b", targets[1]}});
  const bool agy = std::any_of(agents.begin(), agents.end(), [](const std::string& a) {
    return a.find("antigravity") != std::string::npos || a.find("gemini") != std::string::npos;
  });
  const std::string note = agy ? tr(", Antigravity among them") : "";
  // Built from the number of skills and the targets, such as
  // "skills-unlinked:3:Claude+Antigravity", so a change in either makes a new finding.
  std::string key = "skills-unlinked:" + std::to_string(names.size()) + ":" + targets[0];
  if (targets.size() > 1) key += "+" + targets[1];
  const std::string title =
      names.size() == 1
          ? tr("1 skill from npx skills does not reach %{target}", {{"target", target}})
          : tr("%{n} skills from npx skills do not reach %{target}", {{"n", names.size()}, {"target", target}});
  const std::string detail =
      targets.size() == 1
          ? tr("The ~/.agents/skills lock lists %{n} agents%{agy}, but no link was created in its skills folder.",
               {{"n", agents.size()}, {"agy", note}})
          : tr("The ~/.agents/skills lock lists %{n} agents%{agy}, but no link was created in their skills folders.",
               {{"n", agents.size()}, {"agy", note}});
  pass.out.push_back(issue(std::move(key), IssueCode::SkillNotLinked, Severity::Warning, title, detail, {}));
}

// ---- single files

void outdated_agy(Pass& pass) {
  const std::optional<nlohmann::ordered_json> status =
      read_json(pass.home / ".gemini" / "antigravity-cli" / "updater" / "update_status.json");
  if (!status) return;
  std::string message;
  // The newest version is taken from the free text in "message". The type checks come first
  // because reading a value of another type as a string would throw.
  if (status->is_object()) {
    if (auto m = status->find("message"); m != status->end() && m->is_string()) message = m->get<std::string>();
  }
  const std::optional<Semver> latest = parse_version(message);
  auto installed_text = pass.versions.find(Tool::Antigravity);
  if (installed_text == pass.versions.end()) return;
  const std::optional<Semver> installed = parse_version(installed_text->second);
  // Both versions must parse, and the published one must be strictly newer. With 1.4.2 installed
  // and 1.5.0 published the key is "outdated:agy:1.5.0", so a later release gives a new finding;
  // equal versions give none.
  if (!latest || !installed || !(*latest > *installed)) return;
  pass.out.push_back(issue("outdated:agy:" + version_text(*latest), IssueCode::Outdated, Severity::Info,
                           tr("agy is on %{have} and %{latest} is out",
                              {{"have", version_text(*installed)}, {"latest", version_text(*latest)}}),
                           tr("Update through agy itself whenever you like."), {}));
}

void broken_files(Pass& pass) {
  if (pass.file_texts.empty()) return;
  for (const Item& item : pass.items) {
    // Entries inside a file are skipped, since the file's own item is the one validated. Items
    // that cannot be edited as files are left out as well.
    if (item.at.ptr || !item.edit.is<Edit::File>()) continue;
    const std::string* text = pass.file_text(item.at.file);
    if (!text) continue;
    const std::string name = file_name_text(item.at.file);
    // Declared outside `target`, which holds just a view of this string and must not outlive it. A
    // root path is its own parent, hence the second test, and then no folder is passed on.
    std::optional<std::string> folder;
    if (item.at.file.has_parent_path() && item.at.file.parent_path() != item.at.file) {
      folder = file_name_text(item.at.file.parent_path());
    }
    validate::CheckTarget target;
    target.folder = folder ? std::optional<std::string_view>(*folder) : std::nullopt;
    target.file_name = name;
    target.kind = item.kind;
    target.tool = item.tool;
    target.format = item.format;
    const std::vector<Diagnostic> found = validate::check_file(*text, target);
    auto error = std::find_if(found.begin(), found.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; });
    if (error == found.end()) continue;
    // The fingerprint in the key makes a file that was edited but is still broken a new finding.
    // Markdown gets a Warning and other formats an Error.
    pass.out.push_back(issue("broken:" + item.id.text + ":" + hex8(item.fingerprint), IssueCode::Broken,
                             item.format.is<Format::Markdown>() ? Severity::Warning : Severity::Error,
                             tr("%{title} has an error", {{"title", item.title}}),
                             tr("Line %{line}: %{message}", {{"line", error->line + 1}, {"message", error->message}}),
                             {item.id}));
  }
}

void over_budget(Pass& pass) {
  for (const Item& item : pass.items) {
    const std::optional<Budget>& budget = item.stats.budget;
    if (!budget) continue;
    // The limit itself is still allowed: with a limit of 200 lines, 200 pass and 201 are reported.
    // The unit decides whether lines or bytes are compared.
    const bool over = budget->unit == Unit::Lines ? item.stats.lines > budget->limit : item.stats.bytes > budget->limit;
    if (!over) continue;
    const std::string project =
        in_project(item.scope) ? tr(" of %{project}", {{"project", project_name(item.scope)}}) : std::string();
    // Sizes are left out of the key, so the finding stays the same one while the file keeps
    // growing.
    pass.out.push_back(issue("budget:" + item.id.text, IssueCode::OverBudget, Severity::Warning,
                             tr("%{file}%{project} went over the limit",
                                {{"file", file_name_text(item.at.file)}, {"project", project}}),
                             tr("%{rule}: what comes after is not read.", {{"rule", budget->rule}}), {item.id}));
  }
}

// Compares each MEMORY.md with its folder in both directions: memories the index does not list,
// and index entries whose file is missing.
void memory_indexes(Pass& pass) {
  if (pass.file_texts.empty()) return;
  for (const Item& index : pass.items) {
    if (index.tool != Tool::Claude || index.kind != Kind::Memory || index.at.file.filename() != "MEMORY.md") continue;
    const std::string* text = pass.file_text(index.at.file);
    if (!text) continue;
    std::vector<std::string> linked;
    for (const auto& [line, entry] : memory::entries(*text)) linked.push_back(entry.file);
    fs::path folder = index.at.file.parent_path();
    if (folder.empty()) folder = "/";
    std::vector<ItemId> outside;
    // Looks only at Claude memories directly in the index's folder, leaving out the index itself.
    // A memory counts as listed when its bare file name equals an entry's file exactly.
    for (const Item& item : pass.items) {
      if (item.tool != Tool::Claude || item.kind != Kind::Memory || item.id.text == index.id.text ||
          item.at.file.parent_path() != folder) {
        continue;
      }
      const std::string name = file_name_text(item.at.file);
      if (std::find(linked.begin(), linked.end(), name) == linked.end()) outside.push_back(item.id);
    }
    std::size_t dangling = 0;
    for (const std::string& name : linked) {
      // Names containing a slash are not checked. Repeated entries are not merged, so two pointing
      // to the same missing file count as two.
      if (name.find('/') == std::string::npos && !path_exists(folder / name)) ++dangling;
    }
    if (outside.empty() && dangling == 0) continue;
    std::vector<std::string> parts;
    if (!outside.empty()) {
      parts.push_back(outside.size() == 1
                          ? tr("1 memory outside the index (Claude does not see it at the start)")
                          : tr("%{n} memories outside the index (Claude does not see them at the start)",
                               {{"n", outside.size()}}));
    }
    if (dangling) {
      parts.push_back(dangling == 1 ? tr("1 line pointing to a file that does not exist")
                                    : tr("%{n} lines pointing to files that do not exist", {{"n", dangling}}));
    }
    // parts[0] exists because the case with neither problem has already been skipped.
    std::string detail = parts[0];
    if (parts.size() > 1) detail += "; " + parts[1];
    detail += ".";
    std::vector<ItemId> items{index.id};
    items.insert(items.end(), outside.begin(), outside.end());
    // Both counts are in the key: two unlisted memories and one dangling entry end it in ":2:1",
    // and a change in either count gives a new finding.
    pass.out.push_back(issue("index:" + index.id.text + ":" + std::to_string(outside.size()) + ":" +
                                 std::to_string(dangling),
                             IssueCode::IndexMismatch, Severity::Warning,
                             tr("The MEMORY.md of %{project} does not match the files",
                                {{"project", project_name(index.scope)}}),
                             std::move(detail), std::move(items)));
  }
}

}  // namespace

std::vector<Issue> find_issues(const Catalogue& catalogue, const CentralState& state) {
  // The last two braces start the pass with no issues and no reported files. All the checks share
  // this one object.
  Pass pass{catalogue.items, catalogue.file_texts, catalogue.item_texts, state.roots.home, state.roots.versions, {}, {}};
  const bool any = !pass.items.empty();
  if (any && tool_version_at_least(pass.versions, Tool::Claude, kHookClaudeVersion)) duplicate_hooks(pass);
  // mcp_secrets must stay ahead of file_secrets, which relies on the paths it collects. Swapped,
  // config files would be reported a second time for their MCP secrets.
  if (any) {
    diverging_instructions(pass);
    mcp_secrets(pass);
    file_secrets(pass);
    duplicated_mcp(pass);
    copied_skills(pass);
  }
  // These two run even with an empty catalogue, because they read their own files under home and
  // need no items.
  unlinked_skills(pass);
  outdated_agy(pass);
  if (any) {
    broken_files(pass);
    over_budget(pass);
    memory_indexes(pass);
  }
  issue_order(pass.out);
  // The explicit move is needed: `out` is a member of a local, not a local itself, so a plain
  // return would copy the vector.
  return std::move(pass.out);
}

}  // namespace central
