// tests/support/request_fuzz.h: a structured fuzzer of the daemon's requests.
// Every request is a well-formed message of a sampled kind with sampled
// fields (proto/sample.h: empty and odd texts, extreme numbers, absent and
// present options), sent from a process the daemon cannot name: a grandchild
// of the caller in a session of its own, without a terminal, whose parent has
// left. Requests go over connections of sampled client kinds and lengths,
// each answered to its end, so that what the daemon keeps per connection and
// per request both show.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace test_support {

struct FuzzReport {
  std::uint64_t sent = 0;         // requests written
  std::uint64_t answers = 0;      // messages the daemon sent back
  std::uint64_t connections = 0;  // connections opened
};

// Sends `count` requests sampled from the seeds `seed`, `seed` + 1, ... to
// the daemon at `socket` and waits for the last answer. The paths they name
// lie in `paths_in`, so that what the daemon writes there stays the test's. Fails when the
// fuzzing process could not start, or when the daemon closed a connection it
// was not asked to (it died, or stopped serving).
Result<FuzzReport> fuzz_as_unknown(const std::filesystem::path& socket, const std::filesystem::path& paths_in,
                                   std::uint64_t seed, std::uint64_t count);

// The resident memory of process `pid` (VmRSS), in KiB; none when it is gone.
std::optional<std::uint64_t> resident_kib(pid_t pid);

}  // namespace test_support
