// The small tests the secret detectors share: names that name secrets,
// values that plainly are not secrets, span narrowing, and the two tests of
// randomness.
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "core/central/secret.h"
#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/utf8.h"

namespace secret {
namespace {

using namespace central::uc;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  for (const auto& w : list) {
    if (s == w) return true;
  }
  return false;
}

// Matched against a whole lower-cased word at any place in a name. An entry added here or to the
// endings must contain one of kParts below, or surely_not_secret turns the name away first.
constexpr std::array<std::string_view, 20> kWholeKeyWords{
    "pw",     "pwd",    "key",     "auth",     "token",      "creds",      "senha",      "chave",
    "secret", "passwd", "apikey",  "bearer",   "cookie",     "segredo",    "password",   "credential",
    "credencial", "passphrase", "credentials", "authorization"};
// Matched only against the end of a name's last word, for names run together such as "dbpassword".
// Adding "key" here would make "monkey" a secret name.
constexpr std::array<std::string_view, 7> kKeyEndings{"password", "passwd", "passphrase", "token",
                                                     "secret",   "apikey", "pwd"};
constexpr std::array<std::string_view, 20> kLoginWords{
    "pw",    "ssh",    "loga",   "user",   "login",  "logar",   "logue",   "entra",    "admin",   "creds",
    "entrar", "acesso", "acessa", "signin", "logando", "acessar", "usuario", "sshpass", "entrando", "username"};
constexpr std::array<std::string_view, 7> kEnvLookups{"process.env", "os.environ",    "os.getenv",      "env.",
                                                     "ENV[",        "System.getenv", "import.meta.env"};
constexpr std::array<std::string_view, 8> kYesNo{"0", "1", "no", "on", "yes", "off", "true", "false"};
// Entries must be lower case with no separators, because is_algorithm_name reduces the value that
// way first: "SHA-256" is looked up as "sha256".
constexpr std::array<std::string_view, 52> kAlgorithms{
    "sha1",   "sha224",  "sha256",    "sha384",     "sha512",    "sha3",      "hmacsha256", "hmacsha512", "md5",
    "base32", "base58",  "base64",    "base64url",  "utf8",      "utf16",     "utf8mb4",    "oauth1",     "oauth2",
    "ed25519", "ed448",  "x25519",    "x448",       "x509",      "rsa1024",   "rsa2048",    "rsa3072",    "rsa4096",
    "aes128", "aes192",  "aes256",    "aes128gcm",  "aes256gcm", "hs256",     "hs384",      "hs512",      "rs256",
    "rs384",  "rs512",   "es256",     "es384",      "es512",     "pbkdf2",    "argon2",     "argon2id",   "http2",
    "http3",  "pkcs8",   "pkcs12",    "secp256k1",  "secp256r1", "chacha20",  "curve25519"};

constexpr std::string_view kOpening = "[{(<`\"'";
constexpr std::string_view kClosing = ".,;:!?)]}>`\"'";

// The words of a name: cut at every character that is neither alphabetic
// nor numeric, and before a capital that follows a lower-case letter or a
// digit; each lower-cased.
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string current;
  char32_t prev = 0;
  auto close = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    // A string that was moved from has an unspecified value, so it is cleared before the next word
    // is gathered.
    current.clear();
  };
  utf8::for_each(name, [&](const utf8::Decoded& d, std::size_t) {
    const char32_t c = d.value;
    if (!is_alnum(c)) {
      close();
    } else {
      // The cut needs a lower-case letter or digit before the capital. "dbPassword2Key" gives
      // "db", "password2" and "key", while "APIKey" stays whole as "apikey", which is why the key
      // words list that form. The test against 0x80 keeps the cast to char from mangling other
      // characters.
      if (is_upper(c) && (is_lower(prev) || (prev < 0x80 && ascii_digit(static_cast<char>(prev))))) close();
      append_lower(current, c);
    }
    prev = c;
  });
  close();
  return words;
}

// How many signs of a regular expression `r` shows.
int regex_signals(std::string_view r) {
  // Each of the five kinds of sign counts once at most, however often it occurs, so the result is
  // 0 to 5. is_plain_value weighs it: two are enough alone, one needs an anchor.
  int signals = 0;
  // A character class with a range: "[", then "a-z" before the "]".
  for (std::size_t i = r.find('['); i != std::string_view::npos; i = r.find('[', i + 1)) {
    const std::size_t j = r.find_first_of("[]", i + 1);
    // Another "[" before the "]" means this one opened no simple class; the loop goes on from the
    // next "[".
    if (j == std::string_view::npos || r[j] != ']') continue;
    const std::string_view inside = r.substr(i + 1, j - i - 1);
    bool range = false;
    // Written as k + 2 < size because size - 2 would wrap round for contents shorter than two
    // characters.
    for (std::size_t k = 0; k + 2 < inside.size() + 0 && !range; ++k) {
      range = ascii_alnum(inside[k]) && inside[k + 1] == '-' && ascii_alnum(inside[k + 2]);
    }
    if (range) {
      ++signals;
      break;
    }
  }
  // A counted repeat: "{3}", "{2,5}".
  for (std::size_t i = r.find('{'); i != std::string_view::npos; i = r.find('{', i + 1)) {
    const std::size_t j = r.find_first_of("{}", i + 1);
    if (j == std::string_view::npos || r[j] != '}') continue;
    const std::string_view inside = r.substr(i + 1, j - i - 1);
    // The first character must be a digit, so "{,5}" and "{name}" are no repeats.
    if (inside.empty() || !ascii_digit(inside[0])) continue;
    if (inside.find_first_not_of("0123456789,") == std::string_view::npos) {
      ++signals;
      break;
    }
  }
  if (contains(r, "(?")) ++signals;
  if (contains(r, "\\d") || contains(r, "\\w") || contains(r, "\\s") || contains(r, "\\b")) ++signals;
  if (contains(r, ".*") || contains(r, ".+")) ++signals;
  return signals;
}

bool is_url_start(std::string_view s) { return starts_with(s, "http://") || starts_with(s, "https://"); }

// Whether an ASCII name cannot name a secret because no key word or ending
// occurs in it at all: the quick answer for the words of a long text.
bool surely_not_secret(std::string_view name) {
  char low[64];
  // Here false means "not sure", and is_secret_name then does the full work. Long and non-ASCII
  // names take that way, which also keeps the copy within the buffer.
  if (name.size() > sizeof low) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    low[i] = ascii_upper(c) ? static_cast<char>(c + 32) : c;
  }
  const std::string_view l(low, name.size());
  // Every whole key word and ending contains one of these.
  static constexpr std::array<std::string_view, 12> kParts{"pw",    "key",    "auth", "token",  "cred",   "senha",
                                                           "chave", "secret", "pass", "bearer", "cookie", "segredo"};
  // The parts' first two letters, a bit per second letter under the first:
  // most positions of a word are passed over on one look-up.
  static constexpr std::array<std::uint32_t, 128> kPairs = [] {
    std::array<std::uint32_t, 128> t{};
    // "key" sets bit 4, for "e", in the row of "k"; "pw" and "pass" set bits 22 and 0 in the row
    // of "p". A part must therefore begin with two lower-case ASCII letters.
    for (const std::string_view part : kParts) t[std::size_t(part[0])] |= 1u << (part[1] - 'a');
    return t;
  }();
  for (std::size_t i = 0; i + 1 < l.size(); ++i) {
    // The index stays inside the 128 rows because the copying loop returned at the first byte from
    // 0x80 up.
    const std::uint32_t seconds = kPairs[static_cast<unsigned char>(l[i])];
    const char next = l[i + 1];
    // The range test on `next` comes before the shift, which would otherwise be by a negative or
    // too large amount.
    if (seconds == 0 || next < 'a' || next > 'z' || !(seconds & (1u << (next - 'a')))) continue;
    for (const auto& part : kParts) {
      if (part[0] == l[i] && bytes_at(l, i, part)) return false;
    }
  }
  return true;
}

}  // namespace

// Splits the name into words and looks for a key word among them, then for an ending on the last.
// "api_key" and "dbpassword" are secret names.
bool is_secret_name(std::string_view name) {
  if (surely_not_secret(name)) return false;
  const std::vector<std::string> words = name_words(name);
  if (words.empty()) return false;
  // A lone "key" or "chave" is too general, as in a table of keys and values; with another word
  // beside it, it counts.
  if (words.size() == 1 && (words[0] == "key" || words[0] == "chave")) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (one_of(words[i], kWholeKeyWords)) return true;
    // "pass" counts only as the last word: "db_pass" names a secret, "pass_count" does not.
    if (words[i] == "pass" && i + 1 == words.size()) return true;
  }
  for (const auto& ending : kKeyEndings) {
    // words.back() is valid because an empty list returned above.
    if (ends_with(words.back(), ending)) return true;
  }
  return false;
}

// Compares exactly, with no change of case, so the caller must pass the word in lower case.
bool is_login_word(std::string_view word) { return one_of(word, kLoginWords); }

// The span views a constant array that lives as long as the program, so it may be kept.
std::span<const std::string_view> login_words() { return kLoginWords; }

// Accepts three forms: "${TOKEN}", "{env:TOKEN}" and "$TOKEN". In the last, one character other
// than a letter, digit or "_" spoils it, so "$pa-ss" is not taken for a reference.
bool is_reference(std::string_view value) {
  const std::string_view v = trim(value);
  if (v.size() >= 2 && starts_with(v, "${") && ends_with(v, "}")) return true;
  if (chars(v) > 4 && starts_with(v, "{env:") && ends_with(v, "}")) return true;
  if (v.size() >= 2 && v[0] == '$') {
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (!ascii_alnum(v[i]) && v[i] != '_') return false;
    }
    return true;
  }
  return false;
}

// Tests only the beginning and does not trim, so a leading space or quote makes the answer false.
bool is_env_lookup(std::string_view value) {
  for (const auto& start : kEnvLookups) {
    if (starts_with(value, start)) return true;
  }
  return false;
}

bool is_numeric_call(std::string_view value) {
  const std::size_t open = value.find('(');
  if (open == std::string_view::npos) return false;
  const std::string_view name = value.substr(0, open);
  if (name.size() < 3) return false;
  // The name must be all of one case: "rgb(12, 30, 4)" and "RGB(12, 30, 4)" pass, "Rgb(12, 30, 4)"
  // does not.
  const bool lower = name.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
  const bool upper = name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos;
  if (!lower && !upper) return false;
  std::string_view args = value.substr(open + 1);
  // The closing bracket may be absent, since trim_span strips one from the end of a word. Empty
  // arguments, as in "now()", are refused below.
  if (ends_with(args, ")")) args.remove_suffix(1);
  return !args.empty() && args.find_first_not_of("0123456789 ,") == std::string_view::npos;
}

bool is_plain_value(std::string_view value) {
  const std::string_view w = trim(value);
  if (is_numeric_call(w)) return true;
  // The slashes around a regular expression are dropped in a copy, so that its anchors come to the
  // ends. "/^[a-z]+$/" becomes "^[a-z]+$": one sign, the class, and the "^" makes it plain. The
  // later path tests need the slashes and use `w`.
  std::string_view r = w;
  while (!r.empty() && r.front() == '/') r.remove_prefix(1);
  while (!r.empty() && r.back() == '/') r.remove_suffix(1);
  const int signals = regex_signals(r);
  if (signals >= 2) return true;
  if (signals == 1 && (starts_with(r, "^") || ends_with(r, "$"))) return true;
  if (text::is_decimal_number(w)) return true;
  if (one_of(std::string_view(ascii_lower(w)), kYesNo)) return true;
  if (starts_with(w, "/")) return true;
  if (chars(w) == 1) return false;
  if (starts_with(w, "~/") || starts_with(w, "./")) return true;
  // A URL can carry a secret in its user part or its query, so an "@" or a "?" anywhere keeps it
  // from being plain.
  if (is_url_start(w)) return !contains(w, "@") && !contains(w, "?");
  return false;
}

// Goes by characters and the last label alone: two to six lower-case letters after the last dot.
// "config.json" passes; "v1.2" fails on its label and "my_file.txt" on the underscore.
bool is_host_or_file_name(std::string_view value) {
  const std::size_t dot = value.rfind('.');
  if (dot == std::string_view::npos) return false;
  for (const char c : value) {
    if (!ascii_alnum(c) && c != '-' && c != '.') return false;
  }
  const std::string_view ext = value.substr(dot + 1);
  return ext.size() >= 2 && ext.size() <= 6 &&
         ext.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos;
}

// Works byte by byte and keeps ASCII only, so the bytes of other characters are dropped.
std::string alnum_only(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (ascii_alnum(c)) out += c;
  }
  return out;
}

bool is_algorithm_name(std::string_view value) {
  return one_of(std::string_view(ascii_lower(alnum_only(value))), kAlgorithms);
}

Trimmed trim_span(std::string_view text, std::size_t start, std::size_t end) {
  std::size_t a = start;
  // Keeps the innermost opening mark, the one next to the core, which alone decides whether the
  // core was quoted.
  char last_open = 0;
  while (a < end && kOpening.find(text[a]) != std::string_view::npos) last_open = text[a++];
  std::size_t b = end;
  while (b > a && kClosing.find(text[b - 1]) != std::string_view::npos) --b;
  // "${TOKEN}." keeps its closing brace: it belongs to the reference.
  if (b - a >= 2 && text.substr(a, 2) == "${" && b < end && text[b] == '}') ++b;
  // For ("abc"), the range is 2 to 5, the last mark opened is the quote and the byte at 5 is a
  // quote, so the core counts as quoted. The two quotes need not be of the same kind. A word made
  // only of marks gives an empty range.
  const bool quoted = a > start && (last_open == '"' || last_open == '\'') && b < end &&
                      (text[b] == '"' || text[b] == '\'');
  return {a, b, quoted};
}

std::vector<Span> word_spans(std::string_view text, std::size_t start, std::size_t end) {
  std::vector<Span> words;
  std::size_t i = start;
  std::size_t word = std::string_view::npos;
  while (i < end) {
    // The text is cut at `end` so that a space of several bytes is not read past it. n is the
    // length of the space in bytes, 0 when there is none.
    if (const std::size_t n = space_at(text.substr(0, end), i)) {
      if (word != std::string_view::npos) words.push_back({word, i});
      word = std::string_view::npos;
      i += n;
      continue;
    }
    if (word == std::string_view::npos) word = i;
    ++i;
  }
  // The last word has no space after it and is closed by the end of the range. Runs of spaces give
  // no empty words.
  if (word != std::string_view::npos) words.push_back({word, end});
  return words;
}

// ---- randomness

bool looks_like_words(std::string_view piece) {
  // The piece is split into runs of digits and of other characters, which alternate, and each
  // neighbouring pair is then judged. "auth2Login" gives "auth", "2", "Login".
  struct Run {
    bool digits;
    std::u32string chars;
  };
  std::vector<Run> runs;
  bool all_alnum = true;
  int lower_row = 0;
  bool lower4 = false;
  utf8::for_each(piece, [&](const utf8::Decoded& d, std::size_t) {
    const char32_t c = d.value;
    if (!is_alnum(c)) all_alnum = false;
    lower_row = is_lower(c) ? lower_row + 1 : 0;
    if (lower_row >= 4) lower4 = true;
    const bool digit = c < 0x80 && ascii_digit(static_cast<char>(c));
    if (runs.empty() || runs.back().digits != digit) runs.push_back({digit, {}});
    runs.back().chars += c;
  });
  if (!all_alnum) return false;
  // A single run passes, and so does an empty piece, which lets a doubled separator in a word
  // count as harmless.
  if (runs.size() < 2) return true;
  auto all = [](const std::u32string& s, bool (*f)(char32_t)) {
    for (const char32_t c : s) {
      if (!f(c)) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    const Run& a = runs[i];
    const Run& b = runs[i + 1];
    const bool b_last = i + 2 == runs.size();
    // Letters before digits are fine, except for five or more digits with letters after them:
    // "abc12345" passes, "abc12345d" does not.
    if (!a.digits) {
      // A long number in the middle of letters looks generated.
      if (b.chars.size() >= 5 && !b_last) return false;
      continue;
    }
    // Letters after digits must fit one of four shapes: a capitalised word, a short ending as in
    // "16gb", a numeronym, or an acronym. One pair that fits none fails the piece.
    const std::u32string& s = b.chars;
    const bool capitalised = s.size() >= 3 && is_upper(s[0]) && is_lower(s[1]) && is_lower(s[2]);
    const bool suffix = b_last && s.size() <= 3 &&
                        (all(s, is_lower) || all(s, is_upper) || all(s.substr(1), is_lower));
    bool joined = false;
    // For names such as "i18nText": "i", "18", then "nText", where one lower-case letter comes
    // before a capital. Counting up to three tells one or two such letters from a longer row,
    // which does not fit.
    if (i == 1 && runs[0].chars.size() <= 2 && all(runs[0].chars, is_lower) && a.chars.size() <= 2) {
      std::size_t n = 0;
      while (n < s.size() && n < 3 && is_lower(s[n])) ++n;
      joined = (n == 1 || n == 2) && (n == s.size() || is_upper(s[n]));
    }
    // lower4 speaks of the whole piece, so "request2API3" passes: "request" has the row of
    // lower-case letters that shows real words around "API".
    const bool acronym = s.size() <= 3 && all(s, is_upper) && lower4;
    if (!capitalised && !suffix && !joined && !acronym) return false;
  }
  return true;
}

bool is_high_entropy(std::string_view value) {
  const std::string_view w = trim(value);
  const std::size_t n = chars(w);
  // The minimum length also makes w.front() below valid.
  if (n < 32) return false;
  if (w.front() == '/' || w.front() == '~' || contains(w, "://")) return false;
  std::unordered_map<char32_t, std::size_t> counts;
  bool space = false;
  bool lower = false, upper = false, digit = false;
  utf8::for_each(w, [&](const utf8::Decoded& d, std::size_t) {
    if (is_space(d.value)) space = true;
    ++counts[d.value];
    if (d.value < 0x80) {
      const char c = static_cast<char>(d.value);
      lower |= ascii_lower(c);
      upper |= ascii_upper(c);
      digit |= ascii_digit(c);
    }
  });
  if (space) return false;
  double entropy = 0;
  // Shannon entropy in bits per character. Thirty-two different characters give 5 bits; sixteen,
  // each used twice, give 4 and stay under the limit. Lower-case hex has only sixteen digits and
  // so cannot pass at any length.
  for (const auto& [c, count] : counts) {
    const double p = static_cast<double>(count) / static_cast<double>(n);
    entropy -= p * std::log2(p);
  }
  return entropy > 4.3 && int(lower) + int(upper) + int(digit) >= 2;
}

}  // namespace secret
