// cli/daemon/consult/record.h: the record of an agent's work that a model
// reads to answer a question about it: who asks, who did the work and
// where, its conversation (the transcript when it is known, else the
// activity log and the end of its terminal), the changes in its folder and
// the question. Every part is bounded; nothing here fails.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/activity.h"
#include "core/proto/chat.h"
#include "core/proto/session.h"

namespace vorod {
struct DaemonState;
}

namespace consult {

inline constexpr std::size_t kConversationBudget = 40'000;
inline constexpr std::size_t kDiffClip = 12'000;
inline constexpr std::size_t kDiffReadLimit = 48 * 1024;
inline constexpr std::size_t kNewFilesShown = 200;
inline constexpr std::size_t kTerminalLines = 150;

// The parts of a record, joined by text().
struct Record {
  std::string asker;
  std::string name;
  std::string kind;
  std::string folder;
  std::string status;
  std::string conversation;
  std::string changes;
  std::string question;
  std::string text() const;
};

// The last `n` lines of a terminal's text, blank rows at its end left out.
std::string last_lines(std::string_view text, std::size_t n);

// "starting", "working right now", ...: a status in words.
std::string_view status_words(proto::Status status);

Record record_of(vorod::DaemonState& state, std::string_view asker, const proto::SessionInfo& target,
                 std::string_view question);

// The transcript's items merged by key; none when the file cannot be read.
std::optional<std::vector<chat::ChatItem>> transcript_items(const std::filesystem::path& file, proto::AgentKind kind);

// The activity lines and the terminal's last 150 lines, cut from the start
// to the budget.
std::string activity_conversation(const std::vector<proto::ActivityEntry>& activity, std::string_view terminal);

std::string conversation_of(vorod::DaemonState& state, const proto::SessionInfo& target);
std::string changes_of(const proto::SessionInfo& target);

// The standard output of `git -C <folder> <args>`, read up to `max_bytes`
// (git is stopped there); none when git cannot start or fails.
std::optional<std::string> git(const std::filesystem::path& folder, const std::vector<std::string>& args,
                               std::size_t max_bytes);

}  // namespace consult
