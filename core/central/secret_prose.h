// core/central/secret_prose.h: the detectors of secrets that people and
// agents state in words rather than in keys and shapes. The word finder
// looks at one whitespace-separated word at a time ("root:hunter22",
// "DB_PASS='x9...'", "admin / S3cret!x"); the prose detector reads sentences
// ("a senha do banco é ...", "the password is ..."); three judgements decide
// whether a candidate string is a secret value.
//
// Pure functions without state, callable from any thread. Every span lies on
// character boundaries of its text; the lists are in the order found, neither
// sorted nor merged, and may repeat a range.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/central/secret.h"

namespace secret {

// ---- one word at a time

std::vector<Span> find_word_secrets(std::string_view text);
// At least 6 characters with a digit, a password symbol or a capital after
// the first character.
bool looks_like_password(std::string_view value);
// "root", "postgres", "dbadmin", "svc-user", "deploy@ci.example.com".
bool is_account_name(std::string_view word);
// "someone@example.com", "pkg@1.2.3", "@scope/name": an address or a handle,
// not a password.
bool looks_like_address(std::string_view word);
// "1.2", "v2.0.1", "^1.4.0-rc.1", ">=3.10".
bool is_version(std::string_view text);
// Whether one word, on its own, reads as a random secret.
bool looks_like_secret_word(std::string_view word);

// ---- sentences

// One whitespace-separated token of a sentence.
struct ProseToken {
  std::vector<std::string> parts;  // the core's words, folded; empty for paths, addresses, file names
  std::size_t raw_start = 0;
  std::size_t raw_end = 0;
  std::size_t start = 0;  // the core: the raw range without opening and closing marks
  std::size_t end = 0;
  unsigned clause = 0;  // clause breaks before it in its sentence
  bool quoted = false;
};

// One folded word of a sentence (a view of its token's part) and the token
// it came from.
struct ProseWord {
  std::string_view text;
  std::size_t token = 0;
};

// A key phrase of one to three folded words.
struct Phrase {
  std::string_view words[3];
  std::size_t size = 0;
};

std::vector<Span> find_prose_secrets(std::string_view text);
// Letters and digits lower-cased without Latin-1 accents; every other
// character a space.
std::string fold_all(std::string_view text);
// The same for letters and digits; every other character copied unchanged.
std::string fold_alnum(std::string_view text);
// The spans whose text is not blank, in order.
std::vector<Span> drop_blank_spans(const std::vector<Span>& spans, std::string_view text);
// The largest word count among `length` and the phrases of `rows` that all
// match the words from `at`.
std::size_t longest_phrase_at(const Phrase* rows, std::size_t row_count, const std::vector<ProseWord>& words,
                              std::size_t at, std::size_t length);
// A folded word that is a key phrase on its own ("senha", "password", "token").
bool is_key_phrase_word(std::string_view folded);
// "key", "keys", "auth", "chave", "chaves": key words only beside another word.
bool is_weak_key_word(std::string_view folded);

// ---- judging candidate values

// 0: not a secret; 1: possibly one; 2: likely one.
unsigned secret_score(std::string_view value, bool quoted);
// The token after a key phrase, a label or a linking word is its value.
bool is_stated_value(std::string_view text, const ProseToken& token);
// The token looks like a secret wherever it stands.
bool is_strong_value(std::string_view text, const ProseToken& token);
// Both judgements of one token, its score computed once.
struct Judgement {
  bool stated = false;
  bool strong = false;
};
Judgement judge_value(std::string_view text, const ProseToken& token);
// "NAME=value": a first "=" after a name of ASCII letters, digits, "_" and "-".
bool is_assignment(std::string_view core);
// "notes.md", "a.tar.gz": a "." after the first character and an extension
// of 1 to 5 lower-case letters and digits that starts with a letter.
bool is_file_name(std::string_view value);
// An ASCII letter or a character with the Unicode Alphabetic property.
bool has_letter(std::string_view text);
bool has_ascii_digit(std::string_view text);
// True for the empty text too.
bool only_ascii_digits(std::string_view text);
// Whether every piece of `core` between "-", ".", ":" and "_" reads as words.
bool reads_as_words(std::string_view core);

}  // namespace secret
