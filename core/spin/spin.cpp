#include "core/spin/spin.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/proto/text.h"

namespace spin {
namespace {

using Words = std::vector<std::string>;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 62> kInspection = {
    "rg",    "grep",   "egrep",    "fgrep", "ag",    "test",     "[",        "[[",      "diff",
    "cmp",   "which",  "command",  "type",  "ls",    "find",     "fd",       "stat",    "head",
    "tail",  "cat",    "wc",       "file",  "pgrep", "ps",       "lsof",     "sleep",   "until",
    "while", "for",    "if",       "case",  "watch", "wait",     "kill",     "pkill",   "killall",
    "echo",  "printf", "true",     "false", "pwd",   "tree",     "du",       "df",      "open",
    "sort",  "uniq",   "less",     "more",  "jq",    "nl",       "realpath", "dirname", "basename",
    "date",  "whoami", "hostname", "uname", "env",   "printenv", "vite",     "nodemon"};
constexpr std::array<std::string_view, 46> kTools = {
    "npm",      "pnpm",      "yarn",    "bun",      "cargo",  "go",     "git",     "make",       "docker", "swift",
    "deno",     "gradle",    "gradlew", "mvn",      "dotnet", "gh",     "kubectl", "xcodebuild", "uv",     "pip",
    "pip3",     "poetry",    "brew",    "flutter",  "dart",   "mix",    "rails",   "rake",       "bundle", "supabase",
    "prisma",   "turbo",     "nx",      "next",     "nuxt",   "astro",  "expo",    "eas",        "vercel", "wrangler",
    "firebase", "terraform", "helm",    "composer", "php",    "artisan"};
constexpr std::array<std::string_view, 13> kInterpreters = {"sh",  "zsh", "bash", "node",   "ruby",    "deno",   "perl",
                                                            "tsx", "bun", "php",  "python", "python3", "ts-node"};
constexpr std::array<std::string_view, 14> kSetUp = {".",     ":",     "cd",    "set",    "true",   "popd",   "echo",
                                                     "pushd", "unset", "clear", "export", "source", "printf", "ulimit"};
constexpr std::array<std::string_view, 11> kWrappers = {"env",  "npx",  "xcrun",   "sudo",     "time",      "nice",
                                                        "bunx", "exec", "timeout", "gtimeout", "caffeinate"};
constexpr std::array<std::string_view, 7> kPollers = {"xh", "nc", "pg_isready", "curl", "wget", "http", "ping"};

std::string base_name(std::string_view word) {
  const std::size_t slash = word.rfind('/');
  return std::string(slash == std::string_view::npos ? word : word.substr(slash + 1));
}

// The simple commands of a line as a shell splits them, quotes removed.
std::vector<Words> simple_commands(std::string_view line) {
  std::vector<Words> out(1);
  std::string word;
  bool in_word = false;
  auto end_word = [&] {
    if (in_word) out.back().push_back(word);
    word.clear();
    in_word = false;
  };
  auto end_command = [&] {
    end_word();
    if (!out.back().empty()) out.emplace_back();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'' || c == '"' || c == '`') {
      in_word = true;
      for (++i; i < line.size() && line[i] != c; ++i) {
        if (c == '"' && line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
    } else if (c == '\\' && i + 1 < line.size()) {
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
      word.clear();
      in_word = false;
      while (i + 1 < line.size() && std::string_view("<>& ").find(line[i + 1]) != std::string_view::npos) ++i;
      while (i + 1 < line.size() && std::string_view("\t\n &);|").find(line[i + 1]) == std::string_view::npos) ++i;
    } else if (c == '&' && ((i + 1 < line.size() && line[i + 1] == '>') || (in_word && word.ends_with(">")))) {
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

bool assignment(const std::string& word) {
  const std::size_t eq = word.find('=');
  if (eq == std::string::npos || eq == 0 || std::isdigit(static_cast<unsigned char>(word[0]))) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool number_like(const std::string& word) {
  std::string_view w = word;
  if (w.ends_with('s')) w.remove_suffix(1);
  return !w.empty() && std::all_of(w.begin(), w.end(),
                                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '.'; });
}

void strip_wrappers(Words& words) {
  for (bool again = true; again && !words.empty();) {
    again = false;
    if (listed(kWrappers, base_name(words[0]))) {
      words.erase(words.begin());
      while (!words.empty() &&
             (words[0].starts_with("-") || words[0].find('=') != std::string::npos || number_like(words[0]))) {
        const std::string option = words[0];
        words.erase(words.begin());
        const bool takes_value = option == "-n" || option == "-s" || option == "-k" || option == "-p" ||
                                 option == "--signal" || option == "--package";
        if (takes_value && !words.empty()) words.erase(words.begin());
      }
      again = true;
    } else if (words.size() >= 2) {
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

bool looks_like_path(const std::string& word) {
  return !word.empty() && word[0] != '-' &&
         (word.find('/') != std::string::npos || word.find('.') != std::string::npos);
}

std::string script_word(const std::string& name, const std::string* next) {
  if (!next || next->empty() || !std::isalpha(static_cast<unsigned char>((*next)[0]))) return name;
  const bool plain = std::all_of(next->begin(), next->end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_';
  });
  return plain ? name + " " + *next : name;
}

std::string subcommand_key(const std::string& p, const Words& args) {
  Words collected;
  const bool js = p == "npm" || p == "bun" || p == "pnpm" || p == "yarn";
  const bool two = p == "eas" || p == "gh" || p == "vercel" || p == "kubectl" || p == "supabase" || p == "firebase" ||
                   p == "wrangler";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((p == "cargo" && a.starts_with("+")) || a.starts_with(">") || a.starts_with("<") || a.starts_with("2>"))
      continue;
    if (a.starts_with("-")) {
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
  if (js && !collected.empty() && collected[0] == "run-script") collected[0] = "run";
  std::string key = p;
  for (const std::string& w : collected) key += " " + w;
  return key;
}

std::optional<std::string> interpreter_key(const std::string& p, const Words& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (a == "-c" || a == "-e" || a == "-p" || a == "-lc" || a == "--eval" || a == "--print") {
      if (!next) return p;
      if (p == "sh" || p == "zsh" || p == "bash") return command_key(*next);
      return p + " -e";
    }
    if (a == "-m" && p.starts_with("python")) {
      if (!next) return p;
      constexpr std::array<std::string_view, 7> kWhole = {"mypy",   "black",   "pytest",  "pylint",
                                                          "flake8", "pyright", "unittest"};
      const std::string* after = i + 2 < args.size() ? &args[i + 2] : nullptr;
      return p + " -m " + (listed(kWhole, *next) ? *next : script_word(*next, after));
    }
    if (a.starts_with("-")) continue;
    return p + " " + script_word(base_name(a), next);
  }
  return p;
}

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

std::optional<std::string> command_key(std::string_view command) {
  bool slept = false;
  std::optional<Words> deciding;
  for (Words& words : simple_commands(command)) {
    while (!words.empty() && (words[0] == "!" || words[0] == "then" || words[0] == "else" || words[0] == "do")) {
      words.erase(words.begin());
    }
    if (words.empty() || words[0] == "fi" || words[0] == "done" || words[0] == "esac") continue;
    while (!words.empty() && assignment(words[0])) words.erase(words.begin());
    if (words.empty() || listed(kSetUp, words[0])) continue;
    if (words[0] == "sleep" && words.size() <= 2) {
      slept = true;
      continue;
    }
    deciding = std::move(words);
    break;
  }
  if (!deciding) return std::nullopt;
  strip_wrappers(*deciding);
  if (deciding->empty()) return std::nullopt;
  const std::string p = base_name((*deciding)[0]);
  const Words args(deciding->begin() + 1, deciding->end());
  if (listed(kInspection, p) || (slept && listed(kPollers, p))) return std::nullopt;
  std::optional<std::string> key;
  const bool path_script = (p == "bun" || p == "deno" || p == "php") && !args.empty() && looks_like_path(args[0]);
  if (listed(kTools, p) && !path_script) {
    key = subcommand_key(p, args);
  } else if (listed(kInterpreters, p)) {
    key = interpreter_key(p, args);
  } else {
    const std::size_t dot = p.rfind('.');
    constexpr std::array<std::string_view, 9> kScripts = {"mjs", "cjs", "php", "py", "js", "ts", "rb", "sh", "pl"};
    const bool script = dot != std::string::npos && listed(kScripts, std::string_view(p).substr(dot + 1));
    key = script ? script_word(p, args.empty() ? nullptr : &args[0]) : p;
  }
  if (!key || filtered(*key)) return std::nullopt;
  return key;
}

std::vector<std::string> error_lines(std::string_view output) {
  constexpr std::size_t kMost = 5, kWidth = 300;
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= output.size() && out.size() < kMost) {
    std::size_t end = output.find('\n', at);
    if (end == std::string_view::npos) end = output.size();
    std::string line(output.substr(at, end - at));
    at = end + 1;
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool tells = lower.find("error") != std::string::npos || lower.find("fail") != std::string::npos ||
                       lower.find("exception") != std::string::npos || lower.find("not found") != std::string::npos;
    if (!tells) continue;
    const std::size_t first = line.find_first_not_of(" \t\r");
    const std::size_t last = line.find_last_not_of(" \t\r");
    if (first == std::string::npos) continue;
    out.push_back(proto::truncate(std::string_view(line).substr(first, last - first + 1), kWidth));
  }
  return out;
}

bool is_tracked(const proto::SessionInfo& info) {
  const bool agent = info.agent.kind == proto::AgentKind::Claude || info.agent.kind == proto::AgentKind::Codex;
  return agent && info.status == proto::Status::Working;
}

}  // namespace spin
