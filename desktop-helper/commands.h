// desktop-helper/commands.h: the helper's one-shot commands. Each ends the
// process itself, or parks the main thread on the main queue and ends the
// process from the task that does the work.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop-helper/credential.h"
#include "desktop-helper/openrouter.h"

namespace voro_ai {

using Args = std::vector<std::string>;

// The three lines of the usage text, without a final newline.
const std::string& usage();
// The element after the first `name` in `args`; none when missing or last.
std::optional<std::string> option(const std::string& name, const Args& args);

[[noreturn]] void format();
[[noreturn]] void transcribe(const Args& args);
[[noreturn]] void catalog(const Args& args);
[[noreturn]] void local(const Args& args);

// Runs `body` with the credential's endpoint as an asynchronous task: no
// endpoint ends with "nokey" (3), a failure with its error line (1), success
// with 0 (the body wrote its line).
using Body = std::function<std::optional<openrouter::Failure>(const AIEndpoint&)>;
[[noreturn]] void request(const Credential& credential, Body body);

}  // namespace voro_ai
