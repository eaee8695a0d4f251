// core/memory/answers.h: the texts memory shows a model and the checks on
// what the model answers. Model output is data: the JSON value is found
// anywhere inside the answer, every element is checked on its own and
// either becomes a proposal or is refused with a short English reason, and
// nothing a model writes reaches memory unchecked (no secret, no order, no
// text passing itself off as a memory line, no control character). A
// malformed answer is never an error; it yields nothing. Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/memory/diff.h"
#include "core/proto/memory.h"

namespace memory {

// An item proposed by the extraction, for the excerpt `excerpt` (from 0).
struct Proposal {
  std::size_t excerpt = 0;
  Kind kind = Kind::Fact;
  std::string text;
  std::optional<std::string> why;
  std::vector<std::string> files;
  std::vector<std::string> avoid;
  std::optional<std::string> replaces;
  bool operator==(const Proposal&) const = default;
};

// A preference condensed from the user's corrections `pairs` (indexes, sorted).
struct PreferenceProposal {
  std::string pref;
  std::vector<std::size_t> pairs;
  std::optional<std::string> existing;
  std::vector<std::string> avoid;
  std::vector<std::string> files;
  bool operator==(const PreferenceProposal&) const = default;
};

// Why an element of an answer was refused.
struct Refusal {
  std::string reason;
  bool operator==(const Refusal&) const = default;
};

using ExtractionResult = std::variant<Proposal, Refusal>;
using PreferenceResult = std::variant<PreferenceProposal, Refusal>;

// One excerpt shown to the model: its text and who wrote it.
struct Excerpt {
  std::string text;
  bool by_user = false;
  std::string agent;  // the agent's name when not by the user
};

// An item shown to the model as already known.
struct Known {
  std::string id;
  std::string text;
};

// What the extraction check needs: the excerpts shown and the known ids.
struct ExtractionContext {
  std::vector<Excerpt> excerpts;
  std::vector<std::string> known;
};

// What the condensation check needs: how many pairs were shown and the known ids.
struct PreferenceContext {
  std::size_t pairs = 0;
  std::vector<std::string> known;
};

// The JSON value of a model's answer: from the first "[" or "{" to the last
// "]" or "}"; none when there is none or it does not parse.
std::optional<nlohmann::ordered_json> json_in_text(std::string_view text);

// `text` without ESC, DEL and the C0 and C1 controls; white space is kept.
std::string strip_controls(std::string_view text);

// The member "files" of an object: its string entries, trimmed, blanks dropped.
std::vector<std::string> json_string_list(const nlohmann::ordered_json& object);

ExtractionResult check_extraction_item(const nlohmann::ordered_json& element, const ExtractionContext& context);
PreferenceResult check_preference_item(const nlohmann::ordered_json& element, const PreferenceContext& context);

// "Excerpts:\n[1] (You) ...\n", then "Already known:\nid: text\n" when any.
std::string excerpts_prompt(const std::vector<Excerpt>& excerpts, const std::vector<Known>& known);

// Every element of the answer's JSON (an array, or one object) checked in
// order; none when the answer holds no array or object.
std::optional<std::vector<ExtractionResult>> parse_extraction_answer(std::string_view answer,
                                                                     const ExtractionContext& context);
std::optional<std::vector<PreferenceResult>> parse_preference_answer(std::string_view answer,
                                                                     const PreferenceContext& context);
// Whether the answer parses and every element of it is accepted.
bool extraction_answer_ok(std::string_view answer, const ExtractionContext& context);

// ---- review of a turn against the project's decisions

// "Rules:\n[id] text (files)\n...Added lines:\n--- path\nN: line\n", at most
// 10 rules and 6144 bytes; only the files `shown` accepts.
std::string review_prompt(const std::vector<Memory>& items, const std::vector<ChangedFile>& files,
                          const std::function<bool(std::string_view)>& shown);

// The issues of a review answer that name a rule item and an added line, at
// most 3; none when the answer has no JSON or the wrong shape.
std::optional<std::vector<Issue>> parse_review_answer(std::string_view answer, const std::vector<Memory>& items,
                                                      const std::vector<ChangedFile>& files);

// One comment of the user's "I reviewed your changes. Please adjust:" message.
struct UserComment {
  std::string file;
  std::optional<std::uint32_t> line;
  std::string code;
  std::string comment;
  bool operator==(const UserComment&) const = default;
};
std::optional<std::vector<UserComment>> parse_adjust_message(std::string_view prompt);

}  // namespace memory
