#include "cli/daemon/permissions/answer.h"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/daemon/session/session.h"
#include "cli/daemon/term/snapshot.h"
#include "core/i18n.h"
#include "core/permission/choices.h"
#include "core/times.h"

namespace vorod::permissions {

namespace {

using Clock = std::chrono::steady_clock;

// An answer given the moment the agent asks can come before the agent has
// drawn its question, and a CLI drops keys typed at a dialog it has only just
// drawn: the keys wait until the foot of the screen, where the dialog stands,
// has held still a moment, for a few seconds at most.
constexpr std::chrono::milliseconds kStill{300};
constexpr std::chrono::milliseconds kDrawLimit{3000};
constexpr std::chrono::milliseconds kLookEvery{50};
constexpr std::size_t kFootLines = 10;

// The last lines of the screen that hold text.
std::string foot_of(std::string_view screen) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start < screen.size();) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string_view::npos) end = screen.size();
    std::string_view line = screen.substr(start, end - start);
    if (line.find_first_not_of(' ') != std::string_view::npos) lines.push_back(line);
    start = end + 1;
  }
  std::string foot;
  for (std::size_t i = lines.size() > kFootLines ? lines.size() - kFootLines : 0; i < lines.size(); ++i) {
    foot.append(lines[i]).push_back('\n');
  }
  return foot;
}

}  // namespace

Status answer_on_screen(DaemonState& state, const SessionHandle& session, bool allow) {
  const Clock::time_point deadline = Clock::now() + kDrawLimit;
  std::string seen;
  Clock::time_point seen_since = Clock::now();
  for (;;) {
    {
      Session::Guard core = session->lock();
      if (core->info.status != proto::Status::NeedsInput || !core->has_input()) break;
      const std::string screen = term::screen_lines(core->terminal, false);
      std::optional<std::string> keys = permission::answer_keys(screen, allow);
      const Clock::time_point now = Clock::now();
      if (keys) {
        if (std::string foot = foot_of(screen); foot != seen) {
          seen = std::move(foot);
          seen_since = now;
        }
        if (now - seen_since >= kStill || now >= deadline) {
          core->link->send({holder::TerminalInput::Kind::Bytes, std::move(*keys)});
          const std::uint64_t at = times::now_ms();
          core->info.agent_typed_at = at;
          core->last_input_at = at;
          core->info.permission.reset();
          core->pending_hook.reset();
          broadcast_session(state, core->info);
          return {};
        }
      } else if (now >= deadline) {
        break;
      }
    }
    std::this_thread::sleep_for(kLookEvery);
  }
  return Error(i18n::tr("%{name} is no longer waiting for that answer", {{"name", session->info().display_name()}}));
}

}  // namespace vorod::permissions
