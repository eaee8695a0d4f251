// menubar/limits/texts.h: the rules that turn the daemon's provider limits
// into what the menu shows: which windows are listed, their tone, amount,
// bar and reset texts, and the badge beside the status item. Pure functions
// of the records and `now` (Unix ms); texts in the current language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/limits.h"

namespace limits {

// 0 label colour, 1 secondary, 2 tertiary, 3 orange, 4 red.
enum class Tone : std::uint8_t { Label = 0, Secondary = 1, Tertiary = 2, Orange = 3, Red = 4 };
enum class BadgeMode : std::uint8_t { Always = 0, Near = 1, Never = 2 };

struct Badge {
  std::string text;    // "74%"
  std::string detail;  // the tool tip
  Tone tone = Tone::Label;
  bool operator==(const Badge&) const = default;
};

struct ResetText {
  std::string long_text;
  std::string short_text;
};

bool reset_passed(const proto::LimitWindow& w, std::uint64_t now);
float effective_use(const proto::LimitWindow& w, std::uint64_t now);
// General windows always; scoped ones while in use (0.5 % or more, reset
// not passed) or blocked.
bool visible(const proto::LimitWindow& w, std::uint64_t now);
Tone row_tone(const proto::LimitWindow& w, std::uint64_t now);
// "used up", or the effective use as "74%" (ties to even).
std::string amount(const proto::LimitWindow& w, std::uint64_t now);
double bar_fraction(const proto::LimitWindow& w, std::uint64_t now);

std::optional<ResetText> reset_text(const proto::LimitWindow& w, std::optional<std::uint64_t> updated_at,
                                    std::uint64_t now);
std::optional<Badge> badge(const std::vector<proto::ProviderLimits>& providers, std::uint64_t now, BadgeMode mode);

}  // namespace limits
