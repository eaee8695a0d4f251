#include "cli/daemon/central/watch_events.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/central/items.h"

namespace central {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint64_t kEveryCallsAnyway = 15;

// File systems whose every change passes through this kernel, so that its
// events see them. Network and user-space file systems can change under
// us without one.
bool local_file_system(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
      return true;
    default: return false;
  }
}

bool local_file_system_at(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && local_file_system(fs.f_type);
}

enum class Folder { Missing, Plain, Other };

// Plain: a folder on a local file system whose kernel name is `dir` itself,
// so no link lies on the way to it. Missing: nothing there to enter.
Folder folder_at(const fs::path& dir, dev_t& dev) {
  UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return errno == ENOENT || errno == ENOTDIR ? Folder::Missing : Folder::Other;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  char name[4096];
  const ssize_t n = ::readlink(proc.c_str(), name, sizeof name);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof name) return Folder::Other;
  if (std::string_view(name, static_cast<std::size_t>(n)) != dir.native()) return Folder::Other;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !local_file_system_at(fd.get())) return Folder::Other;
  dev = st.st_dev;
  return Folder::Plain;
}

}  // namespace

void WatchEvents::disarm() {
  fd_.reset();
  watches_.clear();
  stated_.clear();
  stated_print_ = 0;
  by_events_ = 0;
  calls_ = 0;
}

bool WatchEvents::add_watch(const fs::path& dir, const std::string& name, bool entries) {
  const int wd = ::inotify_add_watch(fd_.get(), dir.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (wd < 0) return false;
  Watch& watch = watches_[wd];  // one folder reached twice gets the same descriptor
  if (!name.empty()) watch.names.insert(name);
  watch.entries = watch.entries || entries;
  return true;
}

bool WatchEvents::watch_chain(const fs::path& dir, const std::string& name, std::unordered_set<std::string>& chained) {
  fs::path d = dir;
  std::string n = name;
  std::vector<std::string> steps;
  for (;;) {
    std::string step = d.native() + '/' + n;
    if (chained.count(step)) break;  // watched from here up already
    if (!add_watch(d, n, false)) return false;
    steps.push_back(std::move(step));
    if (d == d.root_path()) break;
    n = d.filename().native();
    d = d.parent_path();
  }
  for (std::string& step : steps) chained.insert(std::move(step));
  return true;
}

void WatchEvents::arm(const std::vector<fs::path>& paths) {
  disarm();
  fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.valid()) return;
  struct Known {
    Folder kind = Folder::Missing;
    dev_t dev = 0;
  };
  std::unordered_map<std::string, Known> folders;
  std::unordered_set<std::string> chained;  // "<folder>/<name>" already watched up to the root
  auto folder = [&](const fs::path& dir) -> const Known& {
    auto [it, fresh] = folders.try_emplace(dir.native());
    if (fresh) it->second.kind = folder_at(dir, it->second.dev);
    return it->second;
  };
  // Whether events alone tell when `path` moves; watches what they need.
  auto by_events = [&](const fs::path& path) -> bool {
    // Only a clean absolute path names the same thing part by part as whole.
    if (!path.is_absolute() || !path.has_filename() || path.lexically_normal() != path) return false;
    fs::path dir = path.parent_path();
    std::string name = path.filename().native();
    bool parent = true;
    for (;;) {
      const Known& k = folder(dir);
      if (k.kind == Folder::Other) return false;
      if (k.kind == Folder::Plain) break;
      if (dir == dir.root_path()) return false;
      // Nothing there yet: the first folder that exists sees it come.
      parent = false;
      name = dir.filename().native();
      dir = dir.parent_path();
    }
    const dev_t dev = folder(dir).dev;
    bool self = false;
    if (parent) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return false;  // what it points at lies elsewhere
        if (st.st_dev != dev) {
          // Something mounted there: its file system decides.
          UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
          if (!fd.valid() || !local_file_system_at(fd.get())) return false;
        }
        // A folder's own time moves with its entries: watch it too.
        self = S_ISDIR(st.st_mode);
      } else if (errno != ENOENT && errno != ENOTDIR) {
        return false;
      }
    }
    if (self && !add_watch(path, "", true)) return false;
    return watch_chain(dir, name, chained);
  };
  for (const fs::path& path : paths) {
    if (by_events(path)) {
      ++by_events_;
    } else {
      stated_.push_back(path);
    }
  }
  stated_print_ = stat_fingerprint(stated_);
}

bool WatchEvents::drain() {
  alignas(struct inotify_event) char buffer[16384];
  bool moved = false;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return true;  // the queue broke: nothing is known
    for (const char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      if (moved) continue;
      if (event->mask & IN_Q_OVERFLOW) {
        moved = true;
        continue;
      }
      auto it = watches_.find(event->wd);
      if (it == watches_.end()) continue;
      // The folder itself moved, went, had its times or rights changed, or
      // lost its watch.
      if (event->len == 0 || event->name[0] == '\0') {
        moved = true;
        continue;
      }
      const Watch& watch = it->second;
      if ((watch.entries && (event->mask & kEntryChanges)) || watch.names.count(event->name)) moved = true;
    }
  }
  return moved;
}

bool WatchEvents::maybe_moved() {
  if (!armed()) return true;
  bool moved = drain();
  if (++calls_ % kEveryCallsAnyway == 0) moved = true;
  if (!stated_.empty()) {
    const std::uint64_t now = stat_fingerprint(stated_);
    if (now != stated_print_) {
      stated_print_ = now;
      moved = true;
    }
  }
  return moved;
}

}  // namespace central
