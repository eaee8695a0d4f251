#include "core/memory/avoid.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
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

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

string_view trim_blanks(string_view s) {
  std::size_t first = 0;
  std::size_t last = s.size();
  while (first < last && is_blank(s[first])) ++first;
  while (last > first && is_blank(s[last - 1])) --last;
  return s.substr(first, last - first);
}

string_view ltrim(string_view s) {
  std::size_t first = 0;
  while (first < s.size() && is_blank(s[first])) ++first;
  return s.substr(first);
}

std::string lower_ascii(string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool has_blank(string_view s) { return std::any_of(s.begin(), s.end(), is_blank); }

// The white-space-separated tokens of `s` joined by single spaces.
void join_tokens_into(string_view s, std::string& out) {
  out.resize(s.size());
  char* const begin = out.data();
  char* to = begin;
  bool gap = false;
  for (char c : s) {
    if (is_blank(c)) {
      gap = to != begin;
      continue;
    }
    if (gap) *to++ = ' ';
    gap = false;
    *to++ = c;
  }
  out.resize(static_cast<std::size_t>(to - begin));
}
// Whether `s`, trimmed, is its own join_tokens(): its only blanks are
// single spaces.
bool single_spaced(string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c > ' ') continue;
    if (c != ' ' ? is_blank(c) : i + 1 < s.size() && s[i + 1] == ' ') return false;
  }
  return true;
}
std::string join_tokens(string_view s) {
  std::string out;
  join_tokens_into(s, out);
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
  if (joined.starts_with("use ")) return true;
  // One pass, each marker tried where its first byte stands: "import ",
  // "require(", "require '", "require \"", "require_relative", " from ",
  // "@import", "<script".
  static constexpr auto kFirsts = [] {
    std::array<bool, 256> firsts{};
    for (unsigned char c : string_view("ir @<")) firsts[c] = true;
    return firsts;
  }();
  for (std::size_t at = 0; at < joined.size(); ++at) {
    if (!kFirsts[static_cast<unsigned char>(joined[at])]) continue;
    const string_view rest = joined.substr(at);
    switch (joined[at]) {
      case 'i':
        if (rest.starts_with("import ")) return true;
        break;
      case 'r':
        if (rest.starts_with("require")) {
          const string_view tail = rest.substr(7);
          if (tail.starts_with("(") || tail.starts_with(" '") || tail.starts_with(" \"") ||
              tail.starts_with("_relative"))
            return true;
        }
        break;
      case ' ':
        if (rest.starts_with(" from ")) return true;
        break;
      case '@':
        if (rest.starts_with("@import")) return true;
        break;
      case '<':
        if (rest.starts_with("<script")) return true;
        break;
      default: break;
    }
  }
  return false;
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

// One pass over a line tells which entries can stand in it and whether a
// block comment marker occurs. Each text (an entry's first token, a marker)
// is looked for by its rarest pair of bytes in the lines at hand (a text of
// one byte by that byte): a table of all pairs sends the few places where
// an anchor pair occurs to the texts anchored on it, compared there in
// place. An entry's
// first token counts only on its word edges (the one after it too when it is
// the whole entry): cutting comments off a line and joining its blanks never
// make an edge pass, since every cut falls beside a marker's punctuation and
// blanks are no word characters. Most added lines hold nothing, and need no
// more than this pass.
class Scanner {
 public:
  // `counts`: how often each pair occurs in a sample of the lines.
  Scanner(const std::vector<std::string>& entries, const std::vector<std::pair<bool, bool>>& edges,
          std::size_t markers, const std::vector<std::uint16_t>& counts)
      : entries_(entries.size()), groups_(1u << 16, 0) {
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const string_view joined = entries[e];
      const std::size_t space = joined.find(' ');
      texts_.push_back(Text{joined.substr(0, space), edges[e].first, space == string_view::npos && edges[e].second});
    }
    for (std::size_t m = 0; m < markers; ++m) texts_.push_back(Text{kMarkers[m].open, false, false});
    std::vector<Anchor> anchors;
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      const string_view t = texts_[id].text;
      if (t.size() == 1) {
        bytes_[static_cast<unsigned char>(t[0])] = true;
        has_bytes_ = true;
        singles_.push_back(static_cast<std::uint32_t>(id));
        continue;
      }
      std::size_t best = 0;
      std::int64_t best_score = INT64_MAX;
      for (std::size_t i = 0; i + 2 <= t.size(); ++i) {
        const std::int64_t score =
            std::int64_t{64} * counts[pair_at(t.data() + i)] + commonness(t[i]) + commonness(t[i + 1]);
        if (score < best_score) {
          best_score = score;
          best = i;
        }
      }
      anchors.push_back(
          Anchor{pair_at(t.data() + best), static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(best)});
    }
    // The anchors of one pair side by side; the table holds 1 + the pair's
    // group, or kMany when there are too many groups to number.
    std::sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) { return a.pair < b.pair; });
    for (std::size_t a = 0; a < anchors.size();) {
      std::size_t end = a;
      while (end < anchors.size() && anchors[end].pair == anchors[a].pair) ++end;
      const std::size_t group = bounds_.size();
      groups_[anchors[a].pair] = group + 1 < kMany ? static_cast<std::uint8_t>(group + 1) : kMany;
      bounds_.emplace_back(anchors_.size(), anchors_.size() + (end - a));
      pairs_.push_back(anchors[a].pair);
      anchors_.insert(anchors_.end(), anchors.begin() + static_cast<std::ptrdiff_t>(a),
                      anchors.begin() + static_cast<std::ptrdiff_t>(end));
      a = end;
    }
    seen_.assign(entries_, false);
  }

  // Scans `line`: afterwards candidates() and marker() answer for it.
  void scan(string_view line) {
    for (std::size_t e : touched_) seen_[e] = false;
    touched_.clear();
    marker_ = false;
    const char* p = line.data();
    const std::size_t n = line.size();
    const std::uint8_t* groups = groups_.data();
    std::size_t i = 0;
    // Seven places a round from one load, one test: the lookups do not
    // wait on each other.
    if constexpr (std::endian::native == std::endian::little) {
      for (; i + 8 <= n; i += 7) {
        std::uint64_t x;
        std::memcpy(&x, p + i, 8);
        if ((groups[x & 0xFFFF] | groups[(x >> 8) & 0xFFFF] | groups[(x >> 16) & 0xFFFF] |
             groups[(x >> 24) & 0xFFFF] | groups[(x >> 32) & 0xFFFF] | groups[(x >> 40) & 0xFFFF] |
             groups[x >> 48]) == 0)
          continue;
        for (std::size_t k = 0; k < 7; ++k) {
          if (groups[(x >> (8 * k)) & 0xFFFF] != 0) check_pair(line, i + k);
        }
      }
    }
    for (; i + 2 <= n; ++i) {
      if (groups[pair_at(p + i)] != 0) check_pair(line, i);
    }
    if (has_bytes_) {
      for (std::size_t at = 0; at < n; ++at) {
        if (!bytes_[static_cast<unsigned char>(p[at])]) continue;
        for (std::uint32_t id : singles_) found(line, at, id);
      }
    }
  }
  // The entries that can stand in the line, in no order.
  const std::vector<std::size_t>& candidates() const { return touched_; }
  bool any_entry() const { return !touched_.empty(); }
  bool marker() const { return marker_; }
  // Two bytes as one number, as the tables know them.
  static std::uint16_t pair_at(const char* p) {
    std::uint16_t x;
    std::memcpy(&x, p, 2);
    return x;
  }

 private:
  struct Text {
    string_view text;
    bool before;  // the word-edge checks it needs
    bool after;
  };
  struct Anchor {
    std::uint16_t pair;
    std::uint32_t text;
    std::uint32_t offset;  // of the pair in the text
  };
  static constexpr std::uint8_t kMany = 255;

  // How often a byte comes up in code, roughly.
  static int commonness(char c) {
    static constexpr string_view kLetters = "etaoinshrdlcumwfgypbvkjxqz";
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t rank = kLetters.find(lower);
    if (rank != string_view::npos && std::isalpha(static_cast<unsigned char>(c))) return 26 - static_cast<int>(rank);
    if (std::isdigit(static_cast<unsigned char>(c))) return 12;
    if (string_view(" .,;()=_{}:'\"/").find(c) != string_view::npos) return 22;
    return 3;
  }

  // The texts anchored on the pair at `at`, compared in place.
  void check_pair(string_view line, std::size_t at) {
    const std::uint16_t pair = pair_at(line.data() + at);
    const std::uint8_t group = groups_[pair];
    if (group == kMany) {
      const auto it = std::lower_bound(pairs_.begin(), pairs_.end(), pair);
      compare(line, at, bounds_[static_cast<std::size_t>(it - pairs_.begin())]);
    } else if (group != 0) {
      compare(line, at, bounds_[group - 1u]);
    }
  }
  void compare(string_view line, std::size_t at, std::pair<std::size_t, std::size_t> range) {
    for (std::size_t a = range.first; a < range.second; ++a) {
      const Anchor& anchor = anchors_[a];
      if (at >= anchor.offset) found(line, at - anchor.offset, anchor.text);
    }
  }
  void found(string_view line, std::size_t start, std::uint32_t id) {
    const Text& t = texts_[id];
    if (line.size() - start < t.text.size() || line[start] != t.text[0] ||
        line.compare(start, t.text.size(), t.text) != 0)
      return;
    if (id >= entries_) {
      marker_ = true;
    } else if (!seen_[id] && at_word_edges(line, start, t.text.size(), t.before, t.after)) {
      seen_[id] = true;
      touched_.push_back(id);
    }
  }

  std::size_t entries_;
  std::vector<Text> texts_;
  std::vector<std::uint8_t> groups_;                        // by pair
  std::vector<std::uint16_t> pairs_;                        // of each group, ascending
  std::vector<std::pair<std::size_t, std::size_t>> bounds_;  // of each group in anchors_
  std::vector<Anchor> anchors_;
  std::vector<std::uint32_t> singles_;  // the texts of one byte
  std::array<bool, 256> bytes_{};
  bool has_bytes_ = false;
  std::vector<bool> seen_;
  std::vector<std::size_t> touched_;
  bool marker_ = false;
};

// The entries of one check, joined as lines are, with their trimmed forms
// for the hits, and the scanners for both sets of block markers, made once.
struct Entries {
  std::vector<std::string> joined;
  std::vector<string_view> shown;
  std::vector<std::pair<bool, bool>> edges;  // the word-edge checks before and after each
  std::optional<Scanner> scanners[2];
  std::string joined_line;  // buffers the lines share
  std::vector<std::size_t> cuts;
  std::vector<std::size_t> order;

  explicit Entries(const std::vector<std::string>& avoid) {
    for (const std::string& e : avoid) {
      std::string j = join_tokens(e);
      if (j.empty()) continue;
      edges.emplace_back(wordy(utf8::decode(j).value), wordy(last_char(j)));
      joined.push_back(std::move(j));
      shown.push_back(proto::trim(e));
    }
  }
  Scanner& scanner(std::size_t markers, const std::vector<ChangedFile>& files) {
    std::optional<Scanner>& s = scanners[markers == kMarkers.size() ? 1 : 0];
    if (!s) {
      if (counts.empty()) count_pairs(files);
      s.emplace(joined, edges, markers, counts);
    }
    return *s;
  }

 private:
  // How often each pair of bytes occurs in the first added lines: what is
  // rare in code differs between languages and projects.
  void count_pairs(const std::vector<ChangedFile>& files) {
    constexpr std::size_t kSample = 64 * 1024;
    counts.assign(1u << 16, 0);
    std::size_t seen = 0;
    for (const ChangedFile& file : files) {
      for (const Hunk& hunk : file.hunks) {
        for (string_view line : hunk.added) {
          for (std::size_t i = 0; i + 2 <= line.size(); ++i) {
            std::uint16_t& c = counts[Scanner::pair_at(line.data() + i)];
            if (c < UINT16_MAX) ++c;
          }
          seen += line.size();
          if (seen >= kSample) return;
        }
      }
    }
  }
  std::vector<std::uint16_t> counts;
};

void code_hits(const ChangedFile& file, const std::string& name, Entries& all, const std::vector<ChangedFile>& files,
               std::vector<AvoidHit>& out) {
  const std::vector<std::string>& entries = all.joined;
  const std::vector<string_view>& shown = all.shown;
  if (entries.empty()) return;
  const Flags flags = flags_of(name);
  const std::size_t markers = marker_count(flags);
  Scanner& scanner = all.scanner(markers, files);
  const std::vector<std::pair<bool, bool>>& edges = all.edges;
  std::string& joined = all.joined_line;
  std::vector<std::size_t>& cuts = all.cuts;
  std::vector<std::size_t>& order = all.order;
  for (const Hunk& hunk : file.hunks) {
    string_view awaited;  // the close of the block comment the line is in; empty outside one
    for (std::size_t i = 0; i < hunk.added.size(); ++i) {
      const string_view added = hunk.added[i];
      // Most lines open no comment and hold no entry's start: nothing to do.
      scanner.scan(added);
      if (awaited.empty() && !scanner.any_entry() && !scanner.marker()) continue;
      // What is left of the line as code, cut down in place.
      string_view line = added;
      // 1. The rest of a block comment.
      if (!awaited.empty()) {
        const std::size_t close = line.find(awaited);
        if (close == string_view::npos) continue;
        line.remove_prefix(close + awaited.size());
        awaited = {};
      }
      // 2. Comments that open the line (none where no marker occurs).
      for (bool again = scanner.marker(); again && awaited.empty();) {
        again = false;
        const string_view rest = ltrim(line);
        for (std::size_t m = 0; m < markers; ++m) {
          if (!rest.starts_with(kMarkers[m].open)) continue;
          const string_view after = rest.substr(kMarkers[m].open.size());
          const std::size_t close = after.find(kMarkers[m].close);
          if (close == string_view::npos) {
            awaited = kMarkers[m].close;
            line = {};
          } else {
            line = after.substr(close + kMarkers[m].close.size());
            again = true;
          }
          break;
        }
      }
      // 3. A comment opened later in the line and left open.
      if (awaited.empty() && !line.empty() && scanner.marker()) {
        std::optional<std::size_t> first;
        std::size_t which = 0;
        for (std::size_t m = 0; m < markers; ++m) {
          const std::size_t at = line.find(kMarkers[m].open);
          if (at == string_view::npos || in_literal(line, at, flags.literal)) continue;
          if (!first || at < *first) {
            first = at;
            which = m;
          }
        }
        if (first && line.find(kMarkers[which].close, *first + kMarkers[which].open.size()) == string_view::npos) {
          line = line.substr(0, *first);
          awaited = kMarkers[which].close;
        }
      }
      // Only the comment state could change.
      if (!scanner.any_entry()) continue;
      // 4. Line comments.
      cuts.clear();
      for (std::size_t at = line.find("//"); at != string_view::npos; at = line.find("//", at + 1)) {
        if (at == 0 || line[at - 1] != ':') cuts.push_back(at);
      }
      if (flags.hash) {
        for (std::size_t at = line.find('#'); at != string_view::npos; at = line.find('#', at + 1)) {
          if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t') cuts.push_back(at);
        }
      }
      if (flags.dash) {
        for (std::size_t at = line.find("--"); at != string_view::npos; at = line.find("--", at + 1)) {
          cuts.push_back(at);
        }
      }
      std::sort(cuts.begin(), cuts.end());
      for (std::size_t at : cuts) {
        if (in_literal(line, at, flags.literal)) continue;
        line = line.substr(0, at);
        break;
      }
      // 5. What is left, unless it is a comment as a whole.
      const string_view trimmed = trim_blanks(line);
      if (trimmed.empty() || is_comment_line(trimmed)) continue;
      // 6.-7. The entries, as code: an import line counts wherever the
      // entry stands in it, any other line where it is no literal (nor page
      // text).
      // Most lines are joined already: one space between tokens.
      string_view code = trimmed;
      if (!single_spaced(trimmed)) {
        join_tokens_into(trimmed, joined);
        code = joined;
      }
      std::optional<bool> import;  // asked only once an entry stands as code nowhere else
      order.assign(scanner.candidates().begin(), scanner.candidates().end());
      std::sort(order.begin(), order.end());  // the first entry that counts is the one shown
      for (std::size_t e : order) {
        bool counts = false;
        const std::string& needle = entries[e];
        for (std::size_t at = code.find(needle); at != string_view::npos && !counts;
             at = code.find(needle, at + 1)) {
          if (!at_word_edges(code, at, needle.size(), edges[e].first, edges[e].second)) continue;
          counts = !in_literal(code, at, flags.literal) && (!flags.markup || markup_code(code, at, needle.size()));
          if (!counts) {
            if (!import) import = is_import_line(code);
            counts = *import;
          }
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
  Entries entries(avoid);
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
    code_hits(file, name, entries, files, out);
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
  // The text before the first "*" must open the path: most patterns are
  // told apart from most paths without the full match.
  const std::size_t star = pattern.find('*');
  const bool matched = star == string_view::npos
                           ? path == pattern
                           : path.starts_with(pattern.substr(0, star)) && permission::pattern_matches(pattern, path);
  if (matched) return true;
  return path.size() > pattern.size() && path.ends_with(pattern) && path[path.size() - pattern.size() - 1] == '/';
}

}  // namespace memory
