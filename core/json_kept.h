// core/json_kept.h: record reading on JSON that keeps every one of two equal
// keys (core/central/json_strict), so that the record rules of
// core/proto/record.h judge a repeated key: one a record knows fails with
// "duplicate field `id`", one it does not know is skipped with its value,
// also when it repeats. Used where a newer writer may add keys that repeat.
// Errors carry the line and column of the text when there is one. Pure
// functions, any thread.
#pragma once

#include <string_view>

#include "core/json.h"

namespace json_strict {
struct Value;
}

namespace json_kept {

// A reader over the tokens of `value`, placed in `text` (the text `value` was
// read from; empty places nothing).
json::Reader reader(const json_strict::Value& value, std::string_view text = {});

}  // namespace json_kept
