#include "core/central/claude_folders.h"

#include <set>
#include <system_error>
#include <utility>

#include "core/central/items.h"
#include "core/central/listing.h"
#include "core/central/memory_index.h"
#include "core/central/projects.h"
#include "core/central/text.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace claude {
namespace {

namespace fs = std::filesystem;
using namespace central;

constexpr std::uint64_t kIndexLines = 200;

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The folder's real path, to tell a folder reached twice through links.
std::string real_key(const fs::path& folder) {
  std::error_code ec;
  fs::path real = fs::canonical(folder, ec);
  return ec ? folder.native() : real.native();
}

std::string command_title(std::string_view name) {
  return "/" + std::string(name.substr(0, name.size() - 3));  // without ".md"
}

FileItemSpec claude_spec(const fs::path& path, std::string key, Kind kind, const Scope& scope, bool frontmatter,
                         const Reload& reload, const std::vector<Reader>& readers) {
  FileItemSpec spec;
  spec.owner = Owner::You{};
  spec.scope = scope;
  spec.edit = Edit::File{reload};
  spec.path = path;
  spec.key = std::move(key);
  spec.readers = readers;
  spec.state = State::On{};
  spec.format = Format::Markdown{frontmatter};
  spec.tool = Tool::Claude;
  spec.kind = kind;
  return spec;
}

}  // namespace

std::string project_slug(const fs::path& project) { return text::dash_non_alnum(utf8::sanitize(project.native())); }

void markdown_folder(Scan& scan, const fs::path& top, Kind kind, const Scope& scope, bool frontmatter,
                     const Reload& reload, const std::vector<Reader>& readers) {
  if (!is_folder(top)) return;
  scan.watched.push_back(top);
  std::set<std::string> entered{real_key(top)};
  // Each folder with its path relative to `top` ("" for `top` itself).
  std::vector<std::pair<fs::path, std::string>> stack{{top, ""}};
  while (!stack.empty()) {
    auto [folder, relative] = std::move(stack.back());
    stack.pop_back();
    for (const fs::path& entry : list_dir(folder, false)) {
      const std::string name = file_name_text(entry);
      const std::string key = relative.empty() ? name : relative + "/" + name;
      if (is_folder(entry)) {
        if (!entered.insert(real_key(entry)).second) continue;
        scan.watched.push_back(entry);
        stack.emplace_back(entry, key);
        continue;
      }
      if (!is_markdown_name(name)) continue;
      FileItemSpec spec = claude_spec(entry, key, kind, scope, frontmatter, reload, readers);
      if (kind == Kind::Command) spec.title = command_title(name);
      file_item(scan, std::move(spec));
    }
  }
}

fs::path memory_project(std::string_view name, const std::vector<fs::path>& projects) {
  for (const fs::path& project : projects) {
    if (project_slug(project) == name) return project;
  }
  std::string slashed(name);
  for (char& c : slashed) {
    if (c == '-') c = '/';
  }
  // Folder names are anyone's to make; only a clean absolute path can stand
  // for a real project folder.
  if (std::optional<fs::path> folder = trusted_folder_path(slashed); folder && is_folder(*folder)) return *folder;
  return fs::path(name);
}

void memory_folders(Scan& scan, const fs::path& home, const std::vector<fs::path>& projects) {
  const fs::path root = home / ".claude" / "projects";
  scan.watched.push_back(root);
  const Reader claude_native{Tool::Claude, ReadHow::Native};
  for (const fs::path& entry : list_dir(root, false)) {
    const fs::path memory = entry / "memory";
    if (!is_folder(memory)) continue;
    const Scope scope = Scope::Project{memory_project(file_name_text(entry), projects)};
    scan.watched.push_back(memory);
    const fs::path index_path = memory / "MEMORY.md";
    const auto index = central::memory::entries(read_text(scan, index_path).value_or(std::string()));

    std::vector<LinkRef> notes;
    for (const fs::path& file : list_dir(memory, false)) {
      if (paths::same_path(file, index_path)) continue;
      const std::string name = file_name_text(file);
      if (!is_markdown_name(name)) continue;
      FileItemSpec spec =
          claude_spec(file, name, Kind::Memory, scope, true, Reload::NextSession{}, {claude_native});
      for (const auto& found : index) {
        if (found.second.file != name) continue;
        spec.title = found.second.title;
        spec.summary = found.second.hook;
        break;
      }
      if (std::optional<ItemId> id = file_item(scan, std::move(spec))) notes.push_back(LinkRef::IndexOf{*id});
    }

    FileItemSpec spec = claude_spec(index_path, "MEMORY.md", Kind::Memory, scope, false, Reload::NextSession{},
                                    {claude_native});
    spec.title = i18n::translate("Memory index (MEMORY.md)");
    spec.summary = i18n::translate("%{n} memories listed \u00b7 Claude reads it at the start of the session",
                                   {{"n", index.size()}});
    spec.budget = Budget{kIndexLines, Unit::Lines,
                         i18n::translate("Claude only reads the first %{n} lines", {{"n", kIndexLines}})};
    spec.links = std::move(notes);
    file_item(scan, std::move(spec));
  }
}

}  // namespace claude
