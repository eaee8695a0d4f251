#include "core/versioned.h"
#include "core/versioned_strict.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/unique_fd.h"

namespace fs = std::filesystem;

namespace versioned {
namespace {

// One counter per writer, as each names its temporary files its own way.
std::atomic<std::uint64_t> g_plain_counter{0};
std::atomic<std::uint64_t> g_synced_counter{0};
std::atomic<std::uint64_t> g_mode_counter{0};

thread_local std::uint64_t t_skipped = 0;
thread_local std::optional<std::string> t_left_out_note;

std::string display(const path& p) { return text::lossy_utf8(p.native()); }

std::string pid_text() { return std::to_string(::getpid()); }

Error os_error(int err) { return Error(std::strerror(err)); }

Error write_failed(const path& target, Error cause) {
  return std::move(cause).context(i18n::translate("could not write %{path}", {{"path", display(target)}}));
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) return Error(i18n::translate("the file accepted no more bytes"));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_error(errno);
  }
  return {};
}

struct TempFile {
  int flags;    // beyond O_WRONLY | O_CREAT | O_CLOEXEC
  mode_t mode;  // before the umask
  bool sync;
};

// Writes `contents` to `temp` and renames it over `target`; the temporary file
// is removed again on any failure after it was opened.
Status replace_through(const path& target, const path& temp, std::string_view contents, TempFile how) {
  if (target.has_parent_path()) VORO_TRY_STATUS(paths::create_folders(target.parent_path()));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how.flags, how.mode);
  if (fd < 0) return write_failed(target, os_error(errno));
  Status done = write_all(fd, contents);
  if (done && how.sync) done = sync(fd);
  // Closed before the rename: a file system that reports a full disk only
  // at close must not get to replace the good file with a short one.
  if (::close(fd) != 0 && done) done = os_error(errno);
  if (done && ::rename(temp.c_str(), target.c_str()) != 0) done = os_error(errno);
  if (!done) {
    ::unlink(temp.c_str());
    return write_failed(target, std::move(done).error());
  }
  return {};
}

std::uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool name_taken(const path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}


Result<std::uint32_t> file_version(const Json& value) {
  if (!value.is_object()) return 0u;
  auto it = value.find("version");
  if (it == value.end()) return 0u;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  std::string shown = it->dump(-1, ' ', false, Json::error_handler_t::replace);
  return Error(i18n::translate("invalid version: %{value}", {{"value", shown}}));
}

bool copy_to(const path& from, const path& to, std::error_code& ec) {
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// Moves `p` out of the way to `aside` (or copies it there when it cannot be
// moved); whether either worked.
bool move_aside(const path& p, const path& aside) {
  std::error_code ignored;
  const bool kept = ::rename(p.c_str(), aside.c_str()) == 0 || copy_to(p, aside, ignored);
  // The bytes kept are the user's alone, whatever mode the damaged file had.
  struct stat st;
  if (kept && ::lstat(aside.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    (void)::chmod(aside.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600);
  }
  return kept;
}

// Moves the file out of the way (or copies it when it cannot be moved) and
// gives the error that says where it went.
Error set_file_aside(const path& p, Error cause) {
  path aside = set_aside(p);
  move_aside(p, aside);
  return std::move(cause).context(i18n::translate("%{path} is unreadable, kept at %{aside}",
                                                  {{"path", display(p)}, {"aside", display(aside)}}));
}

// The JSON library's message without its "[json.exception...] " tag.
Error json_error(const std::exception& e) {
  std::string_view what = e.what();
  std::size_t tag_end = what.find("] ");
  if (!what.empty() && what.front() == '[' && tag_end != std::string_view::npos) what.remove_prefix(tag_end + 2);
  return Error(std::string(what));
}

// Brings `value` from version `from` up to `current`, keeping a copy of the
// file as it was first.
Status upgrade(const path& p, std::uint32_t from, std::uint32_t current, const Migrate& migrate, Json& value) {
  path backup = with_name_suffix(p, ".v" + std::to_string(from) + ".bak");
  std::error_code ec;
  if (!copy_to(p, backup, ec)) {
    return os_error(ec.value()).context(i18n::translate("could not keep %{path}", {{"path", display(backup)}}));
  }
  for (std::uint32_t v = from; v < current; ++v) {
    Status step = migrate(v, value);
    // Deliberately not translated: this context reads the same in every language.
    if (!step) return std::move(step).error().context("migrando da v" + std::to_string(v));
  }
  return {};
}

}  // namespace

namespace {

Error read_failed(const path& p, Error cause) {
  return std::move(cause).context(i18n::translate("could not read %{path}", {{"path", display(p)}}));
}

// What stands at an opened `p` when it is not a regular file, for the error.
Error not_regular(const path& p, mode_t mode) {
  const char* kind = S_ISDIR(mode)                     ? "it is a folder"
                     : S_ISFIFO(mode)                  ? "it is a named pipe"
                     : S_ISSOCK(mode)                  ? "it is a socket"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "it is a device"
                                                       : "it is not a regular file";
  return read_failed(p, Error(i18n::translate(kind)).with_code(kNotAFile));
}

// A name that opens to nothing: fine when nothing stands there, an error
// when a link does whose target is missing.
Status not_there(const path& p) {
  std::error_code ec;
  const path target = fs::read_symlink(p, ec);
  if (ec) return {};
  return read_failed(p, Error(i18n::translate("it is a link to %{target}, which does not exist",
                                              {{"target", display(target)}}))
                            .with_code(kNotAFile));
}

// `p` opened for reading when a regular file stands there (through links);
// none when nothing does.
Result<std::optional<UniqueFd>> open_regular(const path& p, struct stat& st) {
  // Without blocking: opening a named pipe for reading would wait for a
  // writer. It is refused below, before anything is read.
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) {
    const int err = errno;
    // A socket does not open at all (ENXIO): said as what it is.
    if (err != ENOENT && ::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_regular(p, st.st_mode);
    if (err != ENOENT) return read_failed(p, os_error(err));
    Status there = not_there(p);
    if (!there) return std::move(there).error();
    return std::optional<UniqueFd>();
  }
  if (::fstat(fd.get(), &st) != 0) return read_failed(p, os_error(errno));
  if (!S_ISREG(st.st_mode)) return not_regular(p, st.st_mode);
  return std::optional<UniqueFd>(std::move(fd));
}

}  // namespace

Result<bool> read_chunks(const path& p, std::uint64_t offset, const std::function<bool(std::string_view)>& take) {
  struct stat st;
  Result<std::optional<UniqueFd>> fd = open_regular(p, st);
  if (!fd) return std::move(fd).error();
  if (!*fd) return false;
  // The size is a hint only: files under /proc say 0, and a file may grow.
  const std::uint64_t left = static_cast<std::uint64_t>(st.st_size) > offset ? st.st_size - offset : 0;
  const std::size_t room = static_cast<std::size_t>(std::clamp<std::uint64_t>(left + 1, 4096, 65536));
  const std::unique_ptr<char[]> chunk(new char[room]);
  auto at = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n = ::pread((*fd)->get(), chunk.get(), room, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failed(p, os_error(errno));
    if (n == 0 || !take(std::string_view(chunk.get(), static_cast<std::size_t>(n)))) return true;
    at += n;
  }
}

Result<std::optional<std::uint64_t>> read_lines(const path& p, std::uint64_t offset, LastLine last,
                                                const std::function<bool(std::string_view, std::uint64_t)>& take) {
  std::string pending;  // bytes read after the last line feed handed on
  std::uint64_t at = offset;
  bool going = true;
  Result<bool> found = read_chunks(p, offset, [&](std::string_view data) {
    std::size_t from = 0;
    for (std::size_t end; going && (end = data.find('\n', from)) != std::string_view::npos; from = end + 1) {
      std::string_view line = data.substr(from, end - from);
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      at += line.size() + 1;
      going = take(line, at);
      pending.clear();
    }
    if (going) pending.append(data.substr(from));
    return going;
  });
  if (!found) return std::move(found).error();
  if (!*found) return std::optional<std::uint64_t>();
  if (going && last == LastLine::Taken && !pending.empty()) {
    at += pending.size();
    take(pending, at);
  }
  return std::optional<std::uint64_t>(at);
}

Result<std::optional<std::string>> read_bytes(const path& p, std::uint64_t offset) {
  struct stat st;
  Result<std::optional<UniqueFd>> fd = open_regular(p, st);
  if (!fd) return std::move(fd).error();
  if (!*fd) return std::optional<std::string>();
  // Read straight into the string, sized from the file and grown when the
  // file says less than it holds (/proc) or grows meanwhile.
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::string out(static_cast<std::size_t>(std::max<std::uint64_t>(size > offset ? size - offset + 1 : 0, 4096)), '\0');
  std::size_t got = 0;
  auto at = static_cast<off_t>(offset);
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::pread((*fd)->get(), out.data() + got, out.size() - got, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failed(p, os_error(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    at += n;
  }
  out.resize(got);
  // A file that said less than it held (/proc) leaves room unused: a string
  // kept for long would hold it.
  if (out.capacity() > 2 * got + 64) out.shrink_to_fit();
  return std::optional<std::string>(std::move(out));
}

std::string put_aside(const path& p, std::string_view reason) {
  const path aside = set_aside(p);
  std::string line = display(p) + " is damaged (" + std::string(reason) + ")";
  if (!move_aside(p, aside)) return line + "; could not set it aside: " + std::strerror(errno);
  return line + "; set aside as " + display(aside.filename());
}

namespace {

// Where the reads that give up tell of what stood in a file's place; the
// lines already told, the newest last, so that a file polled every tick is
// told once.
struct UnreadableNotes {
  std::mutex mu;
  std::function<void(const std::string&)> note;  // guarded by mu
  std::deque<std::string> told;                  // guarded by mu
};

UnreadableNotes& unreadable_notes() {
  static UnreadableNotes* notes = new UnreadableNotes();
  return *notes;
}

constexpr std::size_t kToldKept = 64;

void tell_unreadable(const std::string& line) {
  UnreadableNotes& notes = unreadable_notes();
  std::function<void(const std::string&)> note;
  {
    std::lock_guard<std::mutex> lock(notes.mu);
    if (!notes.note || std::find(notes.told.begin(), notes.told.end(), line) != notes.told.end()) return;
    if (notes.told.size() == kToldKept) notes.told.pop_front();
    notes.told.push_back(line);
    note = notes.note;
  }
  note(line);
}

}  // namespace

void on_unreadable(std::function<void(const std::string&)> note) {
  UnreadableNotes& notes = unreadable_notes();
  std::lock_guard<std::mutex> lock(notes.mu);
  notes.note = std::move(note);
  notes.told.clear();
}

std::optional<std::string> read_bytes_or_none(const path& p, std::uint64_t offset) {
  Result<std::optional<std::string>> bytes = read_bytes(p, offset);
  if (!bytes) {
    if (bytes.error().code() == kNotAFile) tell_unreadable(bytes.error().text());
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::optional<path> keep_copy(const path& p) {
  const path aside = set_aside(p);
  std::error_code ec;
  if (!copy_to(p, aside, ec)) return std::nullopt;
  (void)::chmod(aside.c_str(), 0600);
  return aside;
}

bool not_a_file(const path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::optional<std::string> read_bytes_or_aside(const path& p, std::optional<std::string>& note) {
  if (not_a_file(p)) {
    note = put_aside(p, "not a file");
    return std::nullopt;
  }
  return read_bytes_or_none(p);
}

Lines load_lines(const path& p, const std::function<bool(const Json&)>& sound) {
  Lines out;
  std::optional<std::string> bytes = read_bytes_or_aside(p, out.note);
  if (!bytes) return out;
  if (bytes->empty()) {
    std::error_code ignored;
    fs::remove(p, ignored);
    out.note = display(p) + " was empty; removed";
    return out;
  }
  std::string kept;
  std::size_t bad = 0;
  for (std::size_t start = 0; start < bytes->size();) {
    std::size_t end = bytes->find('\n', start);
    // A last line without its line feed was cut short: whatever it reads as,
    // what is appended next would run on from it.
    if (end == std::string::npos) {
      ++bad;
      break;
    }
    std::string_view line(bytes->data() + start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded() || !sound(value)) {
      ++bad;
      continue;
    }
    kept.append(line).push_back('\n');
    out.values.push_back(std::move(value));
  }
  if (bad == 0) return out;
  if (out.values.empty()) {
    out.note = put_aside(p, "no line reads");
    return out;
  }
  std::optional<path> copy = keep_copy(p);
  Status mended = copy ? write_atomic(p, kept) : Status(Error("the copy failed"));
  out.note = display(p) + ": " + std::to_string(bad) + (bad == 1 ? " line that could not be read was" : " lines that could not be read were") +
             " left out" + (copy ? "; the whole file is kept as " + display(copy->filename()) : "") +
             (mended ? "" : "; left as it was: " + mended.error().text());
  return out;
}

Result<std::optional<std::string>> read_file(const path& p) {
  Result<std::optional<std::string>> bytes = read_bytes(p);
  if (!bytes || !*bytes) return bytes;
  if (text::lossy_utf8(**bytes) != **bytes) return read_failed(p, Error(i18n::translate("the file is not valid UTF-8")));
  return bytes;
}

path with_name_suffix(const path& p, std::string_view suffix) {
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  path trimmed(s);
  std::string name = trimmed.filename().native();
  if (name.empty() || name == "." || name == "..") return trimmed / suffix;
  return trimmed.parent_path() / (name + std::string(suffix));
}

Status write_atomic(const path& target, std::string_view contents) {
  path temp = with_name_suffix(target, "." + pid_text() + "." + std::to_string(g_plain_counter++) + ".new");
  // A file of this name can only be left over from a crashed process that had
  // our id; the exclusive create below never writes into someone else's file.
  ::unlink(temp.c_str());
  return replace_through(target, temp, contents, {O_EXCL, 0600, false});
}

Status write_atomic_synced(const path& target, std::string_view contents) {
  path temp = with_name_suffix(target, ".tmp-" + pid_text() + "-" + std::to_string(g_synced_counter++));
  return replace_through(target, temp, contents, {O_TRUNC, 0600, true});
}

Result<path> write_atomic_mode(const path& dir, std::string_view name, std::string_view contents) {
  VORO_TRY_STATUS(paths::ensure_private_dir(dir));
  path target = dir / name;
  path temp = dir / ("." + std::string(name) + ".tmp-" + pid_text() + "-" + std::to_string(g_mode_counter++));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return write_failed(target, os_error(errno));
  // The umask may have taken bits away from 0600; set it exactly.
  Status done;
  while (::fchmod(fd, 0600) != 0) {
    if (errno != EINTR) {
      done = os_error(errno);
      break;
    }
  }
  if (done) done = write_all(fd, contents);
  if (done) done = sync(fd);
  if (::close(fd) != 0 && done) done = os_error(errno);
  if (!done) {
    ::unlink(temp.c_str());
    return write_failed(target, std::move(done).error());
  }
  return temp;
}

Status save(const path& p, std::uint32_t version, const Json& value) {
  Json out = value;
  if (out.is_object()) {
    out.erase("version");
    out["version"] = version;
  }
  return write_atomic_synced(p, out.dump(2, ' ', false, Json::error_handler_t::replace));
}

namespace {

Result<bool> load_file(const path& p, std::uint32_t version, const Migrate& migrate, const ReadRecord& read,
                       bool refuse_repeated_keys) {
  Result<std::optional<std::string>> text = read_file(p);
  if (!text) {
    // A folder or another kind of file in its place, or bytes that are no
    // text, will not read better next time: out of the way, so that the
    // next save cannot overwrite them. A failure of the read itself is
    // given back as it is, the file left for a later try.
    struct stat st;
    const bool damaged = ::lstat(p.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || read_bytes(p));
    if (damaged) return set_file_aside(p, std::move(text).error());
    return std::move(text).error();
  }
  if (!*text) return false;
  Json value;
  try {
    value = Json::parse(**text);
  } catch (const Json::exception& e) {
    return set_file_aside(p, json_error(e));
  }
  // The JSON library keeps the last of a key given twice; the strict reader
  // says which key it was and where.
  if (refuse_repeated_keys) {
    if (Result<Json> strict = json::parse(**text); !strict) return set_file_aside(p, std::move(strict).error());
  }
  Result<std::uint32_t> from = file_version(value);
  if (!from) return set_file_aside(p, std::move(from).error());
  if (*from != version) {
    Status upgraded = upgrade(p, *from, version, migrate, value);
    if (!upgraded) return set_file_aside(p, std::move(upgraded).error());
  }
  if (value.is_object()) value.erase("version");
  std::uint64_t skipped_before = t_skipped;
  Status done = read(value);
  if (!done) return set_file_aside(p, std::move(done).error());
  if (t_skipped > skipped_before) {
    // The entries left out stay available in a copy; the file itself is fine.
    const std::optional<path> copy = keep_copy(p);
    const std::uint64_t left_out = t_skipped - skipped_before;
    t_left_out_note = display(p) + ": " + std::to_string(left_out) +
                      (left_out == 1 ? " entry that could not be read was" : " entries that could not be read were") +
                      " left out" + (copy ? "; the whole file is kept as " + display(copy->filename()) : "");
  }
  return true;
}

}  // namespace

Result<bool> load_value(const path& p, std::uint32_t version, const Migrate& migrate, const ReadRecord& read) {
  return load_file(p, version, migrate, read, false);
}

Result<bool> load_value_refusing_repeats(const path& p, std::uint32_t version, const Migrate& migrate,
                                         const ReadRecord& read) {
  return load_file(p, version, migrate, read, true);
}

Status wrap_list(std::uint32_t from, Json& value) {
  if (from != 0) return {};
  if (value.is_array()) {
    Json items = std::move(value);
    value = Json::object();
    value["items"] = std::move(items);
    return {};
  }
  std::string kind = value.is_null()      ? std::string("null")
                     : value.is_boolean() ? i18n::translate("a boolean")
                     : value.is_number()  ? i18n::translate("a number")
                     : value.is_string()  ? i18n::translate("a string")
                                          : i18n::translate("an object");
  return Error(i18n::translate("expected a list, found %{kind}", {{"kind", kind}}));
}

path set_aside(const path& p) { return set_aside_at(p, now_ms()); }

path set_aside_at(const path& p, std::uint64_t ms) {
  std::string stamp = ".bad-" + std::to_string(ms);
  path candidate = with_name_suffix(p, stamp);
  for (int n = 1; name_taken(candidate); ++n) candidate = with_name_suffix(p, stamp + "-" + std::to_string(n));
  return candidate;
}

void note_skipped(std::uint64_t count) { t_skipped += count; }
std::uint64_t skipped_count() { return t_skipped; }

std::optional<std::string> take_left_out_note() { return std::exchange(t_left_out_note, std::nullopt); }

}  // namespace versioned
