/*
 * Reduces a shell command or a chat tool call to a short key such as "npm run build", so that
 * calls differing only in paths, options or wrappers share one, and to none when the call only
 * looks, waits or runs a server. action_of picks the rule by the call's view and hands shell text
 * to command_key. That splits the line into simple commands, lets the first one that is not set-up
 * decide, strips its wrappers and builds the key by the kind of program. A shell's "-c" text goes
 * back through command_key, and filtered has the last word on the finished key. The functions
 * share constant tables but no mutable state.
 */
#include "core/spin/spin.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/central/unicode.h"
#include "core/proto/chat.h"
#include "core/proto/text.h"

namespace spin {
namespace {

using Words = std::vector<std::string>;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A deciding command named here gives no key. This table is tested before kTools and
// kInterpreters, so a name added here wins over them. The declared size must equal the number of
// words: missing ones would be empty entries, which match an empty name such as base_name("bin/").
constexpr std::array<std::string_view, 62> kInspection = {
    "rg",    "grep",   "egrep",    "fgrep", "ag",    "test",     "[",        "[[",      "diff",
    "cmp",   "which",  "command",  "type",  "ls",    "find",     "fd",       "stat",    "head",
    "tail",  "cat",    "wc",       "file",  "pgrep", "ps",       "lsof",     "sleep",   "until",
    "while", "for",    "if",       "case",  "watch", "wait",     "kill",     "pkill",   "killall",
    "echo",  "printf", "true",     "false", "pwd",   "tree",     "du",       "df",      "open",
    "sort",  "uniq",   "less",     "more",  "jq",    "nl",       "realpath", "dirname", "basename",
    "date",  "whoami", "hostname", "uname", "env",   "printenv", "vite",     "nodemon"};
// Programs whose key includes their subcommand. "bun", "deno" and "php" are in kInterpreters as
// well; command_key chooses between the two by their first argument.
constexpr std::array<std::string_view, 46> kTools = {
    "npm",      "pnpm",      "yarn",    "bun",      "cargo",  "go",     "git",     "make",       "docker", "swift",
    "deno",     "gradle",    "gradlew", "mvn",      "dotnet", "gh",     "kubectl", "xcodebuild", "uv",     "pip",
    "pip3",     "poetry",    "brew",    "flutter",  "dart",   "mix",    "rails",   "rake",       "bundle", "supabase",
    "prisma",   "turbo",     "nx",      "next",     "nuxt",   "astro",  "expo",    "eas",        "vercel", "wrangler",
    "firebase", "terraform", "helm",    "composer", "php",    "artisan"};
constexpr std::array<std::string_view, 13> kInterpreters = {"sh",  "zsh", "bash", "node",   "ruby",    "deno",   "perl",
                                                            "tsx", "bun", "php",  "python", "python3", "ts-node"};
// Skipped so that the next command decides: "cd app && npm test" gives "npm test". These are
// compared with the word as typed, not with its base name.
constexpr std::array<std::string_view, 14> kSetUp = {".",     ":",     "cd",    "set",    "true",   "popd",   "echo",
                                                     "pushd", "unset", "clear", "export", "source", "printf", "ulimit"};
constexpr std::array<std::string_view, 11> kWrappers = {"env",  "npx",  "xcrun",   "sudo",     "time",      "nice",
                                                        "bunx", "exec", "timeout", "gtimeout", "caffeinate"};
// These give no key only after a plain "sleep" in the same line, which makes them a waiting loop.
// "sleep 2; curl -s x" gives none, "curl -s x" alone gives "curl".
constexpr std::array<std::string_view, 7> kPollers = {"xh", "nc", "pg_isready", "curl", "wget", "http", "ping"};

std::string base_name(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return std::string(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

// The simple commands of a line as a shell splits them, quotes removed.
std::vector<Words> simple_commands(std::string_view line) {
  // The last element is always the command being built. It is empty once end_command has run,
  // which is why the final pop_back removes no words.
  std::vector<Words> out(1);
  std::string word;
  // Kept apart from word.empty() so that a quoted empty argument ('') still counts as a word.
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) out.back().push_back(word);
    word.clear();
    in_word = false;
  };
  // An empty command is never closed, so "&&" and "||", which arrive here as two characters, split
  // only once.
  auto end_command = [&] {
    end_word();
    if (!out.back().empty()) out.emplace_back();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' || c == '"' || c == '`') {
      in_word = true;
      // Operators and spaces between quotes are plain text, and an unclosed quote runs to the end
      // of the line. Back quotes are treated the same way, so a command inside them is not split
      // off.
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (c == '"' && line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
    } else if (c == '\\' && i + 1 < line.size()) {
      // A backslash before a newline joins the two lines and adds nothing to the word; before
      // another character it makes that character literal.
      if (line[++i] != '\n') {
        word += line[i];
        in_word = true;
      }
    } else if (c == ' ' || c == '\t') {
      end_word();
    } else if (c == '#' && !in_word) {
      while (i + 1 < line.size() && line[i + 1] != '\n') ++i;
    } else if ((c == '<' || c == '>') && (!in_word || word == "&" || std::all_of(word.begin(), word.end(), [](char d) {
                 return std::isdigit(static_cast<unsigned char>(d));
               }))) {
      // Drops the descriptor collected so far ("2" or "&"); the loops below then skip the operator
      // and its target. In "make 2>&1" the "2", the ">&" and the "1" all vanish and only "make"
      // remains.
      word.clear();
      in_word = false;
      while (i + 1 < line.size() && std::string_view("<>& ").find(line[i + 1]) != std::string_view::npos) ++i;
      while (i + 1 < line.size() && std::string_view("\t\n &);|").find(line[i + 1]) == std::string_view::npos) ++i;
    } else if (c == '&' && ((i + 1 < line.size() && line[i + 1] == '>') || (in_word && word.ends_with(">")))) {
      // In "&>log" the "&" is held as the word, so that the ">" after it is read as a redirection;
      // otherwise the "&" would end the command.
      word += c;
      in_word = true;
    } else if (std::string_view("\n;|(){}&").find(c) != std::string_view::npos) {
      end_command();
    } else {
      word += c;
      in_word = true;
    }
  }
  end_command();
  out.pop_back();
  return out;
}

// The part before the first "=" must be a shell variable name: "CI=1" passes, "--out=x" and "=x"
// do not.
bool assignment(const std::string& word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0 || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A decimal number, with or without a final "s" ("30", "2.5s").
bool number_like(std::string_view w) {
  if (w.ends_with('s')) w.remove_suffix(1);
  const std::size_t dot = w.find('.');
  const std::string_view whole = w.substr(0, dot);
  // Without a dot the fraction counts as "0", so "30" passes. "2." and ".5" fail, because one side
  // of the dot is empty.
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view("0") : w.substr(dot + 1);
  auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(whole) && digits(fraction);
}

// Loops because wrappers nest: "sudo env A=1 npx eslint src" loses "sudo", then "env" and "A=1",
// then "npx", leaving "eslint src". A wrapper with nothing behind it leaves `words` empty, which
// the caller must check.
void strip_wrappers(Words& words) {
  for (bool again = true; again && !words.empty();) {
    again = false;
    if (listed(kWrappers, base_name(words[0]))) {
      words.erase(words.begin());
      while (!words.empty() &&
             (words[0].starts_with("-") || words[0].find('=') != std::string::npos || number_like(words[0]))) {
        const std::string option = words[0];
        words.erase(words.begin());
        // The value of these options is a separate word that would otherwise be taken for the
        // program: "npx -p typescript tsc" must come down to "tsc".
        const bool takes_value = option == "-n" || option == "-s" || option == "-k" || option == "-p" ||
                                 option == "--signal" || option == "--package";
        if (takes_value && !words.empty()) words.erase(words.begin());
      }
      again = true;
    } else if (words.size() >= 2) {
      // Only the pair is a wrapper: "uv run pytest" becomes "pytest", while "uv sync" stays a
      // command of its own.
      const std::string two = words[0] + " " + words[1];
      constexpr std::array<std::string_view, 7> kTwoWord = {"pnpm dlx", "pnpm exec",  "yarn dlx",   "yarn exec",
                                                            "uv run",   "poetry run", "bundle exec"};
      if (listed(kTwoWord, two)) {
        words.erase(words.begin(), words.begin() + 2);
        again = true;
      }
    }
  }
}

// The view points into the caller's string, which must outlive it.
std::optional<std::string_view> optional_word(const std::string* word) {
  if (!word) return std::nullopt;
  return *word;
}

// The tool name's own part: after the last "__" of a tool server's prefix.
std::string_view own_name(std::string_view name) {
  const std::size_t at = name.rfind("__");
  return at == std::string_view::npos ? name : name.substr(at + 2);
}

// Read-only browser and listing tools, by the lower-cased last part of
// their name: looking is no action.
bool only_looks(std::string_view n) {
  // `last` is a view into this string, so it has to stay alive until the return. Only the part
  // after the final "." or "/" counts: "browser.Snapshot" is tested as "snapshot".
  const std::string lower = central::uc::ascii_lower(n);
  const std::size_t cut = lower.find_last_of("./");
  const std::string_view last = cut == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(cut + 1);
  constexpr std::array<std::string_view, 7> kLooks = {"find",      "wait",       "snapshot",     "wait_for",
                                                      "read_page", "screenshot", "get_page_text"};
  constexpr std::array<std::string_view, 4> kLookPrefixes = {"tabs_context", "read_console", "read_network", "list_"};
  return listed(kLooks, last) || std::any_of(kLookPrefixes.begin(), kLookPrefixes.end(),
                                              [&](std::string_view p) { return last.starts_with(p); });
}

// Collects the words that say what the tool does and stops at the first that needs no further
// word. "npm --prefix web run build --prod" skips "--prefix" and its value, takes "run", goes on
// to "build" and stops: "npm run build". A tool without such words is its own key.
std::string subcommand_key(const std::string& p, const Words& args) {
  Words collected;
  const bool js = p == "npm" || p == "bun" || p == "pnpm" || p == "yarn";
  // Tools whose first word is usually a noun, so the key takes two: "gh pr create".
  const bool two = p == "eas" || p == "gh" || p == "vercel" || p == "kubectl" || p == "supabase" || p == "firebase" ||
                   p == "wrangler";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A toolchain choice does not change the action: "cargo +nightly test" and "cargo test" share
    // a key.
    if ((p == "cargo" && a.starts_with("+")) || a.starts_with(">") || a.starts_with("<") || a.starts_with("2>"))
      continue;
    if (a.starts_with("-")) {
      // Options whose value is the next word. If it were not skipped, "git -C sub commit" would
      // become "git sub". For xcodebuild each option is taken to have a value: "-scheme App test"
      // leaves "test". The "--prefix=web" form is one word and needs no skip.
      const bool valued = (p == "go" && a == "-C") || (p == "git" && (a == "-C" || a == "-c")) ||
                          ((js && p != "bun") && (a == "-C" || a == "-w" || a == "--prefix" || a == "--filter" ||
                                                  a == "--cwd" || a == "--workspace")) ||
                          (p == "make" && (a == "-C" || a == "-f")) ||
                          (p == "cargo" && (a == "-p" || a == "--package" || a == "--manifest-path")) ||
                          (p == "docker" && (a == "-f" || a == "-p" || a == "--file")) || p == "xcodebuild";
      if (valued) ++i;
      continue;
    }
    collected.push_back(a);
    const std::string& last = collected.back();
    const bool more = (js && (last == "run" || last == "workspace" || last == "run-script")) ||
                      (p == "deno" && last == "task") || (p == "php" && last == "artisan") ||
                      (p == "docker" && (last == "compose" || last == "image" || last == "container")) ||
                      (two && collected.size() < 2);
    if (!more) break;
  }
  // Both spellings start the same script and must give the same key.
  if (js && !collected.empty() && collected[0] == "run-script") collected[0] = "run";
  std::string key = p;
  for (const std::string& w : collected) key += " " + w;
  return key;
}

// Leading options are passed over and the first other word is the script, without its directory:
// "python3 -u tools/gen.py build" gives "python3 gen.py build". With options alone the key is the
// interpreter's name.
std::optional<std::string> interpreter_key(const std::string& p, const Words& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (a == "-c" || a == "-e" || a == "-p" || a == "-lc" || a == "--eval" || a == "--print") {
      if (!next) return p;
      // The text is a command line itself: bash -lc "cd app && npm test" gives "npm test". A none
      // from it is passed on, so a shell that only looks gives no key either.
      if (p == "sh" || p == "zsh" || p == "bash") return command_key(*next);
      // Inline code is left out, so different snippets for one interpreter share a key.
      return p + " -e";
    }
    if (a == "-m" && p.starts_with("python")) {
      if (!next) return p;
      const std::string* after = i + 2 < args.size() ? &args[i + 2] : nullptr;
      return p + " -m " + python_module_key(*next, optional_word(after));
    }
    if (a.starts_with("-")) continue;
    return p + " " + script_word(base_name(a), optional_word(next));
  }
  return p;
}

// Judges the finished key, mostly by its last word. The git words count only behind "git ", the gh
// entries must match the whole key, and the server words count for any program: "npm run dev" and
// "make watch" are both dropped. A key without a space is its own last word.
bool filtered(const std::string& key) {
  const std::size_t space = key.rfind(' ');
  const std::string_view last =
      space == std::string::npos ? std::string_view(key) : std::string_view(key).substr(space + 1);
  constexpr std::array<std::string_view, 9> kGitLooks = {"log",    "diff",   "show",     "fetch",    "status",
                                                         "branch", "remote", "ls-files", "rev-parse"};
  constexpr std::array<std::string_view, 7> kGhLooks = {"gh api",     "gh run view",  "gh run list", "gh pr view",
                                                        "gh pr list", "gh run watch", "gh pr checks"};
  constexpr std::array<std::string_view, 5> kServers = {"dev", "start", "serve", "watch", "preview"};
  return (key.starts_with("git ") && listed(kGitLooks, last)) || listed(kGhLooks, key) || listed(kServers, last);
}

}  // namespace

// Only the first command that is not set-up decides, and the rest of the line is ignored. "cd app
// && CI=1 npm test | tail -5" skips the "cd", drops the assignment and gives "npm test". "ls; npm
// test" gives none, because "ls" decides.
std::optional<std::string> command_key(std::string_view command) {
  bool slept = false;
  std::optional<Words> deciding;
  for (Words& words : simple_commands(command)) {
    while (!words.empty() && (words[0] == "!" || words[0] == "then" || words[0] == "else" || words[0] == "do")) {
      words.erase(words.begin());
    }
    if (words.empty() || words[0] == "fi" || words[0] == "done" || words[0] == "esac") continue;
    while (!words.empty() && assignment(words[0])) words.erase(words.begin());
    // Tested after assignments are removed: a line of assignments alone is empty by now, and
    // words[0] may be read only when something is left.
    if (words.empty() || listed(kSetUp, words[0])) continue;
    // A plain sleep is remembered but does not decide: "sleep 5 && npm test" still gives "npm
    // test".
    if (words[0] == "sleep" && words.size() <= 2) {
      slept = true;
      continue;
    }
    deciding = std::move(words);
    break;
  }
  if (!deciding) return std::nullopt;
  strip_wrappers(*deciding);
  // "sudo" alone or "env A=1" has nothing left after stripping, and the next line reads the first
  // word.
  if (deciding->empty()) return std::nullopt;
  const std::string p = base_name((*deciding)[0]);
  const Words args(deciding->begin() + 1, deciding->end());
  if (listed(kInspection, p) || (slept && listed(kPollers, p))) return std::nullopt;
  std::optional<std::string> key;
  // Sends these three to interpreter_key when they run a file: "bun scripts/build.ts" gives "bun
  // build.ts", while "bun test" keeps its subcommand.
  const bool path_script = (p == "bun" || p == "deno" || p == "php") && !args.empty() && looks_like_path(args[0]);
  if (listed(kTools, p) && !path_script) {
    key = subcommand_key(p, args);
  } else if (listed(kInterpreters, p)) {
    key = interpreter_key(p, args);
  } else {
    // A script started directly keeps its subcommand ("./deploy.sh staging" gives "deploy.sh
    // staging"); another program is known by name alone ("eslint src" gives "eslint").
    const std::size_t dot = p.rfind('.');
    constexpr std::array<std::string_view, 9> kScripts = {"mjs", "cjs", "php", "py", "js", "ts", "rb", "sh", "pl"};
    const bool script = dot != std::string::npos && listed(kScripts, std::string_view(p).substr(dot + 1));
    key = script ? script_word(p, args.empty() ? std::nullopt : std::optional<std::string_view>(args[0])) : p;
  }
  if (!key || filtered(*key)) return std::nullopt;
  return key;
}

// `next` joins the name only when it reads as a subcommand: an ASCII letter first, then letters,
// digits, "-", ":" or "_". "db:migrate" is added; "src/a.ts", "--fix" and "3" are not. The empty
// test must come before front().
std::string script_word(std::string_view name, std::optional<std::string_view> next) {
  const bool subcommand = next && !next->empty() && central::uc::ascii_alpha(next->front()) &&
                          std::all_of(next->begin(), next->end(),
                                      [](char c) { return central::uc::ascii_alnum(c) || c == '-' || c == ':' || c == '_'; });
  std::string out(name);
  if (subcommand) {
    out += ' ';
    out += *next;
  }
  return out;
}

bool looks_like_path(std::string_view word) {
  return !word.empty() && word[0] != '-' && word.find_first_of("/.") != std::string_view::npos;
}

std::string python_module_key(std::string_view module, std::optional<std::string_view> next) {
  // These take files and options, never a subcommand.
  constexpr std::array<std::string_view, 7> kWhole = {"mypy",   "black",   "pytest",  "pylint",
                                                      "flake8", "pyright", "unittest"};
  return listed(kWhole, module) ? std::string(module) : script_word(module, next);
}

// Splits the summary at ", " and takes the first piece that starts with "action: ": "action:
// left_click, x: 3" gives "left_click". If that piece has no text the result is none and later
// pieces are not tried.
std::optional<std::string> computer_action(std::string_view summary) {
  for (std::size_t at = 0; at <= summary.size();) {
    std::size_t end = summary.find(", ", at);
    if (end == std::string_view::npos) end = summary.size();
    const std::string_view piece = summary.substr(at, end - at);
    if (piece.starts_with("action: ")) {
      const std::string_view rest = proto::trim(piece.substr(8));
      if (rest.empty()) return std::nullopt;
      return std::string(rest);
    }
    // After the last piece `end` is the summary's size, so this steps past it and ends the loop.
    at = end + 2;
  }
  return std::nullopt;
}

std::optional<Action> action_of(const chat::ToolCall& call) {
  constexpr std::size_t kCommandWidth = 300;
  if (const auto* command = call.view.get_if<chat::ToolView::Command>()) {
    std::optional<std::string> key = command_key(command->command);
    if (!key) return std::nullopt;
    // The key comes from the whole command; only the text kept beside it is trimmed and truncated.
    return Action{std::move(*key), proto::truncate(proto::trim(command->command), kCommandWidth)};
  }
  // All edits share one key, whichever file they touch.
  if (call.view.is<chat::ToolView::Edit>()) return Action{"edit", std::nullopt};
  if (const auto* web = call.view.get_if<chat::ToolView::Web>()) {
    // A search only looks; another web call is an action under the tool's own name.
    if (web->search) return std::nullopt;
    return Action{std::string(own_name(call.name)), std::nullopt};
  }
  const auto* other = call.view.get_if<chat::ToolView::Other>();
  if (!other) return std::nullopt;
  const std::string_view n = own_name(call.name);
  // Matched with exact case, while only_looks lower-cases the name first.
  constexpr std::array<std::string_view, 6> kNoAction = {"exec",       "KillBash",   "KillShell",
                                                         "WebSearch",  "BashOutput", "TaskOutput"};
  if (listed(kNoAction, n) || only_looks(n)) return std::nullopt;
  const std::optional<std::string> a = computer_action(other->summary);
  constexpr std::array<std::string_view, 6> kComputerLooks = {"zoom",   "wait",       "hover",
                                                              "scroll", "screenshot", "mouse_move"};
  // The same tool both looks and acts, so its action decides: "screenshot" gives none,
  // "left_click" gives "computer left_click".
  if (n == "computer" && a && listed(kComputerLooks, *a)) return std::nullopt;
  std::string key(n);
  if (a) key += " " + *a;
  return Action{std::move(key), std::nullopt};
}

bool is_tracked(const proto::SessionInfo& info) {
  const bool agent = info.agent.kind == proto::AgentKind::Claude || info.agent.kind == proto::AgentKind::Codex;
  return agent && info.status == proto::Status::Working;
}

}  // namespace spin
