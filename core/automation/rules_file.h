// core/automation/rules_file.h: the reader of a project's
// .voro/automations.toml.
#pragma once

#include <string_view>
#include <vector>

#include "core/proto/automation.h"
#include "core/result.h"

namespace automation {

// The rules of the file's text, in file order, or one translated sentence
// naming the first problem with its line and column. One bad block refuses
// the whole file; an empty file, or one without rules, gives no rules.
Result<std::vector<Rule>> parse_automations(std::string_view text);

}  // namespace automation
