// core/pipeline/runs_file.h: the ids of new runs and the text of
// pipelines.json: {"items": [runs...], "version": 1}, two-space indented.
// Reading keeps every run it can: a run that does not read (a missing key,
// a wrong type, a key written twice inside it) is left out alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/proto/pipeline.h"
#include "core/result.h"

namespace pipeline {

inline constexpr std::uint32_t kRunsFileVersion = 1;

// The first 10 hexadecimal digits of a fresh version-4 UUID (OpenSSL's random bytes).
std::string new_run_id();

// The file's text; fails only on a project path that is not valid UTF-8.
Result<std::string> runs_file_text(const std::vector<Run>& runs);

// The file's text put together from the texts of its runs, each as
// run_item_text wrote it: the same bytes as runs_file_text of those runs, so
// that a run unchanged since the last save need not be written out again.
// runs_file_pieces gives the same text in pieces, in order, for a writer
// that need not join them (the pieces point into `items` and static text).
Result<std::string> run_item_text(const Run& run);
std::string runs_file_from_items(const std::vector<const std::string*>& items);
std::vector<std::string_view> runs_file_pieces(const std::vector<const std::string*>& items);

// The runs of a file's text, in order. Fails when the text is no JSON, is
// no object, repeats a key outside the runs, lacks the `items` list or
// names a version other than 1. Runs left out are counted with
// versioned::note_skipped, so a loader keeps a copy of the file.
Result<std::vector<Run>> read_runs_file(std::string_view text);

}  // namespace pipeline
