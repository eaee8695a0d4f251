// menubar/app/cmd.h: the commands that reach the main loop from the event
// thread, the menu target, the notification answers and the workers, in
// their fixed order. One channel, many senders, the loop its only receiver.
// Daemon messages travel behind a shared pointer, so that this header stays
// light; the JSON payloads of the helpers travel as their text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/proto/ids.h"
#include "core/unique_fd.h"

namespace proto {
struct ServerMsg;
}  // namespace proto
namespace ask {
struct Question;
}  // namespace ask

namespace mac {

namespace cmd {
struct Pick {
  std::int64_t tag = 0;
};
struct Event {
  std::shared_ptr<const proto::ServerMsg> msg;
};
struct OpenApp {
  std::optional<proto::SessionId> session;
};
struct Approve {
  bool allow = false;
  proto::SessionId session;
};
struct AwakeNotice {
  std::string title, body;
};
struct Firing {
  std::string id, title, body;
  bool asks = false;
};
struct FiringAnswer {
  std::string id;
  bool yes = false;
};
struct Approved {
  bool delivered = false;
  proto::SessionId session;
};
struct Voice {
  std::string line;   // the dictation helper's JSON line
  std::uint64_t run = 0;  // which dictation said it: a replaced one's lines are stale
};
struct Context {
  bool voice = false;
  std::optional<std::string> context;  // the front app's context, as JSON text
};
struct Capture {
  std::string object;  // one output object of a screen capture, as JSON text
};
struct Recording {
  std::shared_ptr<UniqueFd> input;  // the look helper's standard input
  std::filesystem::path folder;
  std::optional<std::string> context;
};
struct Look {
  std::string object;
};
struct Delivered {
  bool delivered = false;
  std::string data;
};
struct Asked {
  std::uint8_t code = 0;
  bool flag = false;
};
struct Question {
  std::shared_ptr<const ask::Question> question;
};
struct Questions {
  std::shared_ptr<const std::vector<ask::Question>> questions;
};
struct Answer {
  std::string question;
  // The reply: a choice index or a written text, exactly one of them.
  std::optional<std::uint64_t> choice;
  std::optional<std::string> text;
};
}  // namespace cmd

using Cmd = std::variant<cmd::Pick, cmd::Event, cmd::OpenApp, cmd::Approve, cmd::AwakeNotice, cmd::Firing,
                         cmd::FiringAnswer, cmd::Approved, cmd::Voice, cmd::Context, cmd::Capture, cmd::Recording,
                         cmd::Look, cmd::Delivered, cmd::Asked, cmd::Question, cmd::Questions, cmd::Answer>;

using CmdChannel = Channel<Cmd>;

}  // namespace mac
