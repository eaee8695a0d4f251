// desktop-helper/live.h: `voro-ai live`: one spoken conversation with the
// live voice model over a WebSocket: the microphone streamed with echo
// cancelling, the model's voice played, transcripts, levels, usage and
// delegations written as lines; commands on standard input.
#pragma once

#include <string>
#include <vector>

namespace live {

[[noreturn]] void command(const std::vector<std::string>& args);

}  // namespace live
