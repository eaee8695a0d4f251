// cli/daemon/hooks/failure.h: what a failed turn's error text says. A
// passing provider error (overloaded, a dropped connection) is worth trying
// again after a pause; a usage limit, a billing or permission problem or a
// context that no longer fits is not, and goes to the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorod::hooks {

enum class Failure { NotRetryable, Passing, Other };

// The class of `error`, by plain substring tests on its lower-cased text, the
// words that forbid a retry tested before the passing ones.
Failure classify(std::string_view error);

// Whether `error` says that the provider's usage limit was hit.
bool names_usage_limit(std::string_view error);

// The wait before automatic attempt `done` + 1 (30 s, 2 min, 5 min); none
// once three attempts were made.
std::optional<std::uint64_t> retry_wait(std::uint32_t done);

}  // namespace vorod::hooks
