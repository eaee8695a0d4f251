// core/operation/file.h: operations.json, the machine's operations as one
// pretty-printed JSON array (two-space indent, "[]" when empty), with no
// version key and no wrapper. It is written through operations.json.tmp,
// flushed to disk and renamed over the file, owner-only (0600).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "core/result.h"

namespace operation {

struct Operation;

// What load() found.
struct Loaded {
  std::vector<Operation> operations;  // empty when the file is missing or unreadable
  // An unreadable file is moved here (<file>.bad-<ms>) so that the next save
  // does not overwrite what it held; none otherwise.
  std::optional<std::filesystem::path> set_aside;
};

// Reads `file` (paths::operations_path() when empty). A missing file gives
// an empty list; a file that cannot be parsed gives an empty list and is
// kept aside.
Loaded load(const std::filesystem::path& file = {});

// Writes the whole list; the file error ("could not write <file>" and the
// cause) otherwise, leaving the old file as it was.
Status save(const std::vector<Operation>& operations, const std::filesystem::path& file = {});

}  // namespace operation
