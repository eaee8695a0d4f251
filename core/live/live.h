// core/live/live.h: one short, translated line for what an agent is doing
// right now: the tool call it runs ("Reading src/main.rs") or the permission
// it waits for ("Wants to run" and the command). The departures board and the
// menu-bar app show these lines. Pure functions of their texts and the current
// language; they keep no state and never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace permission {
struct Request;
}

namespace live {

// A headline, and a second line when there is one.
using Lines = std::pair<std::string, std::optional<std::string>>;

// The live line of a tool call: its verb and the first line of `detail` for
// the tools an agent CLI knows; a device tool's progress label; otherwise the
// name, " · " and the detail's first line (the bare name without a detail).
std::string describe_tool(std::string_view name, std::string_view detail);

// A pending request "Tool · detail" as a verb phrase and its object; texts
// of other tools or without the " · " separator come back whole.
Lines request(std::string_view text);

// A permission request's sentence, with its subject as the second line when
// the sentence does not already say it.
Lines explained_request(const permission::Request& request);

// `text` as one line of at most 120 characters that shows when it was cut:
// ending in "…" when the line was too long, in " …" when lines followed.
std::string one_line(std::string_view text);

}  // namespace live
