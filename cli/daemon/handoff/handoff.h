// cli/daemon/handoff/handoff.h: a session's work and conversation carried to
// another machine and back. Only git carries the work: the side that has the
// session packs its commits and a commit of the uncommitted work into a
// bundle (pack), the other side fetches it into a folder of its own and
// starts the agent there (unpack), and the daemon the user asked does the
// whole move over the other daemon's forwarded socket (continue_on_machine).
//
// A package comes from another machine: unpack checks every field it builds
// a path, a ref or a command line from before it makes anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/activity.h"
#include "core/proto/handoff.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace vorod::handoff {

// Packages above this are refused: a frame holds at most 256 MiB.
inline constexpr std::uint64_t kMaxPackage = 240ull * 1024 * 1024;
// The untracked files left out that the briefing names one by one.
inline constexpr std::size_t kLeftOutNamed = 20;

// `git -C <dir> <args>` with the restore points' environment and `envs` over
// it: trimmed standard output; "git %{command}: %{error}" with git's trimmed
// standard error when it fails; "git not found" over the system error when
// it cannot start.
Result<std::string> git(const std::filesystem::path& dir, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& envs = {});

// The session packed: the work-in-progress commit (tracked changes and the
// untracked files a restore point would take) bundled with the branch, the
// agent and its conversation, and the briefing. Leaves the project's
// branch, HEAD, index and working tree as they were.
Result<::handoff::Package> pack(const StateHandle& state, const proto::SessionId& id);

// The text the continuing agent starts with: what was asked and answered
// (from `activity`), then the untracked files that stayed behind.
std::string briefing(proto::AgentKind kind, const std::vector<proto::ActivityEntry>& activity,
                     const std::vector<std::string>& left_out);

// The first field of `package` that is not safe to build paths, refs or
// command lines from ("not a valid package: %{field}"), before anything is made.
Status check_package(const ::handoff::Package& package);

// `text` with every `old_root` that ends at a path boundary (the end, or a
// character that cannot continue a file name) made `new_root`: "/p/app" is
// moved, "/p/app2" is not, nor "/home/p/app", where it is not the whole
// start of a path. An empty `old_root` changes nothing.
std::string replace_root(std::string_view text, std::string_view old_root, std::string_view new_root);

// Where a package lands without a folder of the user's: ~/projects/<repo_name>.
std::filesystem::path default_target(std::string_view repo_name);

// Recreates the work in `target` (default_target when none) and starts the
// agent there: the new session's id and folder.
Result<std::pair<proto::SessionId, std::filesystem::path>> unpack(const StateHandle& state,
                                                                  const ::handoff::Package& package,
                                                                  const std::optional<std::filesystem::path>& target);

// Sends the local session `id` to `machine` (`back` false), or brings that
// machine's session `id` here (`back` true): the sentence for the user.
Result<std::string> continue_on_machine(const StateHandle& state, const proto::SessionId& id,
                                        std::string_view machine, const std::optional<std::filesystem::path>& path,
                                        bool back);

// A private folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
 public:
  static Result<TempFolder> make();
  TempFolder(TempFolder&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace vorod::handoff
