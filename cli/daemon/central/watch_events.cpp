#include "cli/daemon/central/watch_events.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/central/items.h"

namespace central {

void WatchEvents::disarm() {
  fd_.reset();
  watches_.clear();
  folders_.clear();
  stated_.clear();
  stated_print_ = 0;
  by_events_ = 0;
  calls_ = 0;
  rearm_ = false;
}

#ifdef __linux__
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

bool local_file_system_at(const char* path) {
  struct statfs fs {};
  return ::statfs(path, &fs) == 0 && local_file_system(fs.f_type);
}

// An absolute path with no empty, "." or ".." part and no trailing "/":
// only such a path names, part by part, what it names as a whole.
bool clean(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t next = std::min(path.find('/', at + 1), path.size());
    const std::string_view part = path.substr(at + 1, next - at - 1);
    if (part.empty() || part == "." || part == "..") return false;
    at = next;
  }
  return true;
}

std::string_view parent_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? std::string_view("/") : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

int WatchEvents::watch_folder(Folder& folder, const std::string& path) {
  if (folder.wd == kNoWatchYet) {
    folder.wd = ::inotify_add_watch(fd_.get(), path.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
  }
  return folder.wd;
}

WatchEvents::Folder& WatchEvents::folder(const std::string& path) {
  auto found = folders_.find(path);
  if (found != folders_.end()) return found->second;
  Folder f;
  if (path == "/") {
    struct stat st {};
    if (::stat("/", &st) == 0) {
      f.kind = Folder::Plain;
      f.dev = st.st_dev;
      f.local = local_file_system_at("/");
    }
  } else {
    // Known from the top down, each folder by one look at its own entry, so
    // that a link anywhere on the way shows.
    const Folder up = folder(std::string(parent_of(path)));
    if (up.kind != Folder::Plain) {
      f.kind = up.kind;
    } else {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        f.kind = errno == ENOENT || errno == ENOTDIR ? Folder::Missing : Folder::Other;
      } else if (S_ISLNK(st.st_mode)) {
        f.kind = Folder::Other;
      } else if (!S_ISDIR(st.st_mode)) {
        f.kind = Folder::Missing;  // a file where a folder would be: replacing it changes an entry above
      } else {
        f.kind = Folder::Plain;
        f.dev = st.st_dev;
        f.local = st.st_dev == up.dev ? up.local : local_file_system_at(path.c_str());
      }
    }
  }
  return folders_.emplace(path, f).first->second;
}

bool WatchEvents::by_events(const std::string& path) {
  if (!clean(path)) return false;
  std::string dir(parent_of(path));
  std::string name(name_of(path));
  bool parent = true;
  for (;;) {
    const Folder& f = folder(dir);
    if (f.kind == Folder::Other) return false;
    if (f.kind == Folder::Plain) break;
    if (dir == "/") return false;
    // Nothing there yet: the first folder that exists sees it come.
    parent = false;
    name = std::string(name_of(dir));
    dir = std::string(parent_of(dir));
  }
  {
    const Folder& at = folder(dir);
    if (!at.local) return false;
    if (parent) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return false;  // what it points at lies elsewhere
        // Something mounted there: its own file system decides.
        if (st.st_dev != at.dev && !local_file_system_at(path.c_str())) return false;
        if (S_ISDIR(st.st_mode)) {
          // A folder's own time moves with its entries: watch it too.
          const int wd = watch_folder(folder(path), path);
          if (wd < 0) return false;
          watches_[wd].entries = true;
        }
      } else if (errno != ENOENT && errno != ENOTDIR) {
        return false;
      }
    }
  }
  // The folder, and each one above it, for the name leading down: up to
  // the first one whose way up is watched already.
  std::vector<Folder*> climbed;
  for (;;) {
    Folder& f = folder(dir);
    const int wd = watch_folder(f, dir);
    if (wd < 0) return false;
    watches_[wd].names.insert(name);
    if (f.chained || dir == "/") break;
    climbed.push_back(&f);
    name = std::string(name_of(dir));
    dir = std::string(parent_of(dir));
  }
  for (Folder* f : climbed) f->chained = true;
  return true;
}

void WatchEvents::arm(const std::vector<fs::path>& paths) {
  // The same instance serves again: the kernel finds a folder it already
  // watches at once, where a new watch walks all of the folder's entries.
  if (!fd_.valid()) fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd_.valid()) {
    disarm();
    return;
  }
  drain();  // all of it happened before: the caller's full comparison covers it
  rearm_ = false;
  std::unordered_map<int, Watch> before = std::move(watches_);
  watches_.clear();
  folders_.clear();
  stated_.clear();
  by_events_ = 0;
  calls_ = 0;
  for (const fs::path& path : paths) {
    if (by_events(path.native())) {
      ++by_events_;
    } else {
      stated_.push_back(path);
    }
  }
  for (const auto& [wd, watch] : before) {
    if (!watches_.count(wd)) ::inotify_rm_watch(fd_.get(), wd);
  }
  folders_.clear();  // what the folders were holds only while arming
  stated_print_ = stat_fingerprint(stated_);
}

bool WatchEvents::drain() {
  alignas(struct inotify_event) char buffer[16384];
  bool moved = false;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {  // the queue broke: nothing is known
      rearm_ = true;
      return true;
    }
    for (const char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      if (moved) continue;
      if (event->mask & IN_Q_OVERFLOW) {
        moved = true;
        rearm_ = true;
        continue;
      }
      auto it = watches_.find(event->wd);
      if (it == watches_.end()) continue;
      // The folder itself moved, went, had its times or rights changed, or
      // lost its watch.
      if (event->len == 0 || event->name[0] == '\0') {
        moved = true;
        rearm_ = true;
        continue;
      }
      const Watch& watch = it->second;
      if ((watch.entries && (event->mask & kEntryChanges)) || watch.names.count(event->name)) {
        moved = true;
        // An entry that came or went may be a folder on the way to a watched path.
        rearm_ = rearm_ || (event->mask & kEntryChanges) != 0;
      }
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

#else

// Without the kernel's file events every check compares the full fingerprint.
void WatchEvents::arm(const std::vector<std::filesystem::path>&) { disarm(); }

bool WatchEvents::maybe_moved() { return true; }

#endif

}  // namespace central
