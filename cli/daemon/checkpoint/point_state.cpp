#include "cli/daemon/checkpoint/point_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "cli/daemon/checkpoint/repo_paths.h"
#include "core/versioned.h"

namespace vorod::checkpoint {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStateMagic = "voro-point-state-1";

std::optional<std::string> read_whole(const fs::path& file) { return versioned::read_bytes_or_none(file); }

bool write_private(const fs::path& file, std::string_view bytes) {
  return static_cast<bool>(versioned::write_atomic(file, bytes));
}

FileStamp stamp_from(const struct stat& st) {
  FileStamp s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.mode = st.st_mode;
  return s;
}

std::string stamp_text(const FileStamp& s) {
  if (!s.present) return "-";
  return std::to_string(s.dev) + " " + std::to_string(s.ino) + " " + std::to_string(s.size) + " " +
         std::to_string(s.mtime_ns) + " " + std::to_string(s.ctime_ns) + " " + std::to_string(s.mode);
}

std::optional<FileStamp> parse_stamp(std::string_view text) {
  if (text == "-") return FileStamp{};
  FileStamp s;
  s.present = true;
  std::string copy(text);
  char* at = copy.data();
  char* end = nullptr;
  errno = 0;
  s.dev = std::strtoull(at, &end, 10);
  s.ino = std::strtoull(end, &end, 10);
  s.size = std::strtoull(end, &end, 10);
  s.mtime_ns = std::strtoll(end, &end, 10);
  s.ctime_ns = std::strtoll(end, &end, 10);
  s.mode = static_cast<std::uint32_t>(std::strtoul(end, &end, 10));
  if (errno != 0 || *end != '\0') return std::nullopt;
  return s;
}

// The fields of NUL-separated text, empty ones kept.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (true) {
    const std::size_t nul = text.find('\0');
    out.push_back(text.substr(0, nul));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return out;
}

// ---- the index file, as git writes it (versions 2 to 4) ----

struct IndexEntry {
  std::string path;
  std::uint32_t ctime_s = 0, ctime_ns = 0, mtime_s = 0, mtime_ns = 0, dev = 0, ino = 0, mode = 0, uid = 0, gid = 0,
                size = 0;
  bool empty_blob = false;
  bool plain = true;  // stage 0, no skip-worktree or intent-to-add mark
};

struct IndexFile {
  std::vector<IndexEntry> entries;
  bool whole = true;  // neither split nor sparse: the entries are the whole list
  std::uint32_t mtime_s = 0, mtime_ns = 0;  // the file's own time, git's racy mark
};

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The empty blob's id, raw, for a smudged entry (git writes a racily clean
// entry with size 0 so that it is looked at again).
std::string empty_blob(std::size_t hash_bytes) {
  static constexpr unsigned char kSha1[] = {0xe6, 0x9d, 0xe2, 0x9b, 0xb2, 0xd1, 0xd6, 0x43, 0x4b, 0x8b,
                                            0x29, 0xae, 0x77, 0x5a, 0xd8, 0xc2, 0xe4, 0x8c, 0x53, 0x91};
  static constexpr unsigned char kSha256[] = {0x47, 0x3a, 0x0f, 0x4c, 0x3b, 0xe8, 0xa9, 0x36, 0x81, 0xa2, 0x67,
                                              0xe3, 0xb1, 0xe9, 0xa7, 0xdc, 0xda, 0x11, 0x85, 0x43, 0x6f, 0xe1,
                                              0x41, 0xf7, 0x74, 0x91, 0x20, 0xa3, 0x03, 0x72, 0x18, 0x13};
  if (hash_bytes == 20) return std::string(reinterpret_cast<const char*>(kSha1), 20);
  return std::string(reinterpret_cast<const char*>(kSha256), 32);
}

std::optional<IndexFile> read_index(const fs::path& file, std::size_t hash_bytes) {
  std::optional<std::string> bytes = read_whole(file);
  struct stat st {};
  if (!bytes || ::stat(file.c_str(), &st) != 0) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes->data());
  const std::size_t size = bytes->size();
  if (size < 12 + hash_bytes || std::memcmp(data, "DIRC", 4) != 0) return std::nullopt;
  const std::uint32_t version = be32(data + 4);
  if (version < 2 || version > 4) return std::nullopt;
  const std::uint32_t count = be32(data + 8);
  const std::size_t end = size - hash_bytes;
  const std::string empty = empty_blob(hash_bytes);
  IndexFile index;
  index.mtime_s = static_cast<std::uint32_t>(st.st_mtim.tv_sec);
  index.mtime_ns = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  index.entries.reserve(count);
  std::size_t pos = 12;
  std::string previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t fixed = 40 + hash_bytes + 2;
    if (pos + fixed > end) return std::nullopt;
    const unsigned char* e = data + pos;
    IndexEntry entry;
    std::uint32_t* fields[] = {&entry.ctime_s, &entry.ctime_ns, &entry.mtime_s, &entry.mtime_ns, &entry.dev,
                               &entry.ino,     &entry.mode,     &entry.uid,     &entry.gid,      &entry.size};
    for (int f = 0; f < 10; ++f) *fields[f] = be32(e + 4 * f);
    entry.empty_blob = std::memcmp(e + 40, empty.data(), hash_bytes) == 0;
    const std::uint16_t flags = be16(e + 40 + hash_bytes);
    std::size_t at = pos + fixed;
    if (flags & 0x4000) {
      if (version < 3 || at + 2 > end) return std::nullopt;
      entry.plain = be16(data + at) == 0;
      at += 2;
    }
    if ((flags >> 12) & 3) entry.plain = false;
    if (version == 4) {
      // The name is the previous one cut by a varint, then a new suffix.
      std::size_t strip = 0;
      if (at >= end) return std::nullopt;
      unsigned char c = data[at++];
      strip = c & 127;
      while (c & 128) {
        if (at >= end || strip > (SIZE_MAX >> 8)) return std::nullopt;
        c = data[at++];
        strip = ((strip + 1) << 7) | (c & 127);
      }
      if (strip > previous.size()) return std::nullopt;
      const void* nul = std::memchr(data + at, '\0', end - at);
      if (!nul) return std::nullopt;
      const auto* stop = static_cast<const unsigned char*>(nul);
      entry.path = previous.substr(0, previous.size() - strip);
      entry.path.append(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(stop - (data + at)));
      pos = static_cast<std::size_t>(stop - data) + 1;
    } else {
      const void* nul = std::memchr(data + at, '\0', end - at);
      if (!nul) return std::nullopt;
      const std::size_t length = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (data + at));
      entry.path.assign(reinterpret_cast<const char*>(data + at), length);
      pos += ((at - pos) + length + 8) & ~std::size_t(7);
    }
    previous = entry.path;
    index.entries.push_back(std::move(entry));
  }
  // Extensions: a split index's entries are only a part of the list, and a
  // sparse index's may stand for whole folders.
  while (pos + 8 <= end) {
    const unsigned char* e = data + pos;
    const std::uint32_t length = be32(e + 4);
    if (std::memcmp(e, "link", 4) == 0 || std::memcmp(e, "sdir", 4) == 0) index.whole = false;
    if (length > end - pos - 8) return std::nullopt;
    pos += 8 + length;
  }
  return index;
}

// The index mode git records for a file of this type and permission.
std::uint32_t index_mode(mode_t mode) {
  if (S_ISLNK(mode)) return 0120000;
  if (S_ISREG(mode)) return (mode & S_IXUSR) ? 0100755 : 0100644;
  return 0;
}

// The folders of the entries being looked at, opened one level at a time
// without following links. Index order keeps the entries of a folder
// together, so a stack of the current folder's ancestors is enough.
class FolderWalk {
 public:
  explicit FolderWalk(int top_fd) : top_(top_fd) {}
  ~FolderWalk() {
    for (const Level& l : levels_) {
      if (l.fd >= 0) ::close(l.fd);
    }
  }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  // The folder holding `path` (-1 and `err` when it cannot be opened: ENOENT
  // or ENOTDIR when it is gone, ELOOP when a link stands in its way).
  int folder_of(std::string_view path, int& err) {
    std::size_t depth = 0, at = 0;
    for (std::size_t slash; (slash = path.find('/', at)) != std::string_view::npos; at = slash + 1, ++depth) {
      const std::string_view name = path.substr(at, slash - at);
      if (depth < levels_.size() && levels_[depth].name == name) continue;
      while (levels_.size() > depth) {
        if (levels_.back().fd >= 0) ::close(levels_.back().fd);
        levels_.pop_back();
      }
      Level level{std::string(name), -1, 0};
      const int parent = depth == 0 ? top_ : levels_.back().fd;
      if (parent < 0) {
        level.err = levels_.back().err;
      } else {
        level.fd = ::openat(parent, level.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (level.fd < 0) level.err = errno;
      }
      levels_.push_back(std::move(level));
    }
    while (levels_.size() > depth) {
      if (levels_.back().fd >= 0) ::close(levels_.back().fd);
      levels_.pop_back();
    }
    if (depth == 0) return top_;
    err = levels_.back().err;
    return levels_.back().fd;
  }

 private:
  struct Level {
    std::string name;
    int fd;
    int err;
  };
  int top_;
  std::vector<Level> levels_;
};

enum class Look { Same, Stale, Unusable };

// Same: the file still carries the status data git recorded for it and its
// time is older than the index file (git looks at a newer one again).
// Stale: git would hash it again or take it out. Unusable: only git's own
// pass can say (a submodule, a marked entry, a link in front of a folder, a
// repository where a file was).
Look look_at(FolderWalk& walk, const IndexEntry& e, const IndexFile& index) {
  if (!e.plain || e.mode == 0160000) return Look::Unusable;
  int err = 0;
  const int dir = walk.folder_of(e.path, err);
  if (dir < 0) return err == ENOENT || err == ENOTDIR ? Look::Stale : Look::Unusable;
  const std::size_t slash = e.path.rfind('/');
  const char* base = e.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  struct stat st {};
  if (::fstatat(dir, base, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Look::Stale : Look::Unusable;
  }
  if (S_ISDIR(st.st_mode)) {
    struct stat dot {};
    return ::fstatat(dir, (std::string(base) + "/.git").c_str(), &dot, AT_SYMLINK_NOFOLLOW) == 0 ? Look::Unusable
                                                                                                 : Look::Stale;
  }
  if (e.mtime_s > index.mtime_s || (e.mtime_s == index.mtime_s && e.mtime_ns >= index.mtime_ns)) return Look::Stale;
  if (e.size == 0 && !e.empty_blob) return Look::Stale;
  const bool same = e.mode == index_mode(st.st_mode) && e.size == static_cast<std::uint32_t>(st.st_size) &&
                    e.mtime_s == static_cast<std::uint32_t>(st.st_mtim.tv_sec) &&
                    e.mtime_ns == static_cast<std::uint32_t>(st.st_mtim.tv_nsec) &&
                    e.ctime_s == static_cast<std::uint32_t>(st.st_ctim.tv_sec) &&
                    e.ctime_ns == static_cast<std::uint32_t>(st.st_ctim.tv_nsec) &&
                    e.ino == static_cast<std::uint32_t>(st.st_ino) &&
                    e.dev == static_cast<std::uint32_t>(st.st_dev) && e.uid == static_cast<std::uint32_t>(st.st_uid) &&
                    e.gid == static_cast<std::uint32_t>(st.st_gid);
  return same ? Look::Same : Look::Stale;
}

// A tracked file the point left out as deleted is still not a file.
bool still_gone(int top_fd, const std::string& path) {
  struct stat st {};
  if (::fstatat(top_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (!S_ISDIR(st.st_mode)) return false;
  // A folder in its place is a deletion too, unless it is a repository of
  // its own that git might take for the entry.
  struct stat dot {};
  return ::fstatat(top_fd, (path + "/.git").c_str(), &dot, AT_SYMLINK_NOFOLLOW) != 0;
}

// The stale entries of the index in its order, from a status pass in a few
// threads for a large index; none when an entry is unusable.
std::optional<std::vector<std::string>> stale_of(int top_fd, const IndexFile& index) {
  const std::size_t n = index.entries.size();
  const std::size_t threads =
      n < 2048 ? 1 : std::min<std::size_t>({8, n / 1024, std::max(1u, std::thread::hardware_concurrency())});
  const std::size_t step = (n + threads - 1) / threads;
  std::vector<std::vector<std::string>> found(threads);
  std::vector<char> usable(threads, 1);
  auto pass = [&](std::size_t t) {
    FolderWalk walk(top_fd);
    for (std::size_t i = t * step; i < std::min(n, (t + 1) * step); ++i) {
      const Look look = look_at(walk, index.entries[i], index);
      if (look == Look::Unusable) {
        usable[t] = 0;
        return;
      }
      if (look == Look::Stale) found[t].push_back(index.entries[i].path);
    }
  };
  if (threads == 1) {
    pass(0);
  } else {
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(pass, t);
    for (std::thread& th : pool) th.join();
  }
  std::vector<std::string> out;
  for (std::size_t t = 0; t < threads; ++t) {
    if (!usable[t]) return std::nullopt;
    out.insert(out.end(), std::make_move_iterator(found[t].begin()), std::make_move_iterator(found[t].end()));
  }
  return out;
}

int open_top(const std::string& top) { return ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The name an index entry has for a listed untracked entry ("sub/" for a
// repository inside the folder becomes the entry "sub").
std::string_view entry_name(std::string_view listed) {
  if (!listed.empty() && listed.back() == '/') listed.remove_suffix(1);
  return listed;
}

}  // namespace

FileStamp stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return stamp_from(st);
}

std::string settings_stamps(const RepoPaths& repo, const fs::path& git_dir) {
  const fs::path common = repo.objects.parent_path();
  std::vector<fs::path> files = {common / "config", common / "info" / "exclude", common / "info" / "attributes",
                                 git_dir / "config.worktree", "/etc/gitconfig"};
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (home && *home) files.push_back(fs::path(home) / ".gitconfig");
  fs::path config_home = xdg && *xdg ? fs::path(xdg) : home && *home ? fs::path(home) / ".config" : fs::path();
  if (!config_home.empty()) {
    for (const char* name : {"config", "ignore", "attributes"}) files.push_back(config_home / "git" / name);
  }
  for (const char* variable : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"}) {
    if (const char* v = std::getenv(variable); v && *v) files.emplace_back(v);
  }
  std::string out;
  for (const fs::path& f : files) out += stamp_text(stamp_of(f)) + ";";
  return out;
}

fs::path saved_index(const RepoPaths& repo) { return repo.store / "point-index"; }

namespace {
fs::path state_file(const RepoPaths& repo) { return repo.store / "point-state"; }
}  // namespace

std::optional<PointState> load_point_state(const RepoPaths& repo) {
  std::optional<std::string> text = read_whole(state_file(repo));
  if (!text) return std::nullopt;
  std::vector<std::string_view> f = fields_of(*text);
  if (f.size() < 6 || f[0] != kStateMagic || (f[3] != "0" && f[3] != "1")) return std::nullopt;
  std::optional<FileStamp> project = parse_stamp(f[4]);
  if (!project || f[1].empty()) return std::nullopt;
  PointState state;
  state.tree = std::string(f[1]);
  if (f[2] != "-") state.head = std::string(f[2]);
  state.cut = f[3] == "1";
  state.project_index = *project;
  state.settings = std::string(f[5]);
  for (std::size_t i = 6; i < f.size(); ++i) {
    if (f[i].empty()) return std::nullopt;
    state.kept.emplace_back(f[i]);
  }
  return state;
}

void save_point_state(const RepoPaths& repo, const fs::path& index, const PointState& state) {
  drop_point_state(repo);
  const fs::path saved = saved_index(repo);
  if (::rename(index.c_str(), saved.c_str()) != 0) return;
  ::chmod(saved.c_str(), 0600);
  std::string text(kStateMagic);
  const std::string head = state.head.value_or("-");
  for (std::string_view field : {std::string_view(state.tree), std::string_view(head),
                                 std::string_view(state.cut ? "1" : "0")}) {
    text.push_back('\0');
    text += field;
  }
  text.push_back('\0');
  text += stamp_text(state.project_index);
  text.push_back('\0');
  text += state.settings;
  for (const std::string& k : state.kept) {
    text.push_back('\0');
    text += k;
  }
  if (!write_private(state_file(repo), text)) drop_point_state(repo);
}

void drop_point_state(const RepoPaths& repo) {
  std::error_code ec;
  fs::remove(state_file(repo), ec);
}

SavedCheck check_saved_index(const fs::path& saved, const fs::path& project_index, const std::string& top,
                             const std::vector<std::string>& kept, std::size_t hex_len, bool check_disk) {
  SavedCheck out;
  if (hex_len != 40 && hex_len != 64) return out;
  const std::size_t hash_bytes = hex_len / 2;
  std::optional<IndexFile> mine = read_index(saved, hash_bytes);
  if (!mine || !mine->whole) return out;
  IndexFile project;
  std::error_code ec;
  if (fs::exists(project_index, ec)) {
    std::optional<IndexFile> read = read_index(project_index, hash_bytes);
    if (!read || !read->whole) return out;
    project = std::move(*read);
  }
  // Both lists are in git's byte order: what the project has and the saved
  // index lacks was deleted in the point.
  std::vector<const std::string*> deleted;
  auto m = mine->entries.begin();
  for (const IndexEntry& p : project.entries) {
    if (!p.plain) return out;
    while (m != mine->entries.end() && m->path < p.path) ++m;
    if (m == mine->entries.end() || m->path != p.path) deleted.push_back(&p.path);
  }
  for (const std::string& k : kept) {
    const std::string_view name = entry_name(k);
    auto at = std::lower_bound(mine->entries.begin(), mine->entries.end(), name,
                               [](const IndexEntry& e, std::string_view n) { return e.path < n; });
    if (at == mine->entries.end() || at->path != name) return out;
  }
  out.reusable = deleted.empty() && mine->entries.size() == project.entries.size() + kept.size();
  if (!check_disk) return out;
  const int top_fd = open_top(top);
  if (top_fd < 0) return out;
  out.stale = stale_of(top_fd, *mine);
  out.unchanged = out.stale && out.stale->empty() &&
                  std::all_of(deleted.begin(), deleted.end(), [&](const std::string* p) { return still_gone(top_fd, *p); });
  ::close(top_fd);
  return out;
}

std::optional<std::vector<std::string>> stale_entries(const fs::path& index, const std::string& top,
                                                      std::size_t hex_len) {
  if (hex_len != 40 && hex_len != 64) return std::nullopt;
  std::optional<IndexFile> read = read_index(index, hex_len / 2);
  if (!read || !read->whole) return std::nullopt;
  const int top_fd = open_top(top);
  if (top_fd < 0) return std::nullopt;
  std::optional<std::vector<std::string>> out = stale_of(top_fd, *read);
  ::close(top_fd);
  return out;
}

}  // namespace vorod::checkpoint
