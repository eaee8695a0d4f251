// core/debug/text.h: the short plain texts through which agents read the
// debugger, and the framing of one outgoing Debug Adapter Protocol message.
//
// render_answer lays a DebugState out in a fixed order (where it stopped, the
// source line, the exception, the stack, the chosen frame's variables, then
// the program's new output) and keeps the variables and the output within a
// budget of about 4000 bytes; the caller chooses what goes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/debugger.h"

namespace debug {

// The text on one line: every run of Unicode white space becomes one space
// and the ends are trimmed; then, when it has more than `max_chars`
// characters (scalar values), its first max_chars - 1 followed by "…".
std::string clip(std::string_view text, std::size_t max_chars);

// The agent's text for `state`, about stack frame `frame` (0 is the top) with
// that frame's variables `vars` (and `more_vars` left out), and the program
// output lines `output` (oldest first) that the agent has not seen.
std::string render_answer(const DebugState& state, std::uint64_t frame, const std::vector<DebugVar>& vars,
                          std::uint32_t more_vars, const std::vector<std::string>& output);

// The bytes of one message on the wire: "Content-Length: N\r\n\r\n" and the
// message as compact JSON (UTF-8 unescaped, keys in the message's order).
std::string dap_frame(const nlohmann::ordered_json& message);

}  // namespace debug
