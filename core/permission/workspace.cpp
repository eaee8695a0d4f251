/*
 * Answers where a path lies and how to word it. resolve_path makes a written path absolute and
 * normal, and the other functions then compare it with the project's folder, component by
 * component. That comparison works on text alone and does not resolve "..", so paths should go
 * through resolve_path first. The results feed the wording, the undo answer and the password
 * warning of a request.
 */
#include "core/permission/workspace.h"

#include <algorithm>

#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/vault/store.h"

namespace permission {

namespace {

// The components of a path, without empty ones and without "." ones.
std::vector<std::string_view> components(std::string_view path) {
  // The parts are slices of `path` and live only as long as its text. A ".." stays a part:
  // "/a/../b" gives "a", "..", "b".
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto slash = path.find('/', i);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const auto part = path.substr(i, end - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = end + 1;
  }
  return out;
}

bool absolute(std::string_view path) { return !path.empty() && path[0] == '/'; }

// On macOS /tmp and /var are links into /private, so both spellings are listed.
constexpr std::string_view kScratch[] = {"/tmp", "/private/tmp", "/var/folders", "/private/var/folders",
                                         "/dev/null"};

bool in_scratch(std::string_view path) {
  return std::any_of(std::begin(kScratch), std::end(kScratch), [&](std::string_view s) { return is_under(path, s); });
}

}  // namespace

std::string home_folder() { return paths::home_dir().string(); }

// Home forms are expanded first, then a relative path is joined to `folder`; without a folder it
// stays relative. With "/w/app", the path "../lib/./a.c" is joined to "/w/app/../lib/./a.c"; ".."
// takes "app" back and the result is "/w/lib/a.c".
std::string resolve_path(const std::optional<std::string>& folder, std::string_view path) {
  std::string joined;
  auto join = [&](std::string_view base, std::string_view rest) {
    if (absolute(rest)) return std::string(rest);
    std::string out(base);
    if (!rest.empty()) {
      if (out.empty() || out.back() != '/') out.push_back('/');
      out += rest;
    }
    return out;
  };
  if (path.starts_with("~/")) {
    joined = home_folder() + "/" + std::string(path.substr(2));
  } else if (path.starts_with("$HOME")) {
    auto rest = path.substr(5);
    while (rest.starts_with("/")) rest.remove_prefix(1);
    joined = home_folder() + "/" + std::string(rest);
  } else if (path == "~") {
    joined = home_folder();
  } else if (folder && !absolute(path)) {
    joined = join(*folder, path);
  } else {
    joined = std::string(path);
  }
  // Lexical normalisation: "." dropped, ".." takes one component back but
  // never above the root.
  const bool root = absolute(joined);
  // Slices of `joined`, which must not change until `out` is built.
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  const std::string_view j = joined;
  while (i <= j.size()) {
    const auto slash = j.find('/', i);
    const auto end = slash == std::string_view::npos ? j.size() : slash;
    const auto part = j.substr(i, end - i);
    if (part == "..") {
      // With nothing left to take back, a relative path keeps its "..", so "../../a" stays as it
      // is, while "/../a" becomes "/a".
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!root)
        kept.push_back(part);
    } else if (!part.empty() && part != ".") {
      kept.push_back(part);
    }
    i = end + 1;
  }
  std::string out = root ? "/" : "";
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out.push_back('/');
    out += kept[k];
  }
  return out;
}

// Returns a reference into `ws`, valid only while `ws` lives. The working folder stands in when
// there is no root.
const std::string& base_folder(const Workspace& ws) { return ws.root ? *ws.root : ws.cwd; }

bool is_under(std::string_view path, std::string_view folder) {
  if (!absolute(path) || !absolute(folder)) {
    if (absolute(path) != absolute(folder)) return false;
  }
  const auto p = components(path);
  const auto f = components(folder);
  // Whole components are compared, so "/w/app2" is not under "/w/app", and a folder is under
  // itself. The size test must come first: std::equal reads as many parts of `p` as `f` has.
  return p.size() >= f.size() && std::equal(f.begin(), f.end(), p.begin());
}

std::string show_path(const Workspace& ws, std::string_view path) {
  const std::string& base = base_folder(ws);
  if (absolute(path) && is_under(path, base)) {
    const auto p = components(path);
    const auto n = components(base).size();
    std::string rest;
    // is_under has shown that the first `n` parts match the base, so only the rest is shown:
    // "/w/app/src/a.c" under "/w/app" becomes "src/a.c".
    for (std::size_t i = n; i < p.size(); ++i) {
      if (!rest.empty()) rest.push_back('/');
      rest += p[i];
    }
    return rest.empty() ? i18n::translate("the project folder") : rest;
  }
  return paths::tildify(std::string(path));
}

std::string outside_phrase(bool in_worktree) {
  return i18n::translate(in_worktree ? "outside the worktree" : "outside the project");
}

std::string targets_phrase(bool in_worktree, const std::vector<std::string>& targets) {
  // One target that is not absolute makes the whole list unpredictable; an empty list gets the
  // ordinary outside phrase.
  const bool predictable = std::all_of(targets.begin(), targets.end(), [](const std::string& t) { return absolute(t); });
  return predictable ? outside_phrase(in_worktree) : i18n::translate("in a folder that cannot be predicted");
}

Undo undo_for_paths(const Workspace& ws, const std::vector<std::string>& paths) {
  if (!ws.root) return Undo::No;
  for (const auto& p : paths)
    if (!absolute(p) || !is_under(p, *ws.root)) return Undo::No;
  // Asked last, once, with the whole list, so `ignored` sees only absolute paths under the root.
  if (ws.ignored && ws.ignored(paths)) return Undo::No;
  return Undo::Restore;
}

bool same_folder(const Workspace& ws, std::string_view path) {
  const std::string& base = base_folder(ws);
  // Components ignore a trailing slash, so "/w/app/" equals "/w/app". They also lose the leading
  // one, hence the absolute test, which keeps "w/app" apart from "/w/app".
  return path == base || (absolute(path) == absolute(base) && components(path) == components(base));
}

// When the project itself lies in a scratch folder, nothing counts as scratch: for a project in
// /tmp/p, /tmp/other is simply outside.
bool is_scratch(const Workspace& ws, std::string_view path) { return in_scratch(path) && !in_scratch(base_folder(ws)); }

bool may_hold_passwords(std::string_view path) {
  const auto parts = components(path);
  // A path ending in "/" or ".." has no file name to judge, so only the folder tests below can
  // match it.
  const bool normal_last = !parts.empty() && parts.back() != ".." && !path.ends_with("/");
  const std::string name = normal_last ? central::uc::ascii_lower(parts.back()) : std::string();
  const std::string_view n = name;
  // ".env.local" matches, but templates such as ".env.example" do not. The name was lowercased
  // above, so ".ENV" matches too.
  if (n == ".env" || (n.starts_with(".env.") && !n.ends_with("example") && !n.ends_with("sample"))) return true;
  if (n.starts_with("id_rsa") || (n.size() >= 10 && n.starts_with("id_ed25519"))) return true;
  if (n.ends_with(".pem") || n.ends_with(".key") || n == "credentials") return true;
  for (auto part : {"/.ssh/", "/.aws/", "/Keychains/", "/.voro/secrets/", "/.voro-dev/secrets/"})
    if (path.find(part) != std::string_view::npos) return true;
  // The folder itself has no closing slash here, so the substring tests above miss it.
  if (path.ends_with("/.voro/secrets") || path.ends_with("/.voro-dev/secrets")) return true;
  return is_under(path, vault::secrets_dir().string());
}

std::string url_host(std::string_view url) {
  if (const auto at = url.find("://"); at != std::string_view::npos) url = url.substr(at + 3);
  url = url.substr(0, std::min(url.size(), url.find_first_of("/?#")));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url = url.substr(at + 1);
  return std::string(url.substr(0, std::min(url.size(), url.find(':'))));
}

std::string undo_sentence(Undo undo) {
  switch (undo) {
    case Undo::Nothing:
      return i18n::translate("Changes no files");
    case Undo::Restore:
      return i18n::translate("Can be undone with the restore point");
    case Undo::No:
      // Leaves the switch for the last return, so a value outside the enum also gets the sentence
      // that promises nothing.
      break;
  }
  return i18n::translate("The restore point does not undo this");
}

}  // namespace permission
