// core/memory/learner_texts.h: the texts the learner shows the quick model
// (what to extract from excerpts, how to read the user's corrections) and
// the rows that quote a correction as evidence. Pure, total, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/answers.h"
#include "core/proto/memory_queue.h"

namespace memory {

// The system texts of the extraction and the condensation, answering in
// `language` ("English", "Español", "Português (Brasil)").
std::string extraction_system(std::string_view language);
std::string condensation_system(std::string_view language);

// "Pairs:\n[0] file:line agent: ... | you: ...\n", a comment as
// "[n] file:line (`code`) comment: ...", then "Already known:\nid: text\n"
// when any; line feeds inside the texts become " ⏎ ".
std::string pairs_text(const std::vector<Pair>& pairs, const std::vector<Known>& known);

// The lines of `text` trimmed, blank ones dropped, the rest joined by one space.
std::string flatten(std::string_view text);

// One entry of a finished turn: where, and the two texts it sets side by side.
struct EditEntry {
  std::string file;
  std::optional<std::uint32_t> line;
  std::string first;
  std::string second;
};
// "file:line: first → second" per entry, each text flattened, the row cut to
// 160 characters.
std::vector<std::string> edit_rows(const std::vector<EditEntry>& entries);

}  // namespace memory
