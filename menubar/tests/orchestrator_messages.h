// menubar/tests/orchestrator_messages.h: what a project's Orchestrator was
// told and said, read from the test's daemon (orchestrator_messages_test.cpp,
// the one unit of these tests that needs the message headers for it).
#pragma once

#include <filesystem>
#include <vector>

#include "core/proto/orchestrator.h"

namespace menubar_test {

std::vector<proto::ChatMessage> orchestrator_messages(const std::filesystem::path& folder);

}  // namespace menubar_test
