// tests/support/fake_agent.h: a stand-in for an agent CLI, for tests that run
// sessions through a real daemon. It is a small shell script that prints a
// banner, sets its window title to "Fake agent" (OSC 0), answers each line it
// reads with "echo: <line>", prints "tick <n>" every second (and writes the
// last n to the file `ticks` in its folder, so a test can wait for ticks
// printed while no daemon reads them), and on the line "quit <code>" exits
// with that code.
#pragma once

#include <filesystem>
#include <string>

#include "core/proto/create_request.h"

namespace test_support {

inline constexpr const char* kFakeBanner = "fake agent ready";

// Writes the script into `folder` and gives its path.
std::filesystem::path write_fake_agent(const std::filesystem::path& folder);

// The request that runs the script at `script` as a Custom session in `folder`.
proto::CreateRequest fake_agent_request(const std::filesystem::path& script, const std::filesystem::path& folder);
// A plain shell session named `name` in `folder`, 100 by 30.
proto::CreateRequest shell_request(const std::string& name, const std::filesystem::path& folder);

// The highest "tick <n>" in `text`; 0 when none.
int last_tick(const std::string& text);

}  // namespace test_support
