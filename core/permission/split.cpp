/*
 * Cuts a line in two passes: tokens_of turns characters into words, operators and redirection
 * marks, and split_line groups those into commands. Nothing is expanded, so a variable stays in
 * its word as written. Unclosed quotes and trailing backslashes simply run to the end of the line.
 */
#include "core/permission/split.h"

#include <algorithm>

namespace permission {

namespace {

struct Token {
  enum class Kind : std::uint8_t { Word, Op, Redirect };
  Kind kind = Kind::Word;
  std::string text;  // the word, or the operator
};

bool all_digits(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pass 1: words, operators and redirection marks. Special characters are all
// ASCII, so the UTF-8 bytes of other characters simply go into words.
std::vector<Token> tokens_of(std::string_view line) {
  std::vector<Token> out;
  std::string word;
  bool quoted = false;
  auto emit = [&] {
    // `quoted` keeps an empty argument such as '' as a word; without it the argument would vanish.
    if (!word.empty() || quoted) out.push_back({Token::Kind::Word, std::move(word)});
    word.clear();
    quoted = false;
  };
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      emit();
      ++i;
    } else if (c == '\n' || c == ';') {
      emit();
      out.push_back({Token::Kind::Op, ";"});
      ++i;
    } else if (c == '|' || c == '&') {
      emit();
      // A doubled character is one operator, so "||" never looks like the "|" that marks a pipe.
      if (i + 1 < n && line[i + 1] == c) {
        out.push_back({Token::Kind::Op, std::string(2, c)});
        i += 2;
      } else {
        out.push_back({Token::Kind::Op, std::string(1, c)});
        ++i;
      }
    } else if (c == '"') {
      quoted = true;
      ++i;
      while (i < n && line[i] != '"') {
        // Inside double quotes a backslash gives the next character as it is, so an escaped quote
        // does not close the string.
        if (line[i] == '\\') {
          if (i + 1 >= n) {
            i = n;
            break;
          }
          word.push_back(line[i + 1]);
          i += 2;
        } else {
          word.push_back(line[i++]);
        }
      }
      if (i < n) ++i;  // the closing quote
    } else if (c == '\'') {
      quoted = true;
      // Single quotes know no escapes, so the next one always closes.
      const auto close = line.find('\'', i + 1);
      const auto end = close == std::string_view::npos ? n : close;
      word.append(line.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? n : close + 1;
    } else if (c == '\\') {
      // A backslash before a newline joins the lines: both are dropped. At the end of the line `i`
      // passes `n`, which also ends the loop.
      if (i + 1 < n && line[i + 1] != '\n') word.push_back(line[i + 1]);
      i += 2;
    } else if (c == '<') {
      // Only the mark is dropped, so in "sort < f" the file name becomes an ordinary argument of
      // sort.
      emit();
      ++i;
    } else if (c == '>') {
      // A descriptor number such as the 2 of 2> is no word.
      if (word.empty() || (!quoted && all_digits(word))) {
        // In "2>err" the 2 touches the mark and is dropped; in "echo 2 >f" the space has already
        // emitted it as a word.
        word.clear();
      } else {
        emit();
      }
      quoted = false;
      ++i;
      auto skip_dup = [&] {
        ++i;  // the "&"
        while (i < n && (line[i] == '-' || (line[i] >= '0' && line[i] <= '9'))) ++i;
      };
      if (i < n && line[i] == '&') {
        // Copying a descriptor, as in "2>&1", names no file, so no Redirect token is made and the
        // next word stays an argument.
        skip_dup();
      } else if (i < n && line[i] == '>') {
        ++i;
        if (i < n && line[i] == '&')
          skip_dup();
        else
          out.push_back({Token::Kind::Redirect, {}});
      } else {
        out.push_back({Token::Kind::Redirect, {}});
      }
    } else {
      word.push_back(c);
      ++i;
    }
  }
  emit();
  return out;
}

}  // namespace

std::vector<LineCommand> split_line(std::string_view line) {
  // Starts with one command and only ever adds, so back() is valid throughout the loop.
  std::vector<LineCommand> out(1);
  bool target = false;
  for (auto& t : tokens_of(line)) {
    switch (t.kind) {
      case Token::Kind::Op:
        // The operator belongs to the command before it. "cat a | grep x > out;" gives cat, piped,
        // then grep with the write "out", then an empty command that the erase below removes.
        out.back().piped = t.text == "|";
        out.emplace_back();
        break;
      case Token::Kind::Redirect:
        target = true;
        break;
      case Token::Kind::Word:
        if (target) {
          target = false;
          if (t.text != "/dev/null") out.back().writes.push_back(std::move(t.text));
        } else {
          out.back().args.push_back(std::move(t.text));
        }
        break;
    }
  }
  std::erase_if(out, [](const LineCommand& c) { return c.args.empty() && c.writes.empty(); });
  return out;
}

}  // namespace permission
