// core/http/summary.h: what the agent reads of one run of the HTTP tool in
// place of the raw response (the status line, the few headers that matter
// to an agent, the body cut to a budget or, for JSON, shrunk step by step
// until it fits), and the call's file in the session's folder. Counts are
// in characters. A cookie's value is never shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/http.h"
#include "core/result.h"

namespace http {

// The text for the agent, `budget` characters for the body part. Never
// fails: a body that is not JSON is shown as text.
std::string summary(const HttpCall& call, std::size_t budget);

// The pretty text of `value` if it fits `budget`, else of the first of six
// ever smaller copies that does, else the smallest cut to the budget.
std::string json_for_agent(const nlohmann::ordered_json& value, std::size_t budget);

// A copy of `value` with arrays kept to `items` elements, strings to
// `chars` characters, and arrays and objects `depth` levels down replaced
// by a note of their size.
nlohmann::ordered_json shrink_json(const nlohmann::ordered_json& value, std::size_t items, std::size_t chars,
                                   int depth);

// Writes the call as compact JSON to sessions/<session>/http/<id>.json
// through a hidden temporary file; fails with the error of creating the
// folder, writing or renaming.
Status save_call(std::string_view session, const HttpCall& call);

}  // namespace http
