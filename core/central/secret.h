// core/central/secret.h: finding secrets in texts. The shape scan recognises
// keys and tokens without knowing a file's structure; the classifier decides
// whether one string value of a JSON or TOML document is a secret; the finder
// joins the shape scan with the rules for URLs, key words, authorization
// headers, flags, command options and long encoded blobs. The small tests
// they share (secret names, references, plain values, randomness) are public
// because the prose and word detectors use them too.
//
// Pure functions without state, callable from any thread. Texts are UTF-8;
// every offset is a byte offset on a character boundary, end exclusive.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/central_parts.h"

namespace secret {

// The mask that replaces a secret in every text shown or sent (13 bytes).
inline constexpr std::string_view kMask = "\u2039segredo\u203a";
// The mask other parts of the system write; never reported again either.
inline constexpr std::string_view kBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";

// A byte range of a text, end exclusive.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// One located secret. Internal to the daemon: clients only see its
// SecretSlot projection (ptr, class, hint), never `raw` or the offsets.
struct SecretHit {
  central::Ptr ptr;
  std::string raw;   // the source text from start to end (a whole literal in JSON and TOML)
  std::string hint;  // at most the last four characters of the value
  std::size_t start = 0;
  std::size_t end = 0;
  central::SecretClass class_ = central::SecretClass::Value;

  central::SecretSlot slot() const;
};

// ---- names and values

// Whether a key, flag, variable or word names a secret: API_KEY, apiKey,
// dbPassword, Authorization; not key, tokens, passport or keyboard.
bool is_secret_name(std::string_view name);
// One of the words that name a login or an account (compared as given).
bool is_login_word(std::string_view word);
// All the words is_login_word accepts.
std::span<const std::string_view> login_words();
// "${X}", "{env:X}", "$X": a reference to a variable, not a value.
bool is_reference(std::string_view value);
// Code that reads the environment ("process.env.X", "os.getenv(...)").
bool is_env_lookup(std::string_view value);
// Plainly not a secret: a numeric call, a regular expression, a number, a
// yes/no word, a path, or a web address without credentials or query.
bool is_plain_value(std::string_view value);
// "rgb(255, 0, 0)": a lower- or upper-case name of 3+ letters and numbers.
bool is_numeric_call(std::string_view value);
// "settings.json", "api.example.com": letters, digits, "-" and "." ending in
// a lower-case extension of 2 to 6 letters.
bool is_host_or_file_name(std::string_view value);
// "SHA-256", "utf-8", "Ed25519" and the other names of algorithms and encodings.
bool is_algorithm_name(std::string_view value);
// `text` with every character that is not an ASCII letter or digit removed.
std::string alnum_only(std::string_view text);

struct Trimmed {
  std::size_t start = 0;
  std::size_t end = 0;
  bool quoted = false;
};
// The range [start, end) of `text` without opening marks at its start and
// closing marks at its end; `quoted` when quotes surrounded it.
// REQUIRES: start <= end <= text.size(), both on character boundaries.
Trimmed trim_span(std::string_view text, std::size_t start, std::size_t end);
// The runs of non-white-space characters inside [start, end) of `text`.
std::vector<Span> word_spans(std::string_view text, std::size_t start, std::size_t end);

// ---- randomness

// Whether an alphanumeric piece of a token reads as words ("parseV2Value",
// "e2e", "200ms") rather than as random characters.
bool looks_like_words(std::string_view piece);
// Whether a value of 32+ characters without spaces has more than 4.3 bits of
// entropy per character and two of lower-case, upper-case and digits.
bool is_high_entropy(std::string_view value);

// ---- shapes and classification

// "" below 16 characters, else "…" and the last four characters.
std::string hint(std::string_view secret);
// Appends a Section hit for [start, end) of `text` unless it overlaps a hit
// already in `hits` (touching ranges do not overlap).
void push_hit(std::string_view text, std::size_t start, std::size_t end, std::vector<SecretHit>& hits);
// Private-key blocks, vendor tokens, chat tokens, JSON Web Tokens and the
// values of secret-named assignments; sorted by start, never overlapping.
std::vector<SecretHit> find_shapes(std::string_view text);
// Whether one string value of a document is a secret: Key because of where it
// stands, Value because of what it looks like; none when it is not.
// `path` holds the document's keys and array positions from the root.
std::optional<central::SecretClass> classify(const std::vector<std::string>& path, std::string_view value);
// A string of a JSON or TOML text as a hit when classify finds a secret; the
// hit's `raw` is the whole literal from `start` to `end` with its quotes.
std::optional<SecretHit> json_hit(std::string_view text, const std::vector<std::string>& path, std::string_view value,
                                  std::size_t start, std::size_t end);
std::optional<SecretHit> toml_hit(std::string_view text, const std::vector<std::string>& path, std::string_view value,
                                  std::size_t start, std::size_t end);

// One level of a JSON path being built: an object with its current key (or
// none yet), or an array with the position of its current element.
struct Level {
  bool array = false;
  std::optional<std::string> key;  // objects only
  std::size_t position = 0;        // arrays only
};
// The level's path component: the key, or the position in decimal; none for
// an object level without a key.
std::optional<std::string> segment_text(const Level& level);

// ---- the finder of free texts

// The byte ranges of a free text that hold secret values: sorted, never
// overlapping or touching, never covering a text masked before.
std::vector<Span> find_secrets(std::string_view text);
// Where a value that starts at `from` ends: at white space, a quote, "<", ">"
// or a backtick, without closing punctuation.
std::size_t value_end(std::string_view text, std::size_t from);
// A digit, ASCII punctuation other than "-", or a capital after the first character.
bool has_variety(std::string_view value);
// Removes empty spans and spans whose text holds a mask, keeping the order.
void drop_masked_spans(std::vector<Span>& spans, std::string_view text);
// Whether some word, after its last "/", equals one of `names` exactly.
bool any_command_named(const std::vector<std::string_view>& words, const std::vector<std::string_view>& names);

}  // namespace secret
