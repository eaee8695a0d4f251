// cli/plugin.h: `voro plugin new NAME`: a folder in the current directory
// holding a sample extension that builds as it is: a Rust project for the
// wasm32-wasip2 target, its voro-plugin.toml, the interface file and three
// fixtures for `voro plugin test`; it only writes files. `voro plugin add
// DIR` has the daemon review the folder, shows what the extension will be
// able to do, asks for its secrets and installs it; `voro plugin remove ID`
// removes it with its data and keys through the Store's removal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/client.h"
#include "core/proto/plugin.h"
#include "core/result.h"

namespace cli {

// The daemon's review of `folder`; inside an agent's session a refusal
// becomes the sentence an agent can pass on, naming `verb` and the folder.
Result<plugin::Review> plugin_review(client::Connection& connection, const std::filesystem::path& folder, bool dev,
                                     std::string_view verb);
// Asks `question` with " [y/N] " on a terminal: yes for "y" or "yes" in any
// case, with blanks around; anything else, end of input too, is no.
Result<bool> confirm(std::string_view question);
// Shows the review and asks (when `ask`), then reads each input with the
// echo off and installs: whether it was installed.
Result<bool> plugin_install(client::Connection& connection, const plugin::Review& review, bool ask);

Status plugin_add(const std::filesystem::path& program, const std::filesystem::path& dir);
Status plugin_remove(const std::filesystem::path& program, std::string_view id, bool yes);

// The folder name and manifest id for NAME: the first 20 characters of its
// slug without leading or trailing "-"; never empty.
std::string plugin_identifier(std::string_view name);

// Writes the project for NAME into the folder named by its identifier and
// prints where it went and the next steps. Fails, writing nothing, when
// anything stands at that path already (a dangling link included); a failed
// folder creation or write stops at once and leaves what was written.
Status plugin_new(std::string_view name);

}  // namespace cli
