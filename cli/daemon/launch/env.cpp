/*
 * Works out the environment that the user's login shell sets up and which agent programs can be
 * found through it. capture_login_env runs the shell, has parse_capture read the variables from
 * its output, and falls back to the daemon's own environment when that fails. The result is then
 * cleaned and completed in place by four steps whose order matters, since the PATH step reads the
 * HOME that the identity step may have filled in. installed_agents searches the PATH of such a
 * result.
 */
#include "cli/daemon/launch/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "cli/daemon/launch/launch_kinds.h"
#include "core/central/text.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/session_parts.h"
#include "core/runner.h"
#include "core/versioned.h"

extern char** environ;

namespace env {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Separates the variables from whatever the shell's start-up files print before them.
constexpr std::string_view kMarker = "__VORO_ENV_START__";
constexpr const char* kBasePath = "/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char* kTerm = "xterm-256color";
constexpr auto kShellLimit = 8s;

// Handed to the capture shell, and filled in again afterwards where its output lacks them.
constexpr const char* kIdentity[] = {"HOME",   "USER",          "LOGNAME", "SHELL",
                                     "TMPDIR", "SSH_AUTH_SOCK", "__CF_USER_TEXT_ENCODING"};

// These describe one terminal or agent session, so they are dropped from the result, even the TERM
// that the capture itself sets.
constexpr const char* kSessionVars[] = {
    "PWD",         "OLDPWD",    "SHLVL",       "_",      "TERM",          "TERM_PROGRAM", "TERM_PROGRAM_VERSION",
    "TERM_SESSION_ID", "COLORTERM", "TMUX",     "TMUX_PANE", "ITERM_SESSION_ID", "ITERM_PROFILE",
    "LC_TERMINAL", "LC_TERMINAL_VERSION", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "VORO_SESSION_ID", "VORO_SOCKET"};

// Relative to HOME; complete_path appends them in this order.
constexpr const char* kHomeFolders[] = {".local/bin", ".claude/local", ".bun/bin", ".cargo/bin", ".grok/bin"};
constexpr const char* kLocalFolders[] = {"/opt/homebrew/bin", "/usr/local/bin"};
constexpr const char* kSystemFolders[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// Our own variable, when it is valid text.
std::optional<std::string> own(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string value(v);
  // Invalid text counts as unset here, while own_environment keeps such a value in its repaired
  // form.
  if (text::lossy_utf8(value) != value) return std::nullopt;
  return value;
}

LoginEnv own_environment() {
  LoginEnv out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The split is at the first '=', so a value may contain more of them; emplace keeps the first
    // of two entries with the same name.
    out.emplace(std::string(entry.substr(0, eq)), text::lossy_utf8(entry.substr(eq + 1)));
  }
  return out;
}

std::string trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(kBlank) - first + 1));
}

// Test mode: a shell listed in /etc/shells stands for a capture that found
// nothing but the base path, without running anything.
bool listed_shell(const std::string& shell) {
  // An unreadable list counts as empty, so the shell is then run for real.
  const std::string shells = versioned::read_bytes_or_none("/etc/shells").value_or("");
  for (std::string_view line : text::lines(shells)) {
    if (trim(line) == shell) return true;
  }
  return false;
}

std::optional<LoginEnv> run_login_shell(const std::string& shell) {
  runner::Env vars{{"PATH", kBasePath}, {"TERM", kTerm}};
  for (const char* name : kIdentity) {
    if (std::optional<std::string> v = own(name)) vars.emplace_back(name, *v);
  }
  // The shell's printf turns \0 into a NUL byte; the marker must not begin with an octal digit,
  // which would be read as part of that escape. env -0 ends entries with NUL, so values with line
  // breaks survive.
  std::string script = "printf '\\0" + std::string(kMarker) + "\\0'; /usr/bin/env -0";
  runner::Command cmd{shell, {"-l", "-i", "-c", script}};
  if (std::optional<std::string> home = own("HOME")) cmd.cwd = *home;
  cmd.env = std::move(vars);
  cmd.timeout = kShellLimit;
  cmd.poll_every = 20ms;
  cmd.new_session = true;
  Result<runner::Finished> done = runner::run(cmd);
  // Output cut off by the limit may be missing variables: all or nothing.
  if (!done || done->timed_out) return std::nullopt;
  // The exit status is not looked at: the output counts when it holds the marker and at least one
  // variable.
  return parse_capture(done->out);
}

// Asks the user database instead of HOME, which lets complete_path tell a fake home from the real
// one.
std::optional<std::string> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may return -1 for "no fixed limit". The strings in pw point into this buffer, so the
  // result is copied out before it goes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
  return std::string(pw.pw_dir);
}

bool is_dir(const std::string& path) {
  // With an error code, a folder that cannot be examined counts as absent instead of throwing.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::optional<std::string> locale_from_system() {
  Result<runner::Finished> done = runner::run({"/usr/bin/defaults", {"read", "-g", "AppleLocale"}, {}, {}, 5s});
  if (!done || text::lossy_utf8(done->out) != done->out) return std::nullopt;
  std::string locale = trim(done->out);
  // Cuts off the modifiers: "en_US@currency=EUR" becomes "en_US". Without an '@' the whole text
  // stays.
  locale = locale.substr(0, locale.find('@'));
  if (locale.size() < 2) return std::nullopt;
  for (char c : locale) {
    // A name with other characters, such as the hyphen in "zh-Hans_CN", is refused, and set_locale
    // uses its default.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::nullopt;
  }
  return locale;
}

}  // namespace

std::string login_shell() {
  std::optional<std::string> shell = own("SHELL");
  return shell && !shell->empty() ? *shell : "/bin/bash";
}

bool it_path_only() {
  const char* v = std::getenv("VORO_IT_PATH_ONLY");
  // Both conditions are needed, so the variable has no effect with the default home.
  return v && std::string_view(v) == "1" && !paths::is_default_home();
}

std::optional<LoginEnv> parse_capture(std::string_view output) {
  std::string text = text::lossy_utf8(output);
  // Built from single characters because a "\0" literal would be taken as an empty C string.
  std::string needle = std::string(1, '\0') + std::string(kMarker) + std::string(1, '\0');
  std::size_t at = text.find(needle);
  if (at == std::string::npos) return std::nullopt;
  LoginEnv vars;
  std::string_view rest = std::string_view(text).substr(at + needle.size());
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    std::string_view piece = rest.substr(0, end);
    // A last piece without a closing NUL is still read.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view name = piece.substr(0, eq);
    // Other output can run into an entry: "bye\nX=1" would otherwise define a variable named
    // "bye\nX".
    if (name.find('\n') != std::string_view::npos) continue;
    vars[std::string(name)] = std::string(piece.substr(eq + 1));
  }
  // No variables counts as a failed capture, so the caller falls back.
  if (vars.empty()) return std::nullopt;
  return vars;
}

void remove_session_vars(LoginEnv& vars) {
  for (const char* name : kSessionVars) vars.erase(name);
}

void restore_identity(LoginEnv& vars) {
  for (const char* name : kIdentity) {
    // A captured value wins, even an empty one.
    if (vars.count(name)) continue;
    if (std::optional<std::string> v = own(name)) vars[name] = *v;
  }
}

void complete_path(LoginEnv& vars) {
  auto home_it = vars.find("HOME");
  std::string home = home_it == vars.end() ? "" : home_it->second;
  std::vector<std::string> entries;
  if (auto path = vars.find("PATH"); path != vars.end()) {
    std::size_t at = 0;
    // The last step sets at to size + 1, which ends the loop. "/usr/bin::/opt/x" gives two
    // entries: the empty one, which a PATH search takes as the current folder, is dropped.
    while (at <= path->second.size()) {
      std::size_t end = path->second.find(':', at);
      if (end == std::string::npos) end = path->second.size();
      if (end > at) entries.push_back(path->second.substr(at, end - at));
      at = end + 1;
    }
  }
  bool test_mode = it_path_only();
  std::vector<std::string> candidates;
  std::optional<std::string> real_home = test_mode ? passwd_home() : std::nullopt;
  // In test mode a fake home may offer its folders, the real one may not.
  bool home_candidates = !test_mode || (real_home && *real_home != home);
  if (home_candidates) {
    for (const char* f : kHomeFolders) candidates.push_back(home + "/" + f);
  }
  if (!test_mode) candidates.insert(candidates.end(), std::begin(kLocalFolders), std::end(kLocalFolders));
  candidates.insert(candidates.end(), std::begin(kSystemFolders), std::end(kSystemFolders));
  for (const std::string& c : candidates) {
    bool listed = false;
    // Compared as text, so "/usr/bin/" does not count as "/usr/bin". Captured entries keep their
    // order and go before the added ones.
    for (const std::string& e : entries) listed |= e == c;
    if (!listed && is_dir(c)) entries.push_back(c);
  }
  // Goes in front, so a program in this folder is found before one of the same name elsewhere.
  entries.insert(entries.begin(), text::lossy_utf8((paths::clis_dir() / "bin").native()));
  std::string joined;
  for (const std::string& e : entries) joined += (joined.empty() ? "" : ":") + e;
  vars["PATH"] = joined;
}

void set_locale(LoginEnv& vars) {
  if (vars.count("LANG") || vars.count("LC_ALL")) return;
  std::optional<std::string> locale = locale_from_system();
  vars["LANG"] = locale ? *locale + ".UTF-8" : "en_US.UTF-8";
}

std::string elapsed_text(std::chrono::nanoseconds span) {
  std::uint64_t ns = span.count() > 0 ? static_cast<std::uint64_t>(span.count()) : 0;
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* name;
  };
  for (Unit u : {Unit{1'000'000'000, 9, "s"}, Unit{1'000'000, 6, "ms"}, Unit{1'000, 3, "µs"}}) {
    if (ns < u.size) continue;
    std::string fraction = std::to_string(ns % u.size);
    // Restores leading zeros: 1,050,000 ns leaves 50000, padded to "050000" and cut to "05",
    // giving "1.05ms" instead of "1.5ms".
    fraction.insert(0, static_cast<std::size_t>(u.digits) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return std::to_string(ns / u.size) + (fraction.empty() ? "" : "." + fraction) + u.name;
  }
  return std::to_string(ns) + "ns";
}

LoginEnv capture_login_env() {
  auto started = std::chrono::steady_clock::now();
  std::string shell = login_shell();
  std::optional<LoginEnv> vars;
  if (it_path_only() && listed_shell(shell)) {
    vars = LoginEnv{{"PATH", kBasePath}};
  } else {
    vars = run_login_shell(shell);
    if (!vars) {
      std::fputs("[env] login shell capture failed, using daemon environment\n", stderr);
      vars = own_environment();
    }
  }
  // From here on a captured environment and the fallback are treated alike, so the daemon's own
  // session variables are removed too.
  remove_session_vars(*vars);
  restore_identity(*vars);
  complete_path(*vars);
  set_locale(*vars);
  std::string line = "[env] captured " + std::to_string(vars->size()) + " vars in " +
                     elapsed_text(std::chrono::steady_clock::now() - started) + "\n";
  std::fputs(line.c_str(), stderr);
  return *vars;
}

std::vector<proto::AgentKind> installed_agents(const LoginEnv& login) {
  using proto::AgentKind;
  constexpr AgentKind kListOrder[] = {AgentKind::Claude, AgentKind::Codex,  AgentKind::Antigravity, AgentKind::OpenCode,
                                      AgentKind::Amp,    AgentKind::Cursor, AgentKind::Grok,        AgentKind::Muse,
                                      AgentKind::Shell,  AgentKind::Custom};
  auto path = login.find("PATH");
  std::string_view search = path == login.end() ? std::string_view() : std::string_view(path->second);
  std::vector<AgentKind> out;
  for (AgentKind kind : kListOrder) {
    std::string_view program = launch::kind_row(kind).program;
    // A kind with no program of its own is listed without a search. The result keeps the order of
    // kListOrder.
    if (program.empty() || launch::find_on_path(program, search)) out.push_back(kind);
  }
  return out;
}

}  // namespace env
