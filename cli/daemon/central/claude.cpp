/*
 * Turns Claude Code's configuration into catalogue items on the scan, from the user's folder, the
 * administrator's folder and the known projects. Whole files pass through spec and file_item;
 * single entries inside JSON files fill a ValueItemSpec and pass through value_item, with a
 * pointer to their place in the file. A settings or MCP file is stored before its entries, because
 * the id it gets becomes the source those entries name as the place to edit them. scan, at the
 * end, sets the order: user and managed files, then servers and plugins, then the projects. JSON
 * that is missing, unparsable or of an unexpected shape yields no entries.
 */
#include "cli/daemon/central/claude.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/central/claude_json.h"
#include "core/central/claude_folders.h"
#include "core/central/items.h"
#include "core/central/listing.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/text.h"

namespace central {
namespace {

namespace fs = std::filesystem;
using i18n::tr;
using Json = nlohmann::ordered_json;

// kNative marks what Claude Code itself reads; kCursor is added beside it for the settings files
// and the subagent folders, which Cursor reads too.
const Reader kNative{Tool::Claude, ReadHow::Native};
const Reader kCursor{Tool::Cursor, ReadHow::ThirdParty};

// The error_code overload keeps a failed lookup from throwing: a path that cannot be examined
// counts as no folder. Symbolic links are followed, so a link to a folder passes.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// True for a file or a folder alike; a lookup that fails counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The file's text as JSON with members in file order; none when it cannot
// be read or parsed. Read through the scan, so once per scan.
std::optional<Json> parsed_json(Scan& scan, const fs::path& path) {
  std::optional<std::string> text = read_text(scan, path);
  if (!text) return std::nullopt;
  // The false argument turns parse exceptions off, so broken text comes back as a discarded value,
  // which the next check maps to none. Without it one malformed file would throw out of the whole
  // scan.
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Accepts a value of any JSON type: a non-object, a missing key and a member that is not a string
// all give "", so callers can pass entries they have not checked.
std::string string_or_empty(const Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Fills the fields common to the file items, with the user as owner and the state on. Callers
// whose file belongs to the administrator, a plugin or the CLI must overwrite the owner
// afterwards; title, summary and links are also left to them.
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

// Stores an instruction file with a link for each markdown import found in its text. The links are
// gathered first because the spec is moved into file_item at the end. A file that cannot be read
// gets no links but is still passed on, leaving file_item to decide whether it becomes an item.
std::optional<ItemId> instruction_file(Scan& scan, FileItemSpec s) {
  if (std::optional<std::string> text = read_text(scan, s.path)) {
    for (const std::string& ref : markdown_imports(*text)) {
      fs::path resolved;
      // For /work/app/CLAUDE.md, "~/notes.md" becomes notes.md in the home folder, "/etc/a.md"
      // stays as it is, and "docs/b.md" becomes /work/app/docs/b.md. Whether the target exists is
      // not checked here.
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

// Stores one top-level key of a settings file as a read-only item of its own. The key joins file
// name and setting, such as "settings.json:model", and the text is the setting wrapped in an
// object, so it reads as valid JSON by itself.
void settings_key_item(Scan& scan, const fs::path& path, const Scope& scope, const std::optional<ItemId>& source,
                       Kind kind, const std::string& key, std::string title, std::string summary, const Json& value,
                       Owner owner) {
  ValueItemSpec s;
  s.ptr = Ptr::Json{{key}};
  // The reason is worked out from the owner, so this has to come before the next line moves the
  // owner away.
  s.edit = Edit::ReadOnly{claude::read_only_reason(owner, source)};
  s.owner = std::move(owner);
  s.scope = scope;
  s.file = path;
  s.key = file_name_text(path) + ":" + key;
  s.title = std::move(title);
  s.summary = std::move(summary);
  s.text = claude::entry_text(key, value);
  s.readers = {kNative};
  s.state = State::On{};
  s.format = Format::Json{};
  s.tool = Tool::Claude;
  s.kind = kind;
  value_item(scan, std::move(s));
}

// Sums up the permissions in one line: {"allow": ["a", "b"], "defaultMode": "plan"} gives "2
// allowed · 0 denied · mode plan" in English. A list that is missing or not an array counts as 0,
// and so does every list when the value is not an object.
std::string permission_counts(const Json& permissions) {
  const auto count = [&](std::string_view key) -> std::size_t {
    if (!permissions.is_object()) return 0;
    auto it = permissions.find(key);
    return it != permissions.end() && it->is_array() ? it->size() : 0;
  };
  std::string out = i18n::translate("%{n} allowed", {{"n", std::to_string(count("allow"))}});
  out += " · " + i18n::translate("%{n} denied", {{"n", std::to_string(count("deny"))}});
  // Unlike the allowed and denied counts, which appear even at 0, the ask count is left out when
  // there is nothing to ask about.
  if (const std::size_t ask = count("ask"); ask > 0) {
    out += " · " + i18n::translate("%{n} ask", {{"n", std::to_string(ask)}});
  }
  if (permissions.is_object()) {
    if (auto it = permissions.find("defaultMode"); it != permissions.end() && it->is_string()) {
      out += " · " + i18n::translate("mode %{mode}", {{"mode", it->get<std::string>()}});
    }
  }
  return out;
}

// The permissions, model, output style and status line of a settings file,
// and its hooks.
void settings_keys(Scan& scan, const fs::path& path, const Scope& scope, const std::optional<ItemId>& source,
                   const std::optional<Json>& root) {
  if (!root || !root->is_object()) return;
  // Looks up one key and stores it if present, whatever the type of its value. The summary and the
  // owner come in as functions because they depend on the value, which is known only once the key
  // is found.
  const auto key_item = [&](Kind kind, const char* key, std::string title, auto summary_of, auto owner_of) {
    auto it = root->find(key);
    if (it == root->end()) return;
    settings_key_item(scan, path, scope, source, kind, key, std::move(title), summary_of(*it), *it, owner_of(*it));
  };
  const auto you = [](const Json&) -> Owner { return Owner::You{}; };
  const auto text_or_empty = [](const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  const auto empty = [](const Json&) { return std::string(); };
  key_item(Kind::Permissions, "permissions", i18n::translate("Permissions"), permission_counts, you);
  key_item(Kind::Model, "model", i18n::translate("Model"), text_or_empty, you);
  key_item(Kind::Model, "modelSettings", i18n::translate("Model settings"), empty, you);
  key_item(Kind::OutputStyle, "outputStyle", i18n::translate("Output style"), text_or_empty, you);
  // The status line is the one key here whose owner depends on its content: its command goes
  // through the same owner rule as hook commands, while the other keys count as the user's.
  key_item(
      Kind::StatusLine, "statusLine", i18n::translate("Status line"),
      [](const Json& v) { return proto::first_line(string_or_empty(v, "command"), kSummaryChars); },
      [](const Json& v) { return claude::hook_owner(string_or_empty(v, "command")); });
  if (auto it = root->find("hooks"); it != root->end() && it->is_object()) {
    claude::hook_items(scan, Tool::Claude, path, scope, *it, source);
  }
}

// Stores a settings file, then the entries inside it, and returns the id so later readers can name
// the file as their source. No id means no item was stored, and the keys are then skipped too.
std::optional<ItemId> settings_file(Scan& scan, const fs::path& path, const Scope& scope, const std::string& name,
                                    Edit edit) {
  FileItemSpec s = spec(scope, std::move(edit), path, name, {kNative, kCursor}, Format::Json{}, Kind::ConfigFile);
  s.title = name;
  std::optional<ItemId> id = file_item(scan, std::move(s));
  if (!id) return std::nullopt;
  const std::optional<Json> root = parsed_json(scan, path);
  // Text that does not parse, or whose root is not an object, shows as 0 keys; the file keeps its
  // item, so it can still be opened and corrected.
  const std::size_t keys = root && root->is_object() ? root->size() : 0;
  // The file's item was stored last or near it: looked for from the end.
  for (auto item = scan.items.rbegin(); item != scan.items.rend(); ++item) {
    // The summary needs the parsed key count, so it is written into the item already stored;
    // matching on the id text finds the right one even when it is not the very last.
    if (item->id.text != id->text) continue;
    item->summary = tr("Claude Code settings · %{n} keys", {{"n", std::to_string(keys)}});
    break;
  }
  settings_keys(scan, path, scope, id, root);
  return id;
}

// Stores the SKILL.md of one skill folder under the folder's name. Skills of the user or the CLI
// can be edited, with a reload command to run afterwards; those of any other owner, such as a
// plugin, are read-only and name that owner.
void skill_item(Scan& scan, const fs::path& folder, const Scope& scope, const Owner& owner) {
  const bool yours = owner.get_if<Owner::You>() || owner.get_if<Owner::Cli>();
  FileItemSpec s = spec(scope,
                        yours ? Edit{Edit::File{Reload::Command{"/reload-skills"}}}
                              : Edit{Edit::ReadOnly{Why::ThirdParty{owner}}},
                        folder / "SKILL.md", file_name_text(folder), {kNative}, Format::Markdown{true}, Kind::Skill);
  s.owner = owner;
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it and report the folder
  // behind it. The link's target is recorded as stored, so it may be a relative path.
  if (fs::is_symlink(fs::symlink_status(folder, ec))) {
    // Index 0 is the native Claude reader set by the spec above; it must be changed before
    // OpenCode is appended, and that list must not be empty.
    s.readers[0].how = ReadHow::Symlink;
    const fs::path target = fs::read_symlink(folder, ec);
    if (!ec) s.links.push_back(LinkRef::SymlinkTo{target});
  }
  // Skills in the user's folder are also read by OpenCode, so they get a second reader; project
  // and plugin skills keep just the first.
  if (scope.get_if<Scope::User>()) s.readers.push_back({Tool::OpenCode, ReadHow::Native});
  file_item(scan, std::move(s));
}

void skills_folder(Scan& scan, const fs::path& folder, const Scope& scope) {
  if (!is_dir(folder)) return;
  scan.watched.push_back(folder);
  for (const fs::path& entry : list_dir(folder, false)) {
    // In the user's folder "synced" is a container, not a skill: its skills lie two levels down,
    // as synced/group/skill/SKILL.md, and become read-only items owned by the CLI. In a project, a
    // folder of that name is treated as an ordinary skill.
    if (file_name_text(entry) == "synced" && scope.get_if<Scope::User>()) {
      for (const fs::path& group : list_dir(entry, false)) {
        for (const fs::path& skill : list_dir(group, false)) {
          FileItemSpec s = spec(Scope::Synced{}, Edit::ReadOnly{Why::Synced{}}, skill / "SKILL.md",
                                file_name_text(skill), {kNative}, Format::Markdown{true}, Kind::Skill);
          s.owner = Owner::Cli{};
          file_item(scan, std::move(s));
        }
      }
      continue;
    }
    skill_item(scan, entry, scope, Owner::You{});
  }
}

// Stores one MCP server, from either .claude.json or a project's .mcp.json. The key holds just the
// file and server name, such as ".mcp.json:db", so the same server in two projects is told apart
// by its scope and file, not by its key.
void mcp_server_item(Scan& scan, const std::string& name, const Json& definition, Scope scope, const fs::path& file,
                     std::vector<std::string> key_path, Edit edit, State state) {
  ValueItemSpec s;
  s.ptr = Ptr::Json{std::move(key_path)};
  s.owner = Owner::You{};
  s.scope = std::move(scope);
  s.edit = std::move(edit);
  s.file = file;
  s.key = file_name_text(file) + ":" + name;
  s.title = name;
  s.summary = mcp_summary(definition);
  s.text = claude::entry_text(name, definition);
  s.readers = {kNative};
  s.state = std::move(state);
  s.format = Format::Json{};
  s.tool = Tool::Claude;
  s.kind = Kind::Mcp;
  value_item(scan, std::move(s));
}

// Takes the servers from the digest instead of parsing the file again. Top-level servers get the
// user scope, and those under a project get that project's local scope.
void claude_json_servers(Scan& scan, const claude::ClaudeJson& digest) {
  const fs::path file = scan.roots.home / ".claude.json";
  const Edit edit = Edit::ReadOnly{Why::OwnedByApp{i18n::translate("Claude: change it with the claude mcp command")}};
  for (const auto& [name, definition] : digest.mcp_servers) {
    mcp_server_item(scan, name, definition, Scope::User{}, file, {"mcpServers", name}, edit, State::On{});
  }
  for (const claude::ClaudeJsonProject& project : digest.projects) {
    for (const auto& [name, definition] : project.mcp_servers) {
      // Each part of the pointer is one object key, so a project path stays a single segment
      // despite its slashes: "projects", "/work/app", "mcpServers", "db".
      mcp_server_item(scan, name, definition, Scope::Local{project.path}, file,
                      {"projects", project.path, "mcpServers", name}, edit, State::On{});
    }
  }
}

// Finds whether the user has accepted a server of the project's .mcp.json. The first record whose
// path matches decides and later ones are not consulted; with no record, or with the name in
// neither list, the server is pending.
State approval(const claude::ClaudeJson& digest, const fs::path& project, const std::string& name) {
  for (const claude::ClaudeJsonProject& record : digest.projects) {
    // Equal text settles most matches at once; same_path is asked only when the spelling differs.
    if (record.path != project.native() && !paths::same_path(fs::path(record.path), project)) continue;
    const auto holds = [&](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), name) != list.end();
    };
    // The disabled list is checked first, so a name in both lists is off.
    if (holds(record.disabled_mcpjson_servers)) return State::Off{};
    if (holds(record.enabled_mcpjson_servers)) return State::On{};
    return State::PendingApproval{};
  }
  return State::PendingApproval{};
}

void project_mcp_json(Scan& scan, const fs::path& project, const claude::ClaudeJson& digest) {
  const fs::path file = project / ".mcp.json";
  FileItemSpec s = spec(Scope::Project{project}, Edit::File{Reload::Retrust{}}, file, ".mcp.json", {kNative},
                        Format::Json{}, Kind::ConfigFile);
  s.title = ".mcp.json";
  s.summary = i18n::translate("Project MCP servers");
  const std::optional<ItemId> id = file_item(scan, std::move(s));
  std::optional<Json> root = parsed_json(scan, file);
  if (!root || !root->is_object()) return;
  auto servers = root->find("mcpServers");
  if (servers == root->end() || !servers->is_object()) return;
  // With no stored file item there is no id to send the reader to, so another reason stands in for
  // it.
  const Edit edit = id ? Edit{Edit::ReadOnly{Why::EditIn{*id}}} : Edit{Edit::ReadOnly{Why::UnknownFormat{}}};
  for (const auto& [name, definition] : servers->items()) {
    mcp_server_item(scan, name, definition, Scope::Project{project}, file, {"mcpServers", name}, edit,
                    approval(digest, project, name));
  }
}

// The part of a plugin key before the first "@": "fmt@market" gives "fmt". With no "@", find
// returns npos and substr keeps the whole key.
std::string short_name(std::string_view key) { return std::string(key.substr(0, key.find('@'))); }

// The part after the first "@", up to a second one if present: "fmt@market" gives "market" and
// "a@b@c" gives "b". A key without "@" has no source and gives "".
std::string source_of(std::string_view key) {
  const std::size_t at = key.find('@');
  if (at == std::string_view::npos) return "";
  const std::string_view rest = key.substr(at + 1);
  return std::string(rest.substr(0, rest.find('@')));
}

// Stores what an installed plugin brings: skills, subagents, commands and hooks, all under the
// plugin's scope and owner and read-only. The hooks come last because the function returns early
// when there is no usable hooks file.
void plugin_contents(Scan& scan, const std::string& key, const fs::path& install) {
  const Scope scope = Scope::Plugin{key};
  const Owner owner = Owner::Plugin{key};
  const Edit edit = Edit::ReadOnly{Why::ThirdParty{owner}};
  for (const fs::path& entry : list_dir(install / "skills", false)) skill_item(scan, entry, scope, owner);
  for (const auto& [folder, kind, frontmatter] :
       {std::tuple{"agents", Kind::Subagent, true}, std::tuple{"commands", Kind::Command, false}}) {
    for (const fs::path& entry : list_dir(install / folder, false)) {
      const std::string name = file_name_text(entry);
      if (!is_markdown_name(name)) continue;
      FileItemSpec s = spec(scope, edit, entry, name, {kNative}, Format::Markdown{frontmatter}, kind);
      s.owner = owner;
      // The command's title carries the plugin's short name and drops the file ending: deploy.md
      // in "tools@shop" becomes "/tools:deploy".
      if (kind == Kind::Command) s.title = "/" + short_name(key) + ":" + name.substr(0, name.size() - 3);
      file_item(scan, std::move(s));
    }
  }
  const fs::path hooks_file = install / "hooks/hooks.json";
  std::optional<Json> hooks = parsed_json(scan, hooks_file);
  if (!hooks || !hooks->is_object()) return;
  auto it = hooks->find("hooks");
  if (it == hooks->end() || !it->is_object()) return;
  // hook_items judges the owner by the command text, which would credit plugin hooks to the user.
  // The item count taken before the call marks where the new items begin, and the loop gives just
  // those the plugin as owner. Nothing else may add items between the two.
  const std::size_t first = scan.items.size();
  claude::hook_items(scan, Tool::Claude, hooks_file, scope, *it, std::nullopt);
  for (std::size_t i = first; i < scan.items.size(); ++i) {
    scan.items[i].owner = owner;
    scan.items[i].edit = edit;
  }
}

// Joins two sources: the installed plugins, and the enabledPlugins switches of the user's
// settings. Installed ones come first and their keys are remembered, so the second pass adds only
// those that settings mention but that are not installed. Marketplaces follow. The settings id
// must already exist, as the second pass names it as the place to edit.
void plugins(Scan& scan, const fs::path& dot, const std::optional<ItemId>& settings) {
  Json enabled = Json::object();
  if (std::optional<Json> s = read_json(dot / "settings.json"); s && s->is_object()) {
    if (auto it = s->find("enabledPlugins"); it != s->end() && it->is_object()) enabled = *it;
  }
  const Edit edit = Edit::ReadOnly{Why::Later{i18n::translate("Plugins are installed and switched on with claude plugin")}};
  const auto item = [&](const fs::path& file, std::vector<std::string> ptr, const std::string& key, std::string title,
                        std::string summary, std::string text, Kind kind, Owner owner, Edit e, State state) {
    ValueItemSpec s;
    s.ptr = Ptr::Json{std::move(ptr)};
    s.owner = std::move(owner);
    s.scope = Scope::User{};
    s.edit = std::move(e);
    s.file = file;
    s.key = key;
    s.title = std::move(title);
    s.summary = std::move(summary);
    s.text = std::move(text);
    s.readers = {kNative};
    s.state = std::move(state);
    s.format = Format::Json{};
    s.tool = Tool::Claude;
    s.kind = kind;
    value_item(scan, std::move(s));
  };
  std::vector<std::string> installed;
  const fs::path installed_file = dot / "plugins/installed_plugins.json";
  if (std::optional<Json> root = parsed_json(scan, installed_file)) {
    scan.watched.push_back(installed_file);
    auto list = root->is_object() ? root->find("plugins") : root->end();
    if (root->is_object() && list != root->end() && list->is_object()) {
      for (const auto& [key, installs] : list->items()) {
        if (!installs.is_array() || installs.empty()) continue;
        // A key may have several installs. The version and the contents come from the first, while
        // the item's text shows the whole list.
        const Json& first = installs.front();
        auto on = enabled.find(key);
        // An installed plugin is off only when settings hold an explicit false; a missing key or a
        // value that is not a boolean leaves it on. For plugins that are not installed, below, the
        // rule is reversed: only an explicit true is on.
        const bool off = on != enabled.end() && on->is_boolean() && !on->get<bool>();
        item(installed_file, {"plugins", key}, key, short_name(key),
             i18n::translate("%{source} · version %{version}",
                             {{"source", source_of(key)}, {"version", string_or_empty(first, "version")}}),
             claude::entry_text(key, installs), Kind::Plugin, Owner::Plugin{key}, edit,
             off ? State{State::Off{}} : State{State::On{}});
        installed.push_back(key);
        if (first.is_object()) {
          if (auto path = first.find("installPath"); path != first.end() && path->is_string()) {
            plugin_contents(scan, key, fs::path(path->get<std::string>()));
          }
        }
      }
    }
  }
  for (const auto& [key, value] : enabled.items()) {
    if (std::find(installed.begin(), installed.end(), key) != installed.end()) continue;
    const bool on = value.is_boolean() && value.get<bool>();
    item(dot / "settings.json", {"enabledPlugins", key}, key, short_name(key),
         i18n::translate("Switched on in settings, not installed"), claude::entry_text(key, value), Kind::Plugin,
         Owner::You{}, Edit::ReadOnly{claude::read_only_reason(Owner::You{}, settings)},
         on ? State{State::On{}} : State{State::Off{}});
  }
  const fs::path markets_file = dot / "plugins/known_marketplaces.json";
  if (std::optional<Json> root = parsed_json(scan, markets_file); root && root->is_object()) {
    for (const auto& [name, record] : root->items()) {
      std::string summary;
      if (record.is_object()) {
        if (auto source = record.find("source"); source != record.end() && source->is_object()) {
          // The first of these keys that exists gives the summary, so a source with both "repo"
          // and "url" shows the repo. The search ends there even when the value is not a string,
          // which leaves the summary empty.
          for (const char* key : {"repo", "url", "path"}) {
            auto it = source->find(key);
            if (it == source->end()) continue;
            if (it->is_string()) summary = it->get<std::string>();
            break;
          }
        }
      }
      item(markets_file, {name}, name, name, summary, claude::entry_text(name, record), Kind::Marketplace,
           Owner::Cli{}, edit, State::On{});
    }
  }
}

}  // namespace

namespace claude {

// Goes by plain substrings, so it matches wherever the text stands in the command. The Vavu test
// runs first and wins when both would match; an empty command matches nothing and is the user's.
Owner hook_owner(std::string_view command) {
  const auto has = [&](std::string_view part) { return command.find(part) != std::string_view::npos; };
  if (has("/.vavu/") || has("VAVU_")) return Owner::Vavu{};
  if ((has(" hook claude") || has(" hook codex")) && has("voro")) return Owner::Voro{};
  return Owner::You{};
}

Why read_only_reason(const Owner& owner, const std::optional<ItemId>& source) {
  if (owner.get_if<Owner::You>() || owner.get_if<Owner::Cli>()) {
    if (source) return Why::EditIn{*source};
    // Without a source item there is nothing to link to, so the reason is a plain text hint.
    return Why::Later{i18n::translate("Edit it in its source file")};
  }
  return Why::ThirdParty{owner};
}

// Nine bytes hold the eight digits and the closing zero. The mask keeps the value within eight
// digits and %08x pads short ones, so a low half of 0x2a gives "0000002a" and the length is
// constant.
std::string hook_hash(std::string_view command) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(fingerprint(command) & 0xFFFFFFFFu));
  return digits;
}

// Putting the value back under its key makes the snippet complete JSON: key "model" with value
// "opus" gives an object with that one member.
std::string entry_text(std::string_view key, const Json& value) {
  Json object = Json::object();
  object[std::string(key)] = value;
  return json::dump(object, json::Layout::Indented);
}

// Walks events, their groups and each group's hook list, skipping any level of the wrong type
// without giving up on its siblings. `hooks` must be the value of the file's top-level "hooks"
// member, since the pointers built here start from that name.
void hook_items(Scan& scan, Tool tool, const fs::path& file, const Scope& scope, const Json& hooks,
                const std::optional<ItemId>& source) {
  if (!hooks.is_object()) return;
  const std::string file_name = file_name_text(file);
  for (const auto& [event, groups] : hooks.items()) {
    if (!groups.is_array()) continue;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Json& group = groups[g];
      if (!group.is_object()) continue;
      const std::string matcher = string_or_empty(group, "matcher");
      auto list = group.find("hooks");
      if (list == group.end() || !list->is_array()) continue;
      for (std::size_t h = 0; h < list->size(); ++h) {
        const Json& hook = (*list)[h];
        const std::string command = string_or_empty(hook, "command");
        Owner owner = hook_owner(command);
        ValueItemSpec s;
        // The second hook of the first PreToolUse group is found at "hooks", "PreToolUse", "0",
        // "hooks", "1"; the array positions are written as text.
        s.ptr = Ptr::Json{{"hooks", event, std::to_string(g), "hooks", std::to_string(h)}};
        // Known tools' hooks get a fixed label instead of their command line. Both this and the
        // read-only reason use the owner, so they must precede its move.
        s.summary = owner.get_if<Owner::Voro>()   ? i18n::translate("Voro hook")
                    : owner.get_if<Owner::Vavu>() ? i18n::translate("Vavu hook")
                                                 : proto::first_line(command, kSummaryChars);
        s.edit = Edit::ReadOnly{read_only_reason(owner, source)};
        s.owner = std::move(owner);
        s.scope = scope;
        s.file = file;
        // The key uses a hash of the command and not the array positions, so reordering the hooks
        // leaves it unchanged, while editing the command gives a new one.
        s.key = file_name + ":" + event + ":" + matcher + ":" + hook_hash(command);
        // An empty matcher and "*" add nothing to tell hooks apart, so the title is then the event
        // alone; otherwise it reads like "PreToolUse · Bash".
        s.title = matcher.empty() || matcher == "*" ? event : event + " · " + matcher;
        Json text = Json::object();
        text["event"] = event;
        text["matcher"] = matcher;
        text["hook"] = hook;
        s.text = json::dump(text, json::Layout::Indented);
        s.readers = {Reader{tool, ReadHow::Native}};
        s.state = State::On{};
        s.format = Format::Json{};
        s.tool = tool;
        s.kind = Kind::Hook;
        value_item(scan, std::move(s));
      }
    }
  }
}

void scan(Scan& scan, const ClaudeJson& digest) {
  using ::claude::markdown_folder;
  using ::claude::memory_folders;
  const std::vector<fs::path>& projects = scan.projects;
  const Roots& roots = scan.roots;
  const fs::path dot = roots.home / ".claude";
  scan.watched.push_back(dot);
  std::vector<Reader> user_md{kNative};
  // OpenCode falls back to the user's CLAUDE.md only when it has no AGENTS.md of its own, so it is
  // listed as a reader only in that case.
  if (!path_exists(roots.home / ".config/opencode/AGENTS.md")) user_md.push_back({Tool::OpenCode, ReadHow::Fallback});
  instruction_file(scan, spec(Scope::User{}, file_edit(Reload::NextSession{}), dot / "CLAUDE.md", "CLAUDE.md", user_md,
                              Format::Markdown{false}, Kind::Instructions));
  FileItemSpec managed_md = spec(Scope::Managed{}, Edit::ReadOnly{Why::Managed{}}, roots.claude_managed / "CLAUDE.md",
                                 "CLAUDE.md", {kNative}, Format::Markdown{false}, Kind::Instructions);
  managed_md.owner = Owner::Admin{};
  file_item(scan, std::move(managed_md));
  markdown_folder(scan, dot / "rules", Kind::Rule, Scope::User{}, true, Reload::NextSession{}, {kNative});
  // Kept for the plugins call further down, which needs this id as its source; the settings file
  // must therefore be read first.
  const std::optional<ItemId> settings =
      settings_file(scan, dot / "settings.json", Scope::User{}, "settings.json", file_edit(Reload::Live{}));
  const fs::path managed_settings_path = roots.claude_managed / "managed-settings.json";
  FileItemSpec managed_settings = spec(Scope::Managed{}, Edit::ReadOnly{Why::Managed{}}, managed_settings_path,
                                       "managed-settings.json", {}, Format::Json{}, Kind::ConfigFile);
  managed_settings.owner = Owner::Admin{};
  if (std::optional<ItemId> id = file_item(scan, std::move(managed_settings))) {
    settings_keys(scan, managed_settings_path, Scope::Managed{}, id, parsed_json(scan, managed_settings_path));
  }
  FileItemSpec keys = spec(Scope::User{}, file_edit(Reload::NextSession{}), dot / "keybindings.json",
                           "keybindings.json", {kNative}, Format::Json{}, Kind::Keybindings);
  keys.title = tr("Keyboard shortcuts");
  file_item(scan, std::move(keys));
  if (is_dir(dot / "hooks")) {
    scan.watched.push_back(dot / "hooks");
    for (const fs::path& entry : list_dir(dot / "hooks", false)) {
      std::error_code ec;
      // Leaves out subfolders and anything else that is not a regular file. The "script:" prefix
      // below keeps these keys apart from those of hook entries, which begin with their file's
      // name.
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
  skills_folder(scan, dot / "skills", Scope::User{});
  markdown_folder(scan, dot / "agents", Kind::Subagent, Scope::User{}, true, Reload::Live{}, {kNative, kCursor});
  markdown_folder(scan, dot / "commands", Kind::Command, Scope::User{}, false, Reload::NextMessage{}, {kNative});
  markdown_folder(scan, dot / "output-styles", Kind::OutputStyle, Scope::User{}, true, Reload::NextSession{},
                  {kNative});
  claude_json_servers(scan, digest);
  plugins(scan, dot, settings);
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
    // The CLAUDE.md files above are handled before this check, so a project that has nothing but
    // those still gets them. The rest is skipped only when both the .claude folder and .mcp.json
    // are absent; either one alone is enough to go on.
    if (!is_dir(pdot) && !path_exists(p / ".mcp.json")) continue;
    scan.watched.push_back(pdot);
    markdown_folder(scan, pdot / "rules", Kind::Rule, project, true, Reload::NextSession{}, {kNative});
    skills_folder(scan, pdot / "skills", project);
    markdown_folder(scan, pdot / "agents", Kind::Subagent, project, true, Reload::Live{}, {kNative, kCursor});
    markdown_folder(scan, pdot / "commands", Kind::Command, project, false, Reload::NextMessage{}, {kNative});
    markdown_folder(scan, pdot / "output-styles", Kind::OutputStyle, project, true, Reload::NextSession{},
                    {kNative});
    settings_file(scan, pdot / "settings.json", project, ".claude/settings.json", file_edit(Reload::Live{}));
    // The local settings file belongs to the user's own scope for this project, not to the shared
    // project scope, so its entries carry Scope::Local as well.
    settings_file(scan, pdot / "settings.local.json", Scope::Local{p}, ".claude/settings.local.json",
                  file_edit(Reload::Live{}));
    project_mcp_json(scan, p, digest);
  }
}

}  // namespace claude
}  // namespace central
