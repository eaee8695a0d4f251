/*
 * Sorts a failed turn's error text by fixed word lists and gives the pause before the next
 * automatic retry, which failed_turn asks for only when the text is Passing.
 */
#include "cli/daemon/hooks/failure.h"

#include <array>
#include <string>

namespace vorod::hooks {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change, whatever the locale; bytes of UTF-8 sequences stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
bool holds_any(const std::string& text, const std::array<std::string_view, N>& words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string::npos) return true;
  }
  return false;
}

// Separate from classify: "limit reached" alone counts here, yet classifies as Other.
constexpr std::array<std::string_view, 3> kUsageLimit = {"usage limit", "limit reached", "hit your limit"};
constexpr std::array<std::string_view, 10> kNotRetryable = {
    "usage limit", "credit", "billing", "invalid", "unauthorized", "401", "403", "context", "too long", "permission"};
constexpr std::array<std::string_view, 14> kPassing = {
    "overloaded", "529",       "500",        "502",     "503",        "504",    "internal server error",
    "timeout",    "timed out", "econnreset", "network", "connection", "socket", "unavailable"};
// Milliseconds, added to now_ms; the array's length caps the attempts.
constexpr std::array<std::uint64_t, 3> kRetryWaits = {30'000, 120'000, 300'000};

}  // namespace

Failure classify(std::string_view error) {
  const std::string text = lower(error);
  // "Connection error: 401" matches both lists and must stop here.
  if (holds_any(text, kNotRetryable)) return Failure::NotRetryable;
  if (holds_any(text, kPassing)) return Failure::Passing;
  return Failure::Other;
}

bool names_usage_limit(std::string_view error) { return holds_any(lower(error), kUsageLimit); }

std::optional<std::uint64_t> retry_wait(std::uint32_t done) {
  // 0 gives 30000, 2 gives 300000, 3 gives none.
  if (done >= kRetryWaits.size()) return std::nullopt;
  return kRetryWaits[done];
}

}  // namespace vorod::hooks
