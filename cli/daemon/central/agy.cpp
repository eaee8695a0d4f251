/*
 * Lists Antigravity's setup under ~/.gemini, and the projects' GEMINI.md files, as items of a
 * Scan. scan goes through the places in a fixed order and hands each file to file_item; for the
 * MCP, hooks and CLI settings files it then parses the JSON and has section_item add a value item
 * for each entry it takes out. The file item's id is kept for those entries, because they are
 * read-only and point to their file as the place to edit. A file that does not parse gives no
 * entries, but has been handed to file_item by then.
 */
#include "cli/daemon/central/agy.h"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/central/claude.h"
#include "core/central/items.h"
#include "core/central/listing.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/text.h"

namespace central::agy {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const Reader kNative{Tool::Antigravity, ReadHow::Native};

// A filesystem error, such as a path without permission, counts as not a folder; the overload
// without ec would throw.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

FileItemSpec spec(fs::path path, std::string key, Kind kind, Format format) {
  return own_file(Tool::Antigravity, std::move(path), std::move(key), kind, std::move(format));
}

Budget gemini_budget() {
  return Budget{24000, Unit::Bytes, i18n::translate("Antigravity reads up to 24,000 bytes per file")};
}

std::optional<Json> parsed_object(Scan& scan, const fs::path& path) {
  std::optional<std::string> text = read_text(scan, path);
  if (!text) return std::nullopt;
  // The false turns exceptions off, so broken JSON comes back as a discarded value. Valid JSON
  // such as [1] is refused too, as the callers look keys up by name.
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::string command_of(const Json& value) {
  if (!value.is_object()) return "";
  auto it = value.find("command");
  return it != value.end() && it->is_string() ? it->get<std::string>() : "";
}

// "Vavu hook" in the language the Voro settings name, by its full code,
// then without its last "-" part, then English.
std::string vavu_hook(const Scan& scan) {
  std::string code = "en";
  if (std::optional<Json> settings = read_json(scan.roots.voro_home / "settings.json"); settings && settings->is_object()) {
    if (auto it = settings->find("language"); it != settings->end() && it->is_string()) code = it->get<std::string>();
  }
  return std::string(i18n::try_translate(i18n::core_table, code, "Vavu hook").value_or("Vavu hook"));
}

// Keeps an entry's place visible in its text: for the key "model" and the value "x" it gives
// {"model": "x"}. Hooks nest two calls, for the group and the list.
Json single(const std::string& key, const Json& value) {
  Json out = Json::object();
  out[key] = value;
  return out;
}

}  // namespace

void section_item(Scan& scan, Kind kind, const fs::path& file, std::vector<std::string> segments,
                  const std::string& name, std::string title, std::string summary, const Json& document,
                  const Owner& owner, const std::optional<ItemId>& parent, State state) {
  ValueItemSpec s;
  s.ptr = Ptr::Json{std::move(segments)};
  // The file name keeps equal names in two files apart, as in "settings.json:model". The caller
  // must pass a name that is unique within its file.
  s.key = file_name_text(file) + ":" + name;
  s.owner = owner;
  s.scope = Scope::User{};
  s.format = Format::Json{};
  s.tool = Tool::Antigravity;
  s.readers = {kNative};
  // Whatever the owner, the entry is read-only; only the reason differs. An entry of the user or
  // the CLI points to the parent file item, or, when that has no id to point at, gives the unknown
  // format as the reason. Any other owner is named as the third party.
  if (owner.get_if<Owner::You>() || owner.get_if<Owner::Cli>()) {
    s.edit = parent ? Edit{Edit::ReadOnly{Why::EditIn{*parent}}} : Edit{Edit::ReadOnly{Why::UnknownFormat{}}};
  } else {
    s.edit = Edit::ReadOnly{Why::ThirdParty{owner}};
  }
  s.text = json::dump(document, json::Layout::Indented);
  s.file = file;
  s.title = std::move(title);
  s.summary = std::move(summary);
  s.state = std::move(state);
  s.kind = kind;
  value_item(scan, std::move(s));
}

void scan(Scan& scan) {
  const fs::path g = scan.roots.home / ".gemini";
  // Without ~/.gemini nothing is listed or watched, the projects' GEMINI.md files included.
  if (!is_dir(g)) return;
  const fs::path c = g / "config";
  const fs::path a = g / "antigravity-cli";
  scan.watched.push_back(g);
  scan.watched.push_back(c);

  FileItemSpec user_md = spec(g / "GEMINI.md", "GEMINI.md", Kind::Instructions, Format::Markdown{false});
  user_md.budget = gemini_budget();
  file_item(scan, std::move(user_md));
  for (const fs::path& p : scan.projects) {
    FileItemSpec s = spec(p / "GEMINI.md", "GEMINI.md", Kind::Instructions, Format::Markdown{false});
    s.scope = Scope::Project{p};
    s.budget = gemini_budget();
    file_item(scan, std::move(s));
  }
  scan.watched.push_back(c / "skills");
  for (const fs::path& entry : list_dir(c / "skills", false)) {
    file_item(scan, spec(entry / "SKILL.md", file_name_text(entry), Kind::Skill, Format::Markdown{true}));
  }
  for (const fs::path& entry : list_dir(a / "builtin/skills", false)) {
    FileItemSpec s = spec(entry / "SKILL.md", file_name_text(entry), Kind::Skill, Format::Markdown{true});
    s.scope = Scope::Builtin{};
    s.owner = Owner::Cli{};
    s.edit = Edit::ReadOnly{Why::Builtin{}};
    file_item(scan, std::move(s));
  }

  // Returns the id from file_item, which the entries of that file take as their parent. The
  // summary is translated here, while the title is used as passed.
  const auto config_file = [&](const fs::path& path, const char* name, const char* title, const char* summary) {
    FileItemSpec s = spec(path, name, Kind::ConfigFile, Format::Json{});
    s.title = title;
    s.summary = i18n::translate(summary);
    return file_item(scan, std::move(s));
  };

  const fs::path mcp = c / "mcp_config.json";
  const std::optional<ItemId> mcp_id = config_file(mcp, "mcp_config.json", "mcp_config.json", "Antigravity MCP servers");
  if (std::optional<Json> root = parsed_object(scan, mcp)) {
    if (auto servers = root->find("mcpServers"); servers != root->end() && servers->is_object()) {
      for (const auto& [name, entry] : servers->items()) {
        // An entry that is not an object has no flag to look up and counts as on. Only a boolean
        // true turns a server off; the text "true" does not.
        auto disabled = entry.is_object() ? entry.find("disabled") : entry.end();
        const bool off = entry.is_object() && disabled != entry.end() && disabled->is_boolean() && disabled->get<bool>();
        section_item(scan, Kind::Mcp, mcp, {"mcpServers", name}, name, name, mcp_summary(entry), single(name, entry),
                     Owner::You{}, mcp_id, off ? State{State::Off{}} : State{State::On{}});
      }
    }
  }

  const fs::path hooks = c / "hooks.json";
  const std::optional<ItemId> hooks_id = config_file(hooks, "hooks.json", "hooks.json", "Antigravity hooks, by group");
  if (std::optional<Json> root = parsed_object(scan, hooks)) {
    // The file nests group, then list, then an array of entries, and a level of another type is
    // skipped. The first entry of list "before" in group "lint" gets the name "lint:before:0" and
    // the text {"lint": {"before": [entry]}}. The index is a position, so removing an entry
    // renames those after it.
    for (const auto& [group, lists] : root->items()) {
      if (!lists.is_object()) continue;
      for (const auto& [list, entries] : lists.items()) {
        if (!entries.is_array()) continue;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          const Json& entry = entries[i];
          const std::string command = command_of(entry);
          const Owner owner = claude::hook_owner(command);
          const std::string summary =
              owner.get_if<Owner::Vavu>() ? vavu_hook(scan) : proto::first_line(command, kSummaryChars);
          auto enabled = entry.is_object() ? entry.find("enabled") : entry.end();
          // The reverse of the servers' flag: a missing enabled means on, and only a boolean false
          // turns the hook off.
          const bool off = entry.is_object() && enabled != entry.end() && enabled->is_boolean() && !enabled->get<bool>();
          const std::string index = std::to_string(i);
          section_item(scan, Kind::Hook, hooks, {group, list, index}, group + ":" + list + ":" + index,
                       list + " · " + group, summary, single(group, single(list, Json::array({entry}))), owner,
                       hooks_id, off ? State{State::Off{}} : State{State::On{}});
        }
      }
    }
  }

  const fs::path settings = a / "settings.json";
  const std::optional<ItemId> settings_id =
      config_file(settings, "settings.json", "settings.json (CLI)", "agy model, permissions and trusted folders");
  if (std::optional<Json> root = parsed_object(scan, settings)) {
    if (auto it = root->find("model"); it != root->end()) {
      section_item(scan, Kind::Model, settings, {"model"}, "model", i18n::translate("Model"),
                   it->is_string() ? it->get<std::string>() : "", single("model", *it), Owner::You{}, settings_id,
                   State::On{});
    }
    if (auto it = root->find("permissions"); it != root->end()) {
      std::string summary;
      // Only the texts in an array make up the summary, ["a", "b"] giving "a, b". Any other shape
      // leaves it empty, while the item's text still holds the whole value.
      if (it->is_array()) {
        for (const Json& p : *it) {
          if (!p.is_string()) continue;
          if (!summary.empty()) summary += ", ";
          summary += p.get<std::string>();
        }
      }
      section_item(scan, Kind::Permissions, settings, {"permissions"}, "permissions", i18n::translate("Permissions"),
                   summary, single("permissions", *it), Owner::You{}, settings_id, State::On{});
    }
    if (auto it = root->find("statusLine"); it != root->end()) {
      const std::string command = command_of(*it);
      auto enabled = it->is_object() ? it->find("enabled") : it->end();
      // A status line without a command has nothing to run and counts as off, whatever enabled
      // says.
      const bool off = command.empty() || (it->is_object() && enabled != it->end() && enabled->is_boolean() &&
                                           !enabled->get<bool>());
      section_item(scan, Kind::StatusLine, settings, {"statusLine"}, "statusLine", i18n::translate("Status line"),
                   command, single("statusLine", *it), claude::hook_owner(command), settings_id,
                   off ? State{State::Off{}} : State{State::On{}});
    }
  }

  // Does not go through config_file, because its owner and its reason for being read-only differ;
  // no entries are taken from it, so its id is not kept.
  FileItemSpec app = spec(c / "config.json", "config.json", Kind::ConfigFile, Format::Json{});
  app.owner = Owner::Cli{};
  app.edit = Edit::ReadOnly{Why::OwnedByApp{i18n::translate("the Antigravity language server")}};
  app.title = "config.json (app)";
  file_item(scan, std::move(app));

  const fs::path knowledge = a / "knowledge";
  scan.watched.push_back(knowledge);
  for (const fs::path& entry : list_dir(knowledge, false)) {
    const std::string name = file_name_text(entry);
    if (name == "knowledge.lock") continue;
    // A folder is represented by its metadata.json and a plain file by itself; the key is the
    // entry's own name either way.
    FileItemSpec s = spec(is_dir(entry) ? entry / "metadata.json" : entry, name, Kind::Memory, Format::Opaque{});
    s.owner = Owner::Cli{};
    s.edit = Edit::ReadOnly{Why::Later{i18n::translate("The Knowledge Items format has not been checked yet")}};
    file_item(scan, std::move(s));
  }
}

}  // namespace central::agy
