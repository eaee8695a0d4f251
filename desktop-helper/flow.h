// desktop-helper/flow.h: dictation formatting. A chat model punctuates the
// dictated text and lays it out as a request to a coding agent without
// changing the speaker's words; an answer that did not end normally never
// replaces the dictation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop-helper/openrouter.h"

// What the caller knows about where a dictation goes.
struct DictationContext {
  std::optional<std::string> project;
  std::optional<std::string> agent;
  std::vector<std::string> vocabulary;

  // The vocabulary cleaned as key terms; project and agent as given.
  static DictationContext make(std::optional<std::string> project, std::optional<std::string> agent,
                               const std::vector<std::string>& vocabulary);
  // From "project", "agent" (trimmed; empty counts as absent) and the texts of
  // "vocabulary"; no map gives the empty context.
  static DictationContext from_json(const std::optional<helper::Json>& map);
  bool operator==(const DictationContext&) const = default;
};

namespace flow {

const std::string& system_prompt();
std::string message(const std::string& text, const DictationContext& context);
// The reply's text with blanks before line ends removed, or the failure of a
// reply that ended for another reason than "stop".
openrouter::Try<std::string> formatted(const openrouter::Reply& reply);
// The formatted text; an empty dictation gives "" without a model call.
openrouter::Try<std::string> format(const std::string& text, const DictationContext& context, const AIEndpoint& via);

}  // namespace flow
