// menubar/notify/notices.h: the app's notifications as its main loop posts
// them: questions and approvals agents put to the user, automation firings,
// keep-awake notices and session notices, each under its request identifier
// (table below), and the command each answer of the user becomes.
//
//   session notice     the session id            "allow"/"deny" when it needs input and can take them
//   question           "ask:" + the question id  one action per offered choice ("opt:<i>"), a written reply
//   automation firing  "firing:" + the id        "do"/"skip" when it asks
//   keep-awake notice  "awake"                   none
//
// Posting under an identifier already shown replaces that notification, so
// each session, question and firing has at most one and every keep-awake
// notice shares one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/proto/ids.h"
#include "core/proto/questions.h"
#include "menubar/app/cmd.h"
#include "menubar/notify/center.h"

namespace notify {

// The notification of a question asked by `asker`; `sound` when the
// settings let questions sound.
Note question_note(const ask::Question& q, const std::string& asker, bool sound);
Note firing_note(const std::string& id, const std::string& title, const std::string& body, bool asks,
                 std::uint64_t now_ms);
Note awake_note(const std::string& title, const std::string& body);
// A session notice; `answerable` and `needs_input` give it the allow and
// deny buttons; `sound` a freedesktop sound name for the server to play,
// none when the app plays the sound itself (the server is told to add none).
Note session_note(const proto::SessionId& session, const std::string& title, const std::string& subtitle,
                  const std::string& body, bool answerable_needs_input, std::optional<std::string> sound);

// The choice index of an "opt:<n>" action: decimal digits, one leading "+"
// allowed, no overflow; none for anything else.
std::optional<std::uint64_t> option_index(std::string_view action);

// The open question `qid` and its session (none when it names none); none
// when the question is not open.
using FindQuestion = std::function<std::optional<std::optional<proto::SessionId>>(const std::string& qid)>;
// The command the user's response asks for.
mac::Cmd respond(const Response& response, const FindQuestion& find);

// Whether the settings let the app post questions, firings and keep-awake
// notices: unless `notifications` is the boolean false.
bool posts(const nlohmann::ordered_json& settings);
// Whether questions sound: unless `sounds` is the boolean false.
bool sounds(const nlohmann::ordered_json& settings);

// The questions that have a notification, kept by the main loop.
class Notices {
 public:
  // Without a center nothing is shown and no list is kept.
  explicit Notices(std::unique_ptr<Center> center) : center_(std::move(center)) {}

  void question(const ask::Question& q, const std::string& asker, bool sound);
  // The daemon's open questions: the notifications of the others go.
  void questions(const std::vector<ask::Question>& open);
  void firing(const std::string& id, const std::string& title, const std::string& body, bool asks,
              std::uint64_t now_ms);
  void awake(const std::string& title, const std::string& body);
  void post(Note note);

  const std::vector<std::pair<ask::Question, std::string>>& notified() const { return notified_; }

 private:
  std::unique_ptr<Center> center_;
  std::vector<std::pair<ask::Question, std::string>> notified_;
};

}  // namespace notify
