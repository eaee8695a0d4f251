// desktop-helper/fixture.h: VORO_AI_FIXTURE, the one test-only switch. It
// names a JSON file that scripts what this platform lacks (the on-device
// model); without it those parts answer as a machine without them.
#pragma once

#include <optional>

#include "desktop-helper/out.h"

namespace fixture {

// The fixture file's member `name`; none without a fixture, or when the file
// does not read as a JSON object or lacks the member.
std::optional<helper::Json> section(const char* name);

}  // namespace fixture
