#include "core/permission/catalogue.h"

#include <algorithm>
#include <initializer_list>

#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/permission/line.h"
#include "core/permission/secrets.h"
#include "core/permission/words.h"
#include "core/risk/risk.h"

namespace permission {

namespace {

using Words = std::span<const std::string>;

bool positional(const std::string& w) { return !w.empty() && w[0] != '-'; }

std::vector<std::string> positionals(Words words) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i < words.size(); ++i)
    if (positional(words[i])) out.push_back(words[i]);
  return out;
}

bool some_arg(Words words, Names names) {
  return std::any_of(words.begin() + std::min<std::size_t>(1, words.size()), words.end(),
                     [&](const std::string& w) { return one_of(w, names); });
}

std::string tr(std::string_view english, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::translate(english, args);
}

CommandSentence values(std::string sentence, bool rule_ok, Risk risk, Undo undo) {
  return {std::move(sentence), rule_ok, true, false, risk, undo};
}

// The inputs every family may look at.
struct Input {
  Words words;
  std::string_view prog;
  bool piped_in;
  bool xargs;
  const std::optional<std::string>& folder;
  const Workspace& ws;
  std::uint8_t depth;
};

std::vector<std::string> resolved_targets(const Input& in) {
  auto targets = positionals(in.words);
  for (auto& t : targets) t = resolve_path(in.folder, t);
  return targets;
}

std::string first_shown(const Input& in, const std::vector<std::string>& targets) {
  return targets.empty() ? std::string() : show_path(in.ws, targets.front());
}

// --- Families of file changes ---

CommandSentence delete_family(const Input& in) {
  const auto raw = positionals(in.words);
  const auto targets = resolved_targets(in);
  const bool recursive = has_flag(in.words, 'r', "--recursive") || in.prog == "rmdir" ||
                         std::any_of(in.words.begin() + 1, in.words.end(), [](const std::string& w) {
                           return w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('R') != std::string::npos;
                         });
  const bool pattern = std::any_of(raw.begin(), raw.end(), [](const std::string& t) { return contains_any(t, {"*", "?", "["}); });
  const bool expansion = std::any_of(raw.begin(), raw.end(), [](const std::string& t) {
    return contains_any(t, {"`", "{"}) || (t.find('$') != std::string::npos && !t.starts_with("$HOME"));
  });
  const std::string first = expansion && !raw.empty() ? raw.front() : first_shown(in, targets);
  std::string what;
  if (in.xargs) {
    what = tr("what the previous command lists");
  } else if (pattern) {
    std::string list;
    for (const auto& t : raw) list += (list.empty() ? "" : " ") + t;
    what = tr("the files %{list}", {{"list", list}});
  } else if (!recursive) {
    what = what_phrase(targets.size(), first);
  } else if (targets.size() == 1) {
    what = tr("%{what} and everything inside", {{"what", first}});
  } else {
    what = tr("%{n} folders", {{"n", targets.size()}});
  }
  if (!in.xargs) {
    const std::string home = resolve_path(std::nullopt, home_folder());
    auto is_root = [](const std::string& t) { return t == "/" || resolve_path(std::nullopt, t) == "/"; };
    if ((recursive && std::any_of(targets.begin(), targets.end(), is_root)) ||
        std::any_of(raw.begin(), raw.end(), [](const std::string& t) { return t == "/*" || t == "/.*"; }))
      return values(tr("Will erase the whole disk"), false, Risk::High, Undo::No);
    if (std::any_of(raw.begin(), raw.end(), [](const std::string& t) { return one_of(t, {"~/*", "~/.*", "$HOME/*", "$HOME/.*"}); }))
      return values(tr("Will delete everything in your home folder"), false, Risk::High, Undo::No);
    if (recursive && std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
          return t == home_folder() || resolve_path(std::nullopt, t) == home;
        }))
      return values(tr("Will delete your entire home folder"), false, Risk::High, Undo::No);
  }
  const std::string& root = base_folder(in.ws);
  const bool dangerous =
      std::any_of(targets.begin(), targets.end(),
                  [&](const std::string& t) { return !t.empty() && t[0] == '/' && is_under(root, t); }) ||
      std::any_of(raw.begin(), raw.end(), [](const std::string& t) { return one_of(t, {"$HOME", "..", "~/", "*", ".", "/", "~"}); });
  const bool doubtful = in.xargs || expansion || (recursive && pattern);
  CommandSentence out;
  // Targets that come from the previous command or from an expansion lie
  // nowhere that can be named.
  if (!expansion && !in.xargs && any_outside(in.ws, targets)) {
    out = values(tr("Will delete %{what}, %{loc}", {{"what", what}, {"loc", targets_phrase(in.ws.in_worktree, targets)}}),
                 false, Risk::High, Undo::No);
  } else {
    out = values(tr("Will delete %{what}", {{"what", what}}), false,
                 doubtful || dangerous ? Risk::High : Risk::Medium, Undo::No);
  }
  out.undo = doubtful || dangerous || pattern ? Undo::No : undo_for_paths(in.ws, targets);
  return out;
}

bool remote_word(Words words) {
  return std::any_of(words.begin(), words.end(),
                     [](const std::string& w) { return w.find(':') != std::string::npos && !w.starts_with("-"); });
}

CommandSentence copy_family(const Input& in) {
  const auto targets = resolved_targets(in);
  const bool outside = any_outside(in.ws, targets) || remote_word(in.words);
  const std::size_t count = std::max<std::size_t>(1, targets.empty() ? 0 : targets.size() - 1);
  const std::string what = what_phrase(count, first_shown(in, targets));
  const std::string loc = targets_phrase(in.ws.in_worktree, targets);
  std::string sentence;
  if (in.prog == "mv")
    sentence = outside ? tr("Will move %{what}, %{loc}", {{"what", what}, {"loc", loc}}) : tr("Will move %{what}", {{"what", what}});
  else if (in.prog == "ln")
    sentence = outside ? tr("Will create a link to %{what}, %{loc}", {{"what", what}, {"loc", loc}})
                       : tr("Will create a link to %{what}", {{"what", what}});
  else
    sentence = outside ? tr("Will copy %{what}, %{loc}", {{"what", what}, {"loc", loc}}) : tr("Will copy %{what}", {{"what", what}});
  return values(std::move(sentence), false, outside ? Risk::High : Risk::Medium, undo_for_paths(in.ws, targets));
}

CommandSentence create_family(const Input& in) {
  const auto targets = resolved_targets(in);
  const std::string what = what_phrase(targets.size(), first_shown(in, targets));
  const Undo undo = undo_for_paths(in.ws, targets);
  if (any_outside(in.ws, targets))
    return values(tr("Will create %{what}, %{loc}", {{"what", what}, {"loc", targets_phrase(in.ws.in_worktree, targets)}}),
                  false, Risk::Medium, undo);
  return values(tr("Will create %{what}", {{"what", what}}), true, Risk::Low, undo);
}

CommandSentence permissions_family(const Input& in) {
  const auto targets = resolved_targets(in);
  const bool outside = any_outside(in.ws, targets);
  const Risk risk = outside || has_flag(in.words, 'R', "--recursive") ? Risk::High : Risk::Medium;
  if (targets.size() == 1 && same_folder(in.ws, targets.front()))
    return values(tr("Will change the permissions of the project folder"), false, risk, Undo::No);
  return values(tr("Will change the permissions of %{what}",
                   {{"what", what_phrase(targets.size(), first_shown(in, targets))}}),
                false, risk, Undo::No);
}

CommandSentence in_place_family(const Input& in) {
  const auto targets = resolved_targets(in);
  const std::string what = what_phrase(targets.size(), first_shown(in, targets));
  const Undo undo = undo_for_paths(in.ws, targets);
  if (any_outside(in.ws, targets))
    return values(tr("Will edit %{what}, %{loc}", {{"what", what}, {"loc", targets_phrase(in.ws.in_worktree, targets)}}),
                  false, Risk::High, undo);
  return values(tr("Will edit %{what}", {{"what", what}}), false, Risk::Medium, undo);
}

bool in_place(Words words) {
  return has_flag(words, 'i', "--in-place") ||
         std::any_of(words.begin() + 1, words.end(), [](const std::string& w) { return w.size() > 2 && w.starts_with("-pi"); });
}

// --- Package managers ---

CommandSentence js_manager(const Input& in) {
  const std::optional<std::string_view> sub =
      in.words.size() > 1 ? std::optional<std::string_view>(in.words[1]) : std::nullopt;
  const bool global = has_flag(in.words, 'g', "--global");
  auto install = [&](std::string_view s, int mode) {
    return values(package_sentence(s, mode, in.prog), mode == 0, Risk::Medium, Undo::No);
  };
  if (!sub) {
    if (in.prog == "yarn") return install("", 0);
    return of_kind(tr("Will run %{what}", {{"what", in.prog}}), Kind::Caution);
  }
  if (*sub == "publish") return of_kind(tr("Will publish the package for everyone"), Kind::Danger);
  if (one_of(*sub, {"install", "upgrade", "i", "ci", "rm", "un", "up", "add", "remove", "update", "uninstall"}))
    return install(*sub, global ? 1 : 0);
  if (*sub == "global") {
    // The packages of "yarn global add x" land on the whole Mac; the word
    // after "global" gives the verb.
    return values(package_sentence(in.words.size() > 2 ? std::string_view(in.words[2]) : "", 1, in.prog), false,
                  Risk::Medium, Undo::No);
  }
  if (*sub == "t" || *sub == "test") return of_kind(tr("Will run the tests"), Kind::Routine);
  if (one_of(*sub, {"x", "dlx", "exec"}))
    return of_kind(tr("Will download and run %{what}",
                      {{"what", in.words.size() > 2 ? in.words[2] : fallback_word(Fallback::Package)}}),
                   Kind::Runnable);
  if (*sub == "run" || *sub == "run-script") return describe_script(in.words.size() > 2 ? in.words[2] : "");
  if (in.prog == "npm") return of_kind(tr("Will run %{what}", {{"what", "npm " + std::string(*sub)}}), Kind::Runnable);
  return describe_script(*sub);
}

CommandSentence runner_family(const Input& in) {
  const auto pos = positionals(in.words);
  if (pos.empty())
    return of_kind(tr("Will download and run %{what}", {{"what", fallback_word(Fallback::Package)}}), Kind::Runnable);
  const std::string& pkg = pos.front();
  if (one_of(pkg, {"jest", "mocha", "vitest", "cypress", "playwright"})) return of_kind(tr("Will run the tests"), Kind::Routine);
  if (one_of(pkg, {"tsc", "biome", "eslint", "oxlint"})) return of_kind(tr("Will check the code"), Kind::Routine);
  if (pkg == "prettier") return describe_formatter(in.words);
  if (one_of(pkg, {"prisma", "supabase", "drizzle-kit"})) return describe_database(in.words);
  if (one_of(pkg, {"az", "fly", "aws", "eas", "helm", "doctl", "vercel", "flyctl", "heroku", "pulumi", "gcloud",
                   "netlify", "railway", "kubectl", "firebase", "wrangler", "fastlane", "terraform"}))
    return describe_cloud(pkg, in.words);
  return of_kind(tr("Will download and run %{what}", {{"what", pkg}}), Kind::Runnable);
}

CommandSentence other_manager(const Input& in) {
  const int mode = one_of(in.prog, {"gem", "pipx", "brew", "port"}) ? 2 : 0;
  const std::string sub = in.words.size() > 1 ? in.words[1] : std::string();
  if (one_of(sub, {"i", "ci", "rm", "un", "up", "add", "pip", "sync", "remove", "update", "install", "upgrade", "uninstall"}))
    return of_kind(package_sentence(sub, mode, in.prog), Kind::Runnable);
  if (one_of(sub, {"list", "show", "info", "search", "doctor", "outdated", "--version"}))
    return of_kind(tr("Will query %{what}", {{"what", in.prog}}), Kind::Routine);
  if (sub == "run") {
    const auto pos = positionals(in.words);
    return of_kind(tr("Will run %{what}", {{"what", pos.size() > 1 ? pos[1] : fallback_word(Fallback::Command)}}),
                   Kind::Runnable);
  }
  return of_kind(tr("Will run %{what}", {{"what", std::string(in.prog) + " " + sub}}), Kind::Runnable);
}

// --- Project tools ---

CommandSentence go_family(const Input& in) {
  const std::string sub = in.words.size() > 1 ? in.words[1] : std::string();
  if (one_of(sub, {"vet", "env", "list", "build", "version"})) return of_kind(tr("Will build and check the code"), Kind::Routine);
  if (sub == "test") return of_kind(tr("Will run the tests"), Kind::Routine);
  if (sub == "fmt") return of_kind(tr("Will format the code"), Kind::Restorable);
  if (sub == "get" || sub == "mod") return of_kind(tr("Will change the dependencies (go)"), Kind::Restorable);
  return of_kind(tr("Will run %{what}", {{"what", "go " + sub}}), Kind::Runnable);
}

CommandSentence cargo_family(const Input& in) {
  const std::string sub = in.words.size() > 1 ? in.words[1] : std::string();
  if (one_of(sub, {"doc", "tree", "build", "check", "clippy", "metadata"}))
    return of_kind(tr("Will build and check the code"), Kind::Routine);
  if (one_of(sub, {"test", "bench", "nextest"})) return of_kind(tr("Will run the tests"), Kind::Routine);
  if (sub == "clean") return of_kind(tr("Will delete what was built"), Kind::Routine);
  if (sub == "fmt") return of_kind(tr("Will format the code"), Kind::Restorable);
  if (one_of(sub, {"add", "remove", "update"})) return of_kind(tr("Will change the dependencies (cargo)"), Kind::Restorable);
  if (sub == "run") return of_kind(tr("Will run the project's program"), Kind::Runnable);
  if (sub == "install") return of_kind(tr("Will install a program on the whole Mac (cargo)"), Kind::Runnable);
  if (sub == "publish") return of_kind(tr("Will publish the package for everyone"), Kind::Danger);
  return of_kind(tr("Will run %{what}", {{"what", "cargo " + sub}}), Kind::Runnable);
}

CommandSentence build_tool(const Input& in) {
  const auto pos = positionals(in.words);
  if (pos.empty() || pos.front() == "build" || pos.front() == "all") return of_kind(tr("Will build the project"), Kind::Routine);
  const std::string& target = pos.front();
  const bool checks = contains_any(target, {"test", "lint", "check"});
  return of_kind(tr("Will run %{what}", {{"what", std::string(in.prog) + " " + target}}),
                 checks ? Kind::Routine : Kind::Runnable);
}

// --- Families of this catalogue ---

CommandSentence containers(const Input& in) {
  const std::string first = in.words.size() > 1 ? in.words[1] : std::string();
  if (one_of(first, {"ps", "logs", "info", "stats", "images", "inspect", "version"}))
    return of_kind(tr("Will query the containers"), Kind::Routine);
  if (one_of(first, {"rm", "rmi", "kill", "prune", "system", "volume"}))
    return of_kind(tr("Will delete containers or volumes"), Kind::Danger);
  if (first == "push") return of_kind(tr("Will send an image outside your Mac"), Kind::Danger);
  return of_kind(tr("Will run containers (docker)"), Kind::Runnable);
}

CommandSentence network(const Input& in) {
  const Words args = in.words.subspan(1);
  std::string url;
  for (const auto& a : args)
    if (a.find("://") != std::string::npos || (a.find('.') != std::string::npos && !a.starts_with("-"))) {
      url = url_host(a);
      break;
    }
  const bool sends = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return one_of(a, {"-d", "-F", "-T", "--form", "--json", "--upload-file"}) || a.starts_with("--data");
  });
  bool method = false;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if ((args[i] == "-X" || args[i] == "--request") && central::uc::ascii_lower(args[i + 1]) != "get") method = true;
  const bool to_file = some_arg(in.words, {"-o", "-O", "--output", "--remote-name"});
  if (sends || method) return of_kind(tr("Will send data to %{url}", {{"url", url}}), Kind::Caution);
  if (to_file || in.prog == "wget") return values(tr("Will download a file from %{url}", {{"url", url}}), false, Risk::Low, Undo::Restore);
  return of_kind(tr("Will access %{url}", {{"url", url}}), Kind::Visible);
}

CommandSentence readers(const Input& in) {
  const auto targets = resolved_targets(in);
  const std::string what = what_phrase(targets.size(), first_shown(in, targets));
  if (std::any_of(targets.begin(), targets.end(), [](const std::string& t) { return may_hold_passwords(t); }))
    return values(tr("Will read %{what}, which may hold passwords", {{"what", what}}), false, Risk::Medium, Undo::Nothing);
  if (targets.empty()) return of_kind(tr("Will read a text"), Kind::Browse);
  return of_kind(tr("Will read %{what}", {{"what", what}}), Kind::Browse);
}

CommandSentence other_program(const Input& in) {
  const std::string& first = in.words.front();
  if ((first.size() >= 2 && first.starts_with("./")) || first.starts_with("/"))
    return of_kind(tr("Will run the program %{name}", {{"name", show_path(in.ws, resolve_path(in.folder, first))}}),
                   Kind::Runnable);
  return of_kind(tr("Will run the program %{name}", {{"name", in.prog}}), Kind::Runnable);
}

constexpr std::string_view kShells[] = {"sh", "bash", "zsh", "fish"};
constexpr std::string_view kInterpreters[] = {"php", "bun", "tsx", "node", "ruby", "perl", "deno", "swift", "python", "python3", "ts-node"};

CommandSentence interpreter(const Input& in) {
  const bool shell = one_of(in.prog, kShells);
  if (const auto code = inline_code(in.words, shell ? CodeMode::Shell : CodeMode::Interpreter)) {
    const bool blank = code->find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    if (shell && in.depth != 3 && !blank) return describe_inner_line(*code, in.folder, in.ws, in.depth);
    return describe_code(*code);
  }
  std::optional<std::string> module;
  for (std::size_t i = 1; i + 1 < in.words.size(); ++i)
    if (in.words[i] == "-m") {
      module = in.words[i + 1];
      break;
    }
  if (!module) {
    const auto pos = positionals(in.words);
    if (!pos.empty()) return of_kind(tr("Will run the script %{name}", {{"name", pos.front()}}), Kind::Runnable);
    return of_kind(tr("Will open %{what}", {{"what", in.prog}}), Kind::Visible);
  }
  if (*module == "pytest" || *module == "unittest") return of_kind(tr("Will run the tests"), Kind::Routine);
  return of_kind(tr("Will run %{what}", {{"what", *module}}), Kind::Runnable);
}

CommandSentence eval_family(const Input& in) {
  std::string text;
  for (std::size_t i = 1; i < in.words.size(); ++i) text += (i > 1 ? " " : "") + in.words[i];
  const bool blank = text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
  if (in.depth == 3 || blank || has_substitution(text))
    return of_kind(tr("Will run a command assembled on the spot"), Kind::Caution);
  return describe_inner_line(text, in.folder, in.ws, in.depth);
}

// The families of the program table, tried in order; none when the name is
// not there or its row hands the command on to the fallback.
std::optional<CommandSentence> program_table(const Input& in) {
  const auto p = in.prog;
  if (one_of(p, {"rm", "rmdir", "trash", "shred", "unlink"})) return delete_family(in);
  if (one_of(p, {"cp", "mv", "ln", "rsync", "ditto"})) return copy_family(in);
  if (one_of(p, {"mkdir", "touch"})) return create_family(in);
  if (one_of(p, {"chmod", "chown", "chgrp", "xattr"})) return permissions_family(in);
  if ((p == "sed" || p == "perl") && in_place(in.words)) return in_place_family(in);
  if (p == "find" && some_arg(in.words, {"-exec", "-execdir", "-delete"}))
    return of_kind(tr("Will delete or change the files it finds"), Kind::Danger);
  if (p == "git") return describe_git(in.words, in.ws.root);
  if (one_of(p, {"npm", "bun", "pnpm", "yarn"})) return js_manager(in);
  if (one_of(p, {"npx", "pnpx", "bunx"})) return runner_family(in);
  if (one_of(p, {"pip", "pip3", "pipx", "gem", "pod", "mix", "uv", "poetry", "bundle", "composer", "brew", "port"}))
    return other_manager(in);
  if (p == "go") return go_family(in);
  if (p == "cargo") return cargo_family(in);
  if (one_of(p, {"make", "just", "task", "turbo", "nx"})) return build_tool(in);
  if (one_of(p, {"tox", "nox", "jest", "mocha", "rspec", "ctest", "pytest", "vitest", "phpunit"}))
    return of_kind(tr("Will run the tests"), Kind::Routine);
  if (one_of(p, {"tsc", "mypy", "biome", "eslint", "oxlint", "pyright", "swiftlint", "shellcheck", "hadolint"}))
    return of_kind(tr("Will check the code"), Kind::Routine);
  if (p == "ruff")
    return in.words.size() > 1 && in.words[1] == "format" ? of_kind(tr("Will format the code"), Kind::Restorable)
                                                          : of_kind(tr("Will check the code"), Kind::Routine);
  if (one_of(p, {"black", "gofmt", "isort", "rustfmt", "prettier", "swiftformat"})) return describe_formatter(in.words);
  if (p == "swift" || p == "xcodebuild") {
    if ((in.words.size() > 1 && in.words[1] == "test") || some_arg(in.words, {"test"}))
      return of_kind(tr("Will run the tests"), Kind::Routine);
    if (p == "xcodebuild" || (in.words.size() > 1 && in.words[1] == "build"))
      return of_kind(tr("Will build the project"), Kind::Routine);
    return std::nullopt;
  }
  if (one_of(p, {"fly", "aws", "eas", "az", "helm", "doctl", "vercel", "flyctl", "heroku", "pulumi", "gcloud", "netlify",
                 "railway", "kubectl", "firebase", "wrangler", "fastlane", "supabase", "terraform"}))
    return describe_cloud(p, in.words);
  if (one_of(p, {"psql", "knex", "mysql", "mongo", "mongosh", "sqlite3", "alembic", "pg_dump", "pg_restore", "redis-cli",
                 "sequelize", "drizzle-kit", "prisma"}))
    return describe_database(in.words);
  if (one_of(p, {"rails", "artisan", "django-admin"}) && mentions_migration(in.words)) return describe_database(in.words);
  if (one_of(p, {"dd", "halt", "mkfs", "reboot", "csrutil", "shutdown", "diskutil", "spctl", "pmset", "launchctl",
                 "systemctl", "networksetup"}))
    return of_kind(tr("Will touch the Mac system (%{prog})", {{"prog", p}}), Kind::Danger);
  if (p == "defaults" || p == "osascript") return of_kind(tr("Will change the Mac settings (%{prog})", {{"prog", p}}), Kind::Caution);
  if (one_of(p, {"kill", "pkill", "killall"})) return of_kind(tr("Will stop processes"), Kind::Caution);
  if (p == "open") {
    const auto pos = positionals(in.words);
    return of_kind(tr("Will open %{what}", {{"what", pos.empty() ? fallback_word(Fallback::App) : pos.front()}}), Kind::Routine);
  }
  if (one_of(p, {"docker", "podman", "colima", "orb"})) return containers(in);
  return std::nullopt;
}

constexpr std::string_view kLookups[] = {"echo",     "printf",   "pwd",    "which",   "whereis", "type",     "date",   "uname",
                            "whoami",   "id",       "true",   "false",   "sleep",   "sort",     "uniq",   "cut",
                            "tr",       "diff",     "cmp",    "basename", "dirname", "realpath", "readlink", "test",
                            "[",        "printenv", "env",    "ps",      "lsof",    "man",      "history", "sed",
                            "awk",      "column",   "seq",    "nproc",   "sysctl",  "sw_vers"};

CommandSentence fallback_table(const Input& in) {
  const auto p = in.prog;
  if (one_of(p, {"curl", "wget", "http", "https", "xh"})) return network(in);
  if (one_of(p, {"ssh", "scp", "sftp", "mosh"})) return of_kind(tr("Will connect to another computer"), Kind::Danger);
  if (one_of(p, kShells) || one_of(p, kInterpreters)) return interpreter(in);
  if (one_of(p, {"cat", "head", "tail", "less", "more", "bat", "wc", "file", "stat", "xxd", "hexdump", "od", "strings", "md5",
                 "shasum", "sha256sum", "jq", "yq"}))
    return readers(in);
  if (one_of(p, {"ls", "tree", "fd", "du", "df", "find", "eza", "exa"})) return of_kind(tr("Will list files"), Kind::Browse);
  if (one_of(p, {"grep", "rg", "ag", "ack", "egrep", "fgrep"})) return of_kind(tr("Will search the code"), Kind::Browse);
  if (one_of(p, kLookups)) return of_kind(tr("Will look up information"), Kind::Browse);
  return other_program(in);
}

}  // namespace

CommandSentence of_kind(std::string sentence, Kind kind) {
  switch (kind) {
    case Kind::Quiet:
      return {std::move(sentence), false, false, true, Risk::Low, Undo::Nothing};
    case Kind::Browse:
      return {std::move(sentence), true, true, true, Risk::Low, Undo::Nothing};
    case Kind::Routine:
      return {std::move(sentence), true, true, false, Risk::Low, Undo::Nothing};
    case Kind::Visible:
      return {std::move(sentence), false, true, false, Risk::Low, Undo::Nothing};
    case Kind::Restorable:
      return {std::move(sentence), true, true, false, Risk::Medium, Undo::Restore};
    case Kind::Runnable:
      return {std::move(sentence), true, true, false, Risk::Medium, Undo::No};
    case Kind::Caution:
      return {std::move(sentence), false, true, false, Risk::Medium, Undo::No};
    case Kind::Danger:
      break;
  }
  return {std::move(sentence), false, true, false, Risk::High, Undo::No};
}

CommandSentence describe_command(std::span<const std::string> words, bool piped_in, bool xargs,
                                 const std::optional<std::string>& folder, const Workspace& ws, std::uint8_t depth) {
  if (words.empty()) return of_kind(tr("Will run a command"), Kind::Quiet);
  const Input in{words, risk::basename(words.front()), piped_in, xargs, folder, ws, depth};
  if (one_of(in.prog, {".", "cd", "set", "popd", "pushd", "unset", "alias", "export", "source"}))
    return of_kind(tr("Will run a command"), Kind::Quiet);
  if (in.prog == "eval") return eval_family(in);
  if (piped_in && (one_of(in.prog, kShells) || (one_of(in.prog, kInterpreters) && words.size() == 1)))
    return of_kind(tr("Will run a script downloaded or generated on the spot"), Kind::Danger);
  if (auto decided = program_table(in)) return std::move(*decided);
  return fallback_table(in);
}

bool has_flag(std::span<const std::string> words, char letter, std::string_view long_option) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == long_option) return true;
    if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find(letter, 1) != std::string::npos) return true;
  }
  return false;
}

std::string what_phrase(std::size_t count, std::string_view first_shown) {
  return count == 1 ? std::string(first_shown) : tr("%{n} files", {{"n", count}});
}

bool any_outside(const Workspace& ws, const std::vector<std::string>& paths) {
  const std::string& base = base_folder(ws);
  return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
    const bool inside = !p.empty() && p[0] == '/' && is_under(p, base);
    return !inside && !is_scratch(ws, p);
  });
}

std::string fallback_word(Fallback which) {
  switch (which) {
    case Fallback::Package:
      return tr("a package");
    case Fallback::Command:
      return tr("a command");
    case Fallback::App:
      break;
  }
  return tr("an app");
}

CommandSentence describe_git(std::span<const std::string> words, const std::optional<std::string>& root) {
  std::size_t i = 1;
  while (i < words.size()) {
    const std::string& w = words[i];
    if (one_of(w, {"-C", "-c", "--git-dir", "--work-tree"}))
      i += 2;
    else if (w.starts_with("-"))
      ++i;
    else
      break;
  }
  if (i >= words.size() || words[i].empty()) return of_kind(tr("Will run git"), Kind::Visible);
  const std::string& sub = words[i];
  const Words rest = words.subspan(i + 1);
  auto some = [&](Names names) {
    return std::any_of(rest.begin(), rest.end(), [&](const std::string& w) { return one_of(w, names); });
  };
  const CommandSentence discard = values(tr("Will discard changes not saved in a commit"), false, Risk::High, Undo::Restore);
  const Names kListing = {"-l", "--list", "-a", "-v", "-vv", "list", "show"};
  const Names kBranchDelete = {"-d", "-D", "--delete"};
  const bool listing = rest.empty() || (some(kListing) && !some(kBranchDelete));

  if (one_of(sub, {"log", "diff", "show", "grep", "blame", "status", "reflog", "ls-files", "describe", "shortlog",
                   "rev-parse", "ls-remote", "whatchanged"}))
    return of_kind(tr("Will query git"), Kind::Routine);
  if (sub == "add") return of_kind(tr("Will stage files for the commit"), Kind::Routine);
  if (sub == "commit") return of_kind(tr("Will create a commit"), Kind::Routine);
  if (sub == "fetch") return of_kind(tr("Will fetch news from the remote repository"), Kind::Routine);
  if (sub == "push") {
    const bool forced = some({"-f", "--force", "--force-with-lease", "--delete", "-d", "--mirror"}) ||
                        std::any_of(rest.begin(), rest.end(), [](const std::string& w) { return w.starts_with("+") || w.starts_with(":"); });
    return forced ? of_kind(tr("Will overwrite the history of the remote repository"), Kind::Danger)
                  : of_kind(tr("Will push your commits to the remote repository"), Kind::Runnable);
  }
  if (sub == "reset" && some({"--hard", "--merge", "--keep"})) return discard;
  if ((sub == "restore" || sub == "checkout") && (some({"."}) || some({"--", "-f", "--force"}))) return discard;
  if (sub == "clean") {
    const bool ignored_too = some({"-x", "-X"}) || std::any_of(rest.begin(), rest.end(), [](const std::string& w) {
                               // -X keeps only the ignored files: still ignored ones deleted.
                               return w.starts_with("-") && w.find_first_of("xX") != std::string::npos;
                             });
    return ignored_too ? of_kind(tr("Will delete files git does not track, including ignored ones"), Kind::Danger)
                       : values(tr("Will delete files git does not track"), false, Risk::High, Undo::Restore);
  }
  if (sub == "stash") {
    if (std::any_of(words.begin() + static_cast<std::ptrdiff_t>(i), words.end(),
                    [](const std::string& w) { return w == "list" || w == "show"; }))
      return of_kind(tr("Will query git"), Kind::Routine);
    if (some({"drop", "clear"})) return of_kind(tr("Will delete changes kept in the stash"), Kind::Danger);
  }
  if (sub == "branch") {
    if (listing) return of_kind(tr("Will query git"), Kind::Routine);
    if (some(kBranchDelete)) return of_kind(tr("Will delete the branch %{name}", {{"name", rest.back()}}), Kind::Caution);
  }
  if (one_of(sub, {"tag", "remote", "worktree"}) && listing) return of_kind(tr("Will query git"), Kind::Routine);
  if (sub == "config" && some({"--get", "--list", "-l"})) return of_kind(tr("Will query git"), Kind::Routine);
  if (one_of(sub, {"am", "mv", "rm", "pull", "merge", "rebase", "revert", "switch", "cherry-pick", "reset", "restore",
                   "checkout", "stash"})) {
    const std::string shown = rest.empty() ? std::string() : " (" + rest.front() + ")";
    std::string sentence;
    if (sub == "rm")
      sentence = tr("Will delete files and remove them from git");
    else if (sub == "pull")
      sentence = tr("Will bring in the changes from the remote repository");
    else if (sub == "switch" || sub == "checkout")
      sentence = tr("Will switch branches%{shown}", {{"shown", shown}});
    else if (one_of(sub, {"am", "merge", "rebase", "revert", "cherry-pick"}))
      sentence = tr("Will merge changes with git %{sub}%{shown}", {{"sub", sub}, {"shown", shown}});
    else
      sentence = tr("Will change files with git %{sub}", {{"sub", sub}});
    return values(std::move(sentence), sub != "rm", Risk::Medium, root ? Undo::Restore : Undo::No);
  }
  return of_kind(tr("Will run %{what}", {{"what", "git " + sub}}), Kind::Runnable);
}

std::string package_sentence(std::string_view subcommand, int mode, std::string_view prog) {
  const int verb = one_of(subcommand, {"rm", "un", "remove", "uninstall"}) ? 2 : one_of(subcommand, {"up", "update", "upgrade"}) ? 1 : 0;
  static constexpr std::string_view kTexts[3][3] = {
      {"Will install packages (%{prog})", "Will update packages (%{prog})", "Will remove packages (%{prog})"},
      {"Will install packages on the whole Mac (%{prog})", "Will update packages on the whole Mac (%{prog})",
       "Will remove packages on the whole Mac (%{prog})"},
      {"Will install programs on the whole Mac (%{prog})", "Will update programs on the whole Mac (%{prog})",
       "Will remove programs on the whole Mac (%{prog})"},
  };
  return tr(kTexts[std::clamp(mode, 0, 2)][verb], {{"prog", prog}});
}

CommandSentence describe_formatter(std::span<const std::string> words) {
  if (std::any_of(words.begin(), words.end(), [](const std::string& w) { return one_of(w, {"-w", "-i", "--fix", "--write"}); }) ||
      (!words.empty() && one_of(words.front(), {"swiftformat", "black", "isort"})))
    return of_kind(tr("Will format the code"), Kind::Restorable);
  return of_kind(tr("Will check the code"), Kind::Routine);
}

CommandSentence describe_cloud(std::string_view tool, std::span<const std::string> words) {
  if (some_arg(words, {"ls", "get", "logs", "list", "plan", "show", "info", "view", "status", "whoami", "version", "describe",
                       "--version"}))
    return of_kind(tr("Will query %{what}", {{"what", tool}}), Kind::Routine);
  return of_kind(tr("Will touch servers outside your Mac (%{prog})", {{"prog", tool}}), Kind::Danger);
}

CommandSentence describe_script(std::string_view name) {
  const std::string n = central::uc::ascii_lower(name);
  if (contains_any(n, {"test", "e2e", "spec"})) return of_kind(tr("Will run the tests"), Kind::Routine);
  if (contains_any(n, {"lint", "typecheck", "type-check", "check", "tsc"})) return of_kind(tr("Will check the code"), Kind::Routine);
  if (contains_any(n, {"format", "fmt", "prettier"})) return of_kind(tr("Will format the code"), Kind::Restorable);
  if (contains_any(n, {"build", "compile", "bundle"})) return of_kind(tr("Will build the project"), Kind::Routine);
  if (contains_any(n, {"dev", "start", "serve", "preview", "storybook"}))
    return of_kind(tr("Will start the development server"), Kind::Routine);
  if (contains_any(n, {"deploy", "publish", "release", "ship"})) return of_kind(tr("Will publish (%{name})", {{"name", name}}), Kind::Danger);
  if (contains_any(n, {"db", "migrate", "seed", "prisma", "drizzle"}))
    return of_kind(tr("Will touch the database (%{name})", {{"name", name}}), Kind::Runnable);
  if (!name.empty()) return of_kind(tr("Will run the project script %{name}", {{"name", name}}), Kind::Runnable);
  return of_kind(tr("Will run a project script"), Kind::Caution);
}

CommandSentence describe_database(std::span<const std::string> words) {
  std::string text;
  for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (contains_any(text, {"DROP ", "TRUNCATE", "DELETE FROM", "MIGRATE RESET", "--FORCE-RESET", "--ACCEPT-DATA-LOSS", "DB:DROP",
                          "DB:RESET", "FLUSHALL", "FLUSHDB", "DROPDATABASE"}))
    return of_kind(tr("Will delete database data"), Kind::Danger);
  if (contains_any(text, {" GENERATE", " STUDIO", " FORMAT", " VALIDATE"}))
    return of_kind(tr("Will prepare the database access"), Kind::Routine);
  return of_kind(tr("Will touch the database"), Kind::Runnable);
}

bool mentions_migration(std::span<const std::string> words) {
  return std::any_of(words.begin() + std::min<std::size_t>(1, words.size()), words.end(),
                     [](const std::string& w) { return contains_any(w, {"migrate", "db:"}); });
}

CommandSentence describe_code(std::string_view code) {
  const std::string c = central::uc::ascii_lower(code);
  std::string_view sentence = "Will run code written on the spot";
  Risk risk = Risk::Medium;
  if (contains_any(c, {"rmtree", "os.remove", "os.unlink", "os.rmdir", ".unlink(", "unlinksync", "rmsync", "rmdirsync", "fs.rm(",
                       "fs.rmdir", "fs.unlink", "fileutils.rm", "file.delete", "unlink ", "unlink(", "rm -rf", "rm -r ",
                       "rm -f ", "deletefile", "remove_dir", "remove_file"})) {
    sentence = "Will run code written on the spot that deletes files";
    risk = Risk::High;
  } else if (contains_any(c, {"subprocess", "os.system", "os.popen", "child_process", "execsync", "spawnsync", "system(",
                              "exec(", "eval(", "popen", "command::new"})) {
    sentence = "Will run code written on the spot that runs other commands";
    risk = Risk::High;
  } else if (contains_any(c, {"urllib", "requests.", "http.client", "fetch(", "http://", "https://", "socket", "net/http",
                              "axios"})) {
    sentence = "Will run code written on the spot that reaches the internet";
  } else if (contains_any(c, {"writefile", ".write(", "file.write", "fs.write", "appendfile", "'w')", "\"w\")", "'a')",
                              "\"a\")"})) {
    sentence = "Will run code written on the spot that writes files";
  }
  return values(tr(sentence), false, risk, Undo::No);
}

bool has_substitution(std::string_view text) { return text.find_first_of("`$") != std::string_view::npos; }

}  // namespace permission
