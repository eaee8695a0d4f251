// The prose detector: secrets written into ordinary sentences, mostly in
// Portuguese and English. A key phrase ("senha", "api key", "chave de
// acesso"), a label ending in ":", a linking word ("is", "é", "→") or an
// account word near a value that looks random marks the value; the value
// judgements decide which token is one.
//
// Each sentence is judged token by token once: the rules run per anchor and
// may append the same range many times, so every judgement is cached and the
// rules walk only the tokens that a judgement already accepted.
#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>

#include "core/central/secret_prose.h"
#include "core/central/unicode.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace secret {
namespace {

using namespace central::uc;

constexpr std::size_t kPhraseRows = 44;
// The order matters only for where the longest match starts.
constexpr Phrase kPhrases[kPhraseRows] = {
    {{"senha"}, 1},
    {{"senhas"}, 1},
    {{"password"}, 1},
    {{"passwords"}, 1},
    {{"passwd"}, 1},
    {{"pwd"}, 1},
    {{"pw"}, 1},
    {{"passphrase"}, 1},
    {{"passcode"}, 1},
    {{"palavra", "passe"}, 2},
    {{"contrasena"}, 1},
    {{"passwort"}, 1},
    {{"secret"}, 1},
    {{"secrets"}, 1},
    {{"segredo"}, 1},
    {{"segredos"}, 1},
    {{"token"}, 1},
    {{"tokens"}, 1},
    {{"credencial"}, 1},
    {{"credenciais"}, 1},
    {{"credential"}, 1},
    {{"credentials"}, 1},
    {{"creds"}, 1},
    {{"pin"}, 1},
    {{"otp"}, 1},
    {{"apikey"}, 1},
    {{"api", "key"}, 2},
    {{"chave", "de", "api"}, 3},
    {{"chave", "da", "api"}, 3},
    {{"chave", "de", "acesso"}, 3},
    {{"chave", "privada"}, 2},
    {{"chave", "secreta"}, 2},
    {{"chave", "de", "assinatura"}, 3},
    {{"access", "key"}, 2},
    {{"secret", "key"}, 2},
    {{"private", "key"}, 2},
    {{"signing", "key"}, 2},
    {{"codigo", "de", "backup"}, 3},
    {{"codigos", "de", "backup"}, 3},
    {{"backup", "code"}, 2},
    {{"backup", "codes"}, 2},
    {{"recovery", "code"}, 2},
    {{"recovery", "codes"}, 2},
    {{"codigo", "de", "recuperacao"}, 3},
};

constexpr std::array<std::string_view, 5> kWeakKeyWords{"key", "keys", "auth", "chave", "chaves"};
constexpr std::array<std::string_view, 17> kLinkingWords{
    ":",  "=",   "\u00e9", "is",  "be",     "->",  "era",  "was",         "foi",
    "are", "ser", "\u2192", "were", "s\u00e3o", "ser\u00e1", "virou", "became"};
constexpr std::array<std::string_view, 8> kExampleWords{"ex",      "eg",      "e.g",      "i.e",
                                                        "exemplo", "example", "examples", "exemplos"};
constexpr std::array<std::string_view, 9> kClauseEndingWords{"and", "mas", "but", "\u2014", "\u2013",
                                                             "ou",  "or",  "-",   "e"};
constexpr std::array<std::string_view, 11> kParticipleEndings{"ado",  "ada", "ados", "adas", "ido", "ida",
                                                              "idos", "idas", "ndo", "ing",  "ed"};
// Words that never count as a secret value when a sentence states one.
constexpr std::array<std::string_view, 175> kCommonWords{
    "agora", "antes", "depois", "aqui", "isso", "isto", "esse", "essa", "este", "esta", "igual", "mesma", "mesmo",
    "outra", "outro", "nova", "novo", "antiga", "antigo", "forte", "fraca", "fraco", "longa", "longo", "curta",
    "curto", "obrigatoria", "obrigatorio", "opcional", "unica", "unico", "valida", "valido", "invalida", "invalido",
    "necessaria", "necessario", "secreta", "secreto", "publica", "publico", "privada", "privado", "padrao",
    "temporaria", "temporario", "minimo", "minima", "maximo", "maxima", "vazia", "vazio", "nula", "nulo",
    "diferente", "segura", "seguro", "errada", "errado", "certa", "certo", "correta", "correto", "numerica",
    "numerico", "pessoal", "sempre", "nunca", "muito", "pouco", "sobre", "entre", "como", "pelo", "pela", "para",
    "that", "this", "these", "those", "also", "same", "other", "strong", "weak", "long", "short", "required",
    "optional", "unique", "valid", "invalid", "needed", "public", "private", "default", "empty", "null", "none",
    "different", "wrong", "right", "correct", "sensitive", "case-sensitive", "personal", "shared", "missing", "read",
    "kept", "sent", "made", "done", "given", "written", "hidden", "found", "built", "held", "shown", "known",
    "taken", "feito", "feita", "escrito", "escrita", "posto", "posta", "aberto", "aberta", "dito", "dita", "visto",
    "vista", "bcrypt", "scrypt", "argon2", "argon2id", "pbkdf2", "sha1", "sha256", "sha512", "hmac", "oauth",
    "oauth2", "saml", "ldap", "totp", "hotp", "webauthn", "passkey", "passkeys", "minha", "nossa", "nosso", "dele",
    "dela", "your", "mine", "ours", "their", "here", "there", "ainda", "tambem", "apenas", "only", "just", "still",
    "abaixo", "acima", "below", "above", "simples", "simple"};

template <std::size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// The words that can open an anchor or name a login: the first words of
// the key phrases, the weak key words and the login words.
bool opens_anchor(std::string_view folded) {
  struct Words {
    std::unordered_set<std::string_view> set;
    // Which lengths and first letters occur at all: most words are turned
    // away here, before they are hashed.
    bool gate[16][26] = {};
    void add(std::string_view w) {
      set.insert(w);
      gate[w.size()][w[0] - 'a'] = true;
    }
  };
  static const Words words = [] {
    Words w;
    for (const std::string_view k : kWeakKeyWords) w.add(k);
    for (const Phrase& p : kPhrases) w.add(p.words[0]);
    for (const std::string_view l : login_words()) w.add(l);
    return w;
  }();
  if (folded.size() >= 16 || folded.empty() || !ascii_lower(folded[0]) || !words.gate[folded.size()][folded[0] - 'a']) {
    return false;
  }
  return words.set.contains(folded);
}

bool common_word(std::string_view folded) {
  static const std::unordered_set<std::string_view> set(kCommonWords.begin(), kCommonWords.end());
  return set.contains(folded);
}

// Whether `raw` lower-cased is one of `list`; every entry is short, so a
// long token is never lower-cased.
template <std::size_t N>
bool lower_one_of(std::string_view raw, const std::array<std::string_view, N>& list) {
  if (raw.size() > 8) return false;
  char low[8];
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (static_cast<unsigned char>(raw[i]) >= 0x80) return one_of(std::string_view(lower(raw)), list);
    low[i] = ascii_upper(raw[i]) ? static_cast<char>(raw[i] + 32) : raw[i];
  }
  return one_of(std::string_view(low, raw.size()), list);
}

// A letter or digit as the parts and fold_alnum count them.
bool alnum_char(char32_t c) {
  if (c < 0x80) return ascii_alnum(static_cast<char>(c));
  return is_alpha(c) || (c >= 0xB2 && is_numeric(c));
}

// Calls fn(character, byte length) for each character of `text` from `at`.
template <class Fn>
void each_char(std::string_view text, Fn&& fn) {
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      fn(static_cast<char32_t>(b), at, std::size_t{1});
      ++at;
      continue;
    }
    const utf8::Decoded d = utf8::decode(text.substr(at));
    fn(d.value, at, d.size);
    at += d.size;
  }
}

void append_folded(std::string& out, char32_t c) {
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    out += ascii_upper(a) ? static_cast<char>(a + 32) : ascii_alnum(a) ? a : ' ';
    return;
  }
  utf8::append(out, proto::fold_char(c));
}

struct Anchor {
  std::size_t token = 0;
  bool strong = false;
  bool operator==(const Anchor&) const = default;
};

// A token whose core has "_", or a capital after its first character, may
// be an identifier that names a secret ("DB_PASS", "apiToken").
bool identifier_names_secret(std::string_view core) {
  bool capital = core.find('_') != std::string_view::npos;
  if (!capital) {
    each_char(core, [&](char32_t c, std::size_t at, std::size_t) { capital = capital || (at > 0 && is_upper(c)); });
  }
  return capital && is_secret_name(core);
}

// Paths, addresses and file names have no words that could name a secret.
bool has_parts(std::string_view core) {
  return !core.empty() && core[0] != '.' && core.find_first_of("/@") == std::string_view::npos && !is_file_name(core);
}

// Whether a sentence can have an anchor or a login word at all: most have
// neither, and are left before their tokens are built.
bool may_have_anchor(std::string_view text, const std::vector<Span>& words) {
  std::string piece;
  for (const Span& w : words) {
    const Trimmed t = trim_span(text, w.start, w.end);
    const std::string_view core = text.substr(t.start, t.end - t.start);
    if (!has_parts(core)) continue;
    bool found = false;
    piece.clear();
    each_char(core, [&](char32_t c, std::size_t, std::size_t) {
      if (alnum_char(c)) {
        append_folded(piece, c);
        return;
      }
      found = found || opens_anchor(piece);
      piece.clear();
    });
    // A final "!" may join the core later; it never joins a word.
    if (found || opens_anchor(piece) || identifier_names_secret(core)) return true;
  }
  return false;
}

// The core's words, folded; none for a path, an address or a file name.
std::vector<std::string> parts_of(std::string_view core) {
  std::vector<std::string> parts;
  if (!has_parts(core)) return parts;
  std::string current;
  each_char(core, [&](char32_t c, std::size_t, std::size_t) {
    if (alnum_char(c)) {
      append_folded(current, c);
    } else if (!current.empty()) {
      parts.push_back(std::move(current));
      current.clear();
    }
  });
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

bool all_ascii_digits(std::string_view s) { return !s.empty() && only_ascii_digits(s); }

// A comma or semicolon at the token's end, behind closing quotes and
// brackets, or a dash standing alone, ends a clause.
bool ends_clause(std::string_view raw) {
  std::size_t i = raw.size();
  while (i > 0 && std::string_view("\"')]`").find(raw[i - 1]) != std::string_view::npos) --i;
  if (i > 0 && (raw[i - 1] == ',' || raw[i - 1] == ';')) return true;
  return raw == "\u2014" || raw == "\u2013";
}

bool example_word(std::string_view raw) {
  while (!raw.empty() && (raw.back() == ':' || raw.back() == '.')) raw.remove_suffix(1);
  return lower_one_of(raw, kExampleWords);
}

bool label_word(std::string_view raw) {
  return raw.size() >= 2 && raw.back() == ':' && raw.find_first_of("'\"") == std::string_view::npos &&
         !example_word(raw);
}

// The words of one quoted run name no secret and no login themselves.
bool names_nothing(std::string_view content) {
  for (const Span& w : word_spans(content, 0, content.size())) {
    const std::string folded = fold_all(content.substr(w.start, w.end - w.start));
    const std::string_view word = trim(folded);
    if (is_key_phrase_word(word) || is_login_word(word)) return false;
  }
  return true;
}

bool passphrase(std::string_view content) {
  if (chars(content) < 6) return false;
  const std::size_t words = word_spans(content, 0, content.size()).size();
  return (words >= 3 || (words == 2 && has_ascii_digit(content))) && names_nothing(content);
}

std::string_view closing_quote(char32_t open) {
  switch (open) {
    case U'\'': return "'";
    case U'"': return "\"";
    case 0x2018: return "\u2019";
    case 0x201C: return "\u201d";
    default: return {};
  }
}

// One sentence being judged: its tokens and the judgements made of them.
class Sentence {
 public:
  Sentence(std::string_view text, Span range) : text_(text), range_(range) {}

  void judge(std::vector<Span>& out) {
    words_of_sentence_ = word_spans(text_, range_.start, range_.end);
    if (!may_have_anchor(text_, words_of_sentence_)) return;
    build_tokens();
    find_anchors();
    if (anchors_.empty() && logins_.empty()) return;
    judge_tokens();
    for (const Anchor& a : anchors_) anchor_rules(a, out);
    for (const std::size_t l : logins_) {
      append_from(login_values_, clause_begin_[tokens_[l].clause], out);
    }
    quoted_passphrases(out);
  }

 private:
  std::string_view core(std::size_t i) const { return text_.substr(tokens_[i].start, tokens_[i].end - tokens_[i].start); }
  std::string_view raw(std::size_t i) const {
    return text_.substr(tokens_[i].raw_start, tokens_[i].raw_end - tokens_[i].raw_start);
  }
  void push(std::size_t i, std::vector<Span>& out) const { out.push_back({tokens_[i].start, tokens_[i].end}); }

  void build_tokens() {
    unsigned clause = 0;
    for (const Span& w : words_of_sentence_) {
      const Trimmed t = trim_span(text_, w.start, w.end);
      ProseToken token;
      token.raw_start = w.start;
      token.raw_end = w.end;
      token.start = t.start;
      token.end = t.end;
      token.quoted = t.quoted;
      token.clause = clause;
      // A final "!" belongs to a password such as "Xk9#pQ2m!".
      const std::string_view trimmed = text_.substr(t.start, t.end - t.start);
      if (t.end < w.end && !trimmed.empty() && text_[t.end] == '!' && has_letter(trimmed) && has_ascii_digit(trimmed)) {
        ++token.end;
      }
      token.parts = parts_of(text_.substr(token.start, token.end - token.start));
      tokens_.push_back(std::move(token));
      if (ends_clause(text_.substr(w.start, w.end - w.start))) ++clause;
    }
    clause_begin_.assign(clause + 1, tokens_.size());
    for (std::size_t i = tokens_.size(); i-- > 0;) clause_begin_[tokens_[i].clause] = i;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      for (const std::string& p : tokens_[i].parts) words_.push_back({p, i});
    }
  }

  bool phrase_at(const Phrase& row, std::size_t at) const {
    if (row.size > words_.size() - at) return false;
    for (std::size_t k = 0; k < row.size; ++k) {
      if (words_[at + k].text != row.words[k]) return false;
    }
    return true;
  }

  void find_anchors() {
    std::size_t p = 0;
    while (p < words_.size()) {
      std::size_t length = 0;
      const bool opens = opens_anchor(words_[p].text);
      for (std::size_t r = 0; opens && r < kPhraseRows && length == 0; ++r) {
        if (phrase_at(kPhrases[r], p)) {
          length = longest_phrase_at(kPhrases + r, kPhraseRows - r, words_, p, kPhrases[r].size);
        }
      }
      if (length > 0) {
        anchors_.push_back({words_[p + length - 1].token, true});
        p += length;
        continue;
      }
      if (is_weak_key_word(words_[p].text)) anchors_.push_back({words_[p].token, false});
      ++p;
    }
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      if (tokens_[i].parts.empty()) continue;
      if (!identifier_names_secret(core(i))) continue;
      const Anchor a{i, true};
      if (std::find(anchors_.begin(), anchors_.end(), a) == anchors_.end()) anchors_.push_back(a);
    }
    for (const ProseWord& w : words_) {
      if (is_login_word(w.text)) logins_.push_back(w.token);
    }
  }

  // Judges every token once: as a value anywhere, as the value a label or
  // linking word states, and as a value near a login word.
  void judge_tokens() {
    const std::size_t n = tokens_.size();
    stated_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Judgement j = judge_value(text_, tokens_[i]);
      stated_[i] = j.stated;
      if (j.strong || (!logins_.empty() && login_value(i))) login_values_.push_back(i);
      if (j.strong) strong_values_.push_back(i);
    }
    link_.resize(n);
    label_.resize(n);
    for (std::size_t t = 0; t < n; ++t) {
      label_[t] = label_word(raw(t));
      link_[t] = lower_one_of(raw(t), kLinkingWords);
      if (t + 1 >= n || !(label_[t] || link_[t]) || !candidate(t + 1)) continue;
      accepted_after_.push_back(t);
      if (label_[t] || (link_[t] && value_named_before(t))) far_labels_.push_back(t);
    }
  }

  // Whether "valor" or "value" stands among the three tokens before `t`.
  bool value_named_before(std::size_t t) const {
    for (std::size_t k = t >= 3 ? t - 3 : 0; k < t; ++k) {
      for (const std::string& p : tokens_[k].parts) {
        if (p == "valor" || p == "value") return true;
      }
    }
    return false;
  }

  // Whether token `c`, right after a label or linking word, is its value.
  bool candidate(std::size_t c) const {
    if (stated_[c]) return true;
    const std::size_t next = c + 1;
    if (next < tokens_.size()) {
      const bool closed = tokens_[next].clause != tokens_[c].clause || lower_one_of(raw(next), kClauseEndingWords) ||
                          raw(next).starts_with("(");
      if (!closed) return false;
    }
    return fallback(c);
  }

  // A plain word stated as a value at the end of a clause: "a senha é
  // banana". Common words, participles and key words are not values.
  bool fallback(std::size_t c) const {
    const std::string_view v = core(c);
    if (all_ascii_digits(v)) return v.size() >= 4;
    if (chars(v) < 4 || v.find_first_of("./=@_") != std::string_view::npos) return false;
    bool capitals = true;
    each_char(v, [&](char32_t ch, std::size_t, std::size_t) {
      capitals = capitals && ((ch < 0x80 && ascii_digit(static_cast<char>(ch))) || is_upper(ch));
    });
    if (capitals) return false;
    const std::string f = fold_alnum(v);
    if (common_word(f)) return false;
    for (const std::string_view ending : kParticipleEndings) {
      if (f.ends_with(ending)) return false;
    }
    for (const std::string& p : tokens_[c].parts) {
      if (is_key_phrase_word(p) || is_weak_key_word(p) || is_login_word(p)) return false;
    }
    return !is_algorithm_name(v) && !is_numeric_call(v) && v.find(kMask) == std::string_view::npos &&
           v.find(kBullets) == std::string_view::npos;
  }

  // Three of lower-case, upper-case, digit and symbol, not words, near a login word.
  bool login_value(std::size_t j) const {
    const std::string_view v = core(j);
    if (chars(v) < 6) return false;
    bool lower_case = false, upper_case = false, digit = false, symbol = false;
    each_char(v, [&](char32_t c, std::size_t, std::size_t) {
      lower_case = lower_case || is_lower(c);
      upper_case = upper_case || is_upper(c);
      const bool ascii = c < 0x80;
      digit = digit || (ascii && ascii_digit(static_cast<char>(c)));
      symbol = symbol || (ascii ? !ascii_alnum(static_cast<char>(c)) && std::string_view("-./:_").find(static_cast<char>(c)) ==
                                                                            std::string_view::npos
                                : !is_alnum(c));
    });
    if (int(lower_case) + int(upper_case) + int(digit) + int(symbol) < 3) return false;
    return !reads_as_words(v) && !is_assignment(v) && secret_score(v, tokens_[j].quoted) != 0;
  }

  // Appends the tokens of `sorted` from index `from` on.
  void append_from(const std::vector<std::size_t>& sorted, std::size_t from, std::vector<Span>& out,
                   std::size_t until = std::string_view::npos) const {
    for (auto it = std::lower_bound(sorted.begin(), sorted.end(), from); it != sorted.end() && *it < until; ++it) {
      push(*it, out);
    }
  }

  void anchor_rules(const Anchor& a, std::vector<Span>& out) const {
    const std::size_t n = tokens_.size();
    const unsigned clause = tokens_[a.token].clause;
    const std::size_t begin = clause_begin_[clause];
    const std::size_t end = a.strong || clause + 1 >= clause_begin_.size() ? n : clause_begin_[clause + 1];
    append_from(strong_values_, begin, out, end);
    if (!a.strong) return;
    const std::size_t next = a.token + 1;
    if (next < n && (stated_[next] || (core(next).size() >= 6 && all_ascii_digits(core(next))))) push(next, out);
    // Labels and linking words up to ten tokens on; past them only a label,
    // or a linking word after "value", still states a value.
    const std::size_t near_end = std::min(a.token + 11, n);
    for (auto it = std::lower_bound(accepted_after_.begin(), accepted_after_.end(), a.token);
         it != accepted_after_.end() && *it < near_end; ++it) {
      if (label_[*it] || (*it > a.token && link_[*it])) push(*it + 1, out);
    }
    append_far(near_end, out);
  }

  void append_far(std::size_t from, std::vector<Span>& out) const {
    for (auto it = std::lower_bound(far_labels_.begin(), far_labels_.end(), from); it != far_labels_.end(); ++it) {
      push(*it + 1, out);
    }
  }

  void quoted_passphrases(std::vector<Span>& out) const {
    std::optional<std::size_t> first;
    for (const Anchor& a : anchors_) {
      if (a.strong) first = std::min(first.value_or(a.token), a.token);
    }
    for (const std::size_t l : logins_) first = std::min(first.value_or(l), l);
    if (!first) return;
    const std::size_t from = tokens_[*first].raw_end;
    std::size_t at = from;
    char32_t before = 0;
    while (at < range_.end) {
      const utf8::Decoded d = utf8::decode(text_.substr(at, range_.end - at));
      const std::string_view close = closing_quote(d.value);
      if (close.empty() || !(at == from || is_space(before) || before == U'(')) {
        before = d.value;
        at += d.size;
        continue;
      }
      const std::size_t inside = at + d.size;
      const std::size_t end = text_.substr(0, range_.end).find(close, inside);
      if (end == std::string_view::npos) return;
      if (passphrase(text_.substr(inside, end - inside))) out.push_back({inside, end});
      at = end + close.size();
      before = utf8::decode(close).value;
    }
  }

  std::string_view text_;
  Span range_;
  std::vector<Span> words_of_sentence_;
  std::vector<ProseToken> tokens_;
  std::vector<std::size_t> clause_begin_;  // the first token of each clause
  std::vector<ProseWord> words_;
  std::vector<Anchor> anchors_;
  std::vector<std::size_t> logins_;
  // The judgements, one per token.
  std::vector<bool> stated_;
  std::vector<bool> label_;
  std::vector<bool> link_;
  std::vector<std::size_t> strong_values_;   // tokens that look like secrets anywhere
  std::vector<std::size_t> login_values_;    // tokens that look like secrets near a login word
  std::vector<std::size_t> accepted_after_;  // labels and linking words whose next token is a stated value
  std::vector<std::size_t> far_labels_;      // of those, the labels and the linking words after "value"
};

// The sentences of `text`: ".", "?" or "!" before white space ends one with
// the mark; a line feed ends one without it.
std::vector<Span> sentences(std::string_view text) {
  std::vector<Span> out;
  std::size_t start = 0;
  each_char(text, [&](char32_t c, std::size_t at, std::size_t size) {
    if (c == U'\n') {
      out.push_back({start, at});
      start = at + 1;
    } else if ((c == U'.' || c == U'?' || c == U'!') && (at + 1 == text.size() || space_at(text, at + 1) > 0)) {
      out.push_back({start, at + size});
      start = at + size;
    }
  });
  out.push_back({start, text.size()});
  return drop_blank_spans(out, text);
}

}  // namespace

bool is_key_phrase_word(std::string_view folded) {
  for (const Phrase& p : kPhrases) {
    if (p.size == 1 && p.words[0] == folded) return true;
  }
  return false;
}

bool is_weak_key_word(std::string_view folded) { return one_of(folded, kWeakKeyWords); }

std::string fold_all(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_char(text, [&](char32_t c, std::size_t, std::size_t) { append_folded(out, c); });
  return out;
}

std::string fold_alnum(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  each_char(text, [&](char32_t c, std::size_t at, std::size_t size) {
    if (alnum_char(c)) {
      append_folded(out, c);
    } else {
      out.append(text.substr(at, size));
    }
  });
  return out;
}

std::vector<Span> drop_blank_spans(const std::vector<Span>& spans, std::string_view text) {
  std::vector<Span> out;
  for (const Span& s : spans) {
    if (!trim(text.substr(s.start, s.end - s.start)).empty()) out.push_back(s);
  }
  return out;
}

std::size_t longest_phrase_at(const Phrase* rows, std::size_t row_count, const std::vector<ProseWord>& words,
                              std::size_t at, std::size_t length) {
  for (std::size_t r = 0; r < row_count; ++r) {
    const Phrase& row = rows[r];
    if (row.size <= length || row.size > words.size() - at) continue;
    bool match = true;
    for (std::size_t k = 0; k < row.size && match; ++k) match = words[at + k].text == row.words[k];
    if (match) length = row.size;
  }
  return length;
}

std::vector<Span> find_prose_secrets(std::string_view text) {
  std::vector<Span> out;
  for (const Span& s : sentences(text)) Sentence(text, s).judge(out);
  return out;
}

}  // namespace secret
