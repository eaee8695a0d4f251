/*
 * Turns the files of ~/.codex and of the administrator's folder into catalogue items, and adds the
 * folders it looks in to the watched list. scan drives everything: it parses config.toml once, and
 * that one result sets the byte budget of the instruction files, yields the entry items and tells
 * which skills are off. Order matters in two places, because an item can refer to another by id:
 * AGENTS.override.md is listed before AGENTS.md, and config.toml before its entries. Whole files
 * pass through file_item and pieces of config.toml through value_item, while auth.json gets an
 * item built by hand from its stat data.
 */
#include "cli/daemon/central/codex.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/central/claude.h"
#include "core/central/items.h"
#include "core/central/listing.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/toml.h"

namespace central::codex {
namespace {

namespace fs = std::filesystem;
using toml_read::Entry;
using toml_read::Kind;
using toml_read::Value;

// Used when config.toml gives no integer project_doc_max_bytes; doc_budget words it as 32 KB.
constexpr std::uint64_t kDefaultDocBytes = 32768;
const Reader kNative{Tool::Codex, ReadHow::Native};

// The error_code overload does not throw, so a missing or unreadable path simply counts as no
// folder.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

FileItemSpec spec(fs::path path, std::string key, central::Kind kind, Format format) {
  return own_file(Tool::Codex, std::move(path), std::move(key), kind, std::move(format));
}

// Starts from the same spec as the user's own files, then replaces owner and edit, so the memory
// files that Codex writes are shown but cannot be edited.
FileItemSpec generated(fs::path path, std::string key) {
  FileItemSpec s = spec(std::move(path), std::move(key), central::Kind::Memory, Format::Markdown{false});
  s.owner = Owner::Cli{};
  s.edit = Edit::ReadOnly{Why::Generated{}};
  return s;
}

// A missing root, a missing key and a value that is not an integer all give the default. A
// negative number becomes 0 before the cast, since -1 cast to unsigned would turn into the largest
// 64-bit value and lift the limit altogether.
std::uint64_t doc_limit(const std::optional<Value>& root) {
  const Entry* e = root ? root->find("project_doc_max_bytes") : nullptr;
  if (!e || e->value.kind != Kind::Integer) return kDefaultDocBytes;
  return e->value.integer < 0 ? 0 : static_cast<std::uint64_t>(e->value.integer);
}

// The paths of [[skills.config]] tables that switch a skill off.
std::vector<std::string> disabled_skills(const std::optional<Value>& root) {
  std::vector<std::string> out;
  const Entry* skills = root ? root->find("skills") : nullptr;
  if (!skills || skills->value.kind != Kind::Table) return out;
  const Entry* config = skills->value.find("config");
  // Written as an inline array it is not an array of tables to Codex.
  if (!config || !config->value.is_header_array()) return out;
  for (const Value& table : config->value.items) {
    const Entry* enabled = table.find("enabled");
    const Entry* path = table.find("path");
    // Only an explicit `enabled = false` together with a string path counts. A table without
    // `enabled`, or with a value of another type there, leaves its skill on.
    if (enabled && enabled->value.kind == Kind::Boolean && !enabled->value.boolean && path &&
        path->value.kind == Kind::String) {
      out.push_back(path->value.text);
    }
  }
  return out;
}

// Equal text settles it at once; otherwise paths::same_path decides, so a path spelled another way
// in config.toml can still match.
bool names(const std::string& written, const fs::path& path) {
  return written == path.native() || paths::same_path(fs::path(written), path);
}

// Names ending in `ending` after a non-empty stem.
bool ends_after_stem(const std::string& name, std::string_view ending) {
  return name.size() > ending.size() && name.ends_with(ending);
}

// Joined by `sep`: the values of `keys` that are strings.
std::string strings_of(const Value& root, std::initializer_list<std::string_view> keys, std::string_view sep) {
  std::string out;
  for (const std::string_view key : keys) {
    const Entry* e = root.find(key);
    // Skipped before the separator is added, so a missing key leaves no gap: with only model set
    // to "m", the result is "m" and not "m · ".
    if (!e || e->value.kind != Kind::String) continue;
    if (!out.empty()) out += sep;
    out += e->value.text;
  }
  return out;
}

// Without an "@" find gives npos, and substr then takes the whole name; "a@b@c" gives "a".
std::string first_segment(std::string_view name) { return std::string(name.substr(0, name.find('@'))); }

// The text between the first and the second "@": "a@b@c" and "a@b" both give "b", and a name
// without "@" gives an empty string.
std::string second_segment(std::string_view name) {
  const std::size_t at = name.find('@');
  if (at == std::string_view::npos) return "";
  const std::string_view rest = name.substr(at + 1);
  return std::string(rest.substr(0, rest.find('@')));
}

// Only a boolean `enabled = false` means off. An entry that is not a table, lacks the key or holds
// another type there counts as on.
State by_enabled(const Value& entry) {
  const Entry* e = entry.kind == Kind::Table ? entry.find("enabled") : nullptr;
  return e && e->value.kind == Kind::Boolean && !e->value.boolean ? State{State::Off{}} : State{State::On{}};
}

std::string text_of(const Value& entry, std::string_view key) {
  const Entry* e = entry.kind == Kind::Table ? entry.find(key) : nullptr;
  return e && e->value.kind == Kind::String ? e->value.text : "";
}

// A string url wins over a command. Otherwise the string arguments follow the command, each after
// a space: command "npx" with args ["-y", "srv"] reads "npx -y srv". Nothing is quoted, so the
// result is text for display and not a command line to run.
std::string server_summary(const Value& entry) {
  if (const Entry* url = entry.kind == Kind::Table ? entry.find("url") : nullptr;
      url && url->value.kind == Kind::String) {
    return url->value.text;
  }
  std::string out = text_of(entry, "command");
  if (const Entry* args = entry.kind == Kind::Table ? entry.find("args") : nullptr;
      args && args->value.kind == Kind::Array) {
    for (const Value& arg : args->value.items) {
      if (arg.kind == Kind::String) out += " " + arg.text;
    }
  }
  return out;
}

// Does by hand what file_item does for other files, because the login must be listed without
// reading its content. Everything here comes from the path and from stat.
void auth_item(Scan& scan, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  ItemId id = ItemId::new_(Tool::Codex, central::Kind::Credential, Scope::User{}, "auth.json");
  // The insert both tests and claims the id, so a second item with the same id is dropped. It must
  // come before the id is moved into the item.
  if (!scan.seen.insert(id.text).second) return;
  Item item;
  item.id = std::move(id);
  item.tool = Tool::Codex;
  item.kind = central::Kind::Credential;
  item.scope = Scope::User{};
  item.at.file = path;
  item.at.real = path;
  item.title = i18n::translate("Codex login");
  item.summary = i18n::translate("auth.json · manage it with codex login");
  item.format = Format::Opaque{};
  item.edit = Edit::ReadOnly{Why::OwnedByApp{"Codex"}};
  item.state = State::On{};
  item.owner = Owner::Cli{};
  item.readers = {kNative};
  // There is no content to take a fingerprint of, as the file is never read.
  item.fingerprint = 0;
  // Negative times would wrap in the unsigned casts, so for them modified_ms is left as it was.
  // Otherwise seconds and nanoseconds join into milliseconds: 5 s and 250,000,000 ns give 5250.
  if (st.st_mtim.tv_sec >= 0 && st.st_mtim.tv_nsec >= 0) {
    item.modified_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                       static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
  }
  scan.items.push_back(std::move(item));
}

}  // namespace

// The label divides by 1024 and drops the rest, while the budget keeps the exact bytes: a limit of
// 50000 is worded as 48 KB.
Budget doc_budget(std::uint64_t limit) {
  return Budget{limit, Unit::Bytes,
                i18n::translate("Codex reads up to %{kb} KB (project_doc_max_bytes)",
                                {{"kb", std::to_string(limit / 1024)}})};
}

std::optional<ItemId> toml_item(Scan& scan, const Value& root, std::string_view source, const fs::path& path,
                                const Edit& default_edit, central::Kind kind, const std::string& key, std::string title,
                                const KeyPath& key_path, std::string summary, const Owner& owner, State state,
                                Ptr pointer) {
  // An empty table name is what selects the list of top-level keys; a KeyPath with a table set has
  // its keys ignored.
  const std::string text = key_path.table.empty() ? toml_read::render_keys(root, source, key_path.keys)
                                                  : toml_read::render_entry(root, source, key_path.table, key_path.entry);
  // Blank text means that none of the wanted keys were found, so no item is made.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  ValueItemSpec s;
  s.ptr = std::move(pointer);
  s.owner = owner;
  s.scope = Scope::User{};
  // Entries of the user and of Codex itself take the caller's edit rule. With any other owner,
  // such as one claude::hook_owner may find for a notify command, the entry becomes read-only and
  // names that owner as the reason.
  s.edit = owner.get_if<Owner::You>() || owner.get_if<Owner::Cli>() ? default_edit
                                                                   : Edit{Edit::ReadOnly{Why::ThirdParty{owner}}};
  s.file = path;
  s.key = key;
  s.title = std::move(title);
  s.text = text;
  s.readers = {kNative};
  s.summary = std::move(summary);
  s.state = std::move(state);
  s.format = Format::Toml{};
  s.tool = Tool::Codex;
  s.kind = kind;
  return value_item(scan, std::move(s));
}

void config_entries(Scan& scan, const Value& root, std::string_view source, const fs::path& path,
                    const Edit& default_edit) {
  // Makes one item out of several related keys when at least one of them is present. The pointer
  // names the first key of the list, whichever keys the file has, so the order of the arrays below
  // matters.
  const auto group = [&](std::span<const std::string_view> keys, central::Kind kind, const char* id, std::string title,
                         std::initializer_list<std::string_view> summary_keys) {
    if (std::none_of(keys.begin(), keys.end(), [&](std::string_view k) { return root.find(k) != nullptr; })) return;
    toml_item(scan, root, source, path, default_edit, kind, id, std::move(title), KeyPath{keys, {}, {}},
              strings_of(root, summary_keys, " · "), Owner::You{}, State::On{},
              Ptr::Toml{{std::string(keys.front())}});
  };
  static constexpr std::string_view kModel[] = {"model", "model_provider", "model_reasoning_effort",
                                                "model_verbosity"};
  static constexpr std::string_view kApproval[] = {"approval_policy", "sandbox_mode", "sandbox_workspace_write"};
  group(kModel, central::Kind::Model, "model", i18n::translate("Model"), {"model", "model_reasoning_effort"});
  group(kApproval, central::Kind::Permissions, "approval", i18n::translate("Approval and sandbox"),
        {"approval_policy", "sandbox_mode"});
  if (const Entry* notify = root.find("notify")) {
    std::string command;
    // Only an array yields a command, its string parts joined by spaces. For another type the
    // command stays empty, but the item is still listed. The joined text serves both as the
    // summary and as the input that decides the owner.
    if (notify->value.kind == Kind::Array) {
      for (const Value& part : notify->value.items) {
        if (part.kind != Kind::String) continue;
        if (!command.empty()) command += ' ';
        command += part.text;
      }
    }
    static constexpr std::string_view kNotify[] = {"notify"};
    toml_item(scan, root, source, path, default_edit, central::Kind::Hook, "notify",
              i18n::translate("notify (end of each turn)"), KeyPath{kNotify, {}, {}}, command,
              claude::hook_owner(command), State::On{}, Ptr::Toml{{"notify"}});
  }
  for (const auto& [table, kind] : {std::pair{"mcp_servers", central::Kind::Mcp},
                                    std::pair{"plugins", central::Kind::Plugin},
                                    std::pair{"marketplaces", central::Kind::Marketplace}}) {
    const Entry* t = root.find(table);
    if (!t || t->value.kind != Kind::Table) continue;
    for (const Entry& e : t->value.entries) {
      std::string summary;
      // Plugins and marketplaces count as written by Codex, MCP servers as the user's. toml_item
      // gives both owners the same default edit, so the difference shows only in the owner.
      Owner owner = Owner::Cli{};
      if (kind == central::Kind::Mcp) {
        summary = server_summary(e.value);
        owner = Owner::You{};
      } else if (kind == central::Kind::Plugin) {
        summary = second_segment(e.key);
      } else {
        summary = text_of(e.value, "source");
      }
      // The item's key keeps the full entry name while the title takes the part before "@".
      // Plugins "a@x" and "a@y" thus share the title "a" but have different keys, and their
      // summaries "x" and "y" tell them apart.
      toml_item(scan, root, source, path, default_edit, kind, "config.toml:" + e.key, first_segment(e.key),
                KeyPath{{}, table, e.key}, std::move(summary), owner, by_enabled(e.value),
                Ptr::Toml{{table, e.key}});
    }
  }
}

void scan(Scan& scan) {
  const fs::path dot = scan.roots.home / ".codex";
  // Without ~/.codex the reader stops here, so the administrator's files are not listed either.
  if (!is_dir(dot)) return;
  scan.watched.push_back(dot);
  const fs::path config = dot / "config.toml";
  const std::optional<std::string> config_text = read_text(scan, config);
  std::optional<Value> root;
  // The root stays empty when the file cannot be read or the parser gives none. The steps below
  // accept that: the budget falls to its default, no skill is off and no entry items are made.
  if (config_text) root = toml_read::read(*config_text).root;
  const Budget budget = doc_budget(doc_limit(root));

  FileItemSpec override_md = spec(dot / "AGENTS.override.md", "AGENTS.override.md", central::Kind::Instructions,
                                  Format::Markdown{false});
  override_md.budget = budget;
  // Listed first because its id is needed below: when the override exists, AGENTS.md is marked as
  // shadowed by it.
  const std::optional<ItemId> override_id = file_item(scan, std::move(override_md));
  FileItemSpec agents_md = spec(dot / "AGENTS.md", "AGENTS.md", central::Kind::Instructions, Format::Markdown{false});
  agents_md.budget = budget;
  if (override_id) agents_md.state = State::Shadowed{*override_id};
  file_item(scan, std::move(agents_md));

  FileItemSpec config_spec = spec(config, "config.toml", central::Kind::ConfigFile, Format::Toml{});
  config_spec.title = "config.toml";
  const std::optional<ItemId> config_id = file_item(scan, std::move(config_spec));
  // The entries need both the parsed values and the id of the config.toml item, which their edit
  // rule points to.
  if (root && config_id) {
    const std::string n = std::to_string(root->entries.size());
    // file_item returns only an id, so the item is looked up again to receive its summary. The
    // count covers top-level entries: a file with `model` and two tables reads as 3 keys and
    // sections.
    for (auto item = scan.items.rbegin(); item != scan.items.rend(); ++item) {
      if (item->id.text != config_id->text) continue;
      item->summary = i18n::translate("Codex settings · %{n} keys and sections", {{"n", n}});
      break;
    }
    config_entries(scan, *root, *config_text, config, Edit::ReadOnly{Why::EditIn{*config_id}});
  }

  for (const char* name : {"config.toml", "requirements.toml"}) {
    FileItemSpec managed = spec(scan.roots.codex_managed / name, name, central::Kind::ConfigFile, Format::Toml{});
    managed.owner = Owner::Admin{};
    managed.scope = Scope::Managed{};
    managed.edit = Edit::ReadOnly{Why::Managed{}};
    file_item(scan, std::move(managed));
  }

  const fs::path hooks = dot / "hooks.json";
  FileItemSpec hooks_spec = spec(hooks, "hooks.json", central::Kind::ConfigFile, Format::Json{});
  hooks_spec.edit = Edit::File{Reload::Retrust{}};
  hooks_spec.title = "hooks.json";
  hooks_spec.summary = i18n::translate("Codex hooks");
  const std::optional<ItemId> hooks_id = file_item(scan, std::move(hooks_spec));
  if (std::optional<std::string> text = read_text(scan, hooks)) {
    // With exceptions switched off, broken JSON gives a discarded value. The hooks are then
    // skipped, while the item for hooks.json itself is already in place.
    const nlohmann::ordered_json value = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
      if (auto it = value.find("hooks"); it != value.end() && it->is_object()) {
        claude::hook_items(scan, Tool::Codex, hooks, Scope::User{}, *it, hooks_id);
      }
    }
  }

  const fs::path memories = dot / "memories";
  if (is_dir(memories)) {
    scan.watched.push_back(memories);
    const struct {
      const char* file;
      const char* title;
      const char* summary;
    } kMemories[] = {
        {"memory_summary.md", "Memory summary", "What Codex reads at the start of each session"},
        {"MEMORY.md", "Consolidated memory", "Tasks, preferences and learnings, by group"},
        {"raw_memories.md", "Raw memories", "What each session left before consolidation"},
    };
    for (const auto& m : kMemories) {
      FileItemSpec s = generated(memories / m.file, m.file);
      s.title = i18n::translate(m.title);
      s.summary = i18n::translate(m.summary);
      file_item(scan, std::move(s));
    }
    const fs::path notes = memories / "extensions/ad_hoc/notes";
    scan.watched.push_back(notes);
    for (const fs::path& entry : list_dir(notes, false)) {
      const std::string name = file_name_text(entry);
      // The prefix keeps a note's key apart from the files above: a note called MEMORY.md gets
      // "notes/MEMORY.md".
      if (ends_after_stem(name, ".md")) file_item(scan, generated(entry, "notes/" + name));
    }
  }

  const fs::path skills = dot / "skills";
  scan.watched.push_back(skills);
  const std::vector<std::string> disabled = disabled_skills(root);
  for (const fs::path& entry : list_dir(skills, false)) {
    FileItemSpec s = spec(entry / "SKILL.md", file_name_text(entry), central::Kind::Skill, Format::Markdown{true});
    for (const std::string& path : disabled) {
      // The path in config.toml may name either the skill's folder or its SKILL.md, so both are
      // tried.
      if (names(path, entry / "SKILL.md") || names(path, entry)) s.state = State::Off{};
    }
    file_item(scan, std::move(s));
  }
  // The skills under .system are listed as built in and read-only; the switched-off list is not
  // applied to them.
  for (const fs::path& entry : list_dir(skills / ".system", false)) {
    FileItemSpec s = spec(entry / "SKILL.md", file_name_text(entry), central::Kind::Skill, Format::Markdown{true});
    s.owner = Owner::Cli{};
    s.scope = Scope::Builtin{};
    s.edit = Edit::ReadOnly{Why::Builtin{}};
    file_item(scan, std::move(s));
  }

  scan.watched.push_back(dot / "prompts");
  for (const fs::path& entry : list_dir(dot / "prompts", false)) {
    const std::string name = file_name_text(entry);
    if (!ends_after_stem(name, ".md")) continue;
    FileItemSpec s = spec(entry, name, central::Kind::Command, Format::Markdown{false});
    // Cuts the three characters of ".md": "review.md" becomes "/prompts:review". The check above
    // guarantees that something is left before the ending.
    s.title = "/prompts:" + name.substr(0, name.size() - 3);
    file_item(scan, std::move(s));
  }
  scan.watched.push_back(dot / "agents");
  for (const fs::path& entry : list_dir(dot / "agents", false)) {
    const std::string name = file_name_text(entry);
    if (!ends_after_stem(name, ".toml")) continue;
    FileItemSpec s = spec(entry, name, central::Kind::Subagent, Format::Toml{});
    // The name and description inside the file replace the title and summary only when they are
    // strings. A file that does not parse is still passed to file_item, without them.
    if (std::optional<std::string> text = read_text(scan, entry)) {
      if (std::optional<Value> agent = toml_read::read(*text).root) {
        if (const Entry* e = agent->find("name"); e && e->value.kind == Kind::String) s.title = e->value.text;
        if (const Entry* e = agent->find("description"); e && e->value.kind == Kind::String) s.summary = e->value.text;
      }
    }
    file_item(scan, std::move(s));
  }
  scan.watched.push_back(dot / "rules");
  for (const fs::path& entry : list_dir(dot / "rules", false)) {
    const std::string name = file_name_text(entry);
    if (!ends_after_stem(name, ".rules")) continue;
    FileItemSpec s = spec(entry, name, central::Kind::Permissions, Format::Starlark{});
    s.edit = Edit::ReadOnly{Why::Later{i18n::translate("Voro does not check Starlark rules yet")}};
    s.summary = i18n::translate("Execution rules (Starlark)");
    file_item(scan, std::move(s));
  }
  FileItemSpec keys = spec(dot / "keybindings.json", "keybindings.json", central::Kind::Keybindings, Format::Json{});
  keys.title = i18n::tr("Keyboard shortcuts");
  file_item(scan, std::move(keys));
  auth_item(scan, dot / "auth.json");
}

}  // namespace central::codex
