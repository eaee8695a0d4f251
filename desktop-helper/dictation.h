// desktop-helper/dictation.h: `voro-ai dictate [--locale] [--format]
// [--no-ask]`: the microphone through the speech recognizer into partial and
// final transcripts and levels, ended by the user, by a pause after the first
// words or after a minute; with a model endpoint, the recorded audio
// transcribed again in the cloud and, on request, formatted for an agent.
#pragma once

#include <string>
#include <vector>

namespace dictation {

[[noreturn]] void command(const std::vector<std::string>& args);
// {"t":"state","state":"denied","what":<what>} and exit 2.
[[noreturn]] void deny(const std::string& what);

}  // namespace dictation
