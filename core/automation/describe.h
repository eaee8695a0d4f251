// core/automation/describe.h: rules, actions and events told back as plain
// translated sentences ("When a check fails 3 times in a row, tell the same
// agent “fix the tests” and notify me.").
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/automation.h"

namespace automation {

// A user's free text inside a sentence: trimmed, cut to 80 characters (the
// last being "…") and put in “ ”.
std::string quote_text(std::string_view text);

// The phrase of one action ("ask Claude Code for a review"); the project
// folder only serves to find a pipeline's display name.
std::string describe_action(const Action& action, const std::optional<std::filesystem::path>& project);
// The phrases of the rule's actions joined: "a, b and c"; "do something"
// for none.
std::string describe_actions(const Rule& rule, const std::optional<std::filesystem::path>& project);
// The rule's trigger with its conditions ("Codex finishes the turn changing files").
std::string describe_trigger(const Rule& rule);
// The whole sentence, with its full stop.
std::string describe_rule(const Rule& rule, const std::optional<std::filesystem::path>& project);
// One phrase per action for the question listing what waits for the user
// ("notify you: “done”").
std::vector<std::string> action_phrases(const std::vector<Action>& actions,
                                        const std::optional<std::filesystem::path>& project);
// What happened, lower-case and without a full stop, for callers' own
// sentences ("“api” finished the turn changing files").
std::string describe_event(const Event& event);

}  // namespace automation
