// The word-secret finder: secrets that a single word carries, an assignment
// written as one word, an account and its password joined by ":" or set
// apart by a lone "/", and a word that on its own looks random.
#include <algorithm>
#include <array>

#include "core/central/secret_prose.h"
#include "core/central/unicode.h"
#include "core/utf8.h"

namespace secret {
namespace {

using namespace central::uc;

bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

constexpr std::array<std::string_view, 30> kAccounts{
    "admin", "administrator", "root", "user",     "usuario", "usu\u00e1rio", "postgres", "mysql",
    "sa",    "ubuntu",        "ec2-user", "guest", "operator", "superuser",  "deploy",   "deployer",
    "app",   "bot",           "ci",   "qa",       "test",    "teste",        "dev",      "svc",
    "service", "api",         "web",  "owner",    "demo",    "default"};
constexpr std::array<std::string_view, 13> kStrongAccounts{
    "sa",      "root",        "user",     "admin",    "guest",     "ubuntu",       "usuario",
    "usu\u00e1rio", "postgres", "ec2-user", "operator", "superuser", "administrator"};
constexpr std::array<std::string_view, 10> kReleaseTags{"rc",     "lts",    "next",   "beta",   "main",
                                                        "alpha",  "latest", "canary", "stable", "master"};
constexpr std::string_view kPasswordSymbols = "!@#$%^&*+=~|?";
constexpr std::string_view kLeadingSymbols = "$#@*~^%&|?=+";
constexpr std::array<std::string_view, 22> kCodeOperators{"==", "!=", "&&", "||", "++", "+=", "-=", "*=",
                                                          "/=", "=>", "->", "**", "::", "<=", ">=", "${",
                                                          "$(", "#{", "?.", "??", "?:", "!!"};

// Calls fn(piece) for each piece of `s` between the characters of `cuts`,
// empty pieces included; stops and returns false when fn does.
template <class Fn>
bool all_pieces(std::string_view s, std::string_view cuts, Fn&& fn) {
  // The empty text gives one empty piece and a text without a cut character gives one piece,
  // itself, so a caller that counts pieces counts at least one. "a..b" cut at "." gives "a", ""
  // and "b".
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = s.find_first_of(cuts, from);
    if (!fn(s.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from))) return false;
    if (cut == std::string_view::npos) return true;
    from = cut + 1;
  }
}

bool is_hex(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "0" to "255" with an optional leading "+".
bool octet(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // At least one and at most three characters, digits alone, so std::stoi below can neither throw
  // nor overflow.
  if (s.empty() || s.size() > 3 || !only_ascii_digits(s)) return false;
  return std::stoi(std::string(s)) <= 255;
}

bool ipv4(std::string_view head) {
  int pieces = 0;
  const bool ok = all_pieces(head, ".", [&](std::string_view p) {
    ++pieces;
    return octet(p);
  });
  // all_pieces stops at the first piece that is no octet, so the count matters only when every
  // piece passed: "10.0.0" is refused for having three.
  return ok && pieces == 4;
}

// "v2rc1", "v10beta": a pre-release piece of a version.
bool pre_release_piece(std::string_view p) {
  if (p.empty() || p[0] != 'v') return false;
  while (!p.empty() && p[0] == 'v') p.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < p.size() && ascii_digit(p[digits])) ++digits;
  if (digits == 0) return false;
  p.remove_prefix(digits);
  for (const std::string_view tag : {"alpha", "beta", "rc", "preview"}) {
    if (p.starts_with(tag)) return only_ascii_digits(p.substr(tag.size()));
  }
  return false;
}

// Tests one piece of a word for looking_like_secret_word's early way out. Each test starts again
// from the piece as given: "~" is dropped only for the word test, "#" and "0x" only for the hex
// test.
bool harmless_piece(std::string_view p) {
  std::string_view t = p;
  while (!t.empty() && t[0] == '~') t.remove_prefix(1);
  if (looks_like_words(t)) return true;
  t = p;
  while (!t.empty() && t[0] == '#') t.remove_prefix(1);
  while (t.starts_with("0x")) t.remove_prefix(2);
  // Hex digits count as an identifier at any length from four up, "#1f2e3d" as well as "0x1f2e". A
  // word made of them alone is therefore dismissed before the entropy test.
  if (t.size() >= 4 && std::all_of(t.begin(), t.end(), is_hex)) return true;
  return pre_release_piece(p) || is_algorithm_name(p) || p == "*" || p == "**";
}

bool money(std::string_view w) {
  for (const std::string_view sign : {"R$", "US$", "$", "\u20ac", "\u00a3"}) {
    if (!w.starts_with(sign)) continue;
    const std::string_view rest = w.substr(sign.size());
    // The signs begin with different characters, so the first that fits settles the answer.
    // "R$1.500,00" is money; "$1a" is not, and goes on to the later tests.
    return !rest.empty() && ascii_digit(rest[0]) &&
           rest.find_first_not_of("0123456789,.") == std::string_view::npos;
  }
  return false;
}

// The core of the word `w`: its range without opening and closing marks.
std::string_view core_of(std::string_view text, const Span& w, std::size_t& start) {
  // `start` is set to the offset of the core in the whole text. Callers add it to positions inside
  // the core to get spans of the text.
  const Trimmed t = trim_span(text, w.start, w.end);
  start = t.start;
  return text.substr(t.start, t.end - t.start);
}

// A value that cannot be the password of an account: an image tag, a short
// number, a version, a path or a template.
bool not_a_password(std::string_view v) {
  if (v.empty() || v.find_first_of("/{}") != std::string_view::npos) return true;
  if ((v.size() == 3 && v == "lts") || (v.size() == 4 && (v == "slim" || v == "main" || v == "edge")) ||
      (v.size() == 6 && (v == "latest" || v == "alpine" || v == "stable" || v == "master"))) {
    return true;
  }
  // Port numbers have at most five digits, so the value of "postgres:5432" is dropped here.
  if (v.size() <= 5 && only_ascii_digits(v)) return true;
  // Reading v[0] relies on the empty value having returned above. "16-alpine" starts with a digit
  // and has a "-", so it passes for a tag.
  return ascii_digit(v[0]) && (is_version(v) || contains(v, "-"));
}

// Appends the password of "user:password" when it is one; whether it did.
bool account_password(std::string_view core, std::size_t core_start, std::vector<Span>& spans) {
  // The first colon divides, so a password may hold more of them: "root:a:b7" has the value
  // "a:b7".
  const std::size_t colon = core.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view user = core.substr(0, colon);
  const std::string_view value = core.substr(colon + 1);
  if (!is_account_name(user) || not_a_password(value)) return false;
  bool found = looks_like_password(value);
  if (!found) {
    const std::string low = lower(user);
    // The strong accounts get by with a weaker value of four characters. "root:toor" is found
    // although "toor" fails looks_like_password; "app:toor" is not, since "app" is only in the
    // wider list.
    found = (one_of(low, kStrongAccounts) || contains(low, "admin") || contains(user, "@")) && chars(value) >= 4;
  }
  // The span leaves out the account and the colon. "root:toor" at offset 10 gives 15 to 19.
  if (found) spans.push_back({core_start + colon + 1, core_start + core.size()});
  return found;
}

}  // namespace

bool looks_like_password(std::string_view value) {
  if (chars(value) < 6) return false;
  if (has_ascii_digit(value) || value.find_first_of(kPasswordSymbols) != std::string_view::npos) return true;
  bool upper = false;
  // A capital counts only after the first character: "Welcome" is an ordinary capitalised word,
  // "welCome" is not.
  utf8::for_each(value, [&](const utf8::Decoded& d, std::size_t at) { upper = upper || (at > 0 && is_upper(d.value)); });
  return upper;
}

bool is_account_name(std::string_view word) {
  const std::string low = lower(word);
  if (one_of(low, kAccounts) || contains(low, "admin")) return true;
  if (low.size() >= 4 && low.ends_with("user")) return true;
  // An address needs a dot to be an account, so "@scope/pkg" fails here although
  // looks_like_address accepts it.
  return contains(word, ".") && looks_like_address(word);
}

bool looks_like_address(std::string_view word) {
  std::string_view rest = word;
  while (!rest.empty() && rest[0] == '@') rest.remove_prefix(1);
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view name = rest.substr(0, at);
    const std::string_view host = rest.substr(at + 1);
    // Each piece of the name must look like words. A random string in front of "@" thus makes no
    // address, and looks_like_secret_word goes on judging it.
    if (!all_pieces(name, "-/+._", looks_like_words)) return false;
    const std::string_view head = host.substr(0, host.find_first_of(":/"));
    return is_host_or_file_name(head) || ipv4(head) || is_version(host) || only_ascii_digits(host) ||
           one_of(host, kReleaseTags);
  }
  return word.starts_with("@") && all_pieces(rest, "-/_.", looks_like_words);
}

bool is_version(std::string_view text) {
  std::string_view t = text;
  while (!t.empty() && std::string_view("^~<=>").find(t[0]) != std::string_view::npos) t.remove_prefix(1);
  while (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
  // A pre-release or build suffix is ignored: "v1.2.3-beta" is read as "1.2.3". The leading marks
  // have to be gone by now, or the first piece would not be all digits.
  t = t.substr(0, t.find_first_of("-+"));
  int pieces = 0;
  const bool ok = all_pieces(t, ".", [&](std::string_view p) {
    ++pieces;
    return !p.empty() && only_ascii_digits(p);
  });
  // One number alone is no version, so "7" is refused and "1.2" passes.
  return ok && pieces >= 2;
}

// Works by elimination: the harmless shapes leave first, and only what is left is tested for
// entropy or for a mix of letters, digits and symbols. The order matters, as a URL part, version
// or file name can also mix letters and digits.
bool looks_like_secret_word(std::string_view word) {
  const std::size_t n = chars(word);
  if (n < 6) return false;
  if (word.find_first_of("[](){};,<>\"'`\\") != std::string_view::npos) return false;
  if (all_pieces(word, "-./:_", harmless_piece)) return false;
  if (contains(word, "..") || (word.size() >= 4 && word.starts_with("HEAD"))) return false;
  // Catches timestamps that the pieces let through: "2024-05-01T10:20:30Z" has the piece "01T10",
  // which is not like words, but the whole holds only date and time characters.
  if (std::count_if(word.begin(), word.end(), [](char c) { return ascii_digit(c); }) >= 4 &&
      word.find_first_not_of("0123456789+-./:TZ") == std::string_view::npos) {
    return false;
  }
  if (money(word)) return false;
  if (is_version(word) || is_host_or_file_name(word) || is_reference(word) || is_env_lookup(word) ||
      is_algorithm_name(word) || looks_like_address(word)) {
    return false;
  }
  if (is_high_entropy(word)) return true;
  const bool letter_and_digit = has_ascii_digit(word) && has_letter(word);
  const bool symbol = word.find_first_of(kPasswordSymbols) != std::string_view::npos;
  const bool code = std::any_of(kCodeOperators.begin(), kCodeOperators.end(),
                                [&](std::string_view op) { return contains(word, op); });
  if (symbol && !code) {
    // A leading symbol is common in ordinary notation, so such a word needs eight characters where
    // others need six: "abc1!x" is a secret, "#abc1x" is not.
    return letter_and_digit && (kLeadingSymbols.find(word[0]) == std::string_view::npos || n >= 8);
  }
  // Reached without a password symbol, or with a code operator that makes the symbol count for
  // nothing.
  return letter_and_digit && n >= 8;
}

// Judges each word between spaces once. The spans are in the order found and can repeat: in "admin
// / k7Wq9zXp" the value is added from the account's turn and again on its own.
std::vector<Span> find_word_secrets(std::string_view text) {
  std::vector<Span> spans;
  const std::vector<Span> words = word_spans(text, 0, text.size());
  for (std::size_t k = 0; k < words.size(); ++k) {
    std::size_t start = 0;
    const std::string_view core = core_of(text, words[k], start);
    if (core.empty()) continue;
    const bool masked = contains(core, "://") || contains(core, kMask) || contains(core, kBullets);
    if (!masked) {
      bool assignment = false;
      if (const std::size_t eq = core.find('='); eq != std::string_view::npos) {
        std::string_view name = core.substr(0, eq);
        while (!name.empty() && name[0] == '-') name.remove_prefix(1);
        // Leading dashes are dropped so that "--token=..." counts as an assignment too. Once it
        // does, only the value is judged, never the whole word, even if the value proves harmless.
        assignment = !name.empty() && std::all_of(name.begin(), name.end(), word_byte);
        if (assignment) {
          // Quotes stay out of the span. Trimming the core took only marks at its two ends, so in
          // --token="abc" the opening quote after "=" is still there.
          std::size_t a = eq + 1, b = core.size();
          while (a < b && (core[a] == '\'' || core[a] == '"')) ++a;
          while (b > a && (core[b - 1] == '\'' || core[b - 1] == '"')) --b;
          if (a < b && looks_like_secret_word(core.substr(a, b - a))) spans.push_back({start + a, start + b});
        }
      }
      // account_password adds its own span when it succeeds, and the whole word is then not added
      // on top.
      if (!assignment && !account_password(core, start, spans) && looks_like_secret_word(core)) {
        spans.push_back({start, start + core.size()});
      }
    }
    // This stands outside the mask test, so it runs for every word with a core. The bound on k + 2
    // covers both words read ahead.
    if (k + 2 < words.size() && text.substr(words[k + 1].start, words[k + 1].end - words[k + 1].start) == "/" &&
        is_account_name(core)) {
      std::size_t value_start = 0;
      const std::string_view value = core_of(text, words[k + 2], value_start);
      if (looks_like_password(value)) spans.push_back({value_start, value_start + value.size()});
    }
  }
  return spans;
}

}  // namespace secret
