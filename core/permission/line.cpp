/*
 * Turns one shell command line into a Request with its sentence, subject, risk, undo and, where it
 * qualifies, a rule. The line is split into commands, and each one loses its wrappers, is worded
 * by describe_command and then has its file writes and sudo merged in. Commands are taken from
 * left to right, because cd, pushd and popd change the folder against which later relative paths
 * resolve. At the end one entry lends its sentence, while risk and undo are the highest found
 * among all entries. describe_inner_line sends a nested line down the same path one level deeper.
 */
#include "core/permission/line.h"

#include <algorithm>
#include <initializer_list>

#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/permission/split.h"
#include "core/permission/words.h"
#include "core/proto/text.h"
#include "core/risk/risk.h"
#include "core/utf8.h"
#include "core/vault/store.h"

namespace permission {

namespace {

// The word ends at a blank or at ")", so "$(wget)" reads as "wget" and not as "wget)". Text of
// blanks alone is no fetcher.
bool fetcher_at(std::string_view text) {
  const auto start = text.find_first_not_of(" \t\n\r\f\v");
  if (start == std::string_view::npos) return false;
  text = text.substr(start);
  const auto end = text.find_first_of(" \t\n\r\f\v)");
  const auto word = risk::basename(text.substr(0, end));
  return word == "curl" || word == "wget";
}

// A script fetched from the internet somewhere in the line: behind "$(",
// "<(" or between backticks. One pass per pattern.
bool fetches(std::string_view line) {
  // The search resumes one character after each hit, so nested openings are tested too: "$(echo
  // $(curl x))" tries "echo" first and then "curl".
  for (std::string_view open : {"$(", "<("})
    for (auto at = line.find(open); at != std::string_view::npos; at = line.find(open, at + 1))
      if (fetcher_at(line.substr(at + 2))) return true;
  // Backticks cut the line into pieces, and those with an odd number lie inside a pair: "a `curl
  // x` b" has "curl x" as piece 1. The loop runs one step past the last character to test the
  // final piece as well, so an unclosed backtick still counts.
  std::size_t piece = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && line[i] != '`') continue;
    if (piece % 2 == 1 && fetcher_at(line.substr(start, i - start))) return true;
    ++piece;
    start = i + 1;
  }
  return false;
}

constexpr std::string_view kScriptRunners[] = {".",    "sh",   "zsh",  "php",   "bun",    "tsx",    "eval",    "bash",   "fish",
                                  "node", "ruby", "perl", "deno",  "swift",  "source", "python",  "python3", "ts-node"};
// The script runners without ".", "eval" and "source", which take their script from arguments and
// not from standard input.
constexpr std::string_view kPipedInterpreters[] = {"sh",   "zsh",  "php",  "bun",  "tsx",   "bash",   "fish",   "node",
                                      "ruby", "perl", "deno", "swift", "python", "python3", "ts-node"};
// For these tools a rule names the subcommand too, so "git status" gives "Bash(git status *)" and
// not a rule for the whole of git.
constexpr std::string_view kRuleTools[] = {"git",  "cargo", "npm",   "pnpm",   "yarn",   "bun",      "go",    "docker", "kubectl",
                              "swift", "make", "just",  "uv",     "poetry", "pip",      "pip3",  "brew",   "gh",
                              "deno", "dotnet", "mix",  "gradle", "mvn",    "xcodebuild", "rails", "bundle", "composer",
                              "prisma", "npx", "pnpx",  "bunx",   "turbo",  "nx"};

// This and higher compare enumerator values, so both enums must stay declared from mildest to
// worst.
Undo larger(Undo a, Undo b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }
Risk higher(Risk a, Risk b) { return static_cast<int>(a) >= static_cast<int>(b) ? a : b; }

struct Entry {
  CommandSentence said;
  std::vector<std::string> words;  // after wrapper removal, for the rule
};

// Writes of one command turned into its sentence, merged into the entry.
void add_writes(Entry& e, const std::vector<std::string>& writes, const std::optional<std::string>& folder,
                const Workspace& ws) {
  // There must be at least one write, since targets.front() is read below.
  std::vector<std::string> targets;
  for (const auto& w : writes) targets.push_back(resolve_path(folder, w));
  const std::string& base = base_folder(ws);
  // One target outside is enough. A path that did not resolve to an absolute one counts as outside
  // unless it is scratch.
  const bool outside = std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
    return !(t.starts_with("/") && is_under(t, base)) && !is_scratch(ws, t);
  });
  std::string sentence;
  Risk risk = Risk::Medium;
  if (outside) {
    sentence = i18n::translate("Will write to %{what}, %{loc}", {{"what", show_path(ws, targets.front())},
                                                                 {"loc", targets_phrase(ws.in_worktree, targets)}});
    risk = Risk::High;
  } else if (same_folder(ws, targets.front())) {
    sentence = i18n::translate("Will write to the project folder");
  } else {
    sentence = i18n::translate("Will write to %{what}", {{"what", show_path(ws, targets.front())}});
  }
  Undo undo;
  // Only when every target is scratch does the risk drop to Low with nothing to undo. A single
  // project file among them keeps the risk set above.
  if (std::all_of(targets.begin(), targets.end(), [&](const std::string& t) { return is_scratch(ws, t); })) {
    risk = Risk::Low;
    undo = Undo::Nothing;
  } else {
    undo = undo_for_paths(ws, targets);
  }
  // On equal risk the write's sentence replaces the command's, so a Medium command that writes
  // into the project is told as the write. A riskier notable command keeps its own sentence but
  // loses its rule. Either way the larger undo stays.
  if (!e.said.notable || static_cast<int>(risk) >= static_cast<int>(e.said.risk)) {
    e.said = {std::move(sentence), false, true, false, risk, larger(e.said.undo, undo)};
  } else {
    e.said.rule_ok = false;
    e.said.undo = larger(e.said.undo, undo);
  }
}

// Follows cd, pushd and popd so that later relative paths resolve right.
void follow_folder(const std::vector<std::string>& words, std::optional<std::string>& folder,
                   std::vector<std::optional<std::string>>& stack) {
  if (words.empty()) return;
  const std::string& first = words.front();
  if (first == "popd") {
    // An absent folder means unknown. A popd without a matching pushd on this line leads to a
    // folder that cannot be told from the line.
    if (stack.empty()) {
      folder.reset();
    } else {
      folder = std::move(stack.back());
      stack.pop_back();
    }
    return;
  }
  if (first != "cd" && first != "pushd") return;
  // Saved before the folder changes, and also when it is unknown, so that each popd pairs with its
  // own pushd.
  if (first == "pushd") stack.push_back(folder);
  std::optional<std::string> target;
  // The first word that is not an option is the target. A lone "-" passes the size test, as it
  // names the previous folder and is handled below.
  for (std::size_t i = 1; i < words.size(); ++i)
    if (!words[i].starts_with("-") || words[i].size() < 2) {
      target = words[i];
      break;
    }
  if (!target) {
    if (first == "pushd")
      folder.reset();
    else
      folder = home_folder();
    return;
  }
  const std::string& t = *target;
  // The previous folder is not kept, and backticks, braces and variables need the shell to expand
  // them, so these make the folder unknown. A target that starts with "$HOME" goes on to
  // resolve_path.
  if (t == "-" || t.find_first_of("`{") != std::string::npos || (t.find('$') != std::string::npos && !t.starts_with("$HOME"))) {
    folder.reset();
    return;
  }
  std::string resolved = resolve_path(folder, t);
  // Only an absolute result is kept. Holding on to the old folder instead would resolve later
  // paths against the wrong place.
  if (!resolved.empty() && resolved.starts_with("/"))
    folder = std::move(resolved);
  else
    folder.reset();
}

}  // namespace

// Wrappers may stack, so the loop goes on until a word is none: "FOO=1 sudo -n time make" leaves
// "make" with the sudo flag set. Nothing may be left at all, and callers must expect empty words.
Wrappers strip_wrappers(std::vector<std::string>& words) {
  Wrappers flags;
  std::size_t i = 0;
  auto options = [&](auto&& also) {
    while (i < words.size() && also(words[i])) ++i;
  };
  while (i < words.size()) {
    const std::string& w = words[i];
    const auto eq = w.find('=');
    if (eq != std::string::npos && !w.starts_with("-") && vault::is_variable_name(std::string_view(w).substr(0, eq))) {
      ++i;
    } else if (w == "sudo" || w == "doas") {
      flags.sudo = true;
      ++i;
      options([](const std::string& o) { return o.starts_with("-"); });
    } else if (w == "xargs") {
      flags.xargs = true;
      ++i;
      while (i < words.size() && words[i].starts_with("-")) {
        // These options take their value from the next word, so "-n 1" skips two words, while
        // "-n1" is not in the list and skips one.
        const bool valued = one_of(words[i], {"-I", "-J", "-L", "-n", "-P", "-s", "-E", "-d", "-a"});
        i += valued ? 2 : 1;
      }
    } else if (one_of(w, {"time", "nice", "exec", "nohup", "stdbuf", "noglob", "timeout", "command", "builtin"})) {
      ++i;
      // Words that begin with a digit go too, as they are values of the wrapper: "timeout 5 make"
      // and "nice -n 10 make" both leave "make".
      options([](const std::string& o) { return o.starts_with("-") || (!o.empty() && o[0] >= '0' && o[0] <= '9'); });
    } else {
      break;
    }
  }
  // A valued xargs option at the very end moves i one past the size, so it is capped before the
  // erase.
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())));
  return flags;
}

bool plain_word(std::string_view word) {
  if (word.empty() || word.starts_with("-") || word.find_first_of("/=") != std::string_view::npos) return false;
  bool ok = true;
  // Besides letters and digits only "-", "_", ":", "." and "@" pass, so "test:unit" is plain.
  // Wildcards, quotes and "$" are refused, which keeps them out of the part of a rule that follows
  // the program.
  utf8::for_each(word, [&](const utf8::Decoded& d, std::size_t) {
    const char32_t c = d.value;
    if (c < 0x80) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-' && c != '_' && c != ':' && c != '.' && c != '@') ok = false;
    } else if (!d.valid || !central::uc::is_alnum(c)) {
      ok = false;
    }
  });
  return ok;
}

namespace {

Request describe_line_in(std::string_view line, std::optional<std::string> folder, const Workspace& ws,
                         std::uint8_t depth) {
  const std::string subject(proto::trim(line));
  const auto commands = split_line(line);
  // A fetch alone does not decide: one of the commands must also start with a script runner. Then
  // the whole line is answered here, without a rule and without looking at the other commands.
  if (fetches(line)) {
    const bool runs = std::any_of(commands.begin(), commands.end(), [](const LineCommand& c) {
      return !c.args.empty() && one_of(risk::basename(c.args.front()), kScriptRunners);
    });
    if (runs) {
      Request r;
      r.sentence = i18n::translate("Will run a script downloaded from the internet");
      r.subject = subject;
      r.risk = Risk::High;
      r.undo = Undo::No;
      return r;
    }
  }

  std::vector<Entry> entries;
  entries.reserve(commands.size());
  std::vector<std::optional<std::string>> stack;
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const LineCommand& c = commands[k];
    Entry e;
    e.words = c.args;
    const Wrappers flags = strip_wrappers(e.words);
    const bool piped_in = k > 0 && commands[k - 1].piped;
    if (e.words.empty())
      e.said = of_kind(i18n::translate("Will run a command"), Kind::Quiet);
    else
      e.said = describe_command(e.words, piped_in, flags.xargs, folder, ws, depth);
    // The entry before this one feeds the interpreter, so in "curl x | sh" it neither lends the
    // sentence nor counts as one more command. Its risk and undo still go into the totals.
    if (piped_in && !e.words.empty() && e.said.risk == Risk::High && one_of(e.words.front(), kPipedInterpreters) &&
        !entries.empty())
      entries.back().said.notable = false;
    // Writes come before sudo, because add_writes may replace the sentence and the risk and would
    // wipe out what sudo adds.
    if (!c.writes.empty()) add_writes(e, c.writes, folder, ws);
    if (flags.sudo) {
      e.said.sentence = i18n::translate("%{sentence} as administrator (sudo)", {{"sentence", e.said.sentence}});
      e.said.risk = Risk::High;
      e.said.undo = Undo::No;
      e.said.rule_ok = false;
    }
    // Done last, since the command itself and its writes still belong to the folder it started in.
    follow_folder(e.words, folder, stack);
    entries.push_back(std::move(e));
  }

  Request r;
  if (entries.empty()) {
    r.sentence = i18n::translate("Will run a command");
    r.risk = Risk::Medium;
    r.undo = Undo::No;
    return r;
  }
  // The size stands for "none chosen yet". The strict comparison keeps the first of equals:
  // notable risks Low, High, High choose the second entry. When nothing is notable, the first
  // entry speaks for the line.
  std::size_t main = entries.size();
  for (std::size_t k = 0; k < entries.size(); ++k)
    if (entries[k].said.notable && (main == entries.size() || static_cast<int>(entries[k].said.risk) >
                                                                  static_cast<int>(entries[main].said.risk)))
      main = k;
  if (main == entries.size()) main = 0;
  Risk risk = Risk::Low;
  Undo undo = Undo::Nothing;
  std::size_t more = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    // Entries that are not notable count here too, so the line can be riskier than the sentence it
    // shows.
    risk = higher(risk, entries[k].said.risk);
    undo = larger(undo, entries[k].said.undo);
    if (k != main && entries[k].said.notable && !entries[k].said.minor) ++more;
  }
  const Entry& m = entries[main];
  if (more == 0)
    r.sentence = m.said.sentence;
  else if (more == 1)
    r.sentence = i18n::translate("%{sentence} and 1 more command", {{"sentence", m.said.sentence}});
  else
    r.sentence = i18n::translate("%{sentence} and %{n} more commands", {{"sentence", m.said.sentence}, {"n", more}});
  r.risk = risk;
  r.undo = undo;
  r.subject = subject;
  // The risk tested is that of the whole line, so a High entry that the sentence does not mention
  // also withholds the rule.
  if (more == 0 && m.said.rule_ok && risk != Risk::High && !m.words.empty()) {
    std::string words = m.words[0];
    if (one_of(m.words[0], kRuleTools) && m.words.size() > 1 && plain_word(m.words[1])) {
      words += " " + m.words[1];
      // These subcommands only launch something else, so its name joins the rule: "npm run build"
      // gives "Bash(npm run build *)".
      if (one_of(m.words[1], {"x", "exec", "run", "dlx"}) && m.words.size() > 2 && plain_word(m.words[2]))
        words += " " + m.words[2];
    }
    r.rule = "Bash(" + words + " *)";
  }
  return r;
}

}  // namespace

Request describe_line(std::string_view line, std::optional<std::string> folder, const Workspace& ws,
                      std::uint8_t depth) {
  // A nested line uses the workspace it is given. When that is the recording one below, its paths
  // join the list of the outer line.
  if (depth > 0 || !ws.ignored) return describe_line_in(line, std::move(folder), ws, depth);
  // The ignored test runs git: ask it once for the whole line, not once per
  // command, so that a long line cannot hold the caller for long. Only the
  // undo depends on the answer, and any ignored path makes it No.
  std::vector<std::string> asked;
  Workspace recording = ws;
  // Answering false makes the undo come out as if nothing were ignored, which the real test
  // afterwards corrects.
  recording.ignored = [&asked](const std::vector<std::string>& paths) {
    asked.insert(asked.end(), paths.begin(), paths.end());
    return false;
  };
  Request r = describe_line_in(line, std::move(folder), recording, depth);
  // git is left alone when the undo is already No or when no path was asked about.
  if (r.undo != Undo::No && !asked.empty() && ws.ignored(asked)) r.undo = Undo::No;
  return r;
}

CommandSentence describe_inner_line(std::string_view line, const std::optional<std::string>& folder,
                                    const Workspace& ws, std::uint8_t depth) {
  // The depth is at least 1 here, so describe_line takes its direct route. The inner subject and
  // rule are dropped.
  const Request r = describe_line(line, folder, ws, static_cast<std::uint8_t>(depth + 1));
  return {r.sentence, false, true, false, r.risk, r.undo};
}

}  // namespace permission
