// core/chat/texts.h: the texts a transcript's lines turn into: user text
// cleaned of the wrappers agent CLIs add, tool inputs as one-line summaries,
// tool output bounded and without terminal escapes, and transcript times.
// Characters are Unicode scalar values wherever these count or cut; a cut
// text ends with "…". Pure functions that never fail, any thread; the notes
// they add are in the current language.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/chat.h"

namespace chat {

// `text` without white space at its end.
std::string_view trim_end(std::string_view text);
// The parts (texts or views) with `separator` between them.
template <class Parts>
std::string join(const Parts& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}
// More than `max` characters: the first `max` and "…"; else unchanged.
std::string clip_text(std::string_view text, std::size_t max);
// The first non-blank line, trimmed and cut to 200; "" when all are blank.
std::string first_line_summary(std::string_view text);
// null: ""; a string: its content; anything else: its compact JSON.
std::string value_text(const nlohmann::ordered_json& value);
// A string: its content; an array: the string "text" members of its elements
// joined by "\n"; anything else: "".
std::string content_text(const nlohmann::ordered_json& value);
// A command as one line: a string as written; an array's strings joined by
// spaces, or only the third when the first two are a shell and "-c"/"-lc".
std::string command_text(const nlohmann::ordered_json& value);
// A tool input in at most 200 characters: an object's text members first
// ("name: first line"), then its numbers, booleans and string lists.
std::string input_summary(const nlohmann::ordered_json& input);
// `text` without terminal escape sequences (CSI, OSC and two-byte ones).
std::string strip_ansi(std::string_view text);
// A tool's output as the chat shows it: no escapes, at most 100 lines (the
// first 40 and last 60 around a note) and 8000 characters (3200 and 4800).
std::string clip_output(std::string_view text);
// With exit code 130 or 143, the output with a last line "(interrupted)".
std::string mark_interrupted(std::string_view output, std::optional<std::int64_t> exit_code);
// "voro_plan_set", or the name a CLI gives it ("mcp__voro__voro_plan_set").
bool is_plan_tool(std::string_view name);

// The text between the first "<tag>" and the next "</tag>" (the rest of the
// text when none closes it); none without an opening tag. Not trimmed.
std::optional<std::string_view> tag_content(std::string_view text, std::string_view tag);

// What a user text in a transcript stands for.
struct UserText {
  enum class Kind : std::uint8_t { Plain, Notice, Skip };
  Kind kind = Kind::Skip;
  std::string text;
  bool operator==(const UserText&) const = default;
};
// The user's own words (reminders removed), a notice for a slash command,
// shell input or output, a task summary or an interruption, or nothing.
UserText clean_user_text(std::string_view text);
// A Claude Code "system" entry as a Notice keyed "<id>:0", or none.
std::optional<ChatItem> system_line(const nlohmann::ordered_json& entry, const std::string& id, std::uint64_t at);
// An Assistant item of the trimmed text; none when blank or "(no content)".
std::optional<ChatItem> assistant_item(std::string key, std::uint64_t at, std::string_view text);
ChatItem notice_item(std::string key, std::uint64_t at, std::string text);
std::string interrupted_notice_text();
std::string compacted_notice_text();
// The interruption notice as any language writes it (English, Spanish,
// Portuguese): how a turn ended is judged whatever language wrote it.
bool is_interrupted_text(std::string_view text);

// An ISO 8601 date-time with seconds ("2025-01-02T03:04:05.678Z", a space
// for the T, an offset "+02:00" or "+0200") in Unix milliseconds; none for
// any other form or a time before 1970.
std::optional<std::uint64_t> parse_time(std::string_view text);
// Days from 1970-01-01 to a proleptic Gregorian date; the day is not checked
// against the month.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// How long something waited, in words: "less than a minute", "1 minute",
// "%{n} minutes" (translated), then "2 h" or "1 h 5 min".
std::string duration_words(std::uint64_t ms);

}  // namespace chat
