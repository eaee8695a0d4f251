#include "cli/daemon/central/claude.h"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/central/claude_folders.h"
#include "core/central/items.h"
#include "core/central/listing.h"
#include "core/i18n.h"

namespace central {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

const Reader kNative{Tool::Claude, ReadHow::Native};
const Reader kCursor{Tool::Cursor, ReadHow::ThirdParty};

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

FileItemSpec spec(Scope scope, Edit edit, fs::path path, std::string key, std::vector<Reader> readers, Format format,
                  Kind kind) {
  FileItemSpec s;
  s.owner = Owner::You{};
  s.state = State::On{};
  s.scope = std::move(scope);
  s.edit = std::move(edit);
  s.path = std::move(path);
  s.key = std::move(key);
  s.readers = std::move(readers);
  s.format = std::move(format);
  s.kind = kind;
  return s;
}

Edit file_edit(Reload reload) { return Edit::File{std::move(reload)}; }

std::optional<ItemId> instruction_file(Scan& scan, FileItemSpec s) {
  if (std::optional<std::string> text = read_text(scan, s.path)) {
    for (const std::string& ref : markdown_imports(*text)) {
      fs::path resolved;
      if (ref.starts_with("~/")) {
        resolved = scan.roots.home / ref.substr(2);
      } else if (ref.starts_with("/") || !s.path.has_parent_path()) {
        resolved = ref;
      } else {
        resolved = s.path.parent_path() / ref;
      }
      s.links.push_back(LinkRef::Imports{std::move(resolved)});
    }
  }
  return file_item(scan, std::move(s));
}

void settings_file(Scan& scan, const fs::path& path, const Scope& scope, const std::string& name, Edit edit) {
  FileItemSpec s = spec(scope, std::move(edit), path, name, {kNative, kCursor}, Format::Json{}, Kind::ConfigFile);
  s.title = name;
  std::optional<ItemId> id = file_item(scan, std::move(s));
  if (!id) return;
  std::size_t keys = 0;
  if (std::optional<std::string> text = read_text(scan, path)) {
    const nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (!value.is_discarded() && value.is_object()) keys = value.size();
  }
  for (Item& item : scan.items) {
    if (item.id.text == id->text) item.summary = tr("Claude Code settings · %{n} keys", {{"n", std::to_string(keys)}});
  }
}

}  // namespace

namespace claude {

void scan(Scan& scan) {
  using ::claude::markdown_folder;
  using ::claude::memory_folders;
  const std::vector<fs::path>& projects = scan.projects;
  const Roots& roots = scan.roots;
  const fs::path dot = roots.home / ".claude";
  scan.watched.push_back(dot);
  std::vector<Reader> user_md{kNative};
  if (!path_exists(roots.home / ".config/opencode/AGENTS.md")) user_md.push_back({Tool::OpenCode, ReadHow::Fallback});
  instruction_file(scan, spec(Scope::User{}, file_edit(Reload::NextSession{}), dot / "CLAUDE.md", "CLAUDE.md", user_md,
                              Format::Markdown{false}, Kind::Instructions));
  FileItemSpec managed_md = spec(Scope::Managed{}, Edit::ReadOnly{Why::Managed{}}, roots.claude_managed / "CLAUDE.md",
                                 "CLAUDE.md", {kNative}, Format::Markdown{false}, Kind::Instructions);
  managed_md.owner = Owner::Admin{};
  file_item(scan, std::move(managed_md));
  markdown_folder(scan, dot / "rules", Kind::Rule, Scope::User{}, true, Reload::NextSession{}, {kNative});
  settings_file(scan, dot / "settings.json", Scope::User{}, "settings.json", file_edit(Reload::Live{}));
  FileItemSpec managed_settings =
      spec(Scope::Managed{}, Edit::ReadOnly{Why::Managed{}}, roots.claude_managed / "managed-settings.json",
           "managed-settings.json", {}, Format::Json{}, Kind::ConfigFile);
  managed_settings.owner = Owner::Admin{};
  file_item(scan, std::move(managed_settings));
  FileItemSpec keys = spec(Scope::User{}, file_edit(Reload::NextSession{}), dot / "keybindings.json",
                           "keybindings.json", {kNative}, Format::Json{}, Kind::Keybindings);
  keys.title = tr("Keyboard shortcuts");
  file_item(scan, std::move(keys));
  if (is_dir(dot / "hooks")) {
    scan.watched.push_back(dot / "hooks");
    for (const fs::path& entry : list_dir(dot / "hooks", false)) {
      std::error_code ec;
      if (!fs::is_regular_file(entry, ec)) continue;
      const std::string name = file_name_text(entry);
      FileItemSpec hook = spec(Scope::User{}, file_edit(Reload::Live{}), entry, "script:" + name, {kNative},
                               Format::Script{}, Kind::Hook);
      hook.title = name;
      hook.summary = tr("Hook script");
      file_item(scan, std::move(hook));
    }
  }
  memory_folders(scan, roots.home, projects);
  markdown_folder(scan, dot / "agents", Kind::Subagent, Scope::User{}, true, Reload::Live{}, {kNative, kCursor});
  markdown_folder(scan, dot / "commands", Kind::Command, Scope::User{}, false, Reload::NextMessage{}, {kNative});
  markdown_folder(scan, dot / "output-styles", Kind::OutputStyle, Scope::User{}, true, Reload::NextSession{},
                  {kNative});
  for (const fs::path& p : projects) {
    const Scope project = Scope::Project{p};
    const auto md = [&](Scope scope, fs::path path, std::string key) {
      instruction_file(scan, spec(std::move(scope), file_edit(Reload::NextSession{}), std::move(path), std::move(key),
                                  {kNative}, Format::Markdown{false}, Kind::Instructions));
    };
    md(project, p / "CLAUDE.md", "CLAUDE.md");
    md(project, p / ".claude/CLAUDE.md", ".claude/CLAUDE.md");
    md(Scope::Local{p}, p / "CLAUDE.local.md", "CLAUDE.local.md");
    const fs::path pdot = p / ".claude";
    if (!is_dir(pdot) && !path_exists(p / ".mcp.json")) continue;
    scan.watched.push_back(pdot);
    markdown_folder(scan, pdot / "rules", Kind::Rule, project, true, Reload::NextSession{}, {kNative});
    markdown_folder(scan, pdot / "agents", Kind::Subagent, project, true, Reload::Live{}, {kNative, kCursor});
    markdown_folder(scan, pdot / "commands", Kind::Command, project, false, Reload::NextMessage{}, {kNative});
    markdown_folder(scan, pdot / "output-styles", Kind::OutputStyle, project, true, Reload::NextSession{},
                    {kNative});
    settings_file(scan, pdot / "settings.json", project, ".claude/settings.json", file_edit(Reload::Live{}));
    settings_file(scan, pdot / "settings.local.json", Scope::Local{p}, ".claude/settings.local.json",
                  file_edit(Reload::Live{}));
  }
}

}  // namespace claude
}  // namespace central
