/*
 * Keeps secrets as JSON files in a folder, and the names that belong to each project in a separate
 * list file. Reads of secrets go through open_folder and open_checked, which check owner, kind and
 * mode on the handle before a byte is read; load then turns the text into a map. Writes fill a
 * temporary file, give it its final name by rename or link, and sync the folder. The list has its
 * own path: write_list copies the old list to a .bak file first, and load_list falls back on that
 * copy. The functions take no lock themselves, so a caller that loads, changes and stores a map
 * must keep others out meanwhile.
 */
#include "core/vault/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/slug.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace vault {
namespace {

using Json = nlohmann::ordered_json;

// For messages and for the readable part of project_key; file operations use the path itself,
// because its bytes need not be UTF-8.
std::string display(const path& p) { return text::lossy_utf8(p.native()); }

Error invalid_name(std::string_view name) {
  return Error(i18n::translate("invalid secret name: %{name}", {{"name", std::string(name)}}))
      .with_code(kInvalidInput);
}

Error refused(const path& p, const char* why) {
  return Error(i18n::translate(why, {{"path", display(p)}}));
}

// Checks an open handle: ours, of the expected kind, no looser than `mode`
// (tightened on the handle when it is, and noted).
Status check_handle(int fd, const path& p, bool folder, mode_t mode, Notes* notes) {
  // The checks ask the descriptor and not the path, so they hold for the very file that is read
  // afterwards, even if the name is given to another file meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno_error(display(p), errno);
  if (st.st_uid != ::geteuid()) return refused(p, "%{path} belongs to another user");
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return refused(p, folder ? "%{path} is not a folder" : "%{path} is not a regular file");
  }
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A file
  // found with 0644 is set to 0600 and noted as "0644 to 0600".
  if ((st.st_mode & 07777) != mode) {
    if (::fchmod(fd, mode) != 0) return errno_error(display(p), errno);
    if (notes) {
      char modes[32];
      std::snprintf(modes, sizeof modes, "%04o to %04o", unsigned(st.st_mode & 07777), unsigned(mode));
      notes->push_back("tightened " + display(p) + " from " + modes);
    }
  }
  return {};
}

// Opens `p` without following a link at its last component; ELOOP means a link.
Result<UniqueFd> open_checked(int at, const path& p, const char* name, int flags, Notes* notes) {
  bool folder = (flags & O_DIRECTORY) != 0;
  int fd = ::openat(at, name, flags | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // Saved at once, because the fstatat below can overwrite errno.
    int err = errno;
    // Opening a link with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR instead of ELOOP, so
    // fstatat is asked whether the name is a link or just not a folder.
    if (err == ELOOP || (folder && err == ENOTDIR)) {
      struct stat st {};
      if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        return refused(p, "%{path} is a symbolic link").with_code(ELOOP);
      }
      if (folder && err == ENOTDIR) return refused(p, "%{path} is not a folder").with_code(ENOTDIR);
    }
    return errno_error(display(p), err);
  }
  // The handle owns the descriptor before the check, so a refusal closes it on return.
  UniqueFd handle(fd);
  VORO_TRY_STATUS(check_handle(fd, p, folder, folder ? 0700 : 0600, notes));
  return handle;
}

Result<UniqueFd> open_folder(const path& folder, Notes* notes) {
  return open_checked(AT_FDCWD, folder, folder.c_str(), O_RDONLY | O_DIRECTORY, notes);
}

Status sync_folder(const path& folder) {
  // A rename, link or unlink is sure to survive a crash only once the folder itself is synced.
  // Passing no notes still corrects the folder's mode, but without a record of it.
  Result<UniqueFd> dir = open_folder(folder, nullptr);
  if (!dir) return std::move(dir).error();
  while (::fsync(dir->get()) != 0) {
    if (errno != EINTR) return errno_error(display(folder), errno);
  }
  return {};
}

Result<std::string> read_all(int fd, const path& p) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal has delivered nothing and is simply repeated; a short read
      // is no end either, only zero is.
      if (errno == EINTR) continue;
      return errno_error(display(p), errno);
    }
    if (n == 0) return out;
    out.append(buf, std::size_t(n));
  }
}

// Writes a private temporary and renames it over folder/name.
Status replace(const path& folder, std::string_view name, std::string_view bytes) {
  Result<path> temp = versioned::write_atomic_mode(folder, name, bytes);
  if (!temp) return std::move(temp).error();
  path target = folder / std::string(name);
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    // The unlink that follows may change errno, so the reason for the failed rename is kept first.
    int err = errno;
    ::unlink(temp->c_str());
    return errno_error(display(target), err);
  }
  // An error from here comes after the rename: the new content is already in place, only its
  // durability is in doubt.
  return sync_folder(folder);
}

std::string compact(const Map& map) {
  Json out = Json::object();
  for (const auto& [key, value] : map) out[key] = value;
  // The strict handler throws on invalid UTF-8, which store turns into an error; a replacing
  // handler would silently save a different secret.
  return out.dump(-1, ' ', false, Json::error_handler_t::strict);
}

Result<VaultList> list_from_json(const Json& value) {
  if (!value.is_object() || !value.contains("projects") || !value["projects"].is_object()) {
    return Error(i18n::translate("the list of secrets has no projects"));
  }
  VaultList list;
  // An entry that does not read is left out alone; the loader keeps a copy.
  std::uint64_t skipped = 0;
  for (const auto& [project, names] : value["projects"].items()) {
    // A project whose value is no array counts as one skipped entry, and so does each name that is
    // no string. {"a": 5, "b": ["X", 1]} gives only b with X, and a count of 2.
    if (!names.is_array()) {
      ++skipped;
      continue;
    }
    std::vector<std::string>& out = list.projects[path(project)];
    for (const Json& n : names) {
      if (n.is_string()) {
        out.push_back(n.get<std::string>());
      } else {
        ++skipped;
      }
    }
  }
  if (skipped > 0) versioned::note_skipped(skipped);
  return list;
}

bool has_project_entries(const path& secrets) {
  std::error_code ec;
  // If the folder cannot be opened, the iterator equals the end and the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator(secrets, ec)) {
    if (entry.path().filename().native().starts_with("vault.")) return true;
  }
  return false;
}

}  // namespace

path secrets_dir() { return paths::voro_home() / "secrets"; }

// A valid name can serve as a file name inside the folder: there is no slash, and the first
// character must be a lower-case letter or digit, which rules out ".." and hidden files. The
// functions that take a name check this before they build a path from it.
bool is_valid_name(std::string_view name) {
  if (name.empty() || name.size() > 160) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return lower_or_digit(c) || c == '-' || c == '.' || c == '_'; });
}

bool is_variable_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  // Plain ASCII ranges, so the answer does not depend on the locale.
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

std::string project_key(const path& project) {
  path last = project.filename();
  // A path with a trailing slash has an empty filename: "/home/app/" takes "app" from its parent
  // path. The root has no relative part and keeps an empty name.
  if (last.empty() && project.has_relative_path()) last = project.parent_path().filename();
  std::string name = (last == "." || last == "..") ? std::string() : display(last);
  // Sixteen hex digits and the closing zero. The hash is taken of the whole path, so "/x/app" and
  // "/y/app" share the readable part but not the key.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(paths::path_hash(project)));
  return text::slug(name) + "-" + hex;
}

// An empty optional means that there is nothing to read: the folder or the file is missing, or the
// file is empty. Anything else that stops the read is an error, so a caller can tell a lost
// permission from a secret that was never stored.
Result<std::optional<std::string>> read_named_file(const path& folder, std::string_view name, Notes* notes) {
  if (!is_valid_name(name)) return invalid_name(name);
  path file = folder / std::string(name);
  Result<UniqueFd> dir = open_folder(folder, notes);
  if (!dir) {
    if (dir.error().code() == ENOENT) return std::optional<std::string>();
    return std::move(dir).error();
  }
  std::string entry(name);
  // The file is opened relative to the folder handle just checked, so replacing the folder's path
  // in between has no effect; the full path serves only for messages.
  Result<UniqueFd> fd = open_checked(dir->get(), file, entry.c_str(), O_RDONLY, notes);
  if (!fd) {
    if (fd.error().code() == ENOENT) return std::optional<std::string>();
    return std::move(fd).error();
  }
  Result<std::string> bytes = read_all(fd->get(), file);
  if (!bytes) return std::move(bytes).error();
  if (!utf8::valid(*bytes)) {
    return Error(i18n::translate("the file is not valid UTF-8")).context(display(file)).with_code(kInvalidData);
  }
  // Only a caller that passes notes has the empty file moved; without them it stays where it is
  // and reads as absent all the same.
  if (bytes->empty()) {
    // No writer leaves one empty: the secrets it held may be lost, which
    // the log says once, the file set aside as it was found.
    if (notes) notes->push_back(versioned::put_aside(file, "empty"));
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(bytes).value());
}

bool secret_file_exists(const path& folder, std::string_view name) {
  if (!is_valid_name(name)) return false;
  struct stat st {};
  path file = folder / std::string(name);
  // lstat does not follow a link, so a link counts as no file, in line with open_checked, which
  // refuses it. Only metadata is looked at: true does not promise that the content can be loaded.
  if (::lstat(file.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_size > 0 && st.st_uid == ::geteuid();
}

Result<Map> load(const path& folder, std::string_view name, Notes* notes) {
  Result<std::optional<std::string>> text = read_named_file(folder, name, notes);
  if (!text) return std::move(text).error();
  Map map;
  // No file reads as an empty map, the counterpart of store, which removes the file when the map
  // is empty.
  if (!*text) return map;
  Error unreadable = Error(i18n::translate("%{name} is not a readable vault", {{"name", std::string(name)}}))
                         .with_code(kInvalidData);
  try {
    Json value = Json::parse(**text);
    if (!value.is_object()) return unreadable;
    for (const auto& [key, v] : value.items()) {
      // One value that is no string fails the whole file; if it were dropped instead, the next
      // store of this map would erase it for good.
      if (!v.is_string()) return unreadable;
      map[key] = v.get<std::string>();
    }
  } catch (const Json::exception& e) {
    // The parser's message gives the position; it never quotes the bytes.
    std::string what = e.what();
    std::size_t at = what.find("at line ");
    std::size_t end = what.find(':', at == std::string::npos ? 0 : at);
    if (at == std::string::npos || end == std::string::npos) return unreadable;
    return Error(what.substr(at, end - at)).context(unreadable.message()).with_code(kInvalidData);
  }
  return map;
}

Status write_file(const path& folder, std::string_view name, std::string_view bytes) {
  if (!is_valid_name(name)) return invalid_name(name);
  return replace(folder, name, bytes);
}

Status store(const path& folder, std::string_view name, const Map& map) {
  // The last secret removed takes the file with it, so no file holding just "{}" is left behind.
  if (map.empty()) return remove_file(folder, name);
  std::string bytes;
  try {
    bytes = compact(map);
  } catch (const Json::exception&) {
    return Error(i18n::translate("the file is not valid UTF-8")).context(std::string(name)).with_code(kInvalidData);
  }
  return write_file(folder, name, bytes);
}

Status remove_file(const path& folder, std::string_view name) {
  if (!is_valid_name(name)) return invalid_name(name);
  path file = folder / std::string(name);
  if (::unlink(file.c_str()) != 0) {
    // A file that is already gone counts as removed, which makes a repeated call harmless.
    if (errno == ENOENT) return {};
    return errno_error(display(file), errno);
  }
  return sync_folder(folder);
}

// Creates the file only if the name is free, unlike write_file, which replaces what is there.
// False means that the name was taken and its content is untouched.
Result<bool> write_named_file(const path& folder, std::string_view name, std::string_view bytes) {
  if (!is_valid_name(name)) return invalid_name(name);
  Result<path> temp = versioned::write_atomic_mode(folder, name, bytes);
  if (!temp) return std::move(temp).error();
  path target = folder / std::string(name);
  // link fails with EEXIST when the target exists, in one step, so of two writers at once only one
  // gets true; rename would overwrite the first one's file. The temporary name is removed in both
  // cases.
  int linked = ::link(temp->c_str(), target.c_str());
  int err = errno;
  ::unlink(temp->c_str());
  if (linked != 0) {
    if (err == EEXIST) return false;
    return errno_error(display(target), err);
  }
  VORO_TRY_STATUS(sync_folder(folder));
  return true;
}

bool has_provider_key(std::string_view provider) {
  // A stored file settles it without being read. The environment is asked only for the two
  // providers named below, and a variable that holds nothing but white space counts as no key.
  if (secret_file_exists(secrets_dir(), provider)) return true;
  const char* variable = provider == "openrouter" ? "OPENROUTER_API_KEY" : provider == "openai" ? "OPENAI_API_KEY" : nullptr;
  if (variable == nullptr) return false;
  const char* value = std::getenv(variable);
  return value != nullptr && !proto::trim(text::lossy_utf8(value)).empty();
}

bool mentions(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // In "echo $KEY_2 $KEY" the name KEY is found first at 6, where the underscore after it makes it
  // part of a longer word; the second hit ends the text and counts. For a name made of word
  // characters, skipping its full length loses nothing, since an overlapping hit would follow a
  // word character and be refused anyway.
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + name.size())) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !word(text[at - 1])) && (end == text.size() || !word(text[end]))) return true;
  }
  return false;
}

std::vector<std::string> VaultList::names_of(const path& project) const {
  auto it = projects.find(project);
  // A project that is not listed and one listed without names both give an empty vector.
  return it == projects.end() ? std::vector<std::string>() : it->second;
}

path list_path() { return paths::voro_home() / "vault.json"; }

VaultList read_list(const path& file) {
  Result<std::optional<std::string>> text = versioned::read_file(file);
  // A missing file, one that cannot be read and one of the wrong shape all end as an empty list
  // with no reason given; load_list is the variant that reports.
  if (!text || !*text) return {};
  try {
    Result<VaultList> list = list_from_json(Json::parse(**text));
    if (list) return std::move(list).value();
  } catch (const Json::exception&) {
  }
  return {};
}

VaultList load_list(const path& file, const path& secrets, Notes& notes) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link that leads nowhere still counts as present
  // and is not taken for a missing list.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
    // A first save finds its own entry written and no list yet: nothing lost.
    path backup = versioned::with_name_suffix(file, ".bak");
    if (!has_project_entries(secrets) || !std::filesystem::exists(std::filesystem::symlink_status(backup, ec))) {
      return {};
    }
    notes.push_back(display(file) + " is missing while project secrets exist; using " + display(backup));
    return read_list(backup);
  }
  std::optional<VaultList> list;
  // The parsed list leaves through the captured variable, as the call itself returns only a flag
  // or an error. If it finds nothing without failing, the variable stays unset and the last line
  // returns an empty list.
  Result<bool> found = versioned::load_value(file, 0, [](std::uint32_t, Json&) -> Status { return {}; }, [&](const Json& value) -> Status {
    Result<VaultList> read = list_from_json(value);
    if (!read) return std::move(read).error();
    list = std::move(read).value();
    return {};
  });
  // Taken before the outcome is looked at, so entries left out are reported whether or not the
  // load succeeded.
  if (std::optional<std::string> note = versioned::take_left_out_note()) notes.push_back(*note);
  if (!found) {
    // The copy of the list before its last change still names the secrets.
    path backup = versioned::with_name_suffix(file, ".bak");
    VaultList kept = read_list(backup);
    // The reason is noted in any case; the backup is mentioned only when it gave at least one
    // project.
    notes.push_back(found.error().text() +
                    (kept.projects.empty() ? "" : "; the names are read from " + display(backup)));
    return kept;
  }
  return list.value_or(VaultList{});
}

Status write_list(const path& file, const VaultList& list) {
  Json projects = Json::object();
  for (const auto& [project, names] : list.projects) {
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // unique drops only neighbours that are equal, hence the sort before it: B, A, B becomes A, B.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.empty()) continue;
    // The dump below replaces invalid bytes instead of failing, which would save the secrets'
    // names under a path that matches no project, so such a path is refused here.
    if (!utf8::valid(project.native())) return Error(i18n::translate("path contains invalid UTF-8 characters"));
    projects[project.native()] = sorted;
  }
  Json out = Json::object();
  out["projects"] = std::move(projects);
  std::string text = out.dump(2, ' ', false, Json::error_handler_t::replace);
  // A bare file name has an empty parent path, which could not be opened as a folder.
  path folder = file.parent_path().empty() ? path(".") : file.parent_path();
  // The previous list stays beside the new one: a crash or a damaged file
  // never loses the names of the other projects.
  Result<std::optional<std::string>> old = versioned::read_file(file);
  // An old list that cannot be read does not stop the save; the earlier .bak file then stays as it
  // is.
  if (old && *old) {
    path backup = versioned::with_name_suffix(file, ".bak");
    // The backup is complete before the list is touched, and if it fails the function returns with
    // the old list still in place.
    VORO_TRY_STATUS(replace(folder, backup.filename().native(), **old));
  }
  return replace(folder, file.filename().native(), text);
}

}  // namespace vault
