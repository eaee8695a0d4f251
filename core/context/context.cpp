/*
 * Turns one JSON line about the front app into a record, and that record into a short hint, a text
 * block for an agent and a guess at the project folder. Parsing refuses the whole line on a wrong
 * type, then drops blank or unusable optional values, so later steps can take a present selection,
 * title or address as usable. The hint and the block find the file through the same lookup, which
 * falls back to an editor's window title. The project guess compares paths by component with the
 * folders of sessions and recent projects. No state is kept between calls.
 */
#include "core/context/context.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

#include "core/attach/attach.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/proto/session.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace context {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 7> kEditors = {
    "dev.zed.Zed",          "com.vscodium",
    "com.apple.dt.Xcode",   "com.microsoft.VSCode",
    "com.exafunction.windsurf", "com.microsoft.VSCodeInsiders",
    "com.todesktop.230313mzl4w4u92"};
constexpr std::array<std::string_view, 8> kBrowsers = {
    "com.apple.Safari",    "com.google.Chrome",     "company.thebrowser.Browser", "company.thebrowser.dia",
    "org.mozilla.firefox", "com.microsoft.edgemac", "com.brave.Browser",          "com.openai.atlas"};

// JetBrains programs have separate identifiers under one prefix, so the prefix is tested; the
// listed ones need an exact match. The answer decides whether a window title may be read as a file
// name.
bool is_editor(std::string_view bundle) {
  return bundle.starts_with("com.jetbrains.") || std::find(kEditors.begin(), kEditors.end(), bundle) != kEditors.end();
}
// Used by render() to decide whether the page's title goes before its address.
bool is_browser(std::string_view bundle) {
  return std::find(kBrowsers.begin(), kBrowsers.end(), bundle) != kBrowsers.end();
}

// POSIX file names are arbitrary bytes, so a path is sanitized before it joins UTF-8 text.
std::string text_of(const fs::path& path) { return utf8::sanitize(path.native()); }

// The named components of a path: the root and the names, without the empty
// element a trailing separator leaves.
std::vector<std::string> components(const fs::path& path) {
  // "/w/shop/" iterates as "/", "w", "shop" and an empty element; dropping the last makes it equal
  // to "/w/shop". No ".." is resolved and no link followed, so two spellings of one folder stay
  // different.
  std::vector<std::string> out;
  for (const fs::path& part : path) {
    if (!part.empty()) out.push_back(part.native());
  }
  return out;
}

// Reads one optional field; false when it has the wrong type.
template <class Read>
bool optional_field(const Json& object, const char* key, Read read) {
  auto it = object.find(key);
  // Missing and null both count as success and leave the target untouched.
  if (it == object.end() || it->is_null()) return true;
  return read(*it);
}

bool read_text(const Json& value, std::optional<std::string>& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_path(const Json& value, std::optional<fs::path>& out) {
  if (!value.is_string()) return false;
  out = fs::path(value.get<std::string>());
  return true;
}

bool keep_url(const std::string& url) {
  return (url.size() >= 4 && url.starts_with("http")) || (url.size() >= 5 && url.starts_with("file:"));
}

// The address without its scheme: what follows the first "://".
std::string_view after_scheme(std::string_view url) {
  // An address without "://", such as "file:/tmp/a", comes back whole.
  std::size_t at = url.find("://");
  return at == std::string_view::npos ? url : url.substr(at + 3);
}

// The last component's name, or the whole text when the path ends in none.
std::string name_of(std::string_view text) {
  std::string name = fs::path(text).filename().native();
  return name.empty() ? std::string(text) : utf8::sanitize(name);
}

// Picks the tag written after the opening fence from the text behind the last dot. Case counts:
// "app.test.mjs" gives "js", while "A.PY" gives none.
std::optional<std::string_view> language_tag(const std::optional<std::string>& file) {
  if (!file) return std::nullopt;
  const std::string name = fs::path(*file).filename().native();
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".zsh" gets no tag although "zsh" is
  // in the table.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string ext = name.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 25> kTags = {{
      {"rs", "rust"},   {"ts", "ts"},     {"js", "js"},     {"mjs", "js"},     {"cjs", "js"},    {"py", "python"},
      {"go", "go"},     {"rb", "ruby"},   {"kt", "kotlin"}, {"md", "md"},      {"sh", "sh"},     {"zsh", "sh"},
      {"bash", "sh"},   {"tsx", "tsx"},   {"jsx", "jsx"},   {"css", "css"},    {"sql", "sql"},   {"yml", "yaml"},
      {"yaml", "yaml"}, {"java", "java"}, {"scss", "scss"}, {"html", "html"},  {"json", "json"}, {"toml", "toml"},
      {"swift", "swift"},
  }};
  for (const auto& [from, to] : kTags) {
    if (from == ext) return to;
  }
  return std::nullopt;
}

// The run restarts at any other character, so "a``b```" gives 3. render() uses the result to size
// its fence.
std::size_t longest_backtick_run(std::string_view text) {
  std::size_t best = 0, run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

// Trims the end only, so the indentation of a snippet's first line survives. proto::trim must
// return a view into `text`, because the pointer difference tells where it starts: for "  foo "
// that is 2, plus 3 kept characters, giving "  foo".
std::string_view trim_end(std::string_view text) {
  std::string_view trimmed = proto::trim(text);
  if (trimmed.empty()) return trimmed;
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
  return text.substr(0, start + trimmed.size());
}

// The file as the agent reads it: relative to `root` when it lies inside.
std::string shown_file(const std::string& file, const std::optional<fs::path>& root) {
  if (!root || !within(*root, fs::path(file))) return file;
  const std::vector<std::string> base = components(*root);
  const std::vector<std::string> all = components(fs::path(file));
  fs::path rest;
  // Skips as many components as the root has: with root "/w/shop" (three), "/w/shop/src/a.go"
  // leaves "src/a.go". A file equal to the root leaves nothing, and its full text is returned.
  for (std::size_t i = base.size(); i < all.size(); ++i) rest /= all[i];
  return rest.empty() ? file : utf8::sanitize(rest.native());
}

std::optional<std::uint16_t> local_port(std::string_view url) {
  std::string_view host = after_scheme(url);
  host = host.substr(0, std::min(host.find_first_of("#/?"), host.size()));
  // The last colon is the one before the port, as "[::1]:8080" has others inside the host. A bare
  // "[::1]" splits into "[:" and "1]", and the name test refuses it.
  std::size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = host.substr(0, colon);
  std::string_view digits = host.substr(colon + 1);
  if (name != "[::1]" && name != "0.0.0.0" && name != "127.0.0.1" && name != "localhost") return std::nullopt;
  // from_chars accepts no plus sign, so one is removed first.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint16_t port = 0;
  // The 16-bit target sets the range: 65535 is read, 65536 reports an error and gives none.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return port;
}

// A path under `prefix` belongs to `project`; the two can differ for a session's working folder.
struct Root {
  fs::path prefix, project;
};

// The order matters twice. best_root() lets the later of two equally deep entries win, so a recent
// folder outranks a session's entry for the same folder. project_for() takes the first match by
// folder name, so there the sessions come first.
std::vector<Root> roots_of(const std::vector<proto::SessionInfo>& sessions, const std::vector<fs::path>& recent) {
  std::vector<Root> roots;
  for (const proto::SessionInfo& s : sessions) roots.push_back({s.cwd, s.project});
  for (const proto::SessionInfo& s : sessions) roots.push_back({s.project, s.project});
  for (const fs::path& folder : recent) roots.push_back({folder, folder});
  return roots;
}

// The deepest root that holds `path`; the later one on a tie.
std::optional<fs::path> best_root(const std::vector<Root>& roots, const fs::path& path) {
  std::optional<fs::path> best;
  std::size_t depth = 0;
  for (const Root& root : roots) {
    if (!within(root.prefix, path)) continue;
    const std::size_t d = components(root.prefix).size();
    // With prefixes "/w" and "/w/shop/api", the path "/w/shop/api/x.go" lies in both at depths 2
    // and 4, so the second wins. What is kept is that entry's project, not its prefix.
    if (!best || d >= depth) {
      best = root.project;
      depth = d;
    }
  }
  return best;
}

}  // namespace

// Whole names are compared, so "/w/shop" does not hold "/w/shop2". The size test has to come
// before std::equal, which would otherwise read past the end of a shorter `path`.
bool within(const fs::path& prefix, const fs::path& path) {
  const std::vector<std::string> base = components(prefix);
  const std::vector<std::string> all = components(path);
  return !base.empty() && base.size() <= all.size() && std::equal(base.begin(), base.end(), all.begin());
}

bool same_folder(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

std::optional<AppContext> AppContext::parse(std::string_view line) {
  Result<Json> parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;
  auto t = o.find("t");
  if (t == o.end() || !t->is_string() || t->get<std::string>() != "context") return std::nullopt;
  auto app = o.find("app");
  if (app == o.end() || !app->is_string()) return std::nullopt;
  AppContext c;
  c.app = app->get<std::string>();
  std::optional<std::string> bundle;
  // The chain stops at the first field of a wrong type, and the partly filled record is then
  // discarded.
  bool ok = optional_field(o, "bundle", [&](const Json& v) { return read_text(v, bundle); }) &&
            optional_field(o, "title", [&](const Json& v) { return read_text(v, c.title); }) &&
            optional_field(o, "file", [&](const Json& v) { return read_path(v, c.file); }) &&
            optional_field(o, "line",
                           [&](const Json& v) {
                             // The signed read catches negative numbers, and also unsigned ones
                             // above INT64_MAX, which turn negative in the conversion. The upper
                             // bound keeps the cast below from losing bits.
                             if (!v.is_number_integer() || v.get<std::int64_t>() < 0 ||
                                 v.get<std::uint64_t>() > UINT32_MAX)
                               return false;
                             c.line = static_cast<std::uint32_t>(v.get<std::uint64_t>());
                             return true;
                           }) &&
            optional_field(o, "selection", [&](const Json& v) { return read_text(v, c.selection); }) &&
            optional_field(o, "url", [&](const Json& v) { return read_text(v, c.url); }) &&
            optional_field(o, "finder",
                           [&](const Json& v) {
                             if (!v.is_array()) return false;
                             for (const Json& item : v) {
                               if (!item.is_string()) return false;
                               c.finder.emplace_back(item.get<std::string>());
                             }
                             return true;
                           }) &&
            optional_field(o, "shot", [&](const Json& v) { return read_path(v, c.shot); });
  if (!ok) return std::nullopt;
  c.bundle = bundle.value_or("");
  // These checks follow the type checks, so a blank or unusable value costs only its own field and
  // not the record. A selection that is kept keeps its surrounding whitespace.
  if (c.selection && proto::trim(*c.selection).empty()) c.selection.reset();
  if (c.title && proto::trim(*c.title).empty()) c.title.reset();
  if (c.url && !keep_url(*c.url)) c.url.reset();
  if (c.app.empty()) return std::nullopt;
  return c;
}

// Splits at spaced em dashes, then at spaced hyphens, and uses the first two pieces that are not
// blank: "main.go - shop - Editor" gives "main.go" and "shop". "my-app.ts" stays whole because its
// hyphen has no spaces around it.
std::optional<std::pair<std::string, std::optional<std::string>>> editor_title(std::string_view title) {
  std::string_view rest = proto::trim(title);
  static constexpr std::string_view kDot = "\u25CF";
  while (rest.starts_with(kDot)) rest.remove_prefix(kDot.size());
  rest = proto::trim(rest);
  std::vector<std::string> pieces;
  auto split = [](std::string_view text, std::string_view at) {
    std::vector<std::string_view> out;
    for (;;) {
      std::size_t found = text.find(at);
      out.push_back(text.substr(0, found));
      if (found == std::string_view::npos) return out;
      text.remove_prefix(found + at.size());
    }
  };
  for (std::string_view big : split(rest, " \u2014 ")) {
    for (std::string_view small : split(big, " - ")) {
      std::string_view piece = proto::trim(small);
      if (!piece.empty()) pieces.emplace_back(piece);
    }
  }
  if (pieces.empty()) return std::nullopt;
  const std::string& file = pieces[0];
  // Without a dot, as in "Welcome" or "Makefile", the piece is not taken for a file. A space is
  // accepted only along with a slash: "notes for v1.2" is refused, "my docs/a.md" passes.
  if (file.find('.') == std::string::npos) return std::nullopt;
  if (file.find(' ') != std::string::npos && file.find('/') == std::string::npos) return std::nullopt;
  std::optional<std::string> folder;
  if (pieces.size() > 1) folder = pieces[1];
  return std::pair{file, folder};
}

std::optional<std::string> AppContext::editor_file() const {
  if (file) return text_of(*file);
  // Any title whose first piece has a dot and no space, such as "v1.2", would pass for a file
  // name, hence the editor test.
  if (is_editor(bundle) && title) {
    if (auto read = editor_title(*title)) return read->first;
  }
  return std::nullopt;
}

std::optional<std::string> AppContext::hint() const {
  const std::optional<std::string> shown = editor_file();
  // A title or line number alone is not enough. render() opens with the same test, so a hint
  // exists exactly when the agent's block is not empty; the two must change together.
  if (!selection && !shown && !url && !shot && finder.empty()) return std::nullopt;
  std::vector<std::string> parts;
  // The hint names the file or else the address, whereas render() lists both.
  if (shown) {
    const std::string name = name_of(*shown);
    parts.push_back(line ? i18n::translate("%{name}, line %{line}", {{"name", name}, {"line", *line}}) : name);
  } else if (url) {
    std::string_view address = after_scheme(*url);
    while (address.ends_with('/')) address.remove_suffix(1);
    parts.push_back(proto::truncate(address, 60));
  }
  if (finder.size() == 1) {
    // filename() is empty for "/" or a path with a trailing separator, so the count stands in for
    // the name.
    const std::string name = finder[0].filename().native();
    parts.push_back(name.empty() ? i18n::translate("1 item") : utf8::sanitize(name));
  } else if (finder.size() > 1) {
    parts.push_back(i18n::translate("%{n} items", {{"n", finder.size()}}));
  }
  if (selection) parts.push_back(i18n::translate("selected snippet"));
  if (shot) parts.push_back(i18n::translate("window screenshot"));
  std::string what;
  for (const std::string& part : parts) {
    if (!what.empty()) what += " \u00B7 ";
    what += part;
  }
  return i18n::translate("From %{app}: %{what}", {{"app", app}, {"what", what}});
}

std::string AppContext::render(const std::optional<fs::path>& root, proto::AgentKind kind) const {
  const std::optional<std::string> shown = editor_file();
  if (!selection && !shown && !url && !shot && finder.empty()) return "";
  std::vector<std::string> lines;
  lines.push_back("Context (" + app + " in the foreground):");
  if (shown) {
    std::string text = "- File: " + shown_file(*shown, root);
    if (line) text += ", line " + std::to_string(*line);
    lines.push_back(std::move(text));
  }
  if (url) {
    lines.push_back(is_browser(bundle) && title ? "- Page: " + proto::truncate(*title, 120) + " (" + *url + ")"
                                                : "- Page: " + *url);
  }
  if (finder.size() == 1) {
    lines.push_back("- Selected in Finder: " + text_of(finder[0]));
  } else if (finder.size() > 1) {
    lines.emplace_back("- Selected in Finder:");
    // With 25 items, 20 are listed and the next line says "and 5 more".
    for (std::size_t i = 0; i < finder.size() && i < 20; ++i) lines.push_back("  - " + text_of(finder[i]));
    if (finder.size() > 20) lines.push_back("  - and " + std::to_string(finder.size() - 20) + " more");
  }
  if (selection) {
    // The total is counted on the whole selection, for the note after the cut. The fence is
    // measured on the kept text and is one longer than its longest backtick run, at least 3: a run
    // of 4 inside gives a fence of 5, so the snippet cannot close its own block.
    const std::size_t count = utf8::count(*selection);
    const std::string_view kept = utf8::prefix(*selection, 4000);
    const std::string fence(std::max<std::size_t>(3, longest_backtick_run(kept) + 1), '`');
    lines.emplace_back("- Selected snippet:");
    lines.push_back(fence + std::string(language_tag(shown).value_or("")));
    lines.emplace_back(trim_end(kept));
    lines.push_back(fence);
    if (count > 4000) lines.push_back("(selection cut: " + std::to_string(count) + " characters in total)");
  }
  if (shot) lines.push_back("- Window screenshot: " + attach::reference(kind, *shot));
  std::string out;
  // Newlines go between the lines only, so the block ends without one.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Tries the clues in turn: the reported file, the Finder items, a local port, then the folder
// named in the title. A clue that matches nothing falls through to the next. A file name read from
// the title is not used as a path here.
std::optional<fs::path> project_for(const AppContext& context, const std::vector<proto::SessionInfo>& sessions,
                                    const std::vector<fs::path>& recent) {
  const std::vector<Root> roots = roots_of(sessions, recent);
  if (context.file) {
    if (std::optional<fs::path> found = best_root(roots, *context.file)) return found;
  }
  for (const fs::path& item : context.finder) {
    if (std::optional<fs::path> found = best_root(roots, item)) return found;
  }
  if (context.url) {
    if (std::optional<std::uint16_t> port = local_port(*context.url)) {
      for (const proto::SessionInfo& s : sessions) {
        // If several sessions list the port, the first in the list wins.
        if (std::find(s.ports.begin(), s.ports.end(), *port) != s.ports.end()) return s.project;
      }
    }
  }
  if (context.title) {
    if (auto read = editor_title(*context.title); read && read->second) {
      for (const Root& root : roots) {
        const std::vector<std::string> names = components(root.project);
        // A title carries a folder's name and not its path, so only the last component is
        // compared, and the first match in roots_of() order wins. The name is sanitized as it
        // would be for display.
        if (!names.empty() && utf8::sanitize(names.back()) == *read->second) return root.project;
      }
    }
  }
  return std::nullopt;
}

}  // namespace context
