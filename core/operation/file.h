// core/operation/file.h: operations.json, the machine's operations as one
// pretty-printed JSON array (two-space indent, "[]" when empty), with no
// version key and no wrapper. It is written through operations.json.tmp,
// flushed to disk and renamed over the file, owner-only (0600).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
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
  // An unreadable file that could be neither moved nor copied aside: saving
  // would destroy it, so whoever holds the list must not save.
  bool stuck = false;
  // Elements of the list that did not read, left out; the file stays in its
  // place and `copy` holds it whole.
  std::size_t left_out = 0;
  std::optional<std::filesystem::path> copy;
};

// Reads `file` (paths::operations_path() when empty). A missing file gives
// an empty list; a file that cannot be read or parsed gives an empty list
// and is kept aside.
Loaded load(const std::filesystem::path& file = {});

// Writes the whole list; the file error ("could not write <file>" and the
// cause) otherwise, leaving the old file as it was.
Status save(const std::vector<Operation>& operations, const std::filesystem::path& file = {});

// The file's whole text for the list.
Result<std::string> file_text(const std::vector<Operation>& operations);

// Saves the whole list again and again, as the daemon does at every step.
// Each operation's text is kept beside a copy of what it was made from, so a
// save serializes only the operations that changed since the last one; the
// file written is the same, byte for byte, as save() writes.
class Saver {
 public:
  explicit Saver(std::filesystem::path file = {});
  Status save(const std::vector<Operation>& operations);

 private:
  std::filesystem::path file_;
  std::vector<std::pair<Operation, std::string>> made_;  // by position in the list
};

}  // namespace operation
