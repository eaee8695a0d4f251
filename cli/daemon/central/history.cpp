/*
 * Keeps copies of chosen files in a git work tree and answers questions about their past by
 * running git. record refreshes the copies, writes the manifest, stages and commits; the lookups
 * ask git for a file, a manifest or a log and parse its output. command and run_git build and
 * start each git run, so all share one set of settings. open has to come first, because recording
 * and lookups expect the repository. The work tree is shared state: changed_since_recorded
 * compares against it, not against a commit.
 */
#include "cli/daemon/central/history.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/central/items.h"
#include "core/central/ops.h"
#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/procs.h"
#include "core/versioned.h"

namespace central_history {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// The message in run_git spells this number out, so the two change together.
constexpr std::chrono::seconds kGitLimit{30};

std::string trim_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

std::string trim(std::string text) {
  text = trim_end(std::move(text));
  std::size_t start = text.find_first_not_of(" \n\r\t");
  return start == std::string::npos ? std::string() : text.substr(start);
}

runner::Command command(const Path& history, const std::vector<std::string>& args) {
  runner::Command c = git::command(history);
  const std::string email = "user.email=" + std::string(kCommitEmail);
  // Given as -c options, these outrank the repository's own config file. Without
  // core.autocrlf=false git could alter line ends, and without core.quotepath=false a non-ASCII
  // path would come back quoted, so files_at would miss its files/ prefix.
  for (const char* setting : {"user.name=Voro", email.c_str(), "commit.gpgsign=false", "core.hooksPath=/dev/null",
                              "core.autocrlf=false", "core.quotepath=false"}) {
    c.args.push_back("-c");
    c.args.push_back(setting);
  }
  c.args.insert(c.args.end(), args.begin(), args.end());
  // Nothing the user or the machine configured may change what these
  // commands do, and a path is always a path, never a pattern.
  if (c.env) {
    // Inherited values go first so that no name stands twice. GIT_DIR, GIT_WORK_TREE and
    // GIT_INDEX_FILE are not set again, as they would point git at another repository, work tree
    // or index.
    std::erase_if(*c.env, [](const auto& pair) {
      return pair.first == "GIT_CONFIG_GLOBAL" || pair.first == "GIT_CONFIG_NOSYSTEM" ||
             pair.first == "GIT_LITERAL_PATHSPECS" || pair.first == "GIT_DIR" || pair.first == "GIT_WORK_TREE" ||
             pair.first == "GIT_INDEX_FILE";
    });
    c.env->emplace_back("GIT_CONFIG_GLOBAL", "/dev/null");
    c.env->emplace_back("GIT_CONFIG_NOSYSTEM", "1");
    c.env->emplace_back("GIT_LITERAL_PATHSPECS", "1");
  }
  c.timeout = kGitLimit;
  return c;
}

// The finished run, or none when git could not start or was killed.
Result<runner::Finished> run_git(const Path& history, const std::vector<std::string>& args) {
  Result<runner::Finished> done = runner::run(command(history, args));
  if (!done) return std::move(done).error().context("failed to run git");
  if (done->timed_out) return Error("git did not finish in 30 s").context("failed to run git");
  return done;
}

// Compares whole components: "/a/../b" is caught, "/a/b..c" is not. Joined under files/, a ".."
// could climb out of the work tree.
bool has_dot_dot(const Path& path) {
  for (const Path& part : path) {
    if (part == "..") return true;
  }
  return false;
}

// Makes every folder from the work tree's files/ down to `place`'s parent,
// replacing whatever non-folder stands where one must be.
Status make_parents(const Path& history, const Path& place) {
  Path at = history;
  // For a place of files/home/u/x.md this walks files, files/home and files/home/u, top down, so
  // each level's parent is a folder by the time it is reached.
  const Path relative = place.parent_path().lexically_relative(history);
  for (const Path& part : relative) {
    at /= part;
    std::error_code ec;
    // Does not follow links: a link to a folder is replaced like any other non-folder, since
    // following it could put the copy outside the work tree.
    const fs::file_status status = fs::symlink_status(at, ec);
    if (fs::is_directory(status)) continue;
    if (fs::exists(status)) {
      fs::remove(at, ec);
      if (ec) return errno_error("could not remove " + text::lossy_utf8(at.native()), ec.value());
    }
    fs::create_directory(at, ec);
    if (ec) return errno_error("could not create " + text::lossy_utf8(at.native()), ec.value());
  }
  return {};
}

// What the work tree keeps of a link: a small text naming its target.
std::string link_text(const Path& target) { return "\u2192 " + target.string() + "\n"; }

// Copies what is at `from` (not following a link there) to `to`: a file with
// its bits, a folder entry by entry, a link as a small text naming its target.
Status copy_path(const Path& from, const Path& to) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(from, ec);
  // Absence is not an error: record has emptied the place already, and leaving it empty makes the
  // commit show a deletion.
  if (ec || !fs::exists(status)) return {};
  if (fs::is_symlink(status)) {
    const Path target = fs::read_symlink(from, ec);
    if (ec) return errno_error("could not read the link " + text::lossy_utf8(from.native()), ec.value());
    return versioned::write_atomic(to, link_text(target));
  }
  if (fs::is_directory(status)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(from, ec)) {
      VORO_TRY_STATUS(copy_path(entry.path(), to / entry.path().filename()));
    }
    if (ec) return errno_error("could not list " + text::lossy_utf8(from.native()), ec.value());
    return {};
  }
  // make_parents covers only the folders above the topmost place, so those of nested entries are
  // made here. An empty folder therefore leaves nothing behind.
  fs::create_directories(to.parent_path(), ec);
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return errno_error("could not copy " + text::lossy_utf8(from.native()), ec.value());
  return {};
}

}  // namespace

Result<Path> open(const Path& central_dir) {
  const Path history = central_dir / "history";
  std::error_code ec;
  fs::create_directories(history, ec);
  if (ec) return errno_error("could not create " + text::lossy_utf8(history.native()), ec.value());
  // Runs on each open, so folders that already existed, or were made under a looser umask, are
  // narrowed as well.
  for (const Path& dir : {central_dir, history}) {
    if (::chmod(dir.c_str(), 0700) != 0) {
      return errno_error("could not make " + text::lossy_utf8(dir.native()) + " private", errno);
    }
  }
  if (!fs::exists(history / ".git", ec)) {
    Result<std::string> init = git(history, {"init", "-q"});
    if (!init) return std::move(init).error();
  }
  return history;
}

// For text answers only: invalid UTF-8 is replaced and trailing white space cut, which would
// damage file contents. file_at therefore calls run_git itself.
Result<std::string> git(const Path& history, const std::vector<std::string>& args) {
  Result<runner::Finished> done = run_git(history, args);
  if (!done) return std::move(done).error();
  if (done->code != 0) {
    return Error("git " + (args.empty() ? std::string() : args.front()) + ": " + trim(text::lossy_utf8(done->err)));
  }
  return trim_end(text::lossy_utf8(done->out));
}

std::optional<Path> place_of(const Path& history, const Path& path) {
  if (has_dot_dot(path)) return std::nullopt;
  return central::saved_copy_path(history, path);
}

bool changed_since_recorded(const Path& history, const Path& path) {
  const std::optional<Path> place = place_of(history, path);
  if (!place) return false;
  constexpr auto kWhole = static_cast<std::uintmax_t>(-1);
  // Stays none when nothing can be read. None equals none, so a path missing both on disk and in
  // the work tree is unchanged; missing on one side only is a change.
  std::optional<std::string> now;
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    const Path target = fs::read_symlink(path, ec);
    if (!ec) now = link_text(target);
  } else {
    now = central::read_file_bytes(path, kWhole, false);
  }
  return now != central::read_file_bytes(*place, kWhole, false);
}

std::string manifest_json(const Manifest& manifest) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const FileState& f : manifest.files) {
    files.push_back(nlohmann::ordered_json{{"path", f.path.string()}, {"existed", f.existed}});
  }
  auto pairs = [](const std::vector<std::pair<Path, Path>>& list) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& [a, b] : list) out.push_back(nlohmann::ordered_json::array({a.string(), b.string()}));
    return out;
  };
  nlohmann::ordered_json j;
  j["kind"] = manifest.kind;
  j["label"] = manifest.label;
  j["at"] = manifest.at;
  j["items"] = manifest.items;
  j["files"] = std::move(files);
  j["trash"] = pairs(manifest.trash);
  j["links"] = pairs(manifest.links);
  // dump throws on a string that is not valid UTF-8, which a path may well be; record catches that
  // and returns an error.
  return j.dump(2);
}

std::string commit_message(const Manifest& manifest) {
  const std::string subject =
      manifest.kind == "op" ? tr("Before %{label}", {{"label", manifest.label}}) : manifest.label;
  // The empty line ends the subject; without it git would join the kind line to it in what
  // versions lists. external_versions searches for this exact wording, so the two change together.
  return subject + "\n\nVoro-Kind: " + manifest.kind;
}

Result<std::string> record(const Path& history, const std::vector<Path>& paths, const Manifest& manifest) {
  for (const Path& path : paths) {
    std::optional<Path> place = place_of(history, path);
    if (!place) return Error("refused to record " + text::lossy_utf8(path.native()) + ": it holds \"..\"");
    VORO_TRY_STATUS(make_parents(history, *place));
    std::error_code ec;
    // The old copy goes first, so entries since deleted from a recorded folder do not linger, and
    // a file can take a folder's place.
    fs::remove_all(*place, ec);
    if (ec) return errno_error("could not clear " + text::lossy_utf8(place->native()), ec.value());
    VORO_TRY_STATUS(copy_path(path, *place));
  }
  std::string json;
  try {
    json = manifest_json(manifest);
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("could not write the manifest: ") + e.what());
  }
  VORO_TRY_STATUS(versioned::write_atomic(history / "manifest.json", json));
  if (Result<std::string> added = git(history, {"add", "-A"}); !added) return std::move(added).error();
  // Without --allow-empty, git exits with an error when neither the copies nor the manifest
  // changed, and record would fail.
  if (Result<std::string> committed = git(history, {"commit", "-q", "--allow-empty", "-m", commit_message(manifest)});
      !committed) {
    return std::move(committed).error();
  }
  return git(history, {"rev-parse", "HEAD"});
}

// Keeps out a leading "-", which git would read as an option, and "..", "^" or ":", which would
// change what is asked for. "abc1234" passes; "HEAD" and "ABC1234" do not.
bool is_version_text(std::string_view version) {
  if (version.size() < 7 || version.size() > 64) return false;
  for (char c : version) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> file_at(const Path& history, std::string_view version, const Path& path) {
  if (!is_version_text(version)) return std::nullopt;
  std::optional<Path> place = place_of(history, path);
  if (!place) return std::nullopt;
  const std::string inside = place->lexically_relative(history).generic_string();
  Result<runner::Finished> done = run_git(history, {"show", std::string(version) + ":" + inside});
  if (!done || done->code != 0) return std::nullopt;
  return std::move(done->out);
}

std::vector<Path> files_at(const Path& history, std::string_view version) {
  std::vector<Path> out;
  if (!is_version_text(version)) return out;
  Result<std::string> listed = git(history, {"show", "--name-only", "--format=", std::string(version)});
  if (!listed) return out;
  std::string_view text = *listed;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    // Puts the leading slash back: "files/etc/x" gives "/etc/x". manifest.json, at the top of the
    // work tree, is passed over.
    if (line.starts_with("files/")) out.push_back(Path("/") / Path(std::string(line.substr(6))));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string> external_versions(const Path& history, std::uint32_t count) {
  std::vector<std::string> out;
  // git matches ^ and $ at each line of the message, so a label that merely mentions the words
  // within a longer line does not count.
  Result<std::string> listed =
      git(history, {"log", "--format=%H", "-n", std::to_string(count), "--grep=^Voro-Kind: external$"});
  if (!listed) return out;
  std::string_view text = *listed;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (std::string_view line = text.substr(0, nl); !line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::optional<std::string> previous_version(const Path& history, std::string_view version, const Path& path) {
  std::optional<Path> place = place_of(history, path);
  if (!is_version_text(version) || !place) return std::nullopt;
  // The ^ starts the walk at the version's parent, so the version itself is never the answer. The
  // first commit has no parent; git then fails and the result is none.
  Result<std::string> found = git(history, {"log", "--format=%H", "-n", "1", std::string(version) + "^", "--",
                                            place->lexically_relative(history).generic_string()});
  if (!found || found->empty()) return std::nullopt;
  return found->substr(0, found->find('\n'));
}

std::vector<central::Version> versions(const Path& history, const Path& path, std::uint32_t count) {
  std::vector<central::Version> out;
  std::optional<Path> place = place_of(history, path);
  if (!place) return out;
  // The tab-separated fields are hash, commit time and subject. %ct is in seconds, whereas a
  // manifest's at is in milliseconds.
  Result<std::string> listed = git(history, {"log", "--format=%H%x09%ct%x09%s", "-n", std::to_string(count), "--",
                                             place->lexically_relative(history).generic_string()});
  if (!listed) return out;
  std::string_view text = *listed;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (std::optional<central::Version> v = central::parse_version_line(text.substr(0, nl))) out.push_back(std::move(*v));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// All or nothing: at() throws on a missing key and get() on a wrong type, and the catch below
// turns either into none. Lists may be empty but must be there.
std::optional<Manifest> parse_manifest(std::string_view json) {
  try {
    const nlohmann::json j = nlohmann::json::parse(json);
    if (!j.is_object()) return std::nullopt;
    Manifest m;
    m.kind = j.at("kind").get<std::string>();
    m.label = j.at("label").get<std::string>();
    m.at = j.at("at").get<std::uint64_t>();
    m.items = j.at("items").get<std::vector<std::string>>();
    for (const auto& f : j.at("files")) m.files.push_back({Path(f.at("path").get<std::string>()), f.at("existed").get<bool>()});
    auto pairs = [&](const char* key) {
      std::vector<std::pair<Path, Path>> out;
      for (const auto& p : j.at(key)) {
        // Thrown as a json exception so that a malformed pair ends in the same catch as the other
        // shape errors.
        if (!p.is_array() || p.size() != 2) throw nlohmann::json::other_error::create(501, "pair", nullptr);
        out.emplace_back(Path(p[0].get<std::string>()), Path(p[1].get<std::string>()));
      }
      return out;
    };
    m.trash = pairs("trash");
    m.links = pairs("links");
    return m;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<Manifest> manifest_at(const Path& history, std::string_view version) {
  if (!is_version_text(version)) return std::nullopt;
  Result<std::string> shown = git(history, {"show", std::string(version) + ":manifest.json"});
  if (!shown) return std::nullopt;
  return parse_manifest(*shown);
}

}  // namespace central_history
