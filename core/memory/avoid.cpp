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
  out.clear();
  bool gap = false;
  for (char c : s) {
    if (is_blank(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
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

// One pass over a line tells which entries can stand in it (the first token
// of each occurs) and whether a block comment marker occurs: an automaton over
// those texts (Aho-Corasick, bytes folded into the classes the texts use).
// Most added lines hold neither, and need nothing more.
class Scanner {
 public:
  Scanner(const std::vector<std::string>& entries, std::size_t markers) : entries_(entries.size()) {
    std::vector<std::string_view> texts;
    for (const std::string& e : entries) texts.push_back(string_view(e).substr(0, e.find(' ')));
    for (std::size_t m = 0; m < markers; ++m) texts.push_back(kMarkers[m].open);
    for (string_view t : texts) {
      for (char c : t) {
        auto& cls = classes_[static_cast<unsigned char>(c)];
        if (cls == 0) cls = static_cast<std::uint8_t>(++count_);
      }
    }
    width_ = (count_ + 2) & ~std::size_t{1};  // even: a row's offset keeps bit 0 free for the end mark
    // The trie, then the transitions of every state for every class.
    std::vector<std::int32_t> go(width_, -1);
    out_.emplace_back();
    for (std::size_t id = 0; id < texts.size(); ++id) {
      std::size_t state = 0;
      for (char c : texts[id]) {
        const std::size_t k = state * width_ + classes_[static_cast<unsigned char>(c)];
        if (go[k] < 0) {
          go[k] = static_cast<std::int32_t>(out_.size());
          out_.emplace_back();
          go.resize(go.size() + width_, -1);
        }
        state = static_cast<std::size_t>(go[k]);
      }
      out_[state].push_back(static_cast<std::uint32_t>(id));
    }
    const std::size_t states = out_.size();
    next_.assign(states * width_, 0);
    std::vector<std::uint32_t> fail(states, 0);
    std::vector<std::size_t> queue;
    for (std::size_t c = 0; c < width_; ++c) {
      if (go[c] > 0) {
        next_[c] = static_cast<std::uint32_t>(go[c]);
        queue.push_back(static_cast<std::size_t>(go[c]));
      }
    }
    for (std::size_t at = 0; at < queue.size(); ++at) {
      const std::size_t state = queue[at];
      const std::vector<std::uint32_t>& inherited = out_[fail[state]];
      out_[state].insert(out_[state].end(), inherited.begin(), inherited.end());
      for (std::size_t c = 0; c < width_; ++c) {
        const std::int32_t child = go[state * width_ + c];
        if (child > 0) {
          fail[static_cast<std::size_t>(child)] = next_[fail[state] * width_ + c];
          next_[state * width_ + c] = static_cast<std::uint32_t>(child);
          queue.push_back(static_cast<std::size_t>(child));
        } else {
          next_[state * width_ + c] = next_[fail[state] * width_ + c];
        }
      }
    }
    // Each transition as the offset of the next state's row, bit 0 set when
    // some text ends in that state.
    rows_.resize(next_.size());
    for (std::size_t k = 0; k < next_.size(); ++k) {
      const std::uint32_t to = next_[k];
      rows_[k] = static_cast<std::uint32_t>(to * width_) | (out_[to].empty() ? 0u : 1u);
    }
    seen_.assign(entries_, false);
    // Each text is first looked for by its rarest four bytes, a text of
    // three by its three (both hashed), shorter ones by their bytes alone.
    quads_.assign(1u << 16, 0);
    triples_.assign(1u << 16, 0);
    pairs_.assign(1u << 16, 0);
    for (string_view t : texts) {
      const auto* b = reinterpret_cast<const unsigned char*>(t.data());
      if (t.size() == 1) {
        first_[b[0]] = true;
        for (unsigned a = 0; a < 256; ++a) pairs_[(a << 8) | b[0]] = 1;
      } else if (t.size() == 2) {
        pairs_[(static_cast<unsigned>(b[0]) << 8) | b[1]] = 1;
      } else if (t.size() == 3) {
        tails_.push_back(t);
        triples_[triple_of(gram_word(b[0], b[1], b[2], 0))] = 1;
      } else {
        std::size_t best = 0;
        int best_score = 1 << 30;
        for (std::size_t i = 0; i + 4 <= t.size(); ++i) {
          const int score = commonness(t[i]) + commonness(t[i + 1]) + commonness(t[i + 2]) + commonness(t[i + 3]);
          if (score < best_score) {
            best_score = score;
            best = i;
          }
        }
        quads_[quad_of(gram_word(b[best], b[best + 1], b[best + 2], b[best + 3]))] = 1;
      }
    }
  }

  // Scans `line`: afterwards candidate(e) and marker() answer for it.
  void scan(string_view line) {
    for (std::size_t e : touched_) seen_[e] = false;
    touched_.clear();
    marker_ = false;
    if (!may_hold(line)) return;
    const std::uint32_t* rows = rows_.data();
    std::uint32_t at = 0;
    for (char c : line) {
      const std::uint32_t to = rows[at + classes_[static_cast<unsigned char>(c)]];
      at = to & ~1u;
      if ((to & 1u) == 0) continue;
      for (std::uint32_t id : out_[at / width_]) {
        if (id >= entries_) {
          marker_ = true;
        } else if (!seen_[id]) {
          seen_[id] = true;
          touched_.push_back(id);
        }
      }
    }
  }
  bool any_entry() const { return !touched_.empty(); }
  bool candidate(std::size_t entry) const { return seen_[entry]; }
  bool marker() const { return marker_; }

 private:
  // How often a byte comes up in code, roughly: the automaton's texts are
  // first looked for by their rarest pair of bytes.
  static int commonness(char c) {
    static constexpr string_view kLetters = "etaoinshrdlcumwfgypbvkjxqz";
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t rank = kLetters.find(lower);
    if (rank != string_view::npos && std::isalpha(static_cast<unsigned char>(c))) return 26 - static_cast<int>(rank);
    if (std::isdigit(static_cast<unsigned char>(c))) return 12;
    if (string_view(" .,;()=_{}:'\"/").find(c) != string_view::npos) return 22;
    return 3;
  }
  // Four bytes as they lie in memory, and their hashes to 16 bits: of all
  // four, and of the first three.
  static std::uint32_t gram_word(unsigned a, unsigned b, unsigned c, unsigned d) {
    const unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                                    static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    return load(bytes);
  }
  static std::uint32_t load(const unsigned char* p) {
    std::uint32_t x;
    std::memcpy(&x, p, 4);
    return x;
  }
  static unsigned quad_of(std::uint32_t x) { return (x * 0x9E3779B1u) >> 16; }
  static unsigned triple_of(std::uint32_t x) {
    constexpr std::uint32_t kFirstThree = std::endian::native == std::endian::little ? 0x00FFFFFFu : 0xFFFFFF00u;
    return ((x & kFirstThree) * 0x85EBCA6Bu) >> 16;
  }
  // A quick necessary test: some text's chosen bytes occur in the line.
  bool may_hold(string_view line) const {
    const auto* p = reinterpret_cast<const unsigned char*>(line.data());
    const std::size_t n = line.size();
    if (n == 0) return false;
    if (first_[p[0]]) return true;
    const std::uint8_t* quads = quads_.data();
    const std::uint8_t* triples = triples_.data();
    const std::uint8_t* pairs = pairs_.data();
    const auto at = [&](std::size_t i) {
      const std::uint32_t x = load(p + i);
      return quads[quad_of(x)] | triples[triple_of(x)] | pairs[(static_cast<unsigned>(p[i]) << 8) | p[i + 1]];
    };
    std::size_t i = 0;
    // Four places a round, one test: the lookups do not wait on each other.
    for (; i + 7 <= n; i += 4) {
      if (at(i) | at(i + 1) | at(i + 2) | at(i + 3)) return true;
    }
    for (; i + 4 <= n; ++i) {
      if (at(i)) return true;
    }
    for (; i + 1 < n; ++i) {
      if (pairs[(static_cast<unsigned>(p[i]) << 8) | p[i + 1]]) return true;
    }
    // A three-byte text that ends the line is not among the four-byte loads.
    return std::any_of(tails_.begin(), tails_.end(), [&](string_view t) { return line.ends_with(t); });
  }

  std::vector<std::uint8_t> quads_;
  std::vector<std::uint8_t> triples_;
  std::vector<std::uint8_t> pairs_;
  std::vector<string_view> tails_;
  std::array<bool, 256> first_{};
  std::size_t entries_;
  std::array<std::uint8_t, 256> classes_{};
  std::size_t count_ = 0;
  std::size_t width_ = 1;
  std::vector<std::uint32_t> next_;
  std::vector<std::vector<std::uint32_t>> out_;
  std::vector<std::uint32_t> rows_;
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

  explicit Entries(const std::vector<std::string>& avoid) {
    for (const std::string& e : avoid) {
      std::string j = join_tokens(e);
      if (j.empty()) continue;
      edges.emplace_back(wordy(utf8::decode(j).value), wordy(last_char(j)));
      joined.push_back(std::move(j));
      shown.push_back(proto::trim(e));
    }
  }
  Scanner& scanner(std::size_t markers) {
    std::optional<Scanner>& s = scanners[markers == kMarkers.size() ? 1 : 0];
    if (!s) s.emplace(joined, markers);
    return *s;
  }
};

void code_hits(const ChangedFile& file, const std::string& name, Entries& all, std::vector<AvoidHit>& out) {
  const std::vector<std::string>& entries = all.joined;
  const std::vector<string_view>& shown = all.shown;
  if (entries.empty()) return;
  const Flags flags = flags_of(name);
  const std::size_t markers = marker_count(flags);
  Scanner& scanner = all.scanner(markers);
  const std::vector<std::pair<bool, bool>>& edges = all.edges;
  std::string line;
  std::string joined;
  line.reserve(256);
  joined.reserve(256);
  std::vector<std::size_t> cuts;
  for (const Hunk& hunk : file.hunks) {
    std::optional<string_view> awaited;
    for (std::size_t i = 0; i < hunk.added.size(); ++i) {
      const string_view added = hunk.added[i];
      // Most lines open no comment and hold no entry's start: nothing to do.
      scanner.scan(added);
      if (!awaited && !scanner.any_entry() && !scanner.marker()) continue;
      line.assign(added);
      // 1. The rest of a block comment.
      if (awaited) {
        const std::size_t close = line.find(*awaited);
        if (close == std::string::npos) continue;
        line.erase(0, close + awaited->size());
        awaited.reset();
      }
      // 2. Comments that open the line (none where no marker occurs).
      for (bool again = scanner.marker(); again && !awaited;) {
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
      if (!awaited && !line.empty() && scanner.marker()) {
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
      // Only the comment state could change.
      if (!scanner.any_entry()) continue;
      // 4. Line comments.
      cuts.clear();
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
      const string_view trimmed = trim_blanks(line);
      if (trimmed.empty() || is_comment_line(trimmed)) continue;
      // 6.-7. The entries, as code.
      join_tokens_into(trimmed, joined);
      std::optional<bool> import;  // asked only once an entry stands in the line
      for (std::size_t e = 0; e < entries.size(); ++e) {
        if (!scanner.candidate(e)) continue;
        bool counts = false;
        const std::string& needle = entries[e];
        for (std::size_t at = joined.find(needle); at != std::string::npos && !counts;
             at = joined.find(needle, at + 1)) {
          if (!at_word_edges(joined, at, needle.size(), edges[e].first, edges[e].second)) continue;
          if (!import) import = is_import_line(joined);
          if (*import) {
            counts = true;
          } else if (!in_literal(joined, at, flags.literal)) {
            counts = !flags.markup || markup_code(joined, at, needle.size());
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
    code_hits(file, name, entries, out);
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
