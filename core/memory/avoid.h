// core/memory/avoid.h: the check of a turn's added lines against the code a
// decision rules out, without any model. A snippet counts where it stands as
// code: not in a comment, a string or the text of a web page; in a package
// manifest, a dependency line that brings an avoided package back counts.
// Also the two small matchers the reviewer and the mention search share.
// Pure, total, safe from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "core/memory/diff.h"
#include "core/memory/utilities.h"

namespace memory {

// The added lines of `files` that hold one of `avoid` as code: at most one hit
// per line (for the first entry that matches), in file, hunk and line order.
// Documentation and test files are skipped, manifests never.
std::vector<AvoidHit> avoid_hits(const std::vector<ChangedFile>& files, const std::vector<std::string>& avoid);

// The occurrences of `needle` in `text`, left to right, that stand on word
// edges: a needle that begins (ends) with a word character or "_" must not
// have one just before (after) it; one that begins and ends with punctuation
// matches anywhere. An empty needle matches nowhere.
std::vector<Found> word_matcher(std::string_view text, std::string_view needle);

// Whether the file pattern `pattern` names `path`: leading "./" dropped from
// both, then the "*" pattern match of permissions or `path` ending with "/"
// and the pattern.
bool file_matches(std::string_view pattern, std::string_view path);

}  // namespace memory
