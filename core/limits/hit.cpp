/*
 * Searches a flattened, lower-cased copy of the screen, so that a message wrapped over several
 * terminal lines is still found. hit_reset_at takes the text after the last retry phrase, splits
 * it into words and reads the clock from the last two, with a date in front when there are five.
 * time_left is independent of it and turns the distance between two millisecond times into short
 * text.
 */
#include "core/limits/hit.h"

#include <charconv>
#include <vector>

#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/limits/time.h"
#include "core/times.h"

namespace uc = central::uc;

namespace limits {
namespace {

// `text` with every run of white space made one blank, lower-cased.
std::string normalised(std::string_view text) {
  std::string joined;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    if (const std::size_t space = uc::space_at(text, i)) {
      gap = true;
      i += space;
      continue;
    }
    // The blank is written only before a following character, so leading and trailing white space
    // leaves none.
    if (gap && !joined.empty()) joined += ' ';
    gap = false;
    joined += text[i++];
  }
  return uc::lower(joined);
}

template <typename T>
std::optional<T> decimal(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first byte that does not fit, so "5x" is refused by the end
  // test and an overflow by ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> hit_reset_at(std::string_view screen, std::uint64_t now) {
  const std::string text = normalised(screen);
  if (text.find("usage limit") == std::string::npos) return std::nullopt;
  constexpr std::string_view kPhrase = "try again at ";
  // The last phrase on the screen counts, not an older one further up.
  const std::size_t at = text.rfind(kPhrase);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(at + kPhrase.size());
  rest = uc::trim(rest.substr(0, rest.find('.')));

  std::vector<std::string_view> words;
  std::size_t from = 0;
  while (from <= rest.size()) {
    const std::size_t next = rest.find_first_of(" ,", from);
    const std::string_view word = rest.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    if (!word.empty()) words.push_back(word);
    if (next == std::string_view::npos) break;
    from = next + 1;
  }
  if (words.size() < 2) return std::nullopt;
  const auto minute = parse_clock_12h(words[words.size() - 2], words.back());
  if (!minute) return std::nullopt;
  // "5:30 pm" is minute 1050, so 63,000,000 ms are added to the start of the local day.
  if (words.size() == 2) return times::last_local(0, now) + static_cast<std::uint64_t>(*minute) * 60'000;
  if (words.size() != 5) return std::nullopt;
  const unsigned month = month_of(words[0]);
  if (month == 0) return std::nullopt;
  // The letters of an ordinal are cut off the end: "5th" becomes "5".
  std::string_view day_text = words[1];
  while (!day_text.empty() && uc::ascii_alpha(day_text.back())) day_text.remove_suffix(1);
  const auto day = decimal<std::uint32_t>(day_text);
  const auto year = decimal<std::int64_t>(words[2]);
  if (!day || !year) return std::nullopt;
  // The date and clock are local, so the offset is subtracted to reach UTC: at two hours east,
  // 7,200,000 ms come off.
  const std::int64_t ms =
      days_from_civil(*year, month, *day) * 86'400'000 + *minute * 60'000 - utc_offset_s(now) * 1000;
  // A time before 1970 would become a huge number in the unsigned result.
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

std::string time_left(std::uint64_t resets_at, std::uint64_t now) {
  // Both times are unsigned, so a reset already past is held at 0 instead of wrapping.
  const std::uint64_t left = resets_at > now ? resets_at - now : 0;
  if (left < 60'000) return i18n::translate("less than 1 min");
  const std::uint64_t minutes = left / 60'000;
  if (left < 3'600'000) return std::to_string(minutes) + " min";
  if (left < 86'400'000) {
    if (minutes % 60 == 0) return std::to_string(minutes / 60) + "h";
    const std::uint64_t m = minutes % 60;
    return std::to_string(minutes / 60) + "h " + (m < 10 ? "0" : "") + std::to_string(m) + "m";
  }
  // Leftover minutes are dropped: 3,125 minutes give 2 days and 245 minutes, shown as "2d 4h".
  const std::uint64_t days = minutes / 1440;
  const std::uint64_t hours = minutes % 1440 / 60;
  if (hours == 0) return std::to_string(days) + "d";
  return std::to_string(days) + "d " + std::to_string(hours) + "h";
}

}  // namespace limits
