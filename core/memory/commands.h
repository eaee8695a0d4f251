// core/memory/commands.h: rules learned from an agent's commands, such as
// "`npm test` only passes with `--runInBand`". A rule is only learned for a
// check (tests, type checks, linters, builds) whose failing and passing runs
// differ by one or two harmless switches: a worker count, a filter mode, an
// ordinary environment setting, never a way around a safeguard or a secret.
// Pure and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory {

// Whether a command family (spin::command_key) runs a check.
bool is_check_command(std::string_view family);

// Whether a command-line flag (optionally "=value") switches a check or a
// safeguard off: --force, --no-verify, --skip..., anything "unsafe".
bool weakens_check(std::string_view flag);

// Whether a value is short, plain and no secret: 1 to 32 bytes of letters,
// digits, "-", "." and "_", not an option, not a file or host name.
bool is_plain_value(std::string_view value);

// Whether one whitespace-free token that differs between two runs is a
// harmless change: an allowed environment setting or an allowed flag.
bool allowed_flag_change(std::string_view token);

// Whether some token, the added ones first, is not an allowed change.
bool has_disallowed_token(const std::vector<std::string>& added, const std::vector<std::string>& removed);

// A learned rule and its reason, in the current language.
struct CommandRule {
  std::string rule;
  std::string reason;
  bool operator==(const CommandRule&) const = default;
};

// The rule two runs of a check teach: `failed` failed with the output
// excerpt `error` (may be empty), then `passed` passed. None when they teach
// nothing safe. Command lines holding control characters teach nothing.
std::optional<CommandRule> command_rule(std::string_view failed, std::string_view passed, std::string_view error);

}  // namespace memory
