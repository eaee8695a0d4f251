// core/ask/question.h: a question put to the user, from the agent's tool
// arguments to the texts of its end. Pure functions of their arguments: the
// daemon, the command line and the menu-bar app share them.
//
// Texts for the agent are English (a model reads them); texts for the user
// are translated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/ids.h"
#include "core/proto/questions.h"
#include "core/result.h"

namespace ask {

// The question the tool call `arguments` asks, or the English text of the
// first rule it breaks. The question has no card and no browser step.
Result<Question> question_from_args(const nlohmann::ordered_json& arguments, const std::string& id,
                                    const std::optional<proto::SessionId>& session, std::uint64_t now);

// The session's one-line status while its agent waits on `q` (translated).
std::string waiting_text(const Question& q);
// The result of the agent's waiting call once `q` ended with `outcome` at
// `now` (English).
std::string agent_answer(const Question& q, const Outcome& outcome, std::uint64_t now);
// How `q` ended, for the user (translated).
std::string outcome_summary(const Question& q, const Outcome& outcome, std::uint64_t now);
// A waited time in words (translated up to an hour).
std::string waited_words(std::uint64_t ms);
// The reply with its text trimmed and cut to 4000 characters; an empty text
// becomes none. The choice is not checked here.
Reply clean_reply(Reply reply);

// A question as a desktop notification of the menu-bar app.
struct Notice {
  std::string category;  // "ask:" and the question's id
  std::string title;
  std::string subtitle;
  std::string body;
  std::vector<std::pair<std::string, std::string>> actions;  // identifier, button title; at most 4
};
Notice notice(const Question& q, const std::string& title);

// The option `index` names, or none when it is absent or out of range.
const Choice* option_at(const Question& q, const std::optional<std::uint64_t>& index);

// The two tool definitions agents see, voro_ask first, then voro_ask_agent.
std::pair<nlohmann::ordered_json, nlohmann::ordered_json> tool_definitions();

}  // namespace ask
