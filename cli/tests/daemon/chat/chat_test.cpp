// The chat view of a daemon state of its own: a connection that watches a
// session's (or a sub-agent's) chat gets the whole chat first, then only
// what the agent adds or changes, stored secrets masked.
#include "cli/daemon/chat/chat.h"

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/daemon/session/session.h"
#include "core/proto/server_msg.h"
#include "core/vault/index.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using proto::ServerMsg;

// Calls the chat functions in process, grows a transcript file by hand and reads from a frame
// queue what a watching connection would receive. A watch opens with a message marked as reset
// that holds all items so far; later appends bring messages with just the new or changed ones. A
// session's chat also sends a draft after each reset. The tests use connection number 7 and one
// queue throughout, so messages must be read in the order they were sent. A watch ends with
// get_chat(..., false) or when its connection closes.
constexpr auto kPatience = 15s;
const std::string kSecret = "hunter2-database-pass";

// The item made from this line has the key uuid + ":0", as in "u1:0". The closing newline is what
// completes the line for the reader; `text` goes into the JSON unescaped.
std::string user_line(const std::string& uuid, const std::string& text) {
  return R"({"type":"user","uuid":")" + uuid +
         R"(","timestamp":"2025-06-01T10:00:00Z","message":{"role":"user","content":")" + text + "\"}}\n";
}

// The item is keyed by the call's id and not by the uuid: id "t1" gives "tool:t1".
std::string tool_use_line(const std::string& uuid, const std::string& id, const std::string& command) {
  return R"({"type":"assistant","uuid":")" + uuid +
         R"(","timestamp":"2025-06-01T10:00:01Z","message":{"role":"assistant","content":[{"type":"tool_use","id":")" +
         id + R"(","name":"Bash","input":{"command":")" + command + "\"}}]}}\n";
}

// `id` must be that of an earlier tool_use line. The result then joins that call's item, which is
// sent again under its old key, and makes no item of its own.
std::string tool_result_line(const std::string& uuid, const std::string& id, const std::string& output) {
  return R"({"type":"user","uuid":")" + uuid +
         R"(","timestamp":"2025-06-01T10:00:02Z","message":{"role":"user","content":[{"type":"tool_result","tool_use_id":")" +
         id + R"(","content":")" + output + "\",\"is_error\":false}]}}\n";
}

std::vector<std::string> keys_of(const std::vector<chat::ChatItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.key);
  return out;
}

// Null for an item of another kind; the pointer is good only as long as `item` lives.
const chat::ToolCall* call_of(const chat::ChatItem& item) {
  const auto* tool = item.kind.get_if<chat::ChatKind::Tool>();
  return tool ? &tool->call : nullptr;
}

std::string user_text(const chat::ChatItem& item) {
  const auto* user = item.kind.get_if<chat::ChatKind::User>();
  return user ? user->text : "";
}

class ChatView : public ::testing::Test {
 protected:
  // The extra secret values are kept outside the fixture under this name, so they are cleared
  // here, or later tests would mask them too.
  ~ChatView() override { vault::set_extra_values("chat-test", {}); }

  // Sets the transcript path before the session is inserted, so that the state never holds this
  // session without one.
  vorod::SessionHandle add_claude() {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::Claude;
    info.cwd = home_.path();
    auto s = std::make_shared<vorod::Session>(info);
    s->lock()->transcript_path = transcript_;
    vorod::insert_session(*state_, s);
    return s;
  }

  // Opens in append mode: what was written before stays in place, and the watch has only the new
  // tail to report.
  void append(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
  }

  // The next message queued on the watching connection; none at the time-out.
  std::optional<ServerMsg> next(std::chrono::milliseconds wait = kPatience) {
    std::optional<vorod::SharedFrame> frame = queue_->recv_for(wait);
    if (!frame) return std::nullopt;
    auto msg = wire::decode<ServerMsg>(std::span<const std::uint8_t>(**frame).subspan(4));
    if (!msg) return std::nullopt;
    return std::move(*msg);
  }

  // Takes the next message off the queue even when it is of another type, so a test must ask for
  // the types in the exact order they arrive.
  template <typename T>
  std::optional<T> next_of() {
    std::optional<ServerMsg> msg = next();
    if (!msg || !msg->is<T>()) return std::nullopt;
    return *msg->get_if<T>();
  }

  // The order matters: transcript_ is built from home_, and sender_ from queue_.
  test_support::TempHome home_;
  fs::path transcript_ = home_.path() / "projects" / "abc.jsonl";
  vorod::StateHandle state_ = std::make_shared<vorod::DaemonState>();
  std::shared_ptr<vorod::FrameQueue> queue_ = std::make_shared<vorod::FrameQueue>();
  vorod::FrameSender sender_{queue_};
};

TEST_F(ChatView, AResetThenOnlyWhatIsNewOrChanged) {
  vault::set_extra_values("chat-test", {kSecret});
  append(transcript_, user_line("u1", "hello"));
  vorod::SessionHandle s = add_claude();
  vorod::chat::get_chat(state_, 7, sender_, s->id(), true);
  auto first = next_of<ServerMsg::Chat>();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->reset);
  EXPECT_EQ(std::vector<std::string>{"u1:0"}, keys_of(first->items));
  // The draft follows the reset even when nothing is being drafted, then with empty text, and must
  // be read before the next Chat.
  auto draft = next_of<ServerMsg::ChatDraft>();
  ASSERT_TRUE(draft);
  EXPECT_EQ("", draft->text);

  // A call, and a line whose second half comes later: the line arrives once.
  const std::string half = user_line("u2", "the password is " + kSecret);
  // Thirty characters are only a part of the u2 line, so the message that follows may hold the
  // tool call alone.
  append(transcript_, tool_use_line("a1", "t1", "npm test") + half.substr(0, 30));
  auto call = next_of<ServerMsg::Chat>();
  ASSERT_TRUE(call);
  EXPECT_FALSE(call->reset);
  ASSERT_EQ(std::vector<std::string>{"tool:t1"}, keys_of(call->items));
  ASSERT_TRUE(call_of(call->items[0]));
  EXPECT_FALSE(call_of(call->items[0])->result);

  // Ends the u2 line and adds the result in one write, so both come in one message: u2 as new,
  // "tool:t1" as changed.
  append(transcript_, half.substr(30) + tool_result_line("u3", "t1", "3 passed"));
  auto rest = next_of<ServerMsg::Chat>();
  ASSERT_TRUE(rest);
  EXPECT_FALSE(rest->reset);
  ASSERT_EQ((std::vector<std::string>{"u2:0", "tool:t1"}), keys_of(rest->items));
  // Six bullets stand for a secret of 21 characters, so the mask does not show its length.
  EXPECT_EQ("the password is \u2022\u2022\u2022\u2022\u2022\u2022", user_text(rest->items[0]));
  ASSERT_TRUE(call_of(rest->items[1]) && call_of(rest->items[1])->result);
  EXPECT_TRUE(call_of(rest->items[1])->result->ok);
  EXPECT_EQ(std::nullopt, next(1s));  // nothing more, nothing twice
}

// Both requests are made before anything is read, so the queue holds chat, draft, chat, draft. The
// second request replaces the watch of the same connection instead of adding one.
TEST_F(ChatView, AskingAgainGivesTheWholeChatAgainToOneWatcher) {
  append(transcript_, user_line("u1", "hello"));
  vorod::SessionHandle s = add_claude();
  vorod::chat::get_chat(state_, 7, sender_, s->id(), true);
  vorod::chat::get_chat(state_, 7, sender_, s->id(), true);
  for (int i = 0; i < 2; ++i) {
    auto chat = next_of<ServerMsg::Chat>();
    ASSERT_TRUE(chat && chat->reset);
    EXPECT_EQ(std::vector<std::string>{"u1:0"}, keys_of(chat->items));
    ASSERT_TRUE(next_of<ServerMsg::ChatDraft>());
  }
  append(transcript_, user_line("u2", "again"));
  auto added = next_of<ServerMsg::Chat>();
  ASSERT_TRUE(added);
  EXPECT_EQ(std::vector<std::string>{"u2:0"}, keys_of(added->items));
  EXPECT_EQ(std::nullopt, next(1s));  // one watcher record, one message

  vorod::chat::get_chat(state_, 7, sender_, s->id(), false);
  append(transcript_, user_line("u3", "unheard"));
  EXPECT_EQ(std::nullopt, next(1s));
}

TEST_F(ChatView, NothingForOtherAgentsOrUnknownSessions) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Shell;
  vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
  vorod::chat::get_chat(state_, 7, sender_, info.id, true);
  vorod::chat::get_chat(state_, 7, sender_, proto::SessionId::random(), true);
  EXPECT_EQ(std::nullopt, queue_->try_recv());
}

// The queue and the sender stay alive here, so the silence shows that the watch itself was
// dropped.
TEST_F(ChatView, AClosedConnectionStopsItsWatches) {
  append(transcript_, user_line("u1", "hello"));
  vorod::SessionHandle s = add_claude();
  vorod::chat::get_chat(state_, 7, sender_, s->id(), true);
  ASSERT_TRUE(next_of<ServerMsg::Chat>());
  ASSERT_TRUE(next_of<ServerMsg::ChatDraft>());
  vorod::chat::connection_closed(7);
  append(transcript_, user_line("u2", "unheard"));
  EXPECT_EQ(std::nullopt, next(1s));
}

class SubagentChat : public ChatView {
 protected:
  vorod::SessionHandle add_with_run(const std::string& run) {
    vorod::SessionHandle s = add_claude();
    s->lock()->info.subagent_runs.push_back(proto::SubagentRun{run});
    return s;
  }
  // Derived from the session's transcript: abc.jsonl has its sub-agents in the folder
  // abc/subagents, in one file agent-<id>.jsonl for each run.
  fs::path sub_transcript_ = home_.path() / "projects" / "abc" / "subagents" / "agent-a1.jsonl";
};

TEST_F(SubagentChat, FollowsTheSubAgentsOwnTranscript) {
  // substr(1) below drops the user line's opening brace, so that this prefix and the rest form one
  // JSON object.
  const std::string side = R"({"isSidechain":true,)";
  append(sub_transcript_, side + user_line("s1", "find the bug").substr(1));
  vorod::SessionHandle s = add_with_run("a1");
  vorod::chat::watch_subagent(state_, 7, sender_, s->id(), "a1", true);
  auto first = next_of<ServerMsg::SubagentChat>();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->reset);
  EXPECT_EQ("a1", first->agent);
  EXPECT_EQ(std::vector<std::string>{"s1:0"}, keys_of(first->items));
  append(sub_transcript_, side + user_line("s2", "found it").substr(1));
  auto more = next_of<ServerMsg::SubagentChat>();
  ASSERT_TRUE(more);
  EXPECT_FALSE(more->reset);
  EXPECT_EQ(std::vector<std::string>{"s2:0"}, keys_of(more->items));
}

// "a.1" is the one listed run, so it is refused for its dot alone; "a1" is plain but not listed.
// The other two are not listed either, and show a path and an id of 81 letters.
TEST_F(SubagentChat, IgnoresIdsThatAreNotPlainOrNotRunning) {
  vorod::SessionHandle s = add_with_run("a.1");
  for (const std::string& id : {std::string("a.1"), std::string("a1"), std::string("../a1"), std::string(81, 'a')}) {
    SCOPED_TRACE(id);
    vorod::chat::watch_subagent(state_, 7, sender_, s->id(), id, true);
    EXPECT_EQ(std::nullopt, queue_->try_recv());
  }
}

}  // namespace
