// core/memory/review_text.h: the words of a turn review: whether the user's
// prompt asks for what a decision rules out, and the message typed into the
// agent about what it should adjust. Pure, total, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/proto/memory.h"

namespace memory {

// Whether `text` asks to use, keep or switch to `subject` (both lower-cased
// here, in full Unicode): some clause names it as a whole word and speaks for it.
bool mentions(std::string_view text, std::string_view subject);

// "Voro review by your way of working. Before handing over, adjust:", one
// numbered line per issue ("1. a.ts:3 — what to change."), then "Then carry
// on as usual." The issues' items are looked up in `items` by id.
std::string review_message(const std::vector<Issue>& issues, const std::vector<Memory>& items);

}  // namespace memory
