// bench/pty_floor.h: the fastest a program's output can cross a
// pseudo-terminal on this machine, with nothing but a reader draining the
// master side: the floor the other legs are measured against.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "bench/harness.h"
#include "core/result.h"

namespace pty_floor {

struct Run {
  harness::Clock::duration elapsed{};
  std::size_t bytes_read = 0;  // more than the file: the terminal turns LF into CR LF
};

// Runs `cat file` in a new pseudo-terminal of the given size and reads the
// master until the child ends; the time from the start to the last byte.
// Fails when the terminal cannot be made or the child does not end cleanly.
Result<Run> cat_file(const std::filesystem::path& file, int columns, int rows);
// The same, handing each read to `each` before the next.
Result<Run> cat_file(const std::filesystem::path& file, int columns, int rows,
                     const std::function<void(std::string_view)>& each);

}  // namespace pty_floor
