/*
 * Builds the definition under which agents see the tool for asking another agent, and sorts a
 * model's raw reply into an answer or none. The two functions share no state and keep nothing
 * between calls.
 */
#include "core/ask/answer.h"

#include <nlohmann/json.hpp>

#include "core/proto/text.h"
#include "core/utf8.h"

namespace ask {

// The JSON type keeps keys in insertion order, so the order of the assignments is the order in
// which the definition is written out.
nlohmann::ordered_json ask_agent_definition() {
  using Json = nlohmann::ordered_json;
  Json properties = Json::object();
  properties["session"] = Json{{"type", "string"},
                               {"description", "Id or name of the agent (see voro_list_agents or the sidebar)"}};
  properties["question"] = Json{{"type", "string"}, {"description", "The question, self-contained"}};
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = Json::array({"session", "question"});
  Json tool = Json::object();
  tool["name"] = "voro_ask_agent";
  tool["description"] =
      "Asks another Voro agent something (for example: what is the format of the event you emit?) without "
      "interrupting its work: the answer comes from what it has already done, its conversation and the changes in "
      "its files. If that does not answer yet, the question goes into its queue for when it ends the turn, and the "
      "answer reaches you as a new message.";
  tool["inputSchema"] = std::move(schema);
  return tool;
}

std::optional<std::string> parse_agent_answer(std::string_view reply) {
  std::string_view text = proto::trim(reply);
  while (!text.empty() && text.front() == '`') text.remove_prefix(1);
  while (!text.empty() && text.back() == '`') text.remove_suffix(1);
  // Removing the back-quotes can expose blanks that stood inside them.
  text = proto::trim(text);
  constexpr std::string_view kNone = "SEM_RESPOSTA";
  if (text.empty() || text.starts_with(kNone)) return std::nullopt;
  // A short reply that mentions the marker, such as "Sorry: SEM_RESPOSTA" (19 characters), also
  // counts as no answer.
  if (utf8::count(text) < 60 && text.find(kNone) != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

}  // namespace ask
