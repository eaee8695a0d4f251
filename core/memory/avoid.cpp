#include "core/memory/avoid.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <optional>
#include <string>

#include "core/permission/scope.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

using std::string_view;

constexpr string_view kBlanks = " \t\r\n\f\v";

bool is_blank(char c) { return kBlanks.find(c) != string_view::npos; }

string_view ltrim(string_view s) {
  const std::size_t at = s.find_first_not_of(kBlanks);
  return at == string_view::npos ? string_view() : s.substr(at);
}

std::string lower_ascii(string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool has_blank(string_view s) { return std::any_of(s.begin(), s.end(), is_blank); }

// The white-space-separated tokens of `s` joined by single spaces.
std::string join_tokens(string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t start = s.find_first_not_of(kBlanks, at);
    if (start == string_view::npos) break;
    std::size_t end = s.find_first_of(kBlanks, start);
    if (end == string_view::npos) end = s.size();
    if (!out.empty()) out.push_back(' ');
    out.append(s.substr(start, end - start));
    at = end;
  }
  return out;
}

char32_t last_char(string_view s) {
  std::size_t at = s.size();
  while (at > 0 && (static_cast<unsigned char>(s[at - 1]) & 0xC0) == 0x80 && s.size() - at < 3) --at;
  if (at > 0) --at;
  return utf8::decode(s.substr(at)).value;
}

bool wordy(char32_t c) { return c == '_' || is_word_char(c); }

// ---- manifests

enum class Manifest { None, GoMod, Gemfile, JsonDeps, Other };

Manifest manifest_of(const std::string& name) {
  if (name == "go.mod") return Manifest::GoMod;
  if (name == "gemfile") return Manifest::Gemfile;
  if (name == "package.json" || name == "composer.json") return Manifest::JsonDeps;
  if (name == "pipfile" || name == "cargo.toml" || name == "pyproject.toml") return Manifest::Other;
  if (name.starts_with("requirements") && name.ends_with(".txt")) return Manifest::Other;
  return Manifest::None;
}

bool is_quote(char c) { return c == '"' || c == '\''; }

bool manifest_hit(Manifest kind, string_view line, string_view entry) {
  switch (kind) {
    case Manifest::GoMod: {
      const std::size_t end = line.find_first_of(kBlanks);
      const string_view token = line.substr(0, end);
      return token == entry || (token.size() > entry.size() && token.ends_with(entry) &&
                                token[token.size() - entry.size() - 1] == '/');
    }
    case Manifest::Gemfile: {
      if (!line.starts_with("gem ")) return false;
      string_view rest = line.substr(4);
      while (!rest.empty() && (is_blank(rest.front()) || is_quote(rest.front()))) rest.remove_prefix(1);
      return rest.size() > entry.size() && rest.starts_with(entry) && is_quote(rest[entry.size()]);
    }
    case Manifest::JsonDeps: {
      if (line.size() < entry.size() + 2 || line[0] != '"' || line.substr(1, entry.size()) != entry ||
          line[entry.size() + 1] != '"')
        return false;
      const string_view rest = ltrim(line.substr(entry.size() + 2));
      return !rest.empty() && rest.front() == ':';
    }
    case Manifest::Other: {
      string_view rest = line;
      while (!rest.empty() && is_quote(rest.front())) rest.remove_prefix(1);
      if (rest.size() < entry.size()) return false;
      for (std::size_t i = 0; i < entry.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(rest[i])) != std::tolower(static_cast<unsigned char>(entry[i])))
          return false;
      }
      if (rest.size() == entry.size()) return true;
      return string_view(" !\"',;<=>[~").find(rest[entry.size()]) != string_view::npos;
    }
    case Manifest::None: break;
  }
  return false;
}

void manifest_hits(const ChangedFile& file, Manifest kind, const std::vector<std::string>& avoid,
                   std::vector<AvoidHit>& out) {
  std::vector<string_view> entries;
  for (const std::string& e : avoid) {
    const string_view t = proto::trim(e);
    if (!t.empty() && !has_blank(t)) entries.push_back(t);
  }
  if (entries.empty()) return;
  for (const Hunk& hunk : file.hunks) {
    for (std::size_t i = 0; i < hunk.added.size(); ++i) {
      string_view line = proto::trim(hunk.added[i]);
      while (line.starts_with("require ")) line = proto::trim(line.substr(8));
      for (string_view entry : entries) {
        if (!manifest_hit(kind, line, entry)) continue;
        out.push_back(avoid_hit(file.path, hunk.new_start, i, hunk.added[i], entry));
        break;
      }
    }
  }
}

// ---- code files

struct Flags {
  bool hash = false;
  bool dash = false;
  bool markup = false;
  LiteralRules literal;
};

template <std::size_t N>
bool one_of(string_view s, const std::array<string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

Flags flags_of(const std::string& name) {
  static constexpr std::array<string_view, 18> kHash = {"r",    "py",  "rb",  "sh",  "pl",   "ex",
                                                        "tf",   "cr",  "pyi", "zsh", "yml",  "exs",
                                                        "ps1",  "nim", "bash", "yaml", "toml", "coffee"};
  static constexpr std::array<string_view, 4> kHashNames = {"gemfile", "makefile", "rakefile", "dockerfile"};
  static constexpr std::array<string_view, 3> kDash = {"hs", "sql", "lua"};
  static constexpr std::array<string_view, 6> kMarkup = {"htm", "html", "jsx", "tsx", "vue", "svelte"};
  static constexpr std::array<string_view, 10> kRegex = {"js",  "ts",  "rb",  "pl",  "jsx",
                                                         "tsx", "mjs", "cjs", "vue", "svelte"};
  const std::size_t dot = name.rfind('.');
  const string_view ext = dot == std::string::npos ? string_view() : string_view(name).substr(dot + 1);
  Flags f;
  f.hash = dot == std::string::npos ? one_of(name, kHashNames) : one_of(ext, kHash);
  f.dash = one_of(ext, kDash);
  f.markup = one_of(ext, kMarkup);
  f.literal.slash = one_of(ext, kRegex);
  f.literal.single_quote = ext != "rs";
  return f;
}

struct Marker {
  string_view open;
  string_view close;
};

constexpr std::array<Marker, 5> kMarkers = {
    Marker{"/*", "*/"}, Marker{"--[[", "]]"}, Marker{"<!--", "-->"}, Marker{"\"\"\"", "\"\"\""},
    Marker{"'''", "'''"}};

// The block markers that apply: the quote triples only where "'" delimits strings.
std::size_t marker_count(const Flags& f) { return f.literal.single_quote ? 5 : 3; }

bool is_comment_line(string_view t) {
  static constexpr std::array<string_view, 12> kPreprocessor = {"if",    "elif",  "else",   "undef",  "ifdef",
                                                                "endif", "error", "import", "define", "ifndef",
                                                                "pragma", "include"};
  if (t.starts_with("//") || t.starts_with("/*") || t.starts_with("--") || t.starts_with("<!--")) return true;
  if (t.starts_with("*")) {
    return t.size() == 1 || t[1] == ' ' || t[1] == '\t' || t[1] == '*' || t[1] == '/';
  }
  if (!t.starts_with("#")) return false;
  if (t.starts_with("#[") || t.starts_with("#![")) return false;
  const string_view rest = t.substr(1);
  for (string_view word : kPreprocessor) {
    if (!rest.starts_with(word)) continue;
    if (rest.size() == word.size() || !std::isalnum(static_cast<unsigned char>(rest[word.size()]))) return false;
  }
  return true;
}

bool is_import_line(string_view joined) {
  static constexpr std::array<string_view, 8> kImports = {"import ",   "require(", "require '", "require \"",
                                                          "require_relative", " from ", "@import", "<script"};
  if (joined.starts_with("use ")) return true;
  return std::any_of(kImports.begin(), kImports.end(),
                     [&](string_view m) { return joined.find(m) != string_view::npos; });
}

// Whether a match in a markup line is code rather than page text.
bool markup_code(string_view line, std::size_t at, std::size_t size) {
  const std::size_t gt = at == 0 ? string_view::npos : line.rfind('>', at - 1);
  if (gt == string_view::npos) return true;
  if (gt > 0 && (line[gt - 1] == '=' || line[gt - 1] == '-')) return true;
  const std::size_t lt = gt == 0 ? string_view::npos : line.rfind('<', gt - 1);
  if (lt == string_view::npos) return true;
  const char tag = lt + 1 < line.size() ? line[lt + 1] : '\0';
  if (tag != '/' && !std::isalpha(static_cast<unsigned char>(tag))) return true;
  const string_view between = line.substr(gt + 1, at - gt - 1);
  if (between.find_first_of("{}") != string_view::npos) return true;
  const std::size_t end = at + size;
  const std::size_t next = line.find('<', end);
  if (next == string_view::npos) return true;
  return line.substr(end, next - end).find('{') != string_view::npos;
}

// The bytes pairs that open some entry, and the first bytes of the entries
// too short (or spaced) for a pair: a line none of them occurs in cannot match,
// whatever its comments, so the per-entry search is skipped for it.
class EntryFilter {
 public:
  explicit EntryFilter(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
      const auto a = static_cast<unsigned char>(e[0]);
      if (e.size() < 2 || e[1] == ' ') {
        single_.set(a);
      } else {
        pairs_.set(a * 256u + static_cast<unsigned char>(e[1]));
        firsts_.set(a);
      }
    }
  }
  bool may_match(string_view line) const {
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto a = static_cast<unsigned char>(line[i]);
      if (single_.test(a)) return true;
      if (firsts_.test(a) && i + 1 < line.size() && pairs_.test(a * 256u + static_cast<unsigned char>(line[i + 1])))
        return true;
    }
    return false;
  }

 private:
  std::bitset<256> single_;
  std::bitset<256> firsts_;
  std::bitset<65536> pairs_;
};

// Whether a line can open a block comment: none of the markers' first two
// bytes appear in it.
bool may_open_block(string_view line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const char a = line[i];
    const char b = line[i + 1];
    if ((a == '/' && b == '*') || (a == '-' && b == '-') || (a == '<' && b == '!') || (a == '"' && b == '"') ||
        (a == '\'' && b == '\''))
      return true;
  }
  return false;
}

void code_hits(const ChangedFile& file, const std::string& name, const std::vector<std::string>& avoid,
               std::vector<AvoidHit>& out) {
  std::vector<std::string> entries;  // joined, each with its trimmed form for the hit
  std::vector<string_view> shown;
  for (const std::string& e : avoid) {
    std::string joined = join_tokens(e);
    if (joined.empty()) continue;
    entries.push_back(std::move(joined));
    shown.push_back(proto::trim(e));
  }
  if (entries.empty()) return;
  const Flags flags = flags_of(name);
  const std::size_t markers = marker_count(flags);
  const EntryFilter filter(entries);
  for (const Hunk& hunk : file.hunks) {
    std::optional<string_view> awaited;
    for (std::size_t i = 0; i < hunk.added.size(); ++i) {
      const string_view added = hunk.added[i];
      // Most lines open no comment and hold no entry's start: nothing to do.
      if (!awaited && !filter.may_match(added) && !may_open_block(added)) continue;
      std::string line(added);
      // 1. The rest of a block comment.
      if (awaited) {
        const std::size_t close = line.find(*awaited);
        if (close == std::string::npos) continue;
        line.erase(0, close + awaited->size());
        awaited.reset();
      }
      // 2. Comments that open the line.
      for (bool again = true; again && !awaited;) {
        again = false;
        const string_view rest = ltrim(line);
        for (std::size_t m = 0; m < markers; ++m) {
          if (!rest.starts_with(kMarkers[m].open)) continue;
          std::string after(rest.substr(kMarkers[m].open.size()));
          const std::size_t close = after.find(kMarkers[m].close);
          if (close == std::string::npos) {
            awaited = kMarkers[m].close;
            line.clear();
          } else {
            line = after.substr(close + kMarkers[m].close.size());
            again = true;
          }
          break;
        }
      }
      // 3. A comment opened later in the line and left open.
      if (!awaited && !line.empty()) {
        std::optional<std::size_t> first;
        std::size_t which = 0;
        for (std::size_t m = 0; m < markers; ++m) {
          const std::size_t at = line.find(kMarkers[m].open);
          if (at == std::string::npos || in_literal(line, at, flags.literal)) continue;
          if (!first || at < *first) {
            first = at;
            which = m;
          }
        }
        if (first && line.find(kMarkers[which].close, *first + kMarkers[which].open.size()) == std::string::npos) {
          line.resize(*first);
          awaited = kMarkers[which].close;
        }
      }
      // 4. Line comments.
      std::vector<std::size_t> cuts;
      for (std::size_t at = line.find("//"); at != std::string::npos; at = line.find("//", at + 1)) {
        if (at == 0 || line[at - 1] != ':') cuts.push_back(at);
      }
      if (flags.hash) {
        for (std::size_t at = line.find('#'); at != std::string::npos; at = line.find('#', at + 1)) {
          if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') cuts.push_back(at);
        }
      }
      if (flags.dash) {
        for (std::size_t at = line.find("--"); at != std::string::npos; at = line.find("--", at + 1)) {
          cuts.push_back(at);
        }
      }
      std::sort(cuts.begin(), cuts.end());
      for (std::size_t at : cuts) {
        if (in_literal(line, at, flags.literal)) continue;
        line.resize(at);
        break;
      }
      // 5. What is left, unless it is a comment as a whole.
      const string_view trimmed = proto::trim(line);
      if (trimmed.empty() || is_comment_line(trimmed)) continue;
      // 6.-7. The entries, as code.
      const std::string joined = join_tokens(trimmed);
      const bool import = is_import_line(joined);
      for (std::size_t e = 0; e < entries.size(); ++e) {
        bool counts = false;
        for (const Found& m : word_matcher(joined, entries[e])) {
          if (import) {
            counts = true;
          } else if (in_literal(joined, m.at, flags.literal)) {
            continue;
          } else {
            counts = !flags.markup || markup_code(joined, m.at, m.size);
          }
          if (counts) break;
        }
        if (!counts) continue;
        out.push_back(avoid_hit(file.path, hunk.new_start, i, added, shown[e]));
        break;
      }
    }
  }
}

std::string_view without_dot_slash(std::string_view s) {
  while (s.starts_with("./")) s.remove_prefix(2);
  return s;
}

}  // namespace

std::vector<AvoidHit> avoid_hits(const std::vector<ChangedFile>& files, const std::vector<std::string>& avoid) {
  std::vector<AvoidHit> out;
  for (const ChangedFile& file : files) {
    const std::size_t slash = file.path.rfind('/');
    const std::string name = lower_ascii(slash == std::string::npos ? string_view(file.path)
                                                                    : string_view(file.path).substr(slash + 1));
    const Manifest manifest = manifest_of(name);
    if (manifest != Manifest::None) {
      manifest_hits(file, manifest, avoid, out);
      continue;
    }
    if (is_doc_path(file.path) || is_test_path(file.path)) continue;
    code_hits(file, name, avoid, out);
  }
  return out;
}

std::vector<Found> word_matcher(std::string_view text, std::string_view needle) {
  std::vector<Found> out;
  if (needle.empty()) return out;
  const bool before = wordy(utf8::decode(needle).value);
  const bool after = wordy(last_char(needle));
  for (std::size_t at = text.find(needle); at != string_view::npos; at = text.find(needle, at + 1)) {
    if (at_word_edges(text, at, needle.size(), before, after)) out.push_back(Found{at, needle.size()});
  }
  return out;
}

bool file_matches(std::string_view pattern, std::string_view path) {
  pattern = without_dot_slash(pattern);
  path = without_dot_slash(path);
  if (permission::pattern_matches(pattern, path)) return true;
  return path.size() > pattern.size() && path.ends_with(pattern) && path[path.size() - pattern.size() - 1] == '/';
}

}  // namespace memory
