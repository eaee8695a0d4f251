// postos::is_read_only: whether a command a station's `Leitura` rule would
// let run without asking only reads. It errs on the side of asking: a
// command it does not know, or a form of a known one it cannot tell apart
// from a writing one, needs the user's approval.
//
// The table: each known first word, with the forms that read.
//
//   always:      ls df du ps id wc ss jq cat pwd cut free head tail grep stat
//                echo type test true uname nproc lsblk which uptime whoami
//                printf netstat printenv
//   env          only bare (with a command it runs that command)
//   rg           not --pre (runs a program on every file)
//   find         none of -ok -okdir -exec -execdir -delete -fprint -fprint0
//                -fprintf -fls (these run or write)
//   sort         not -o / --output (writes a file)
//   uniq         one file at most (a second names the output)
//   date         not -s / --set (sets the clock)
//   hostname     no name and not -F / -b / --file / --boot (they set it)
//   file         not -C / --compile (writes a magic file)
//   ip           options, an object, then nothing or show / list / ls; not
//                -batch (runs a file of commands) nor -force
//   journalctl   not --vacuum-*, --rotate, --flush, --sync, --relinquish-var,
//                --smart-relinquish-var, --setup-keys, --update-catalog
//   git          log, diff, show (not --output), status, describe,
//                rev-parse; branch without a name and without -d -D -m -M
//                -c -C -f -u and their long forms; remote bare, -v, show,
//                get-url
//   docker, podman   ps logs info stats images inspect version
//   systemctl    cat show status is-active is-enabled list-units
//   psql mysql sqlite3 mongosh   the query test below
//
// `less` is not there: its `!` runs a shell. Long options are refused also
// abbreviated (getopt takes any unambiguous prefix: "--out" is "--output"),
// and short ones also inside a cluster ("-ro" holds "-o").
//
// The query test passes a segment that, lower-cased, holds one of "select ",
// "show ", "explain ", "\d", "db.stats", "find(" and none of the words that
// change data ("insert", "update", "delete", "drop", ...), of the clients'
// commands that run a shell or touch files ("\!", "\o", "\copy", "\g", "\w",
// "\i", "\lo_", ".shell", ".system", ".output", ".once", ".import", ".save",
// ".backup", ".load", ".read", ...) nor " into "; and no word is -f / --file,
// -o / --output, -L / --log-file, --pager or --tee.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "core/postos/postos.h"
#include "core/proto/session_parts.h"
#include "core/risk/risk.h"

namespace postos {
namespace {

using Words = std::vector<std::string_view>;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

Words words_of(std::string_view segment) {
  Words out;
  std::size_t i = 0;
  while (i < segment.size()) {
    while (i < segment.size() && is_blank(segment[i])) ++i;
    const std::size_t start = i;
    while (i < segment.size() && !is_blank(segment[i])) ++i;
    if (i > start) out.push_back(segment.substr(start, i - start));
  }
  return out;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Whether `word` is the long option `option` ("--output"), also abbreviated
// to at least "--" and one letter, and also with "=value".
bool long_option(std::string_view word, std::string_view option) {
  if (word.size() < 3 || word.substr(0, 2) != "--") return false;
  const std::string_view name = word.substr(0, word.find('='));
  return name.size() <= option.size() && option.substr(0, name.size()) == name;
}

// Whether `word` is a cluster of short options ("-ro") holding one of `letters`.
bool short_option(std::string_view word, std::string_view letters) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
  return word.substr(1).find_first_of(letters) != std::string_view::npos;
}

// Whether any word after the first is one of the short `letters` or one of
// the long `options`.
bool has_option(const Words& w, std::string_view letters, std::initializer_list<std::string_view> options) {
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (!letters.empty() && short_option(w[i], letters)) return true;
    for (std::string_view option : options) {
      if (long_option(w[i], option)) return true;
    }
  }
  return false;
}

std::size_t operands(const Words& w) {
  return static_cast<std::size_t>(
      std::count_if(w.begin() + 1, w.end(), [](std::string_view x) { return x.empty() || x[0] != '-'; }));
}

bool find_reads(const Words& w) {
  return std::none_of(w.begin(), w.end(), [](std::string_view x) {
    return one_of(x, {"-ok", "-okdir", "-exec", "-execdir", "-delete", "-fprint", "-fprint0", "-fprintf", "-fls"});
  });
}

bool hostname_reads(const Words& w) { return operands(w) == 0 && !has_option(w, "Fb", {"--file", "--boot"}); }

// ip [options] object [show | list | ls ...]. An option's value would be
// taken for the object and end the test refused, as does -batch ("-b" to
// "-batch"; "-br" is -brief) and -force.
bool ip_reads(const Words& w) {
  std::size_t i = 1;
  for (; i < w.size() && !w[i].empty() && w[i][0] == '-'; ++i) {
    const std::string_view option = w[i].substr(w[i].starts_with("--") ? 2 : 1);
    if (option.empty()) return false;
    if (std::string_view("batch").starts_with(option) || std::string_view("force").starts_with(option)) return false;
  }
  if (i >= w.size()) return true;  // "ip -V" and the like
  ++i;                             // the object
  return i >= w.size() || one_of(w[i], {"show", "list", "ls", "lst"});
}

bool journalctl_reads(const Words& w) {
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (w[i].starts_with("--vacuum")) return false;
  }
  return !has_option(w, "", {"--rotate", "--flush", "--sync", "--relinquish-var", "--smart-relinquish-var",
                             "--setup-keys", "--update-catalog", "--vacuum-size", "--vacuum-time",
                             "--vacuum-files"});
}

bool git_reads(const Words& w) {
  if (w.size() < 2) return false;
  const std::string_view sub = w[1];
  if (one_of(sub, {"status", "describe", "rev-parse"})) return true;
  if (one_of(sub, {"log", "diff", "show"})) {
    return std::none_of(w.begin() + 2, w.end(), [](std::string_view x) { return long_option(x, "--output"); });
  }
  if (sub == "branch") {
    for (std::size_t i = 2; i < w.size(); ++i) {
      if (w[i].empty() || w[i][0] != '-') return false;  // a name: creates a branch
    }
    return !has_option(w, "dDmMcCfu",
                       {"--delete", "--move", "--copy", "--force", "--set-upstream-to", "--unset-upstream",
                        "--edit-description", "--track", "--no-track", "--create-reflog", "--recurse-submodules"});
  }
  if (sub == "remote") {
    if (w.size() == 2) return true;
    if (w.size() == 3 && one_of(w[2], {"-v", "--verbose"})) return true;
    return one_of(w[2], {"show", "get-url"});
  }
  return false;
}

bool engine_reads(const Words& w) {
  return w.size() >= 2 && one_of(w[1], {"ps", "logs", "info", "stats", "images", "inspect", "version"});
}

bool systemctl_reads(const Words& w) {
  return w.size() >= 2 && one_of(w[1], {"cat", "show", "status", "is-active", "is-enabled", "list-units"});
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view p) { return text.find(p) != std::string::npos; });
}

bool query_reads(std::string_view segment, const Words& w) {
  const std::string text = lower(segment);
  if (!contains_any(text, {"select ", "show ", "explain ", "\\d", "db.stats", "find("})) return false;
  if (contains_any(text, {"insert", "update", "delete", "drop", "truncate", "alter", "create", "grant", "revoke",
                          "remove(", "insertone", "updateone", "deleteone", "drop("})) {
    return false;
  }
  // The clients' own commands that run a shell, write or read files, or
  // load code; and SELECT ... INTO, which writes a table or a file.
  if (contains_any(text, {"\\!", "\\o", "\\copy", "\\g", "\\w", "\\i", "\\lo_", "\\setenv", "\\e", "\\s",
                          ".shell", ".system", ".output", ".once", ".import", ".save", ".backup", ".load",
                          ".read", ".excel", ".log", ".open", ".restore", ".clone", ".cd", " into ", "load("})) {
    return false;
  }
  // sqlite3's options are whole words after one dash ("-readonly").
  if (w[0] == "sqlite3") {
    return std::none_of(w.begin() + 1, w.end(), [](std::string_view x) { return one_of(x, {"-f", "-o", "-L"}); });
  }
  return !has_option(w, "foL", {"--file", "--output", "--log-file", "--pager", "--tee"});
}

bool segment_reads(std::string_view segment) {
  const Words w = words_of(segment);
  if (w.empty()) return true;
  const std::string_view first = w[0];
  if (one_of(first, {"ls", "df", "du", "ps", "id", "wc", "ss", "jq", "cat", "pwd", "cut", "free", "head", "tail",
                     "grep", "stat", "echo", "type", "test", "true", "uname", "nproc", "lsblk", "which", "uptime",
                     "whoami", "printf", "netstat", "printenv"})) {
    return true;
  }
  if (first == "env") return w.size() == 1;
  if (first == "rg") return !has_option(w, "", {"--pre"});
  if (first == "find") return find_reads(w);
  if (first == "sort") return !has_option(w, "o", {"--output"});
  if (first == "uniq") return operands(w) <= 1;
  if (first == "date") return !has_option(w, "s", {"--set"});
  if (first == "hostname") return hostname_reads(w);
  if (first == "file") return !has_option(w, "C", {"--compile"});
  if (first == "ip") return ip_reads(w);
  if (first == "journalctl") return journalctl_reads(w);
  if (first == "git") return git_reads(w);
  if (first == "docker" || first == "podman") return engine_reads(w);
  if (first == "systemctl") return systemctl_reads(w);
  if (one_of(first, {"psql", "mysql", "sqlite3", "mongosh"})) return query_reads(segment, w);
  return false;
}

}  // namespace

bool is_read_only(std::string_view command) {
  if (risk::read(command) != risk::Risk::Safe) return false;
  if (command.find_first_of("$>`") != std::string_view::npos) return false;
  if (command.find("<(") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= command.size()) {
    const std::size_t end = command.find_first_of("&;|\n", start);
    const std::string_view segment =
        command.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!segment_reads(segment)) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace postos
