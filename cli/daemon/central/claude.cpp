#include "cli/daemon/central/claude.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/central/memory_index.h"
#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace central {
namespace {

namespace fs = std::filesystem;
using i18n::tr;
using reader::FileItemSpec;
using reader::Scan;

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

std::optional<nlohmann::ordered_json> read_json(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  nlohmann::ordered_json value = nlohmann::ordered_json::parse(s.str(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A project path anyone could have written: only an absolute path without
// "..", lexically normalised, naming an existing folder other than home.
void add_project(const fs::path& home, std::vector<fs::path>& list, const std::string& candidate) {
  const fs::path p(candidate);
  if (!p.is_absolute()) return;
  for (const fs::path& part : p) {
    if (part == "..") return;
  }
  fs::path normal = p.lexically_normal();
  if (normal.has_filename() == false && normal != normal.root_path()) normal = normal.parent_path();
  if (normal.compare(home.lexically_normal()) == 0 || !is_dir(normal)) return;
  for (const fs::path& known : list) {
    if (known.compare(normal) == 0) return;
  }
  list.push_back(std::move(normal));
}

FileItemSpec spec(Scope scope, Edit edit, fs::path path, std::string key, std::vector<Reader> readers, Format format,
                  Kind kind) {
  FileItemSpec s;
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
  if (std::optional<std::string> text = reader::read_text(scan, s.path)) {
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
  return reader::file_item(scan, std::move(s));
}

void settings_file(Scan& scan, const fs::path& path, const Scope& scope, const std::string& name, Edit edit) {
  FileItemSpec s = spec(scope, std::move(edit), path, name, {kNative, kCursor}, Format::Json{}, Kind::ConfigFile);
  s.title = name;
  std::optional<ItemId> id = reader::file_item(scan, std::move(s));
  if (!id) return;
  std::size_t keys = 0;
  if (std::optional<std::string> text = reader::read_text(scan, path)) {
    const nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (!value.is_discarded() && value.is_object()) keys = value.size();
  }
  for (Item& item : scan.out.items) {
    if (item.id.text == id->text) item.summary = tr("Claude Code settings · %{n} keys", {{"n", std::to_string(keys)}});
  }
}

// One item per Markdown file of a folder tree; each real folder is entered
// once, so a link back up the tree ends the walk there.
void markdown_folder(Scan& scan, const fs::path& top, Kind kind, const Scope& scope, bool frontmatter, Reload reload,
                     std::vector<Reader> readers) {
  if (!is_dir(top)) return;
  scan.out.watched.push_back(top);
  std::set<fs::path> entered;
  std::error_code ec;
  std::vector<fs::path> stack{top};
  while (!stack.empty()) {
    const fs::path folder = stack.back();
    stack.pop_back();
    if (!entered.insert(fs::canonical(folder, ec)).second) continue;
    for (const fs::path& entry : reader::list_dir(folder, false)) {
      if (is_dir(entry)) {
        scan.out.watched.push_back(entry);
        stack.push_back(entry);
        continue;
      }
      const std::string name = reader::file_name_text(entry);
      if (!reader::is_markdown_name(name)) continue;
      FileItemSpec s = spec(scope, file_edit(reload), entry, entry.lexically_relative(top).generic_string(), readers,
                            Format::Markdown{frontmatter}, kind);
      if (kind == Kind::Command) s.title = "/" + name.substr(0, name.size() - 3);
      reader::file_item(scan, std::move(s));
    }
  }
}

// The project a memory folder under ~/.claude/projects belongs to.
fs::path memory_project(const std::string& name, const std::vector<fs::path>& projects) {
  for (const fs::path& p : projects) {
    if (claude::project_slug(p.string()) == name) return p;
  }
  std::string slashed = name;
  std::replace(slashed.begin(), slashed.end(), '-', '/');
  if (is_dir(slashed)) return slashed;
  return name;  // only a label: nothing is ever written there
}

void memory_folders(Scan& scan, const std::vector<fs::path>& projects) {
  const fs::path root = scan.roots.home / ".claude/projects";
  scan.out.watched.push_back(root);
  for (const fs::path& entry : reader::list_dir(root, false)) {
    const fs::path memory = entry / "memory";
    if (!is_dir(memory)) continue;
    const Scope scope = Scope::Project{memory_project(reader::file_name_text(entry), projects)};
    scan.out.watched.push_back(memory);
    const fs::path index_path = memory / "MEMORY.md";
    const std::string index_text = reader::read_text(scan, index_path).value_or("");
    const auto lines = memory::entries(index_text);
    std::vector<LinkRef> notes;
    for (const fs::path& note : reader::list_dir(memory, false)) {
      const std::string name = reader::file_name_text(note);
      if (note.compare(index_path) == 0 || !reader::is_markdown_name(name) || is_dir(note)) continue;
      FileItemSpec s = spec(scope, file_edit(Reload::NextSession{}), note, name, {kNative}, Format::Markdown{true},
                            Kind::Memory);
      for (const auto& [n, line] : lines) {
        if (line.file != name) continue;
        s.title = line.title;
        s.summary = line.hook;
        break;
      }
      if (std::optional<ItemId> id = reader::file_item(scan, std::move(s))) notes.push_back(LinkRef::IndexOf{*id});
    }
    FileItemSpec index = spec(scope, file_edit(Reload::NextSession{}), index_path, "MEMORY.md", {kNative},
                              Format::Markdown{false}, Kind::Memory);
    index.title = tr("Memory index (MEMORY.md)");
    index.summary = tr("%{n} memories listed · Claude reads it at the start of the session",
                       {{"n", std::to_string(lines.size())}});
    index.budget = Budget{200, Unit::Lines, tr("Claude only reads the first %{n} lines", {{"n", "200"}})};
    index.links = std::move(notes);
    reader::file_item(scan, std::move(index));
  }
}

}  // namespace

std::vector<fs::path> known_projects(const Roots& roots) {
  std::vector<fs::path> list;
  auto strings = [&](const std::optional<nlohmann::ordered_json>& doc, const char* member) {
    if (!doc || !doc->is_object() || !doc->contains(member) || !(*doc)[member].is_array()) return;
    for (const auto& v : (*doc)[member]) {
      if (v.is_string()) add_project(roots.home, list, v.get<std::string>());
    }
  };
  strings(read_json(roots.voro_home / "settings.json"), "recent_projects");
  if (auto claude = read_json(roots.home / ".claude.json");
      claude && claude->is_object() && claude->contains("projects") && (*claude)["projects"].is_object()) {
    for (const auto& [name, value] : (*claude)["projects"].items()) add_project(roots.home, list, name);
  }
  strings(read_json(roots.home / ".gemini/antigravity-cli/settings.json"), "trustedWorkspaces");
  return list;
}

std::vector<std::string> markdown_imports(std::string_view text) {
  std::vector<std::string> out;
  bool fenced = false;
  for (std::string_view line : ::text::lines(text)) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (uc::trim(line).starts_with("```")) {
      fenced = !fenced;
      continue;
    }
    if (fenced) continue;
    std::size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && uc::space_at(line, at)) at += uc::space_at(line, at);
      std::size_t end = at;
      while (end < line.size() && !uc::space_at(line, end)) ++end;
      std::string_view word = line.substr(at, end - at);
      at = end;
      if (word.size() < 2 || word.front() != '@') continue;
      while (word.size() > 1 && std::string_view(",.);`").find(word.back()) != std::string_view::npos) {
        word.remove_suffix(1);
      }
      const std::string_view ref = word.substr(1);
      if (ref.empty() || ref.find('@') != std::string_view::npos) continue;
      if (ref.find('/') == std::string_view::npos && ref.find('.') == std::string_view::npos) continue;
      if (std::find(out.begin(), out.end(), ref) == out.end()) out.emplace_back(ref);
    }
  }
  return out;
}

Catalogue read_catalogue(const Roots& roots) {
  Scan scan{roots, {}, {}};
  scan.out.projects = known_projects(roots);
  claude::scan(scan, scan.out.projects);
  return std::move(scan.out);
}

namespace claude {

std::string project_slug(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    out += uc::ascii_alnum(static_cast<char>(c)) ? static_cast<char>(c) : '-';
    // A character outside ASCII is one "-", however many bytes it takes.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    i += std::min(len, path.size() - i);
  }
  return out;
}

void scan(Scan& scan, const std::vector<fs::path>& projects) {
  const Roots& roots = scan.roots;
  const fs::path dot = roots.home / ".claude";
  scan.out.watched.push_back(dot);
  std::vector<Reader> user_md{kNative};
  if (!path_exists(roots.home / ".config/opencode/AGENTS.md")) user_md.push_back({Tool::OpenCode, ReadHow::Fallback});
  instruction_file(scan, spec(Scope::User{}, file_edit(Reload::NextSession{}), dot / "CLAUDE.md", "CLAUDE.md", user_md,
                              Format::Markdown{false}, Kind::Instructions));
  FileItemSpec managed_md = spec(Scope::Managed{}, Edit::ReadOnly{Why::Managed{}}, roots.claude_managed / "CLAUDE.md",
                                 "CLAUDE.md", {kNative}, Format::Markdown{false}, Kind::Instructions);
  managed_md.owner = Owner::Admin{};
  reader::file_item(scan, std::move(managed_md));
  markdown_folder(scan, dot / "rules", Kind::Rule, Scope::User{}, true, Reload::NextSession{}, {kNative});
  settings_file(scan, dot / "settings.json", Scope::User{}, "settings.json", file_edit(Reload::Live{}));
  FileItemSpec managed_settings =
      spec(Scope::Managed{}, Edit::ReadOnly{Why::Managed{}}, roots.claude_managed / "managed-settings.json",
           "managed-settings.json", {}, Format::Json{}, Kind::ConfigFile);
  managed_settings.owner = Owner::Admin{};
  reader::file_item(scan, std::move(managed_settings));
  FileItemSpec keys = spec(Scope::User{}, file_edit(Reload::NextSession{}), dot / "keybindings.json",
                           "keybindings.json", {kNative}, Format::Json{}, Kind::Keybindings);
  keys.title = tr("Keyboard shortcuts");
  reader::file_item(scan, std::move(keys));
  if (is_dir(dot / "hooks")) {
    scan.out.watched.push_back(dot / "hooks");
    for (const fs::path& entry : reader::list_dir(dot / "hooks", false)) {
      std::error_code ec;
      if (!fs::is_regular_file(entry, ec)) continue;
      const std::string name = reader::file_name_text(entry);
      FileItemSpec hook = spec(Scope::User{}, file_edit(Reload::Live{}), entry, "script:" + name, {kNative},
                               Format::Script{}, Kind::Hook);
      hook.title = name;
      hook.summary = tr("Hook script");
      reader::file_item(scan, std::move(hook));
    }
  }
  memory_folders(scan, projects);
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
    scan.out.watched.push_back(pdot);
    markdown_folder(scan, pdot / "rules", Kind::Rule, project, true, Reload::NextSession{}, {kNative});
    markdown_folder(scan, pdot / "agents", Kind::Subagent, project, true, Reload::Live{}, {kNative, kCursor});
    markdown_folder(scan, pdot / "commands", Kind::Command, project, false, Reload::NextMessage{}, {kNative});
    markdown_folder(scan, pdot / "output-styles", Kind::OutputStyle, project, true, Reload::NextSession{}, {kNative});
    settings_file(scan, pdot / "settings.json", project, ".claude/settings.json", file_edit(Reload::Live{}));
    settings_file(scan, pdot / "settings.local.json", Scope::Local{p}, ".claude/settings.local.json",
                  file_edit(Reload::Live{}));
  }
}

}  // namespace claude
}  // namespace central
