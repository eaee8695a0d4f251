// Planning: every change checked and turned into edits with masked steps and
// findings. Nothing here writes an agent file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <span>

#include "cli/daemon/central/writer.h"
#include "core/central/frontmatter.h"
#include "core/central/items.h"
#include "core/central/json_strict.h"
#include "core/central/listing.h"
#include "core/central/memory_index.h"
#include "core/central/slots.h"
#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/central/validate.h"
#include "core/central/value.h"
#include "core/i18n.h"
#include "core/memory/secret_spans.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/runner.h"
#include "core/times.h"
#include "core/vault/index.h"

namespace writer {

namespace fs = std::filesystem;
using namespace central;
using i18n::tr;

namespace {

// Stands in for a secret in text shown to the user. create and append refuse text that contains
// it, since they have no original value to put back.
constexpr std::string_view kMask = "‹segredo›";
// Passed to unified_diff as the limit for the diff of one step.
constexpr std::size_t kDiffLines = 400;

std::optional<std::string> read_bytes(const Path& p) {
  return read_file_bytes(p, static_cast<std::uintmax_t>(-1), true);
}
// Treats a missing file as an empty one. Use read_bytes where the two must be told apart, as trash
// and remove_ptr do.
std::string read_or_empty(const Path& p) { return read_bytes(p).value_or(""); }

// A pointer marks an item that is one entry inside a file; saving, trashing and appending need the
// whole file.
bool is_whole_file(const Item& item) { return !item.at.ptr.has_value(); }

std::optional<std::string> folder_name_of(const Path& file) {
  const Path parent = file.parent_path();
  // The parent of "/" is "/" itself, so the root yields no name. "/h/skills/foo/SKILL.md" yields
  // "foo".
  if (parent.empty() || parent == file) return std::nullopt;
  std::string name = file_name_text(parent);
  if (name.empty()) return std::nullopt;
  return name;
}

// The plan while it is built.
struct Builder {
  // Held by reference, so the input must outlive the builder.
  const PlanInput& input;
  std::vector<FileEdit> edits;
  std::vector<Diagnostic> diagnostics;
  std::vector<std::string> titles;
  std::vector<ItemId> items;
  std::vector<Tool> readers;
  // One entry per tool: note_item keeps the first and ignores later ones.
  std::vector<std::pair<Tool, Reload>> reload;

  const std::vector<Item>& all() const { return *input.items; }

  void add_reader(Tool tool) {
    if (std::find(readers.begin(), readers.end(), tool) == readers.end()) readers.push_back(tool);
  }
  // Called by the operations on an existing item once their edits are settled. It gathers what the
  // plan reports about the item: id, title, readers without repeats, and the reload of its tool
  // when the item is editable as a file.
  void note_item(const Item& item, std::string title) {
    items.push_back(item.id);
    for (const Reader& r : item.readers) add_reader(r.tool);
    if (const auto* file = item.edit.get_if<Edit::File>()) {
      const bool has = std::any_of(reload.begin(), reload.end(), [&](const auto& p) { return p.first == item.tool; });
      if (!has) reload.emplace_back(item.tool, file->reload);
    }
    titles.push_back(std::move(title));
  }
  void warn_shadowed(const Item& item) {
    const auto* shadowed = item.state.get_if<State::Shadowed>();
    if (!shadowed) return;
    const std::string& by = shadowed->by.text;
    // The message shows the last part of the id: "a/b/c.md" becomes "c.md", and an id without a
    // slash is shown whole.
    const std::size_t slash = by.rfind('/');
    const std::string name = slash == std::string::npos ? by : by.substr(slash + 1);
    diagnostics.push_back(validate::finding({0, 0}, Severity::Warning,
                                            tr("%{name} takes this one's place: the CLI does not read this file "
                                               "while that one exists.",
                                               {{"name", name}})));
  }
  void write(const Path& path, std::string text, std::optional<Validation> check, Format format, Tool tool, Kind kind) {
    edits.push_back({Write{std::move(text)}, path, std::move(check), std::move(format), tool, kind});
  }
};

// The pointer goes into the input's own list, so it holds as long as that list is not changed.
// Null means the id is no longer listed.
const Item* find(const Builder& b, const ItemId& id) {
  for (const Item& item : b.all()) {
    if (item.id.text == id.text) return &item;
  }
  return nullptr;
}

Failed not_found(const ItemId& id) {
  return {tr("Could not find %{id}: the file changed or is gone. Open it again.", {{"id", id.text}})};
}

// Empty means the item may be written. The owner is tested before the read-only state, so for a
// foreign item the message names its owner.
std::optional<std::string> writable_error(const Item& item) {
  if (!item.owner.is<Owner::You>() && !item.owner.is<Owner::Cli>()) {
    return tr("It belongs to %{owner}: Voro does not touch it.", {{"owner", label(item.owner)}});
  }
  if (const auto* ro = item.edit.get_if<Edit::ReadOnly>()) {
    return tr("Read-only: %{why}.", {{"why", explain(ro->why)}});
  }
  return std::nullopt;
}

// A null budget leaves the budget out of the target; save uses that for its second pass, so that
// size findings are not asked for twice.
validate::CheckTarget target_of(const std::optional<std::string>& folder, std::string_view file_name,
                                const Budget* budget, Kind kind, Tool tool, const Format& format) {
  validate::CheckTarget t;
  if (folder) t.folder = *folder;
  t.file_name = file_name;
  t.budget = budget;
  t.kind = kind;
  t.tool = tool;
  t.format = format;
  return t;
}

bool has_error(const std::vector<Diagnostic>& ds) {
  return std::any_of(ds.begin(), ds.end(), [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

// Splits milliseconds into seconds and the rest: 1700000000123 gives "2023-11-14T22:13:20.123Z".
// gmtime_r keeps the result independent of the local time zone.
std::string utc_stamp(std::uint64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<unsigned>(ms % 1000));
  return buf;
}

// Text without frontmatter is all body, so save can compare bodies without treating that case
// apart.
std::string_view body_of(std::string_view text) {
  if (auto parts = frontmatter::split(text)) return parts->second;
  return text;
}

// False when the frontmatter is missing or does not parse, so save leaves such a file without a
// time stamp instead of editing a block it cannot read.
bool has_metadata(std::string_view text) {
  auto parts = frontmatter::split(text);
  if (!parts) return false;
  frontmatter::Parsed parsed = frontmatter::parse(parts->first);
  if (parsed.error) return false;
  return std::any_of(parsed.mapping.begin(), parsed.mapping.end(),
                     [](const frontmatter::Value::Entry& e) { return e.key == "metadata"; });
}

// ---- stale saves

// `theirs` and `merged` never show a secret value of either side, also where
// a merge moved one away from the place a scan would find it.
std::string masked_both(std::string_view text, const Format& format, const std::vector<secret::SecretHit>& extra) {
  // Two passes: the first masks what a scan of this text finds, the second masks the values found
  // here or passed in `extra`, wherever they appear.
  auto [out, hits] = secret::mask(text, format);
  hits.insert(hits.end(), extra.begin(), extra.end());
  return secret::mask_known_values(out, hits);
}

// Three-way merge through git in a folder of its own. Empty when the folder, a file or git itself
// fails; `clean` is set only when a merged text is returned.
std::optional<std::string> merge_file(std::string_view ours, std::string_view base, std::string_view theirs, Tool tool,
                                      bool& clean) {
  const Path dir =
      fs::temp_directory_path() / ("voro-merge-" + std::to_string(::getpid()) + "-" + std::to_string(times::now_ms()));
  // The sides carry real secret values at this point, so the folder is closed to other users, and
  // mkdir fails if the name is taken.
  if (::mkdir(dir.c_str(), 0700) != 0) return std::nullopt;
  auto put = [&](const char* name, std::string_view bytes) {
    const Path p = dir / name;
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // False after a short write, so that git is not run on a truncated side.
    return done == bytes.size();
  };
  std::optional<std::string> merged;
  if (put("ours", ours) && put("base", base) && put("theirs", theirs)) {
    runner::Command cmd;
    cmd.program = "git";
    // -p sends the result to standard output. The three labels go with the three files in the same
    // order and name the sides in the conflict markers.
    cmd.args = {"merge-file",
                "-p",
                "-L",
                tr("yours"),
                "-L",
                "base",
                "-L",
                std::string(label(tool)),
                (dir / "ours").string(),
                (dir / "base").string(),
                (dir / "theirs").string()};
    cmd.timeout = std::chrono::seconds(30);
    Result<runner::Finished> done = runner::run(cmd);
    // 255 is git's own failure, not a count of conflicts.
    if (done && done->code && !done->timed_out && *done->code != 255) {
      merged = text::lossy_utf8(done->out);
      // The exit code counts conflicts: 0 is a clean merge, while 2 still returns the text, with
      // its markers in it.
      clean = *done->code == 0;
    }
  }
  std::error_code ec;
  // Runs on success and failure alike, so the plain copies do not stay behind.
  fs::remove_all(dir, ec);
  return merged;
}

// ---- JSON entries

using json_strict::Value;

// A member name, or an array index in decimal with an optional "+".
std::optional<std::size_t> index_of(std::string_view k) {
  // "+2" reads as 2; "" and "+" are no index, and neither is "-1" or "2a".
  if (!k.empty() && k[0] == '+') k.remove_prefix(1);
  if (k.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::size_t d = static_cast<std::size_t>(c - '0');
    // Tested before multiplying: n * 10 + d fits exactly when n is at most (SIZE_MAX - d) / 10.
    // Without it a long run of digits would wrap round to a valid index.
    if (n > (SIZE_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// One entry to cut: the element or member `index` of `container`.
struct Cut {
  // Points into the parsed tree, so the Parsed it came from must outlive the cut.
  const Value* container = nullptr;
  std::size_t index = 0;
};

// These three let cut_out treat arrays and objects alike. A member runs from its own start to the
// end of its value, so its key is cut with it.
std::size_t entry_count(const Value& v) { return v.is(Value::Type::Array) ? v.items.size() : v.members.size(); }
std::size_t entry_start(const Value& v, std::size_t i) {
  return v.is(Value::Type::Array) ? v.items[i].start : v.members[i].start;
}
// Both branches give the position just past the entry, which is where the comma or the closing
// bracket follows.
std::size_t entry_end(const Value& v, std::size_t i) {
  return v.is(Value::Type::Array) ? v.items[i].end : v.members[i].value.end;
}

// What removing `path` from `v` cuts, after the tidying: a hook group whose
// "hooks" list empties goes, and so does a list that empties (but "hooks").
std::optional<Cut> find_cut(const Value& v, std::span<const std::string> path) {
  // Goes down the path to the named entry, then decides on the way back up whether the cut should
  // widen. Empty means some step of the path does not exist.
  if (path.empty()) return std::nullopt;
  const std::string& k = path.front();
  const Value* child = nullptr;
  std::size_t at = 0;
  if (v.is(Value::Type::Array)) {
    const std::optional<std::size_t> i = index_of(k);
    if (!i || *i >= v.items.size()) return std::nullopt;
    at = *i;
    child = &v.items[at];
  } else if (v.is(Value::Type::Object)) {
    // Stops at the first member with that key.
    for (; at < v.members.size() && v.members[at].key != k; ++at) {
    }
    if (at == v.members.size()) return std::nullopt;
    child = &v.members[at].value;
  } else {
    return std::nullopt;
  }
  if (path.size() == 1) return Cut{&v, at};
  std::optional<Cut> inner = find_cut(*child, path.subspan(1));
  if (!inner) return std::nullopt;
  // True for a list that is already empty or that the inner cut leaves empty. Comparing addresses
  // makes sure the cut is of this very list and not of something deeper.
  auto empties = [&](const Value& list) {
    return list.is(Value::Type::Array) && (list.items.empty() || (inner->container == &list && list.items.size() == 1));
  };
  bool goes = false;
  // The child is a hook group. In {"hooks":{"Stop":[{"hooks":[x]}]}}, removing x empties the
  // group's list, so the group goes; "Stop" is then empty and goes as well, leaving {"hooks":{}}.
  if (child->is(Value::Type::Object)) {
    const Value* hooks = child->find("hooks");
    goes = hooks && empties(*hooks);
  } else if (child->is(Value::Type::Array)) {
    goes = k != "hooks" && empties(*child);
  }
  // A widened cut replaces the inner one, so the result is a single range to remove from the text.
  return goes ? Cut{&v, at} : *inner;
}

// Removes the range and exactly one comma from the source text, leaving the rest byte for byte.
// The offsets belong to the text that was parsed, so pass that same text.
std::string cut_out(std::string_view text, const Cut& cut) {
  const Value& x = *cut.container;
  std::size_t from = 0;
  std::size_t to = 0;
  // A sole entry has no comma: everything between the brackets goes, spaces included.
  if (entry_count(x) == 1) {
    from = x.start + 1;
    to = x.end - 1;
  } else if (cut.index > 0) {
    // From the end of the previous entry, so the comma before goes too: in "[1, 2, 3]", cutting
    // index 1 leaves "[1, 3]".
    from = entry_end(x, cut.index - 1);
    to = entry_end(x, cut.index);
  } else {
    // The first of several takes the comma after it: "[1, 2, 3]" becomes "[2, 3]".
    from = entry_start(x, 0);
    to = entry_start(x, 1);
  }
  std::string out(text.substr(0, from));
  out.append(text.substr(to));
  return out;
}

// Prints without spaces, in the order of the source, to give entries a comparable form: layout
// makes no difference, but another order of members does.
void compact_to(std::string& out, const Value& v) {
  switch (v.type) {
    case Value::Type::Null:
      out += "null";
      break;
    case Value::Type::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case Value::Type::Number:
      // The number's text is copied and not converted, so no digits are lost.
      out += v.text;
      break;
    case Value::Type::String:
      out += json_strict::quote(v.text);
      break;
    case Value::Type::Array:
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        compact_to(out, v.items[i]);
      }
      out += ']';
      break;
    case Value::Type::Object:
      out += '{';
      for (std::size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        out += json_strict::quote(v.members[i].key);
        out += ':';
        compact_to(out, v.members[i].value);
      }
      out += '}';
      break;
  }
}

// Collects, in compact form, the entries whose "command" string carries the marks of a known
// owner. Arrays and unclaimed objects are walked further; the order of the file is kept.
void owned_walk(const Value& v, std::vector<OwnedEntry>& out) {
  if (v.is(Value::Type::Array)) {
    for (const Value& e : v.items) owned_walk(e, out);
    return;
  }
  if (!v.is(Value::Type::Object)) return;
  if (const Value* command = v.find("command"); command && command->is(Value::Type::String)) {
    const std::string& t = command->text;
    std::optional<Owner> owner;
    if (t.find("/.vavu/") != std::string::npos || t.find("VAVU_") != std::string::npos) {
      owner = Owner{Owner::Vavu{}};
    } else if ((t.find(" hook claude") != std::string::npos || t.find(" hook codex") != std::string::npos) &&
               t.find("voro") != std::string::npos) {
      owner = Owner{Owner::Voro{}};
    }
    if (owner) {
      std::string json;
      compact_to(json, v);
      out.push_back({std::move(json), std::move(*owner)});
      // A claimed object is taken whole, so nothing inside it is listed a second time.
      return;
    }
  }
  for (const auto& m : v.members) owned_walk(m.value, out);
}

}  // namespace

// Three outcomes: an error for JSON that does not parse, an empty optional when the path is not
// there, and otherwise the new text.
Result<std::optional<std::string>> json_remove(std::string_view text, const std::vector<std::string>& path,
                                               std::string_view file) {
  json_strict::Parsed parsed = json_strict::read(text);
  if (parsed.error) {
    return Error(tr("Invalid JSON in %{file}: %{e}", {{"file", std::string(file)}, {"e", parsed.error->text()}}));
  }
  std::optional<Cut> cut = find_cut(parsed.value, path);
  if (!cut) return std::optional<std::string>{};
  // Cuts the text instead of printing the tree, so a file laid out by hand keeps its layout.
  std::string out = cut_out(text, *cut);
  // A file in the two-space layout stays in it: printed again, it is the
  // layout's own output.
  const bool newline = !text.empty() && text.back() == '\n';
  const std::string printed = json_strict::print(parsed.value) + (newline ? "\n" : "");
  // Equal only when the file already was in the printer's layout. It is then printed again, since
  // the cut could leave an emptied list spread over lines.
  if (printed == text) {
    json_strict::Parsed again = json_strict::read(out);
    if (!again.error) out = json_strict::print(again.value) + (newline ? "\n" : "");
  }
  return std::optional<std::string>{std::move(out)};
}

// Empty for text that does not parse, which is not the same as an empty list, where nothing in it
// has a known owner.
std::optional<std::vector<OwnedEntry>> owned_entries(std::string_view text) {
  json_strict::Parsed parsed = json_strict::read(text);
  if (parsed.error) return std::nullopt;
  std::vector<OwnedEntry> out;
  owned_walk(parsed.value, out);
  return out;
}

// ---- new files

std::string claude_project_slug(const Path& project) { return text::dash_non_alnum(project.string()); }

// Trims the name and drops the endings create_path will add, repeated ones too: "a.md.md" and
// "a.toml.md" both become "a". A name of just ".md" becomes empty, which create refuses.
std::string clean_name(std::string_view name) {
  std::string n(uc::trim(name));
  auto strip = [&](std::string_view end) {
    while (n.size() >= end.size() && n.compare(n.size() - end.size(), end.size(), end) == 0)
      n.resize(n.size() - end.size());
  };
  strip(".md");
  strip(".toml");
  return n;
}

// Works out where a new item would live and touches no file. A Failed carries a message for the
// user; monostate means this tool and kind cannot be created here.
std::variant<Path, Failed, std::monostate> create_path(Tool tool, Kind kind, const Path& home,
                                                       const std::optional<Path>& project, std::string_view name) {
  const std::string n(name);
  // A project is taken only as an absolute path without "..": a relative
  // one would land wherever the daemon happens to run.
  std::optional<Path> p = project;
  if (p && (!p->is_absolute() || std::any_of(p->begin(), p->end(), [](const Path& c) { return c == ".."; }))) {
    return Failed{tr("Choose a project.")};
  }
  // Without a project, paths built on `base` land in the home folder.
  const Path base = p ? *p : home;
  // For paths that make sense in a project alone: `base` would fall back to home, so the missing
  // project is refused.
  auto need = [&](Path path) -> std::variant<Path, Failed, std::monostate> {
    if (!p) return Failed{tr("Choose a project.")};
    return path;
  };
  switch (tool) {
    case Tool::Claude:
      switch (kind) {
        case Kind::Instructions:
          return p ? *p / "CLAUDE.md" : home / ".claude" / "CLAUDE.md";
        case Kind::Rule:
          return base / ".claude" / "rules" / (n + ".md");
        case Kind::Memory:
          if (!p) return Failed{tr("Choose a project.")};
          // Memories live under the home folder, in a folder named after the project's path, which
          // is why a project is needed although nothing is written inside it.
          return home / ".claude" / "projects" / claude_project_slug(*p) / "memory" / (n + ".md");
        case Kind::Skill:
          return base / ".claude" / "skills" / n / "SKILL.md";
        case Kind::Subagent:
          return base / ".claude" / "agents" / (n + ".md");
        case Kind::Command:
          return base / ".claude" / "commands" / (n + ".md");
        case Kind::OutputStyle:
          return home / ".claude" / "output-styles" / (n + ".md");
        default:
          return std::monostate{};
      }
    case Tool::Codex:
      switch (kind) {
        case Kind::Instructions:
          // The paths of this tool all start at home; a given project does not change them.
          return home / ".codex" / "AGENTS.md";
        case Kind::Skill:
          return home / ".codex" / "skills" / n / "SKILL.md";
        case Kind::Subagent:
          return home / ".codex" / "agents" / (n + ".toml");
        case Kind::Command:
          return home / ".codex" / "prompts" / (n + ".md");
        default:
          return std::monostate{};
      }
    case Tool::Antigravity:
      switch (kind) {
        case Kind::Instructions:
          return p ? *p / "GEMINI.md" : home / ".gemini" / "GEMINI.md";
        case Kind::Skill:
          return home / ".gemini" / "config" / "skills" / n / "SKILL.md";
        default:
          return std::monostate{};
      }
    case Tool::Agents:
      switch (kind) {
        case Kind::Instructions:
          return need(base / "AGENTS.md");
        case Kind::Skill:
          return base / ".agents" / "skills" / n / "SKILL.md";
        default:
          return std::monostate{};
      }
    default:
      return std::monostate{};
  }
}

// ---- folders

std::optional<FolderSnapshot> folder_snapshot(const Path& folder) {
  // Lists each file under the folder as its path within it and its fingerprint. Empty when a file
  // cannot be read or there are too many, as a partial list could make two different folders look
  // equal.
  FolderSnapshot list;
  std::vector<Path> stack{folder};
  // Device and inode together identify a folder, whatever name or link led to it.
  std::set<std::pair<dev_t, ino_t>> walked;
  const std::string prefix = folder.string();
  while (!stack.empty()) {
    const Path dir = stack.back();
    stack.pop_back();
    struct stat st {};
    // A loop of folder links would be walked for ever: each real folder once.
    if (::stat(dir.c_str(), &st) != 0 || !walked.insert({st.st_dev, st.st_ino}).second) continue;
    for (const Path& entry : list_dir(dir, true)) {
      struct stat es {};
      // Entries that cannot be reached, such as a link to nothing, are left out.
      if (::stat(entry.c_str(), &es) != 0) continue;
      if (S_ISDIR(es.st_mode)) {
        stack.push_back(entry);
        continue;
      }
      std::optional<std::string> bytes = read_bytes(entry);
      if (!bytes) return std::nullopt;
      std::string rel = entry.string();
      // Cutting the prefix leaves names such as "/SKILL.md", so that snapshots of two different
      // folders can be compared.
      rel = rel.size() >= prefix.size() && rel.compare(0, prefix.size(), prefix) == 0 ? rel.substr(prefix.size()) : rel;
      list.emplace_back(std::move(rel), fingerprint(*bytes));
    }
    // Tested after each folder, so it limits the walk as a whole and not the listing of one
    // folder.
    if (list.size() > 2000) return std::nullopt;
  }
  // The walk order depends on the stack and on the listing; sorting makes equal folders give equal
  // lists.
  std::sort(list.begin(), list.end());
  return list;
}

std::string join_titles(const std::vector<std::string>& titles) {
  std::string out;
  for (const std::string& t : titles) {
    if (!out.empty()) out += " · ";
    out += t;
  }
  return out;
}

// Describes an edit for the user with secrets masked. It reads the current file for the old side
// of the diff, so it has to run before the edit is applied.
Step step_of(const FileEdit& edit) {
  Step step;
  step.file = edit.path;
  if (const auto* w = std::get_if<Write>(&edit.action)) {
    std::optional<std::string> old = read_bytes(edit.path);
    step.action = old ? StepAction{StepAction::Write{}} : StepAction{StepAction::Create{}};
    // An edit without a check is masked as opaque text, whatever format it names.
    const Format format = edit.check ? edit.format : Format{Format::Opaque{}};
    auto [old_masked, old_hits] = secret::mask(old.value_or(""), format);
    auto [new_masked, new_hits] = secret::mask(w->text, format);
    // A value of either side must not show on the other, where a scan may
    // not find it (a secret moved into a comment, say).
    std::vector<secret::SecretHit> hits = old_hits;
    hits.insert(hits.end(), new_hits.begin(), new_hits.end());
    old_masked = secret::mask_known_values(old_masked, hits);
    new_masked = secret::mask_known_values(new_masked, hits);
    // The diff is made from the masked sides, so a change in a secret's value alone does not show
    // as a changed line.
    text::TextDiff diff = text::unified_diff(old_masked, new_masked, kDiffLines);
    // One more scan over the finished diff, which does not depend on the file's format.
    step.diff = secret::mask_text(diff.text);
    step.added = diff.added;
    step.removed = diff.removed;
  } else if (const auto* l = std::get_if<Link>(&edit.action)) {
    step.action = StepAction::Link{l->target};
  } else if (std::holds_alternative<Untrash>(edit.action)) {
    // Bringing something back from the trash is shown as creating it; the last branch shows both
    // Trash and Unlink as going to the trash.
    step.action = StepAction::Create{};
  } else {
    step.action = StepAction::Trash{};
  }
  return step;
}

namespace {

// How a rule ends the whole plan; none when planning goes on.
using Stop = std::optional<std::variant<Failed, PlanConflict>>;

Failed failed(std::string message) { return Failed{std::move(message)}; }

std::string shown(const Path& path, const Path& home) {
  const std::string p = path.string();
  const std::string h = home.string();
  // The character after the prefix must be a slash: with home "/home/u", "/home/u/a" becomes "~/a"
  // but "/home/u2/a" stays whole.
  if (!h.empty() && p.size() >= h.size() && p.compare(0, h.size(), h) == 0 &&
      (p.size() == h.size() || p[h.size()] == '/')) {
    return "~" + p.substr(h.size());
  }
  return p;
}

Diagnostic error_at_start(std::string message) {
  return validate::finding({0, 0}, Severity::Error, std::move(message));
}

// A clock given in the input wins over the system's, which makes the stamps repeatable.
std::uint64_t now_of(const PlanInput& input) { return input.now_ms ? input.now_ms() : times::now_ms(); }

// Builds the answer to a save made on an outdated text: the current file and, when the base text
// can be found, a merge of both changes. Both are returned masked.
PlanConflict stale(const Builder& b, const Item& item, std::string_view submitted, std::string_view current,
                   std::uint64_t base, std::uint64_t current_fp) {
  PlanConflict c;
  c.id = item.id.text;
  c.fingerprint = current_fp;
  std::vector<secret::SecretHit> hits = secret::locate(current, item.format);
  // `base` is the fingerprint the edit started from. Without its text there is nothing to merge
  // against, and just `theirs` is filled in.
  std::optional<std::string> base_text = b.input.base_text ? b.input.base_text(item.id, base) : std::nullopt;
  if (base_text) {
    // The submitted text may hold masks; their values come from the base, the text that was masked
    // when it was opened.
    Result<std::string> ours = secret::put_back(submitted, *base_text, item.format);
    if (ours) {
      // Secrets of all three sides are gathered before masking, because the merged text can mix
      // lines from each of them.
      for (std::string_view t : {std::string_view(*ours), std::string_view(*base_text)}) {
        std::vector<secret::SecretHit> more = secret::locate(t, item.format);
        hits.insert(hits.end(), more.begin(), more.end());
      }
      bool clean = false;
      if (std::optional<std::string> merged = merge_file(*ours, *base_text, current, item.tool, clean)) {
        c.merged = masked_both(*merged, item.format, hits);
        c.clean = clean;
      }
    }
  }
  c.theirs = masked_both(current, item.format, hits);
  return c;
}

// Saving a whole file: Replace, and Memory with its index line.
Stop save(Builder& b, const Change& change, const std::string& submitted, const Op::Memory* memory) {
  // An empty Stop does not mean an edit was made: problems in the text go to the diagnostics and
  // planning goes on with the next change, while a refusal or a conflict ends the whole plan.
  const Item* item = find(b, change.id);
  if (!item) return not_found(change.id);
  if (auto e = writable_error(*item)) return failed(*e);
  if (!is_whole_file(*item)) return failed(tr("This is part of a file: edit the whole file."));
  const std::string current = read_or_empty(item->at.real);
  const std::uint64_t fp = fingerprint(current);
  // A change without a base skips the comparison and is planned against whatever is on disk.
  if (change.base && *change.base != fp) return stale(b, *item, submitted, current, *change.base, fp);

  const std::optional<std::string> folder = folder_name_of(item->at.file);
  const std::string file_name = file_name_text(item->at.real);
  const Budget* budget = item->stats.budget ? &*item->stats.budget : nullptr;
  // The first check sees the text as submitted, masks included, so its positions match what the
  // user has on screen.
  std::vector<Diagnostic> first =
      validate::check_file(submitted, target_of(folder, file_name, budget, item->kind, item->tool, item->format));
  b.diagnostics.insert(b.diagnostics.end(), first.begin(), first.end());
  if (has_error(first)) return std::nullopt;

  // From here on `next` holds real secret values. An error means a mask could not be matched to a
  // value, and the text must not be written with it.
  Result<std::string> back = secret::put_back(submitted, current, item->format);
  if (!back) {
    b.diagnostics.push_back(error_at_start(back.error().message()));
    return std::nullopt;
  }
  std::string next = std::move(*back);

  if (item->format.is<Format::Json>() || item->format.is<Format::Jsonc>()) {
    std::vector<OwnedEntry> theirs = owned_entries(current).value_or(std::vector<OwnedEntry>{});
    std::vector<OwnedEntry> mine = owned_entries(next).value_or(std::vector<OwnedEntry>{});
    for (const OwnedEntry& e : theirs) {
      // Entries of others are compared in compact form, so moving or reindenting one is allowed,
      // while changing or dropping it is not.
      auto it = std::find_if(mine.begin(), mine.end(), [&](const OwnedEntry& m) { return m.json == e.json; });
      if (it != mine.end()) {
        // A match is used up, so repeated entries are counted: two equal ones in the file need two
        // in the new text.
        mine.erase(it);
        continue;
      }
      b.diagnostics.push_back(
          error_at_start(tr("The change touches an entry of %{owner}. Voro does not alter what "
                            "belongs to third parties: leave that entry as it was.",
                            {{"owner", label(e.owner)}})));
      return std::nullopt;
    }
  }

  if (memory) {
    // The stamp moves only when the body changed; a change to the frontmatter alone leaves it, and
    // a file without "metadata" does not gain one.
    if (body_of(next) != body_of(current) && has_metadata(next)) {
      next = frontmatter::set(next, "metadata.modified", frontmatter::scalar(utc_stamp(now_of(b.input))));
    }
    const Path index_path = item->at.real.parent_path() / "MEMORY.md";
    const std::string old_index = read_or_empty(index_path);
    const std::string name = file_name_text(item->at.real);
    const std::string new_index = central::memory::upsert_entry(
        old_index, name, {std::string(uc::trim(memory->title)), name, std::string(uc::trim(memory->hook))});
    const Format plain = Format::Markdown{false};
    // The title or hook may have been taken from masked text, so the index gets its values back
    // too, from the old index.
    Result<std::string> index_back = secret::put_back(new_index, old_index, plain);
    if (!index_back) {
      b.diagnostics.push_back(error_at_start(index_back.error().message()));
      return std::nullopt;
    }
    // The index is written only when its line really changed, so saving a memory with the same
    // title and hook leaves it alone.
    if (*index_back != old_index) {
      b.write(index_path, std::move(*index_back), Validation{}, plain, Tool::Claude, Kind::Memory);
    }
  }

  // The second check looks at what will really be written, with the secrets and the stamp in. It
  // goes without the budget, which the first one covered.
  for (const Diagnostic& d :
       validate::check_file(next, target_of(folder, file_name, nullptr, item->kind, item->tool, item->format))) {
    if (d.severity != Severity::Error) continue;
    // The same error found in both passes is reported once.
    const bool known = std::any_of(b.diagnostics.begin(), b.diagnostics.end(), [&](const Diagnostic& o) {
      return o.line == d.line && o.col == d.col && o.severity == d.severity && o.message == d.message;
    });
    if (!known) b.diagnostics.push_back(d);
  }
  if (next != current) {
    b.warn_shadowed(*item);
    b.write(item->at.real, std::move(next), Validation{folder}, item->format, item->tool, item->kind);
  }
  // The item is noted even when the text is unchanged and there is no edit, so the plan still
  // names it.
  b.note_item(*item, tr("Save %{title}", {{"title", item->title}}));
  return std::nullopt;
}

Stop remove_ptr(Builder& b, const Change& change, const Ptr& ptr) {
  const Item* item = find(b, change.id);
  if (!item) return not_found(change.id);
  // The owner of the entry is tested first, then below the rights on the file that holds it: an
  // entry may belong to the user while its file does not.
  if (!item->owner.is<Owner::You>() && !item->owner.is<Owner::Cli>()) {
    return failed(tr("This entry belongs to %{owner}: Voro does not touch it.", {{"owner", label(item->owner)}}));
  }
  // An entry is removed only where its file may be edited: never from a
  // managed file or one the Central only reads.
  if (const auto* ro = item->edit.get_if<Edit::ReadOnly>()) {
    // An entry can be read-only just because it is edited through its file. That reason names the
    // file's item, whose own rights then decide; with another reason, or a file not listed, the
    // removal is refused.
    const auto* in = ro->why.get_if<Why::EditIn>();
    const Item* file = in ? find(b, in->item) : nullptr;
    if (!file) return failed(tr("Read-only: %{why}.", {{"why", explain(ro->why)}}));
    if (auto e = writable_error(*file)) return failed(*e);
  }
  const auto* json = ptr.get_if<Ptr::Json>();
  if (!json) return failed(tr("Only entries of JSON files can be removed this way."));
  std::optional<std::string> current = read_bytes(item->at.real);
  if (!current) return failed(tr("The file is gone."));
  const std::string file_name = file_name_text(item->at.real);
  Result<std::optional<std::string>> removed = json_remove(*current, json->path, file_name);
  if (!removed) return failed(removed.error().message());
  // The error above is for JSON that does not parse; here the file is fine but the path leads
  // nowhere.
  if (!*removed) return failed(tr("The entry is no longer in the file."));
  const Format as_json = Format::Json{};
  // Checked as a config file, since what is written is the whole file and not the entry. Findings
  // below Error are left out.
  for (const Diagnostic& d : validate::check_file(
           **removed, target_of(std::nullopt, file_name, nullptr, Kind::ConfigFile, item->tool, as_json))) {
    if (d.severity == Severity::Error) b.diagnostics.push_back(d);
  }
  b.write(item->at.real, std::move(**removed), Validation{}, as_json, item->tool, Kind::ConfigFile);
  b.note_item(*item, tr("Remove %{title}", {{"title", item->title}}));
  return std::nullopt;
}

Stop create(Builder& b, const Op::Create& op) {
  if (op.text.find(kMask) != std::string::npos) return failed(tr("A new file has no masked secret to put back."));
  const std::string name = clean_name(op.name);
  // The name becomes part of a path, so a slash or ".." could lead out of the intended folder.
  // Emptiness is tested first because front() needs a character.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
      name.front() == '.') {
    return failed(tr("Choose a name without slashes and without a leading dot."));
  }
  auto where = create_path(op.tool, op.kind, b.input.home, op.project, name);
  if (auto* f = std::get_if<Failed>(&where)) return *f;
  if (std::holds_alternative<std::monostate>(where)) {
    return failed(tr("Creating %{kind} for %{tool} is not possible through the Central yet.",
                     {{"kind", uc::lower(label(op.kind))}, {"tool", std::string(label(op.tool))}}));
  }
  const Path path = std::get<Path>(where);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // A new item does not replace an existing file; changing one goes through save, which has the
    // stale check.
    return failed(tr("%{path} already exists.", {{"path", shown(path, b.input.home)}}));
  }
  Format format = Format::Markdown{false};
  // The ending decides before the kind: a subagent kept as ".toml" is TOML although its kind is
  // also in the list below.
  if (path.extension() == ".toml") {
    format = Format::Toml{};
  } else if (op.kind == Kind::Rule || op.kind == Kind::Memory || op.kind == Kind::Skill || op.kind == Kind::Subagent ||
             op.kind == Kind::OutputStyle) {
    format = Format::Markdown{true};
  }
  const std::optional<std::string> folder = folder_name_of(path);
  const std::string file_name = file_name_text(path);
  std::vector<Diagnostic> ds =
      validate::check_file(op.text, target_of(folder, file_name, nullptr, op.kind, op.tool, format));
  b.diagnostics.insert(b.diagnostics.end(), ds.begin(), ds.end());
  if (op.tool == Tool::Claude && op.kind == Kind::Memory) {
    // The index line starts from the name as typed; "name" in the frontmatter replaces it, and
    // "description" gives the hook, which stays empty without one.
    std::string title = op.name;
    std::string hook;
    if (auto parts = frontmatter::split(op.text)) {
      frontmatter::Parsed parsed = frontmatter::parse(parts->first);
      if (!parsed.error) {
        if (auto v = value_text(parsed.mapping, "name")) title = *v;
        if (auto v = value_text(parsed.mapping, "description")) hook = *v;
      }
    }
    const Path index_path = path.parent_path() / "MEMORY.md";
    std::string index = central::memory::upsert_entry(read_or_empty(index_path), file_name, {title, file_name, hook});
    // The index goes into the same plan as the new file, so if either write fails, apply puts both
    // back.
    b.write(index_path, std::move(index), Validation{}, Format::Markdown{false}, Tool::Claude, Kind::Memory);
  }
  if (op.tool == Tool::Claude && op.kind == Kind::Instructions && op.project) {
    struct stat agents {};
    if (::stat((*op.project / "AGENTS.md").c_str(), &agents) == 0 && op.text.find("@AGENTS.md") == std::string::npos) {
      b.diagnostics.push_back(validate::finding(
          {0, 0}, Severity::Warning,
          tr("With a CLAUDE.md, Claude stops reading this project's AGENTS.md on its own. Put @AGENTS.md at the top "
             "to keep it read.")));
    }
  }
  b.write(path, op.text, Validation{folder}, format, op.tool, op.kind);
  // The item is not in the list yet, so note_item cannot be used: the reader and the title are
  // added by hand, and no id is noted.
  b.add_reader(op.tool);
  b.titles.push_back(tr("Create %{path}", {{"path", shown(path, b.input.home)}}));
  return std::nullopt;
}

bool same_path(const Path& a, const Path& b) {
  return a.native() == b.native() || a.lexically_normal() == b.lexically_normal();
}

Stop trash(Builder& b, const Change& change) {
  const Item* item = find(b, change.id);
  if (!item) return not_found(change.id);
  if (auto e = writable_error(*item)) return failed(*e);
  if (!is_whole_file(*item)) return failed(tr("This is part of a file: remove it through the file."));
  if (change.base) {
    std::optional<std::string> bytes = read_bytes(item->at.real);
    // A file that cannot be read counts as changed when the caller sent a base.
    if (!bytes || fingerprint(*bytes) != *change.base) {
      return failed(tr("The file changed since it was opened. Open it again before sending it to the trash."));
    }
  }
  const std::string listed_name = file_name_text(item->at.file);
  // What goes to the trash is not always the file itself: the whole folder for a skill, the link
  // for a linked file, and otherwise the real file.
  Path target = item->at.real;
  struct stat st {};
  if (item->kind == Kind::Skill && listed_name == "SKILL.md") {
    target = item->at.file.parent_path();
  } else if (::lstat(item->at.file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Moving the link leaves its target, which other items may share, where it is.
    target = item->at.file;
  }
  if (item->tool == Tool::Claude && item->kind == Kind::Memory && listed_name != "MEMORY.md") {
    const Path index_path = item->at.file.parent_path() / "MEMORY.md";
    // Without an index there is nothing to tidy; one is not created just to remove a line from it.
    if (std::optional<std::string> index = read_bytes(index_path)) {
      std::string next = central::memory::remove_entry(*index, listed_name);
      if (next != *index)
        b.write(index_path, std::move(next), std::nullopt, Format::Markdown{false}, Tool::Claude, Kind::Memory);
    }
  }
  b.edits.push_back({Trash{}, target, std::nullopt, item->format, item->tool, item->kind});
  b.note_item(*item, tr("Send %{title} to the trash", {{"title", item->title}}));
  // When the real file itself goes, other items that lead to it lose it as well, so their readers
  // are added to the plan.
  if (same_path(target, item->at.real)) {
    for (const Item& other : b.all()) {
      if (!is_whole_file(other) || !same_path(other.at.real, item->at.real)) continue;
      for (const Reader& r : other.readers) b.add_reader(r.tool);
    }
  }
  return std::nullopt;
}

// Replaces a skill's folder with a link to the folder of `source`, provided the two hold the same
// files. The old folder goes to the trash, so undo can bring it back.
Stop link_to(Builder& b, const Change& change, const ItemId& source) {
  const Item* a = find(b, change.id);
  if (!a) return not_found(change.id);
  const Item* s = find(b, source);
  if (!s) return not_found(source);
  if (auto e = writable_error(*a)) return failed(*e);
  if (a->kind != Kind::Skill || s->kind != Kind::Skill) return failed(tr("Only skills can become a link."));
  const Path fa = a->at.file.parent_path();
  const Path fb = s->at.file.parent_path();
  if (fa.empty() || fb.empty()) return failed(tr("Skill folder not found."));
  std::error_code ea;
  std::error_code eb;
  // canonical resolves links along the way, so two different paths to one folder are recognised as
  // the same.
  const Path ra = fs::canonical(fa, ea);
  const Path rb = fs::canonical(fb, eb);
  // Trashing a folder that is the link's own target would lose the skill.
  if (!ea && !eb && ra == rb) return failed(tr("The copy is already that folder."));
  const std::string differ = tr("The two folders are no longer the same: compare before replacing with a link.");
  std::optional<FolderSnapshot> sa = folder_snapshot(fa);
  // A folder that could not be read in full gets the same refusal as one that differs, since
  // equality cannot be shown.
  if (!sa) return failed(differ);
  std::optional<FolderSnapshot> sb = folder_snapshot(fb);
  if (!sb || !snapshots_equal(*sa, *sb)) return failed(differ);
  // The order matters: the folder has to leave its path before the link can take it.
  b.edits.push_back({Trash{}, fa, std::nullopt, a->format, a->tool, a->kind});
  b.edits.push_back({Link{fb}, fa, std::nullopt, a->format, a->tool, a->kind});
  b.note_item(*a, tr("Replace the copy of %{title} with a link", {{"title", a->title}}));
  return std::nullopt;
}

// Either detector is enough: one finds spans that look like secrets, the other changes the text
// when it holds a known one.
bool seems_secret(std::string_view text) {
  return !::memory::secret_spans(text).empty() || vault::mask_known_secrets(text) != text;
}

// Adds one line under a heading of an instruction file. Text with a mask or an apparent secret is
// refused outright, because it would end up in a file that agents read.
Stop append(Builder& b, const Change& change, const Op::Append& op) {
  const Item* item = find(b, change.id);
  if (!item) return not_found(change.id);
  if (auto e = writable_error(*item)) return failed(*e);
  if (!is_whole_file(*item) || !item->format.is<Format::Markdown>()) {
    return failed(tr("Only Markdown instruction files take memories."));
  }
  if (op.line.find(kMask) != std::string::npos || op.heading.find(kMask) != std::string::npos) {
    return failed(tr("The memory has a masked secret: remove it before promoting."));
  }
  if (seems_secret(op.line) || seems_secret(op.heading)) {
    return failed(tr("The memory seems to have a secret: edit it before promoting."));
  }
  const std::string current = read_or_empty(item->at.real);
  std::string next = text::add_to_section(current, uc::trim(op.heading), uc::trim(op.line));
  const std::optional<std::string> folder = folder_name_of(item->at.file);
  const Budget* budget = item->stats.budget ? &*item->stats.budget : nullptr;
  // The whole resulting text is checked, with the budget, because one more line can take the file
  // over it.
  std::vector<Diagnostic> ds = validate::check_file(
      next, target_of(folder, file_name_text(item->at.real), budget, item->kind, item->tool, item->format));
  b.diagnostics.insert(b.diagnostics.end(), ds.begin(), ds.end());
  // If adding the line changes nothing there is no edit, though the item is still noted.
  if (next != current) {
    b.warn_shadowed(*item);
    b.write(item->at.real, std::move(next), Validation{folder}, item->format, item->tool, item->kind);
  }
  b.note_item(*item, tr("Promote to %{title}", {{"title", item->title}}));
  return std::nullopt;
}

}  // namespace

// Records what each path looks like now, for apply to compare just before writing. The 0 for an
// unreadable path is not compared, since `existed` is false there.
std::vector<FileCheck> checks_of(const std::vector<FileEdit>& edits) {
  std::vector<FileCheck> checks;
  checks.reserve(edits.size());
  for (const FileEdit& e : edits) {
    std::optional<std::string> bytes = read_bytes(e.path);
    checks.push_back({e.path, bytes.has_value(), bytes ? fingerprint(*bytes) : 0});
  }
  return checks;
}

// Runs the changes in order against one builder and turns the result into a plan for apply. The
// first Stop ends it, and what was gathered so far is dropped.
PlanOutcome plan(const PlanInput& input, const std::vector<Change>& changes) {
  Builder b{input, {}, {}, {}, {}, {}, {}};
  for (const Change& change : changes) {
    // Stays empty for a change that was planned, and also for one whose problems went to the
    // diagnostics.
    Stop stop;
    if (const auto* r = change.op.get_if<Op::Replace>()) {
      stop = save(b, change, r->text, nullptr);
    } else if (const auto* m = change.op.get_if<Op::Memory>()) {
      stop = save(b, change, m->text, m);
    } else if (const auto* p = change.op.get_if<Op::RemovePtr>()) {
      stop = remove_ptr(b, change, p->ptr);
    } else if (const auto* c = change.op.get_if<Op::Create>()) {
      stop = create(b, *c);
    } else if (change.op.is<Op::Trash>()) {
      stop = trash(b, change);
    } else if (const auto* l = change.op.get_if<Op::LinkTo>()) {
      stop = link_to(b, change, l->item);
    } else if (const auto* a = change.op.get_if<Op::Append>()) {
      stop = append(b, change, *a);
    }
    if (stop) {
      if (auto* f = std::get_if<Failed>(&*stop)) return std::move(*f);
      return std::get<PlanConflict>(std::move(*stop));
    }
  }
  PendingPlan out;
  // Steps and checks are both taken from the disk as it is now, so the user confirms the same
  // state apply will insist on.
  for (const FileEdit& e : b.edits) out.plan.steps.push_back(step_of(e));
  out.checks = checks_of(b.edits);
  out.label = join_titles(b.titles);
  // Errors travel with the plan and are not turned into a Failed here, so whoever gets the plan
  // has to look at them.
  out.plan.diagnostics = std::move(b.diagnostics);
  out.plan.reload = std::move(b.reload);
  out.plan.readers = std::move(b.readers);
  // Moved last: the steps and checks above still read the edits.
  out.edits = std::move(b.edits);
  out.items = std::move(b.items);
  return out;
}

}  // namespace writer
