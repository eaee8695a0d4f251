// The finder of secrets in free texts: the shape scan, then URLs, key words,
// authorization headers, flags, command options and long encoded blobs.
#include <algorithm>
#include <array>

#include "core/central/secret.h"
#include "core/central/unicode.h"
#include "core/utf8.h"

namespace secret {
namespace {

using namespace central::uc;

// Line feeds are left out on purpose: callers that skip blanks stop at the line's end, so a name
// and its value must stand on one line.
bool blank(char c) { return c == ' ' || c == '\t'; }

// `word` ASCII-lower-cased equals `lower`.
bool equals_ignoring_case(std::string_view word, std::string_view lower) {
  // Equal lengths are settled first because the loop indexes both views with one counter.
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const char c = ascii_upper(word[i]) ? static_cast<char>(word[i] + 32) : word[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// Calls fn(offset) for each occurrence of `needle`, the next search starting
// after the previous match.
template <class Fn>
void each_occurrence(std::string_view text, std::string_view needle, Fn&& fn) {
  // For "----" and the needle "--" this gives offsets 0 and 2, not 1. The needle must not be
  // empty, or the search would never move on.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
    fn(at);
  }
}

// The first offset from `from` whose character is white space or one of
// `stops`, or the end of the text.
std::size_t scan_to(std::string_view text, std::size_t from, std::string_view stops) {
  std::size_t i = from;
  const auto stop = [stops](char c) { return std::find(stops.begin(), stops.end(), c) != stops.end(); };
  while (i < text.size() && !stop(text[i]) && space_at(text, i) == 0) ++i;
  return i;
}

void url_user_info(std::string_view text, std::vector<Span>& spans) {
  each_occurrence(text, "://", [&](std::size_t at) {
    const std::size_t start = at + 3;
    // Stopping at "/", "?" and "#" keeps the search inside the authority, so an "@" in a path or
    // query is not taken for the end of the user info.
    const std::size_t end = scan_to(text, start, "\"#'/<>?`");
    // The last "@" counts, so a password that holds one stays whole: "u:p@ss@host" gives "p@ss".
    const std::size_t last_at = text.substr(start, end - start).rfind('@');
    if (last_at == std::string_view::npos) return;
    const std::string_view info = text.substr(start, last_at);
    const std::size_t colon = info.find(':');
    if (colon != std::string_view::npos) {
      if (colon + 1 < info.size()) spans.push_back({start + colon + 1, start + last_at});
    } else if (info.size() >= 16) {
      // Without a colon the whole user info is reported, but only from 16 bytes on; a shorter one
      // passes as a plain user name.
      spans.push_back({start, start + last_at});
    }
  });
}

struct Webhook {
  std::string_view host;
  std::string_view path;
  // True compares only the end of the host with `host`; false asks for the whole host.
  bool suffix;
};
// Hosts are written in lower case because the URL's host is lower-cased before the comparison,
// while paths are compared as they stand. The leading dot in the suffix row keeps a host such as
// "xwebhook.office.com" from matching.
constexpr std::array<Webhook, 7> kWebhooks{{
    {"hooks.slack.com", "/services/", false},
    {"hooks.slack.com", "/workflows/", false},
    {"hooks.slack.com", "/triggers/", false},
    {"discord.com", "/api/webhooks/", false},
    {"discordapp.com", "/api/webhooks/", false},
    {"outlook.office.com", "/webhook/", false},
    {".webhook.office.com", "/webhookb2/", true},
}};

// Judges one path segment: at least 20 characters, all word bytes, with a digit, a capital and a
// small letter among them, and not made up wholly of words.
bool path_token(std::string_view segment) {
  if (chars(segment) < 20) return false;
  bool digit = false, upper = false, lower = false;
  for (const char c : segment) {
    if (!word_byte(c)) return false;
    digit |= ascii_digit(c);
    upper |= ascii_upper(c);
    lower |= ascii_lower(c);
  }
  if (!digit || !upper || !lower) return false;
  std::size_t piece = 0;
  // Cuts the segment at "-", ".", ":" and "_"; one piece that does not read as words is enough. A
  // readable slug fails because each of its pieces passes looks_like_words.
  while (piece <= segment.size()) {
    std::size_t cut = segment.find_first_of("-.:_", piece);
    if (cut == std::string_view::npos) cut = segment.size();
    if (!looks_like_words(segment.substr(piece, cut - piece))) return true;
    piece = cut + 1;
  }
  return false;
}

// Reports the secret part of known webhook paths, a random-looking last path segment and signature
// or key parameters. Offsets are found inside `tail`, so each span adds `start` and the offset of
// its part to get back to `text`.
void url_paths_and_queries(std::string_view text, std::vector<Span>& spans) {
  each_occurrence(text, "://", [&](std::size_t at) {
    const std::size_t start = at + 3;
    // "/", "?" and "#" are no stops here, unlike in url_user_info, since the path and query are
    // needed too. Punctuation that closes the surrounding sentence is then taken off the end.
    std::size_t end = scan_to(text, start, "\"'<>`");
    while (end > start && std::string_view(".,!):;]").find(text[end - 1]) != std::string_view::npos) --end;
    const std::string_view tail = text.substr(start, end - start);
    // Capping at the size of `tail` gives a URL without a path or query empty parts instead of an
    // offset past the end.
    const std::size_t auth_end = std::min(find_any(tail, "/?#"), tail.size());
    const std::size_t path_end = std::min(find_any(tail, "?#", auth_end), tail.size());
    const std::string_view authority = tail.substr(0, auth_end);
    const std::string_view path = tail.substr(auth_end, path_end - auth_end);
    const std::string_view query = tail.substr(path_end);
    const std::size_t host_at = authority.rfind('@');
    const std::string host = ascii_lower(host_at == std::string_view::npos ? authority : authority.substr(host_at + 1));

    bool webhook = false;
    for (const auto& row : kWebhooks) {
      // The size test must come first: for a shorter host the subtraction would wrap around and
      // substr would throw.
      const bool host_ok = row.suffix ? host.size() >= row.host.size() &&
                                            std::string_view(host).substr(host.size() - row.host.size()) == row.host
                                      : host == row.host;
      if (!host_ok || path.substr(0, row.path.size()) != row.path) continue;
      // Set even when nothing follows the prefix, so a known webhook address never falls through
      // to the general segment test.
      webhook = true;
      if (path.size() > row.path.size()) {
        spans.push_back({start + auth_end + row.path.size(), start + path_end});
      }
      break;
    }
    if (!webhook) {
      const std::size_t slash = path.rfind('/');
      // A path without a slash gives an empty segment, which path_token turns down for its length.
      const std::size_t seg_start = slash == std::string_view::npos ? path.size() : slash + 1;
      if (path_token(path.substr(seg_start))) spans.push_back({start + auth_end + seg_start, start + path_end});
    }

    std::size_t p = 0;
    // The query still begins with its "?", so the first parameter is empty and skipped. In
    // "?a=1&sig=abcdef" the cuts fall at 0, 4 and 15; the last parameter starts at 5 with "=" at
    // 3, so its value runs from 9 to 15.
    while (p < query.size()) {
      std::size_t cut = query.find_first_of("&?#", p);
      if (cut == std::string_view::npos) cut = query.size();
      const std::string_view param = query.substr(p, cut - p);
      const std::size_t eq = param.find('=');
      if (eq != std::string_view::npos && eq > 0) {
        const std::string name = ascii_lower(param.substr(0, eq));
        if ((name == "signature" || name == "key" || name == "sig") && chars(param.substr(eq + 1)) >= 6) {
          const std::size_t v = start + path_end + p + eq + 1;
          spans.push_back({v, start + path_end + cut});
        }
      }
      p = cut + 1;
    }
  });
}

// The length of the run of Unicode letters, numeric characters and "-" at `at`.
std::size_t letters_at(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size()) {
    if (text[i] == '-' || ascii_alnum(text[i])) {
      ++i;
      continue;
    }
    // ASCII letters, digits and "-" were taken above, so any other ASCII byte ends the run and
    // only longer characters need decoding.
    if (static_cast<unsigned char>(text[i]) < 0x80) break;
    const utf8::Decoded d = utf8::decode(text.substr(i));
    if (!is_alpha(d.value) && !is_numeric(d.value)) break;
    i += d.size;
  }
  return i - at;
}

// Words that make an ambiguous "key" or "chave" name a secret, as in "ssh key" or "chave privada".
// They are compared with lower-cased words, so entries must be in lower case.
constexpr std::array<std::string_view, 9> kQualifiers{"private", "privada", "secreta", "access", "secret",
                                                       "acesso",  "deploy",  "api",     "ssh"};
bool qualifier(std::string_view w) { return std::find(kQualifiers.begin(), kQualifiers.end(), w) != kQualifiers.end(); }

// The word before `at`, after its last character that is not alphanumeric.
std::string previous_word(std::string_view text, std::size_t at) {
  std::string_view before = trim(text.substr(0, at));
  // trim also cuts the front, so the view is widened back to offset 0. For "  api " the trimmed
  // view starts at 2 and has size 3, which gives a length of 5.
  before = text.substr(0, (before.data() - text.data()) + before.size());
  std::size_t start = before.size();
  while (start > 0) {
    // Steps back over UTF-8 continuation bytes to the first byte of the character, so that decode
    // gets a whole one.
    std::size_t c = start - 1;
    while (c > 0 && (static_cast<unsigned char>(before[c]) & 0xC0) == 0x80) --c;
    const utf8::Decoded d = utf8::decode(before.substr(c));
    if (!is_alnum(d.value)) break;
    start = c;
  }
  return lower(before.substr(start));
}

// Looks for a name, up to four words after it, a separator and a value, as in "senha do banco:
// ...". Each `continue` gives up on the current name only.
void key_words(std::string_view text, std::vector<Span>& spans) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!word_start(text, i)) {
      ++i;
      continue;
    }
    std::size_t word_end = i;
    while (word_end < text.size() && word_byte(text[word_end])) ++word_end;
    const std::string_view word = text.substr(i, word_end - i);
    const std::size_t key_start = i;
    // Moved on before the checks, and only past the name, so the words between it and its value
    // are tried as names in their turn.
    i = word_end;

    const bool ambiguous = equals_ignoring_case(word, "chave") || equals_ignoring_case(word, "key");
    if (!ambiguous) {
      std::string_view bare = word;
      while (!bare.empty() && bare.front() == '-') bare.remove_prefix(1);
      if (!is_secret_name(bare)) continue;
    }
    std::size_t p = word_end;
    // Steps over the closing quote of a quoted name, as in a JSON member.
    if (p < text.size() && (text[p] == '\'' || text[p] == '"')) ++p;
    std::vector<std::string> collected;
    std::size_t sep_end = 0;
    bool tight = false;
    for (;;) {
      const bool had_blank = p < text.size() && blank(text[p]);
      while (p < text.size() && blank(text[p])) ++p;
      const std::string_view rest = text.substr(p);
      if (had_blank && (rest.starts_with("\xC3\xA9 ") || rest.starts_with("is "))) {
        // Both forms are three bytes long, since "é" takes two in UTF-8. The value search starts
        // after the space.
        sep_end = p + 3;
        break;
      }
      if (had_blank && (rest.starts_with("era ") || rest.starts_with("was "))) {
        sep_end = p + 4;
        break;
      }
      if (!rest.empty() && (rest[0] == ':' || rest[0] == '=')) {
        // Remembers a "=" with no blank before it, the form of an assignment; line-ending blanks
        // after it are judged by `close`.
        tight = rest[0] == '=' && !had_blank;
        sep_end = p + 1;
        break;
      }
      const std::size_t n = had_blank ? letters_at(text, p) : 0;
      // This test follows the separator tests, so a separator after the fourth word still counts
      // and a fifth word ends the search. Text that follows without a blank ends it too.
      if (n == 0 || collected.size() == 4) break;
      collected.push_back(lower(text.substr(p, n)));
      p += n;
    }
    if (sep_end == 0) continue;
    if (ambiguous) {
      // The qualifier may stand before the name, as in "api key", or among the words after it, as
      // in "chave de acesso".
      bool ok = qualifier(previous_word(text, key_start));
      for (const auto& w : collected) ok = ok || qualifier(w);
      if (!ok) continue;
    }
    std::size_t v = sep_end;
    const bool close = v >= text.size() || !blank(text[v]);
    while (v < text.size() && blank(text[v])) ++v;
    bool quoted = false;
    if (v < text.size() && (text[v] == '\'' || text[v] == '"')) {
      ++v;
      quoted = true;
    }
    const std::size_t ve = value_end(text, v);
    const std::string_view value = text.substr(v, ve - v);
    // A reference, an environment lookup or a plain, host, file or algorithm name tells where or
    // how a secret is kept, so it is not reported.
    if (chars(value) < 6 || is_reference(value) || is_env_lookup(value) || is_plain_value(value) ||
        is_host_or_file_name(value) || is_algorithm_name(value)) {
      continue;
    }
    if (is_secret_name(value) && std::none_of(value.begin(), value.end(), [](char c) { return ascii_digit(c); })) {
      continue;
    }
    // The value needs one more sign: written as name=value without blanks, an opening quote, or
    // variety. So "password: bananas" is left alone, as it has neither quote nor digit,
    // punctuation or inner capital.
    if ((tight && close) || quoted || has_variety(value)) spans.push_back({v, ve});
  }
}

bool token_byte(char c) { return ascii_alnum(c) || std::string_view("+-./=_~").find(c) != std::string_view::npos; }

void authorizations(std::string_view text, std::vector<Span>& spans) {
  // Offsets found in `low` are used on `text`; this holds because ASCII lower-casing leaves each
  // byte in its place.
  const std::string low = ascii_lower(text);
  for (const std::string_view prefix : {"bearer ", "basic ", "token "}) {
    each_occurrence(low, prefix, [&](std::size_t at) {
      if (at > 0 && word_byte(text[at - 1])) return;
      std::size_t v = at + prefix.size();
      while (std::size_t n = space_at(text, v)) v += n;
      std::size_t end = v;
      while (end < text.size() && token_byte(text[end])) ++end;
      const std::string_view value = text.substr(v, end - v);
      if (value.size() < 8) return;
      // A digit, a mark or a capital after the first letter is required, so prose such as "Basic
      // Authentication" gives nothing. A "-" does not count as a mark.
      bool marked = false;
      for (std::size_t k = 0; k < value.size() && !marked; ++k) {
        const char c = value[k];
        marked = ascii_digit(c) || std::string_view("+./=_~").find(c) != std::string_view::npos ||
                 (k > 0 && ascii_upper(c));
      }
      if (marked && !is_reference(value)) spans.push_back({v, end});
    });
  }
}

void flags(std::string_view text, std::vector<Span>& spans) {
  each_occurrence(text, "--", [&](std::size_t at) {
    if (at > 0 && word_byte(text[at - 1])) return;
    std::size_t name_end = at + 2;
    while (name_end < text.size() && word_byte(text[name_end])) ++name_end;
    if (!is_secret_name(text.substr(at + 2, name_end - at - 2))) return;
    // Only a value set apart by blanks is read here; key_words is where "=" is taken as a
    // separator.
    if (name_end >= text.size() || !blank(text[name_end])) return;
    std::size_t v = name_end;
    while (v < text.size() && blank(text[v])) ++v;
    if (v < text.size() && (text[v] == '\'' || text[v] == '"')) ++v;
    const std::size_t end = value_end(text, v);
    const std::string_view value = text.substr(v, end - v);
    // The length test comes first so that value[0] exists. A leading "-" means the next option,
    // not a value.
    if (chars(value) >= 4 && value[0] != '-' && !is_reference(value) && !is_env_lookup(value)) {
      spans.push_back({v, end});
    }
  });
}

void command_options(std::string_view text, std::vector<Span>& spans) {
  std::size_t line = 0;
  while (line < text.size()) {
    std::size_t next = text.find('\n', line);
    if (next == std::string_view::npos) next = text.size();
    const std::string_view this_line = text.substr(line, next - line);
    // Every command this rule knows names itself with one of these.
    bool candidate = false;
    // A cheap filter before the line is split. Each command tested below must contain one of
    // these, as "mysqldump" contains "mysql"; a new command that does not needs its own entry
    // here.
    for (const std::string_view name : {"mysql", "mariadb", "sshpass", "login", "redis-cli", "curl"}) {
      candidate = candidate || this_line.find(name) != std::string_view::npos;
    }
    if (!candidate) {
      line = next + 1;
      continue;
    }
    const std::vector<Span> spans_of_words = word_spans(text, line, next);
    std::vector<std::string_view> words;
    words.reserve(spans_of_words.size());
    for (const auto& w : spans_of_words) words.push_back(text.substr(w.start, w.end - w.start));
    const bool database =
        any_command_named(words, {"mysql", "mysqldump", "mysqladmin", "mysqlsh", "mariadb", "mariadb-dump"});
    const bool sshpass = any_command_named(words, {"sshpass"});
    // "login" is a common word, so a container or registry tool must be named on the same line.
    const bool login = any_command_named(words, {"login"}) &&
                       any_command_named(words, {"docker", "podman", "helm", "oras", "nerdctl"});
    const bool redis = any_command_named(words, {"redis-cli"});
    const bool curl = any_command_named(words, {"curl"});
    if (database || sshpass || login || redis || curl) {
      for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string_view w = words[k];
        const bool has_next = k + 1 < words.size();
        const Trimmed value =
            has_next ? trim_span(text, spans_of_words[k + 1].start, spans_of_words[k + 1].end) : Trimmed{};
        const std::string_view next_value = text.substr(value.start, value.end - value.start);
        const bool usable = has_next && !next_value.empty() && next_value[0] != '-';
        // The value is joined to the option, so the span starts two bytes in. A bare "-p" counts
        // for sshpass and login only: the mysql tools prompt for the password then, and the next
        // word is no secret.
        if (w.size() > 2 && w.starts_with("-p") && (database || sshpass)) {
          const Trimmed t = trim_span(text, spans_of_words[k].start + 2, spans_of_words[k].end);
          spans.push_back({t.start, t.end});
        } else if ((w == "--user" || w == "-u") && curl && has_next) {
          const std::size_t colon = next_value.find(':');
          // Only the part after the colon is secret. "alice:" gives an empty span, which
          // drop_masked_spans removes.
          if (colon != std::string_view::npos) spans.push_back({value.start + colon + 1, value.end});
        } else if (w == "-p" && (sshpass || login) && usable) {
          spans.push_back({value.start, value.end});
        } else if (w == "-a" && redis && usable) {
          spans.push_back({value.start, value.end});
        }
      }
    }
    line = next + 1;
  }
}

// The bytes of an encoded blob, looked up: the scan asks it of every byte.
constexpr std::array<bool, 256> kBlobBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = ascii_alnum(char(c)) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_';
  return t;
}();
// The cast keeps bytes from 0x80 up from becoming a negative index where char is signed.
inline bool blob_byte(char c) { return kBlobBytes[static_cast<unsigned char>(c)]; }

// An ASCII letter followed only by lower-case letters, "-" or "_": a folder name.
bool word_shaped(std::string_view piece) {
  if (piece.empty() || !ascii_alpha(piece[0])) return false;
  for (std::size_t i = 1; i < piece.size(); ++i) {
    if (!ascii_lower(piece[i]) && piece[i] != '-' && piece[i] != '_') return false;
  }
  return true;
}

// Reports long runs of encoded bytes with high entropy. Slashes occur in both Base64 and file
// paths, so the run is split at them, and one piece shaped like a folder name rules it out.
void blobs(std::string_view text, std::vector<Span>& spans) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!blob_byte(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && blob_byte(text[end])) ++end;
    std::size_t a = i, b = end;
    i = end;
    while (a < b && text[a] == '/') ++a;
    while (b > a && text[b - 1] == '/') --b;
    const std::string_view run = text.substr(a, b - a);
    if (run.size() < 32 || std::none_of(run.begin(), run.end(), [](char c) { return ascii_digit(c); })) continue;
    std::string joined;
    bool path = false;
    std::size_t p = 0;
    while (p <= run.size() && !path) {
      std::size_t cut = run.find('/', p);
      if (cut == std::string_view::npos) cut = run.size();
      const std::string_view piece = run.substr(p, cut - p);
      if (!piece.empty()) {
        path = word_shaped(piece);
        // Entropy is measured without the slashes, while the reported span keeps them.
        joined += piece;
      }
      p = cut + 1;
    }
    if (!path && is_high_entropy(joined)) spans.push_back({a, b});
  }
}

}  // namespace

// Ends a value at white space, a quote, an angle bracket or a backtick, then takes off closing
// punctuation: "abc)." ends after "abc". The result may equal `from`, so callers must expect an
// empty value.
std::size_t value_end(std::string_view text, std::size_t from) {
  std::size_t end = scan_to(text, from, "\"'<>`");
  while (end > from && std::string_view(",.)]}!:;?").find(text[end - 1]) != std::string_view::npos) --end;
  return end;
}

bool has_variety(std::string_view value) {
  bool first = true;
  bool found = false;
  utf8::for_each(value, [&](const utf8::Decoded& d, std::size_t) {
    const char32_t c = d.value;
    // ASCII punctuation except "-", which also joins ordinary words.
    const bool punct = (c >= 33 && c <= 47 && c != 45) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
                       (c >= 123 && c <= 126);
    // A capital at the start proves nothing, so "Banana" has no variety and "baNana" has.
    if ((c < 0x80 && ascii_digit(static_cast<char>(c))) || punct || (!first && is_upper(c))) found = true;
    first = false;
  });
  return found;
}

void drop_masked_spans(std::vector<Span>& spans, std::string_view text) {
  std::erase_if(spans, [&](const Span& s) {
    // Goes first, as the length below would wrap around for a reversed span.
    if (s.start >= s.end) return true;
    const std::string_view t = text.substr(s.start, s.end - s.start);
    return t.find(kMask) != std::string_view::npos || t.find(kBullets) != std::string_view::npos;
  });
}

bool any_command_named(const std::vector<std::string_view>& words, const std::vector<std::string_view>& names) {
  for (std::string_view w : words) {
    const std::size_t slash = w.rfind('/');
    // Leaves the last path component, so "/usr/bin/mysql" matches "mysql". `w` is a copy, so the
    // caller's words stay as they were.
    if (slash != std::string_view::npos) w.remove_prefix(slash + 1);
    if (std::find(names.begin(), names.end(), w) != names.end()) return true;
  }
  return false;
}

std::vector<Span> find_secrets(std::string_view text) {
  std::vector<Span> spans;
  for (const auto& hit : find_shapes(text)) spans.push_back({hit.start, hit.end});
  url_user_info(text, spans);
  url_paths_and_queries(text, spans);
  key_words(text, spans);
  authorizations(text, spans);
  flags(text, spans);
  command_options(text, spans);
  blobs(text, spans);

  // Must come before merging: a masked span joined to its neighbour would take a good find away
  // with it.
  drop_masked_spans(spans, text);
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; });
  std::vector<Span> merged;
  for (const auto& s : spans) {
    // Sorted by start, a span can only meet the last merged one. Touching spans join, so 3 to 8
    // and 8 to 12 become 3 to 12; max keeps the longer end when one lies inside the other.
    if (!merged.empty() && s.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

}  // namespace secret
