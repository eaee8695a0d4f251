/*
 * Rates shell command text by the damage it could do: Safe, Unknown or Destructive. read() scans
 * the text for database statements, lexes it into tokens, cuts those at separators into pipelines
 * and at pipes into stages, and passes each stage to command(), which strips wrappers and looks
 * the program up in a rule table. Rules that find shell text in their arguments, as sh -c and ssh
 * do, call read() again one level deeper, and a depth limit ends that recursion with Unknown.
 * Partial ratings are joined with worse(), so a mild part does not soften a severe one. The text
 * is judged, not run.
 */
#include "core/risk/risk.h"

#include <algorithm>
#include <optional>

namespace risk {

namespace {

// Compares the enumerators' numeric values, so Risk must list its ratings in rising order of
// severity; reordering them would change how results combine.
Risk worse(Risk a, Risk b) { return static_cast<std::uint8_t>(a) >= static_cast<std::uint8_t>(b) ? a : b; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// An empty word is not a number, so settle_descriptor() keeps a quoted "" as an argument.
bool all_digits(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// --- The database check ---

// Statements that wipe data, wherever they appear in the text (quoted parts
// included), on a copy lower-cased with its white space made single spaces.
Risk database_verdict(std::string_view text) {
  std::string norm;
  norm.reserve(text.size());
  bool gap = false;
  for (char c : text) {
    if (is_space(c)) {
      // A run of white space becomes one space, written when the next visible character arrives.
      // Leading space yields none, because norm is still empty, and trailing space is dropped.
      gap = !norm.empty();
      continue;
    }
    if (gap) norm.push_back(' ');
    gap = false;
    norm.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  // Entries must be lower case with single spaces, or they could not match norm. The last one
  // needs the empty filter: deleteMany({a: 1}) becomes "deletemany({a: 1})" and does not match.
  static constexpr std::string_view kWipes[] = {"drop table",     "drop database", "drop schema",
                                                "drop column",    "truncate table", "flushall",
                                                "flushdb",        "dropdatabase",   "deletemany({})"};
  for (auto w : kWipes)
    if (norm.find(w) != std::string::npos) return Risk::Destructive;
  const std::string_view n = norm;
  // "DELETE FROM t" is Destructive, "DELETE FROM t WHERE id = 1" is Safe. The spaces around
  // "where" keep names such as "somewhere_t" from counting.
  if (const auto at = n.find("delete from "); at != std::string_view::npos)
    return n.substr(at).find(" where ") == std::string_view::npos ? Risk::Destructive : Risk::Safe;
  // The word "set" tells an SQL update from a command such as "npm update x": "update t set a = 1"
  // is Destructive, the npm line is not.
  if (const auto at = n.find("update "); at != std::string_view::npos) {
    const auto rest = n.substr(at);
    if (rest.find(" set ") != std::string_view::npos && rest.find(" where ") == std::string_view::npos)
      return Risk::Destructive;
  }
  return Risk::Safe;
}

// --- The lexer ---

struct Lexer {
  // Viewed, not copied, so the caller's text must outlive the lexer.
  std::string_view text;
  std::size_t pos = 0;
  // How deeply this text is nested; read() sets it before run(), and nested() reads inner text one
  // level deeper.
  unsigned depth = 0;
  // The worst rating found inside substitutions, which read() folds into its own result.
  Risk worst = Risk::Safe;
  std::vector<Tok> tokens;
  // Unset means no word is under way. Set but empty is a real word, as from '' or "", and still
  // becomes a token.
  std::optional<std::string> word;

  bool at(std::size_t i, char c) const { return i < text.size() && text[i] == c; }

  // Moving the string out leaves the optional set, so reset() is what marks the word as ended.
  void end_word() {
    if (word) tokens.push_back({Tok::Kind::Word, std::move(*word)});
    word.reset();
  }
  // The pending word goes first, so tokens keep the order of the text: "a;b" gives Word a, Sep,
  // Word b.
  void token(Tok::Kind kind) {
    end_word();
    tokens.push_back({kind, {}});
  }
  void append(char c) {
    if (!word) word.emplace();
    word->push_back(c);
  }
  // Before ">" or "<": a descriptor number is dropped, any other word ended.
  void settle_descriptor() {
    // In "make 2>log" the 2 names a descriptor and must not reach the command as an argument; in
    // "echo x2>log" the word x2 is kept.
    if (word && all_digits(*word)) word.reset();
    end_word();
  }
  // After ">" or "&>", at the character behind the operator.
  void redirection_tail() {
    // ">>" and ">&" become Redirect, whose target stage_words() drops; plain ">" and ">|" become
    // Overwrite, whose target it keeps for rating. So "2>&1" gives Redirect and the word 1, and no
    // target.
    if (at(pos, '>') || at(pos, '&')) {
      ++pos;
      token(Tok::Kind::Redirect);
    } else if (at(pos, '|')) {
      ++pos;
      token(Tok::Kind::Overwrite);
    } else {
      token(Tok::Kind::Overwrite);
    }
  }
  void nested(std::string_view inner) {
    // The output of a substitution cannot be known, so "$" stands in for it. "$(which rm) x"
    // therefore has the program "$", which command() rates Unknown.
    worst = worse(worst, read(inner, depth + 1));
    append('$');
  }

  // At the character behind "(": finds the matching ")" and rates what lies
  // between. False when the text ends first.
  bool substitution() {
    const std::size_t start = pos;
    // Starts at 1 for the "(" already passed. In "$(a (b))" the count runs 1, 2, 1, 0 and the
    // inner text is "a (b)".
    int count = 1;
    std::size_t i = pos;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '(') {
        ++count;
      } else if (c == ')') {
        if (--count == 0) break;
      } else if (c == '\'') {
        // A ")" inside quotes closes nothing, so quoted parts are jumped over. The step at the
        // loop's foot moves past the closing quote.
        const auto close = text.find('\'', i + 1);
        if (close == std::string_view::npos) return false;
        i = close;
      } else if (c == '"') {
        // The two-character step over an escape can land beyond the end, which is why the test
        // after it is >= and not ==.
        ++i;
        while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        if (i >= text.size()) return false;
      } else if (c == '\\') {
        ++i;
      }
      ++i;
    }
    if (i >= text.size()) return false;
    nested(text.substr(start, i - start));
    // Continues behind the ")". The word stays open, so text that follows directly joins it.
    pos = i + 1;
    return true;
  }

  // At the character behind the opening backtick.
  bool backticks() {
    // An escaped backtick does not close the substitution. The inner text is passed on with its
    // backslashes still in place.
    std::size_t i = pos;
    while (i < text.size() && text[i] != '`') i += text[i] == '\\' ? 2 : 1;
    if (i >= text.size()) return false;
    nested(text.substr(pos, i - pos));
    pos = i + 1;
    return true;
  }

  // At the character behind the opening double quote.
  bool double_quoted() {
    // Opens the word even when the quotes hold nothing, so "" yields an empty argument.
    if (!word) word.emplace();
    while (pos < text.size()) {
      const char c = text[pos];
      if (c == '"') {
        ++pos;
        return true;
      }
      // Substitutions still run inside double quotes, so they are rated here too; their "$" joins
      // the quoted word.
      if (c == '$' && at(pos + 1, '(')) {
        pos += 2;
        if (!substitution()) return false;
        continue;
      }
      if (c == '`') {
        ++pos;
        if (!backticks()) return false;
        continue;
      }
      if (c == '\\') {
        if (pos + 1 >= text.size()) return false;
        const char n = text[pos + 1];
        // Inside double quotes a backslash escapes these four characters and removes a newline.
        // Before anything else it stays, so "\d" keeps both characters.
        if (n == '"' || n == '$' || n == '\\' || n == '`') {
          append(n);
        } else if (n != '\n') {
          append('\\');
          append(n);
        }
        pos += 2;
        continue;
      }
      append(c);
      ++pos;
    }
    return false;
  }

  // False when the text cannot be lexed (unclosed quotes or substitutions,
  // here-documents).
  bool run() {
    // One character of lookahead decides each operator, and longer operators are tested before
    // their prefixes: "&&" and "&>" before "&", "||" before "|". A branch must move pos forward or
    // the loop would not end.
    while (pos < text.size()) {
      const char c = text[pos];
      const char next = pos + 1 < text.size() ? text[pos + 1] : '\0';
      if (c == ' ' || c == '\t' || c == '\r') {
        end_word();
        ++pos;
      } else if ((c == '$' || c == '<' || c == '>') && next == '(') {
        // Command and process substitutions share this path. The test stands before those for "<",
        // ">" and "(", or ">(cmd)" would lex as a redirection.
        pos += 2;
        if (!substitution()) return false;
      } else if (c == '\n' || c == ';' || c == '(' || c == ')') {
        // Parentheses separate commands as ";" does, so "(rm x)" yields "rm x" as a command of its
        // own.
        token(Tok::Kind::Sep);
        ++pos;
      } else if (c == '&' && next == '&') {
        token(Tok::Kind::Sep);
        pos += 2;
      } else if (c == '&' && next == '>') {
        // A number before "&>" is an ordinary argument, so the word is ended here and not dropped
        // as before ">".
        end_word();
        pos += 2;
        redirection_tail();
      } else if (c == '&') {
        token(Tok::Kind::Sep);
        ++pos;
      } else if (c == '|' && next == '|') {
        token(Tok::Kind::Sep);
        pos += 2;
      } else if (c == '|') {
        token(Tok::Kind::Pipe);
        // "|&" is taken as one pipe; a leftover "&" would be read as a separator and split the
        // pipeline.
        pos += next == '&' ? 2 : 1;
      } else if (c == '>') {
        settle_descriptor();
        ++pos;
        redirection_tail();
      } else if (c == '<') {
        settle_descriptor();
        // Refuses here-documents, and "<<<" with them; read() then combines Unknown with the
        // database verdict.
        if (next == '<') return false;
        ++pos;
        token(Tok::Kind::Redirect);
      } else if (c == '`') {
        ++pos;
        if (!backticks()) return false;
      } else if (c == '\'') {
        const auto close = text.find('\'', pos + 1);
        if (close == std::string_view::npos) return false;
        if (!word) word.emplace();
        // Quoted text joins the word around it: a'b c'd is the single word "ab cd".
        word->append(text.substr(pos + 1, close - pos - 1));
        pos = close + 1;
      } else if (c == '"') {
        ++pos;
        if (!double_quoted()) return false;
      } else if (c == '\\') {
        if (pos + 1 >= text.size()) {
          append('\\');
          ++pos;
        } else {
          // A backslash before a newline continues the line: both characters vanish and the word
          // goes on.
          if (next != '\n') append(next);
          pos += 2;
        }
      } else if (c == '#' && !word) {
        // "#" opens a comment where no word is under way, so "a#b" stays a word. It stops at the
        // newline, not behind it, so the next round still emits the separator.
        const auto nl = text.find('\n', pos);
        pos = nl == std::string_view::npos ? text.size() : nl;
      } else {
        append(c);
        ++pos;
      }
    }
    // The last word has no delimiter behind it to end it.
    end_word();
    return true;
  }
};

// --- Program rules ---

// The arguments after the program.
struct Args {
  // Borrowed from the stage's words, which must outlive this view.
  std::span<const std::string> list;

  static bool short_holds(std::string_view a, char letter) {
    // Finds a letter within a cluster, such as 'f' in "-rf"; words starting with "--" are left to
    // longs().
    return a.size() > 1 && a[0] == '-' && a[1] != '-' && a.substr(1).find(letter) != std::string_view::npos;
  }
  bool shorts(char letter) const {
    return std::any_of(list.begin(), list.end(), [&](const std::string& a) { return short_holds(a, letter); });
  }
  bool longs(std::string_view option) const {
    return std::any_of(list.begin(), list.end(), [&](const std::string& a) {
      // Accepts "--force" and "--force=x" but not "--force-with-lease", so rules must list such
      // longer options themselves.
      return a == option || (a.size() > option.size() && a.starts_with(option) && a[option.size()] == '=');
    });
  }
  bool has(std::string_view w) const {
    return std::any_of(list.begin(), list.end(), [&](const std::string& a) { return a == w; });
  }
  bool pair(std::string_view first, std::string_view second) const {
    // Written as i + 1 < size() because size() - 1 would wrap round on an empty list.
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
      if (list[i] == first && list[i + 1] == second) return true;
    return false;
  }
  std::optional<std::string_view> after_short_c() const {
    // Clusters count, so for "bash -lc 'rm x'" the result is "rm x". None when the option is the
    // last word.
    for (std::size_t i = 0; i < list.size(); ++i)
      if (short_holds(list[i], 'c')) {
        if (i + 1 < list.size()) return list[i + 1];
        return std::nullopt;
      }
    return std::nullopt;
  }
  // An empty word counts as positional, so callers may receive one.
  static bool positional(const std::string& a) { return a.empty() || a[0] != '-'; }
  std::optional<std::string_view> first_positional() const {
    for (const auto& a : list)
      if (positional(a)) return a;
    return std::nullopt;
  }
  bool first_positional_is(std::string_view w) const {
    const auto p = first_positional();
    return p && !p->empty() && *p == w;
  }
  template <class Pred>
  bool some_positional(Pred pred) const {
    return std::any_of(list.begin(), list.end(), [&](const std::string& a) { return positional(a) && pred(a); });
  }
  template <class Pred>
  bool some(Pred pred) const {
    return std::any_of(list.begin(), list.end(), [&](const std::string& a) { return pred(std::string_view(a)); });
  }
};

Risk flag(bool destructive) { return destructive ? Risk::Destructive : Risk::Safe; }
// For code that is not read here, such as another language's one-liner, or names known only at run
// time.
Risk unknown_if(bool cond) { return cond ? Risk::Unknown : Risk::Safe; }

bool is_one_of(std::string_view w, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), w) != names.end();
}

// Quoting is lost: a space inside a word splits it when read() lexes the result. That matches ssh
// and eval, which also join their arguments with spaces.
std::string joined(std::span<const std::string> words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out.push_back(' ');
    out += w;
  }
  return out;
}

bool git_destructive(const Args& all) {
  // Global options whose value is the next word. Both are skipped, so "git -C dir push -f" finds
  // "push" and not "dir".
  static constexpr std::string_view kValued[] = {"-C",          "-c",          "--git-dir",   "--work-tree",
                                                 "--namespace", "--exec-path", "--config-env"};
  std::size_t i = 0;
  const auto& l = all.list;
  while (i < l.size()) {
    if (std::find(std::begin(kValued), std::end(kValued), l[i]) != std::end(kValued)) {
      i += 2;
    } else if (l[i].starts_with("-")) {
      ++i;
    } else {
      break;
    }
  }
  // The step of two can pass the end, hence >=; this must come before l[i] is used.
  if (i >= l.size() || l[i].empty()) return false;
  const std::string_view sub = l[i];
  const Args a{l.subspan(i + 1)};
  if (sub == "rm") return a.shorts('f') || a.longs("--force");
  if (sub == "gc") return a.has("--prune=now") || a.has("--prune=all");
  // A refspec starting with "+" forces its update and one starting with ":" deletes the remote
  // ref, so both count without any option.
  if (sub == "push")
    return a.shorts('f') || a.shorts('d') || a.longs("--force") || a.longs("--force-with-lease") ||
           a.longs("--force-if-includes") || a.longs("--delete") || a.longs("--mirror") || a.longs("--prune") ||
           a.some([](std::string_view s) { return s.starts_with("+") || s.starts_with(":"); });
  if (sub == "reset") return a.longs("--hard");
  // A dry run removes nothing, so it outweighs the force option: "git clean -nfd" is not
  // destructive.
  if (sub == "clean") return (a.shorts('f') || a.longs("--force")) && !a.shorts('n') && !a.longs("--dry-run");
  if (sub == "stash") return a.first_positional_is("clear") || a.first_positional_is("drop");
  // -D is short for delete with force. Plain -d refuses to drop unmerged work, so it counts only
  // along with a force option.
  if (sub == "branch")
    return a.shorts('D') || ((a.shorts('d') || a.longs("--delete")) && (a.shorts('f') || a.longs("--force")));
  if (sub == "switch") return a.shorts('f') || a.longs("--force") || a.longs("--discard-changes");
  if (sub == "reflog") return a.first_positional_is("expire") || a.first_positional_is("delete");
  // Without --staged the working tree is written; with --staged alone only the index is. So
  // "restore f" and "restore -SW f" count and "restore --staged f" does not.
  if (sub == "restore") return (!a.longs("--staged") && !a.shorts('S')) || a.longs("--worktree") || a.shorts('W');
  // "." and "--" point to paths, whose local changes a checkout overwrites; "git checkout main"
  // does not count.
  if (sub == "checkout") return a.shorts('f') || a.longs("--force") || a.has(".") || a.has("--");
  if (sub == "worktree") return a.first_positional_is("remove") && (a.shorts('f') || a.longs("--force"));
  if (sub == "update-ref") return a.shorts('d');
  return sub == "filter-repo" || sub == "filter-branch";
}

bool django(const Args& a) {
  return a.some_positional([](const std::string& s) { return is_one_of(s, {"flush", "sqlflush", "reset_db"}); });
}

bool artisan(const Args& a) {
  return a.some_positional([](const std::string& s) {
    return is_one_of(s, {"db:wipe", "migrate:fresh", "migrate:refresh", "migrate:reset"});
  });
}

Risk ssh(const Args& a, unsigned depth) {
  const auto& l = a.list;
  std::size_t i = 0;
  while (i < l.size()) {
    const std::string& w = l[i];
    if (w == "--") {
      ++i;
      break;
    }
    // These letters take the next word as their value. For "-p 22 host rm x" i goes from 0 to 2,
    // the host is word 2 and "rm x" is rated. The joined form "-p22" is longer than two characters
    // and counts as one word.
    if (w.size() == 2 && w[0] == '-' && std::string_view("BbcDEeFIiJLlmOopQRSWw").find(w[1]) != std::string_view::npos) {
      i += 2;
    } else if (w.size() >= 2 && w[0] == '-') {
      ++i;
    } else {
      break;
    }
  }
  if (i >= l.size()) return Risk::Safe;  // no host
  const auto remote = l.subspan(i + 1);
  // A host without a command opens a login and gives no text to rate.
  if (remote.empty()) return Risk::Safe;
  return read(joined(remote), depth + 1);
}

Risk find(const Args& a, unsigned depth) {
  if (a.has("-delete")) return Risk::Destructive;
  Risk r = Risk::Safe;
  const auto& l = a.list;
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (!is_one_of(l[i], {"-exec", "-execdir", "-ok", "-okdir"})) continue;
    std::size_t end = i + 1;
    while (end < l.size() && l[end] != ";" && l[end] != "+") ++end;
    // Rates the words between the option and its terminator as a command. For ". -exec rm {} ;" i
    // is 1 and end is 4, which gives "rm {}". The lexer has already turned "\;" into ";". Depth
    // stays the same because these are words, not new text to lex.
    r = worse(r, command(l.subspan(i + 1, end - i - 1), depth));
  }
  return r;
}

Risk runner(std::span<const std::string> l, unsigned depth) {
  for (std::size_t i = 0; i < l.size(); ++i) {
    const std::string& w = l[i];
    // Must come before w[0] is compared; command() rates an empty program Safe.
    if (w.empty()) return command(l.subspan(i), depth);
    // This option carries shell text, so it goes through read() and counts as a level deeper.
    if (w == "-c" || w == "--call") return i + 1 < l.size() ? read(l[i + 1], depth + 1) : Risk::Safe;
    if (w == "-p" || w == "--package") {
      ++i;
    } else if (w == "--") {
      return command(l.subspan(i + 1), depth);
    } else if (w[0] != '-') {
      // The first word that is no option starts the command: "-y rimraf x" is rated as "rimraf x".
      return command(l.subspan(i), depth);
    }
  }
  return Risk::Safe;
}

// One rule per program name: the arguments after the program, and the depth.
using Rule = Risk (*)(const Args& a, unsigned depth);

struct ProgramRule {
  std::string_view name;
  Rule rule;
};

Risk always(const Args&, unsigned) { return Risk::Destructive; }

Risk shell(const Args& a, unsigned depth) {
  // Code after -c is read as shell text. Without it, a script whose name starts with "$" is
  // Unknown, since the name is settled at run time; other calls are Safe.
  if (const auto code = a.after_short_c()) return read(*code, depth + 1);
  const auto p = a.first_positional();
  return unknown_if(p && p->starts_with("$"));
}

// clang-format off
constexpr ProgramRule kRules[] = {
    {"rm", always}, {"srm", always}, {"del", always}, {"wipe", always}, {"mkfs", always},
    {"shred", always}, {"newfs", always}, {"fdisk", always}, {"unlink", always}, {"rimraf", always},
    {"wipefs", always}, {"sfdisk", always}, {"parted", always}, {"dropdb", always}, {"truncate", always},
    {"chmod", [](const Args& a, unsigned) { return flag(a.shorts('R') || a.longs("--recursive")); }},
    {"tee", [](const Args& a, unsigned) {
       // Without append mode tee replaces each file it is given, so one target that is no harmless
       // sink is enough.
       return flag(!a.shorts('a') && !a.longs("--append") &&
                   a.some([](std::string_view s) { return (s.empty() || s[0] != '-') && !harmless_sink(s); }));
     }},
    {"dd", [](const Args& a, unsigned) {
       return flag(a.some([](std::string_view s) { return s.starts_with("of=") && !harmless_sink(s.substr(3)); }));
     }},
    {"rsync", [](const Args& a, unsigned) {
       // The prefix also covers variants such as --delete-after and --delete-excluded.
       return flag(a.some([](std::string_view s) { return s.starts_with("--delete"); }) ||
                   a.has("--remove-source-files"));
     }},
    {"crontab", [](const Args& a, unsigned) { return flag(a.shorts('r')); }},
    {"find", [](const Args& a, unsigned d) { return find(a, d); }},
    {"git", [](const Args& a, unsigned) { return flag(git_destructive(a)); }},
    {"helm", [](const Args& a, unsigned) {
       return flag(a.first_positional_is("delete") || a.first_positional_is("uninstall"));
     }},
    {"kubectl", [](const Args& a, unsigned) { return flag(a.first_positional_is("delete")); }},
    {"security", [](const Args& a, unsigned) {
       const auto p = a.first_positional();
       return flag(p && p->starts_with("delete-"));
     }},
    {"diskutil", [](const Args& a, unsigned) {
       return flag(a.some_positional([](const std::string& s) {
         return is_one_of(s, {"reformat", "zeroDisk", "eraseDisk", "randomDisk", "eraseVolume", "secureErase",
                              "deleteVolume", "partitionDisk", "deleteContainer"});
       }));
     }},
    {"terraform", [](const Args& a, unsigned) {
       // longs() does not demand two dashes, so it also finds "-destroy", as in "terraform apply
       // -destroy".
       return flag(a.first_positional_is("destroy") || a.longs("-destroy") || a.pair("state", "rm"));
     }},
    {"aws", [](const Args& a, unsigned) {
       return flag(a.some_positional([](const std::string& s) {
                     return s.starts_with("delete-") || s.starts_with("terminate-");
                   }) ||
                   (a.first_positional_is("s3") && (a.has("rb") || (a.has("rm") && a.longs("--recursive")) ||
                                                    (a.has("sync") && a.longs("--delete")))));
     }},
    {"gsutil", [](const Args& a, unsigned) {
       return flag(a.has("rb") || (a.has("rm") && (a.shorts('r') || a.shorts('R'))));
     }},
    {"gcloud", [](const Args& a, unsigned) { return flag(a.has("delete")); }},
    {"fly", [](const Args& a, unsigned) { return flag(a.has("destroy")); }},
    {"heroku", [](const Args& a, unsigned) {
       return flag(a.some_positional([](const std::string& s) { return s == "pg:reset" || s == "apps:destroy"; }));
     }},
    {"supabase", [](const Args& a, unsigned) { return flag(a.pair("db", "reset")); }},
    {"prisma", [](const Args& a, unsigned) {
       return flag(a.pair("migrate", "reset") || a.longs("--force-reset") || a.longs("--accept-data-loss"));
     }},
    {"mysqladmin", [](const Args& a, unsigned) { return flag(a.has("drop")); }},
    {"docker", [](const Args& a, unsigned) {
       // "down" may stand anywhere, so "docker compose down -v" is caught although "compose" comes
       // first; "rm" must be the first positional.
       return flag(a.has("prune") || (a.has("volume") && (a.has("rm") || a.has("remove"))) ||
                   ((a.has("down") || a.first_positional_is("rm")) && (a.shorts('v') || a.longs("--volumes"))));
     }},
    {"docker-compose", [](const Args& a, unsigned) {
       return flag(a.has("down") && (a.shorts('v') || a.longs("--volumes")));
     }},
    {"rake", [](const Args& a, unsigned) {
       return flag(a.some_positional([](const std::string& s) {
         return is_one_of(s, {"db:drop", "db:reset", "db:purge", "db:schema:load"});
       }));
     }},
    {"manage.py", [](const Args& a, unsigned) { return flag(django(a)); }},
    {"artisan", [](const Args& a, unsigned) { return flag(artisan(a)); }},
    {"python", [](const Args& a, unsigned) {
       // Python code is not read here, hence Unknown; read() has already searched the whole text
       // for database wipes.
       if (a.shorts('c')) return Risk::Unknown;
       const auto p = a.first_positional();
       return flag(p && basename(*p) == "manage.py" && django(a));
     }},
    {"php", [](const Args& a, unsigned) {
       if (a.shorts('r')) return Risk::Unknown;
       const auto p = a.first_positional();
       return flag(p && basename(*p) == "artisan" && artisan(a));
     }},
    {"node", [](const Args& a, unsigned) {
       return unknown_if(a.shorts('e') || a.shorts('p') || a.longs("--eval") || a.longs("--print"));
     }},
    {"deno", [](const Args& a, unsigned) { return unknown_if(a.first_positional_is("eval")); }},
    {"perl", [](const Args& a, unsigned) { return unknown_if(a.shorts('e') || a.shorts('E')); }},
    {"awk", [](const Args& a, unsigned) {
       return unknown_if(a.some([](std::string_view s) { return s.find("system(") != std::string_view::npos; }));
     }},
    {"osascript", [](const Args& a, unsigned) { return unknown_if(a.shorts('e')); }},
    {"eval", [](const Args& a, unsigned d) { return read(joined(a.list), d + 1); }},
    {"sh", shell},
    {"su", [](const Args& a, unsigned d) {
       // Unlike shell(), the first positional is not looked at: for su it names a user, not a
       // script.
       const auto code = a.after_short_c();
       return code ? read(*code, d + 1) : Risk::Safe;
     }},
    {"source", [](const Args& a, unsigned) {
       const auto p = a.first_positional();
       return unknown_if(p && p->starts_with("$"));
     }},
    {"ssh", [](const Args& a, unsigned d) { return ssh(a, d); }},
    {"npx", [](const Args& a, unsigned d) { return runner(a.list, d); }},
    {"npm", [](const Args& a, unsigned d) {
       // Of npm's subcommands just these two run a package's program; the subcommand itself is cut
       // off before runner() looks.
       return !a.list.empty() && (a.list[0] == "x" || a.list[0] == "exec") ? runner(a.list.subspan(1), d)
                                                                             : Risk::Safe;
     }},
    {"pnpm", [](const Args& a, unsigned d) {
       return !a.list.empty() && (a.list[0] == "exec" || a.list[0] == "dlx") ? runner(a.list.subspan(1), d)
                                                                              : Risk::Safe;
     }},
};
// clang-format on

// Names that share another name's rule.
struct Alias {
  std::string_view name;
  std::string_view same_as;
};
// Names are paired by the arguments that matter: tmutil and defaults share kubectl's rule because
// there too a leading "delete" decides.
constexpr Alias kAliases[] = {
    {"python2", "python"}, {"python3", "python"}, {"pypy3", "python"}, {"bun", "node"},   {"ruby", "perl"},
    {"gawk", "awk"},       {"nawk", "awk"},       {"mawk", "awk"},     {"bash", "sh"},    {"zsh", "sh"},
    {"ksh", "sh"},         {"dash", "sh"},        {"fish", "sh"},      {".", "source"},   {"bunx", "npx"},
    {"pnpx", "npx"},       {"yarn", "pnpm"},       {"chown", "chmod"},  {"chgrp", "chmod"},  {"oc", "kubectl"},
    {"tmutil", "kubectl"}, {"defaults", "kubectl"}, {"tofu", "terraform"}, {"gh", "gcloud"}, {"flyctl", "fly"},
    {"podman", "docker"},  {"podman-compose", "docker-compose"}, {"rails", "rake"},
};

// An alias is resolved once, so same_as must name an entry of kRules and not another alias. The
// null result tells command() that no rule applies.
Rule rule_for(std::string_view program) {
  for (const auto& a : kAliases)
    if (a.name == program) {
      program = a.same_as;
      break;
    }
  for (const auto& r : kRules)
    if (r.name == program) return r.rule;
  // Covers the per-filesystem variants, such as mkfs.ext4 and newfs_apfs.
  if (program.starts_with("mkfs.") || program.starts_with("newfs_")) return always;
  return nullptr;
}

// The options that take a value are one text, separated by spaces: a table
// of lists would be built at the start of every voro process (GCC 12 builds
// no list at compile time) and keep its pages resident in each.
struct Wrapper {
  std::string_view name;
  std::string_view valued;
};

// `word` is one of the space-separated `words`.
constexpr bool among(std::string_view words, std::string_view word) {
  // Compares whole words, so "-u" is not found inside "--user". When no space is left, end is the
  // text's size, and at then passes it and ends the loop.
  for (std::size_t at = 0; at <= words.size();) {
    const std::size_t end = std::min(words.find(' ', at), words.size());
    if (words.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

// clang-format off
constexpr Wrapper kWrappers[] = {
    {"sudo", "-u -g -h -p -C -D -r -t -U -T -R --user --group --host --prompt --close-from --chdir --role --type "
             "--other-user --command-timeout --chroot"},
    {"doas", "-u -C"},
    {"env", "-u -C --unset --chdir"},
    {"nice", "-n --adjustment"},
    {"ionice", "-c -n --class --classdata"},
    {"timeout", "-s -k --signal --kill-after"},
    {"gtimeout", "-s -k --signal --kill-after"},
    {"stdbuf", "-i -o -e"},
    {"xargs", "-a -d -E -I -L -n -P -s --arg-file --delimiter --eof --replace --max-lines --max-args --max-procs "
              "--max-chars --process-slot-var"},
    {"caffeinate", "-t -w"},
    {"watch", "-n --interval"},
    {"exec", "-a"},
    {"nohup", ""},
    {"time", ""},
    {"command", ""},
    {"builtin", ""},
    {"chronic", ""},
    {"unbuffer", ""},
};
// clang-format on

bool is_assignment(std::string_view w) {
  const auto eq = w.find('=');
  // Refusing an empty name also makes name[0] valid below.
  if (eq == std::string_view::npos || eq == 0) return false;
  const auto name = w.substr(0, eq);
  if (name[0] >= '0' && name[0] <= '9') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The command proper behind keywords, assignments and wrappers, or a rating
// that settles the command at once.
struct Unwrapped {
  // Empty with no settled rating means nothing is left to run, as for a bare assignment.
  std::span<const std::string> words;
  std::optional<Risk> settled;
};

// Peels layers from the front until a word is none of them. In "FOO=1 sudo -u bob timeout 5 rm x"
// i goes 1, 2, 4, 5, 6, which leaves "rm x".
Unwrapped unwrap(std::span<const std::string> words) {
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& w = words[i];
    // Separators cut "if a; then rm x; fi" into pieces, so a piece can start with a keyword such
    // as "then" that hides the real program.
    if (is_one_of(w, {"!", "{", "}", "if", "then", "else", "elif", "do", "while", "until"}) || is_assignment(w)) {
      ++i;
      continue;
    }
    const auto base = basename(w);
    const Wrapper* wrapper = nullptr;
    for (const auto& candidate : kWrappers)
      if (candidate.name == base) wrapper = &candidate;
    if (!wrapper) break;
    ++i;
    while (i < words.size() && words[i].starts_with("-")) {
      const std::string& o = words[i];
      if (o == "--") {
        ++i;
        break;
      }
      if (o.size() <= 1) break;
      // This option packs a whole command into one string, which is not split here.
      if (base == "env" && (o.starts_with("-S") || o.starts_with("--split-string"))) return {{}, Risk::Unknown};
      // Looks a name up without running it, so "command -v rm" is settled as Safe.
      if (base == "command" && (o == "-v" || o == "-V")) return {{}, Risk::Safe};
      // "--chdir /x" skips two words; "--chdir=/x" is not in the list and skips one, since it
      // holds its own value.
      const bool valued = among(wrapper->valued, o);
      i += valued ? 2 : 1;
    }
    // The first operand is the duration, not the command.
    if (base == "timeout" || base == "gtimeout") ++i;
  }
  // Skipping a value can move i beyond the end, so this check must precede subspan().
  if (i >= words.size()) return {{}, std::nullopt};
  return {words.subspan(i), std::nullopt};
}

// The program of a command for the download-into-a-shell rule; empty when
// the command has none.
std::string_view program_of(std::span<const std::string> words) {
  const auto u = unwrap(words);
  if (u.settled || u.words.empty()) return {};
  return basename(u.words[0]);
}

Risk rate_pipeline(const std::vector<Stage>& commands, unsigned depth) {
  Risk r = Risk::Safe;
  for (const auto& c : commands) {
    Risk one = command(c.words, depth);
    // Overwriting a file makes the stage Destructive whatever its program is: "echo x > f" counts,
    // "ls 2>/dev/null" does not.
    if (std::any_of(c.targets.begin(), c.targets.end(), [](const std::string& t) { return !harmless_sink(t); }))
      one = Risk::Destructive;
    r = worse(r, one);
  }
  // A download counts for every later stage, so "curl u | tee f | sh" is Destructive. program_of()
  // looks behind wrappers, so "curl u | sudo bash" is too.
  bool fetched = false;
  for (const auto& c : commands) {
    const auto prog = program_of(c.words);
    if (fetched && is_one_of(prog, {"sh", "bash", "zsh", "ksh", "dash", "fish", "node", "perl", "ruby", "python",
                                    "python3"}))
      return Risk::Destructive;
    // Set after the interpreter test, so the download has to come earlier in the pipeline than the
    // interpreter.
    if (prog == "curl" || prog == "wget") fetched = true;
  }
  return r;
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Returns a view into the same characters: "/bin/rm" gives "rm", and "dir/" gives an empty name.
std::string_view basename(std::string_view word) {
  const auto slash = word.rfind('/');
  return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool harmless_sink(std::string_view path) {
  return path == "/dev/null" || path == "/dev/stdout" || path == "/dev/stderr" || path == "/dev/tty" ||
         path.starts_with("/dev/fd/");
}

Risk command(std::span<const std::string> words, unsigned depth) {
  const auto u = unwrap(words);
  // Must be checked first: a settled command comes with no words and would otherwise look empty.
  if (u.settled) return *u.settled;
  if (u.words.empty()) return Risk::Safe;
  const auto program = basename(u.words[0]);
  if (program.empty()) return Risk::Safe;
  // Holds for variables such as "$CMD" and for the "$" that the lexer leaves in place of a
  // substitution.
  if (program.starts_with("$")) return Risk::Unknown;
  const Rule rule = rule_for(program);
  // A program without a rule is Safe. The rule gets the arguments without the program name.
  return rule ? rule(Args{u.words.subspan(1)}, depth) : Risk::Safe;
}

Stage stage_words(std::span<const Tok> tokens) {
  Stage out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Tok& t = tokens[i];
    switch (t.kind) {
      case Tok::Kind::Word:
        out.words.push_back(t.text);
        break;
      // The callers have already cut the tokens at these, so they carry nothing here.
      case Tok::Kind::Sep:
      case Tok::Kind::Pipe:
        break;
      case Tok::Kind::Overwrite:
      case Tok::Kind::Redirect:
        // The word after a redirection is a file, not an argument: "cat a > b" gives the words
        // "cat a" and the target "b". Targets of Redirect are skipped without being kept.
        if (i + 1 < tokens.size() && tokens[i + 1].kind == Tok::Kind::Word) {
          if (t.kind == Tok::Kind::Overwrite) out.targets.push_back(tokens[i + 1].text);
          ++i;
        }
        break;
    }
  }
  return out;
}

std::vector<Stage> stages(std::span<const Tok> tokens) {
  std::vector<Stage> out;
  std::size_t start = 0;
  // Runs one step past the end to close the last stage. "a | b" is cut at 1 and 3. No tokens give
  // one empty stage, which command() rates Safe.
  for (std::size_t i = 0; i <= tokens.size(); ++i) {
    if (i < tokens.size() && tokens[i].kind != Tok::Kind::Pipe) continue;
    out.push_back(stage_words(tokens.subspan(start, i - start)));
    start = i + 1;
  }
  return out;
}

Risk read(std::string_view text, unsigned depth) {
  // Comes before any other work, so deeply nested text ends the recursion.
  if (depth > kMaxDepth) return Risk::Unknown;
  // A closing ellipsis suggests that the rest is absent, so what can be seen does not settle the
  // rating. Trimming keeps trailing white space from hiding it.
  if (trim_end(text).ends_with("\u2026")) return Risk::Unknown;
  // Works on the raw text before lexing, so its verdict still counts when the lexer gives up.
  const Risk db = database_verdict(text);
  Lexer lexer{text};
  lexer.depth = depth;
  if (!lexer.run()) return worse(Risk::Unknown, db);
  Risk r = worse(db, lexer.worst);
  // Views the lexer's tokens, so the lexer must stay alive through the loop.
  const std::span<const Tok> all = lexer.tokens;
  std::size_t start = 0;
  // One step past the end rates the last command, which needs no separator behind it. Empty
  // pieces, as between ")" and ";", rate Safe.
  for (std::size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i].kind != Tok::Kind::Sep) continue;
    r = worse(r, rate_pipeline(stages(all.subspan(start, i - start)), depth));
    start = i + 1;
  }
  return r;
}

// Only the text of "Bash" is read. The listed names are Safe whatever their text holds, and any
// other name is Unknown; the match is case-sensitive.
Risk of_tool(std::string_view tool, std::string_view text) {
  if (tool == "Bash") return read(text, 0);
  if (is_one_of(tool, {"Read", "Edit", "Write", "MultiEdit", "NotebookEdit", "WebFetch", "WebSearch"}))
    return Risk::Safe;
  return Risk::Unknown;
}

}  // namespace risk
