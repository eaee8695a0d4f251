// core/memory/spot.h: finding what is worth remembering in what people and
// agents write, without a model: a choice and its reason ("we went with X
// because Y"), a finding ("turns out ..."), a standing rule of the user
// ("always ...", "from now on ..."), the "Decisions already made:" block a
// prompt may carry, and the lesson of an answer to a question with real
// options. Portuguese and English side by side; every word list is kept in
// normalized form with a space on each side, so only whole words match.
// Pure, total, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/answers.h"
#include "core/proto/memory_queue.h"

namespace memory {

// A statement and its reason, cut at the first reason connector ("porque",
// "because", "já que", ...) that stands as a whole word after the start.
struct ReasonSplit {
  std::string statement;
  std::optional<std::string> reason;
  bool operator==(const ReasonSplit&) const = default;
};
ReasonSplit split_reason(std::string_view text);

// The best sentence of a text worth remembering: `text` holds it with its
// neighbours (at most 600 characters), `strong` the kind it states outright.
struct Statement {
  std::string text;
  std::string sentence;
  std::optional<Kind> strong;
  bool operator==(const Statement&) const = default;
};
// `by_user`: the user wrote the text, so standing rules count too.
std::optional<Statement> spot_candidate(std::string_view text, bool by_user);

// Whether a line echoes a stored memory line (" · decision · " and the like).
bool is_listing_line(std::string_view line);

// The entries of the prompt's "Decisions already made:" block, each
// "question? → answer", at most 200 characters.
std::vector<std::string> decisions_made(std::string_view prompt);
// The prompt before that block, trailing white space removed.
std::string before_decisions(std::string_view prompt);

// "question → chosen label" when the question had real options (not only
// yes, no, ok and the like) and more than one; none otherwise.
std::optional<std::string> answer_lesson(std::string_view question, const std::vector<std::string>& choices,
                                         std::size_t chosen);

// The item a strongly worded candidate makes when no model is asked; none
// for a weak candidate or one whose text or reason fails the guards. The
// caller sets `excerpt`.
std::optional<Proposal> draft_from_candidate(const Candidate& candidate);

}  // namespace memory
