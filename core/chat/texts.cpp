// core/chat/texts.cpp: user text clean-up, tool texts and transcript times.
#include "core/chat/texts.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/chat/content.h"
#include "core/i18n.h"
#include "core/numbers.h"
#include "core/utf8.h"

namespace chat {
namespace {

using Json = nlohmann::ordered_json;
namespace uc = central::uc;

// Cleans and shortens raw transcript text for display, and turns transcript times into
// milliseconds since 1970. clean_user_text strips reminders, then sorts an entry into Plain,
// Notice or Skip by an ordered series of tag tests; system_line reuses it for local commands. Tool
// inputs are condensed by input_summary and outputs by clip_output, which removes escape sequences
// before measuring so that they do not use up the limits. Lengths are counted in characters, not
// bytes.
constexpr std::size_t kSummaryChars = 200;
constexpr std::size_t kFieldChars = 80;
constexpr std::size_t kNoticeChars = 300;
// The head and tail sizes below must add up to their limit, 40 + 60 = 100 lines and 3200 + 4800 =
// 8000 characters. Otherwise the two parts could overlap or the omitted counts would be wrong.
constexpr std::size_t kOutputLines = 100;
constexpr std::size_t kHeadLines = 40;
constexpr std::size_t kTailLines = 60;
constexpr std::size_t kOutputChars = 8000;
constexpr std::size_t kHeadChars = 3200;
constexpr std::size_t kTailChars = 4800;

std::string_view trim_start(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // space_at gives the byte length of the space at this position, 0 for none, so a multi-byte
    // space is skipped whole.
    const std::size_t n = uc::space_at(text, at);
    if (n == 0) break;
    at += n;
  }
  return text.substr(at);
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string open_tag(std::string_view tag) { return "<" + std::string(tag) + ">"; }
std::string close_tag(std::string_view tag) { return "</" + std::string(tag) + ">"; }

std::string remove_reminders(std::string_view text) {
  const std::string open = open_tag("system-reminder");
  const std::string close = close_tag("system-reminder");
  std::string out;
  while (true) {
    const std::size_t at = text.find(open);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    const std::size_t end = text.find(close, at + open.size());
    // A reminder that is never closed takes the rest of the text with it.
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + close.size());
  }
  out.append(text);
  return out;
}

// The first line of `text` that is not blank, trimmed.
std::string_view first_nonblank_line(std::string_view text) {
  for (std::string_view line : text::lines(text)) {
    const std::string_view t = uc::trim(line);
    if (!t.empty()) return t;
  }
  return {};
}

// The trimmed, escape-free contents of the two tags that are not empty,
// joined by "\n"; Skip when none is left.
UserText output_notice(std::string_view text, std::string_view out_tag, std::string_view err_tag) {
  std::string joined;
  for (std::string_view tag : {out_tag, err_tag}) {
    const auto content = tag_content(text, tag);
    if (!content) continue;
    // Escapes go first, so output made only of colour codes counts as empty. The trimmed view
    // points into the temporary from strip_ansi, which lives just long enough to be copied here.
    const std::string clean(uc::trim(strip_ansi(*content)));
    if (clean.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += clean;
  }
  if (joined.empty()) return {UserText::Kind::Skip, ""};
  return {UserText::Kind::Notice, std::move(joined)};
}

UserText notice(std::string text) { return {UserText::Kind::Notice, clip_text(text, kNoticeChars)}; }

void append_entry(std::string& out, std::string_view entry) {
  if (!out.empty()) out += ", ";
  out += entry;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '\n';
    out += lines[i];
  }
  return out;
}

// Both positions must be inside `t` and hold digits; parse_time checks this before calling.
int two_digits(std::string_view t, std::size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); }

}  // namespace

// From the end backwards: a tool's output is long and its tail is short.
std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // Backs up over UTF-8 continuation bytes to the lead byte, so that a multi-byte space is
    // tested as one character.
    std::size_t at = end - 1;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    const std::size_t n = uc::space_at(text, at);
    // The space must reach exactly to `end`; if stray bytes follow it, trimming stops there.
    if (n == 0 || at + n != end) break;
    end = at;
  }
  return text.substr(0, end);
}

std::string clip_text(std::string_view text, std::size_t max) {
  // Texts here come from parsed JSON, so they are valid UTF-8 and counting
  // lead bytes counts characters.
  if (uc::chars(text) <= max) return std::string(text);
  // The ellipsis comes on top of `max`: 250 characters clipped to 200 give 201.
  return std::string(utf8::prefix(text, max)) + "…";
}

std::string first_line_summary(std::string_view text) { return clip_text(first_nonblank_line(text), kSummaryChars); }

std::string value_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  // Compact JSON. The replace handler puts U+FFFD for invalid UTF-8, where the default one would
  // throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string content_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string out;
  if (!value.is_array()) return out;
  // A flag, not out.empty(), decides on the separator, so an empty first text still gets its
  // newline: "" and "b" give "\nb".
  bool first = true;
  for (const Json& element : value) {
    if (!element.is_object()) continue;
    const auto it = element.find("text");
    if (it == element.end() || !it->is_string()) continue;
    if (!first) out += '\n';
    out += it->get_ref<const std::string&>();
    first = false;
  }
  return out;
}

std::string command_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_array()) return "";
  std::vector<std::string> parts;
  for (const Json& element : value)
    if (element.is_string()) parts.push_back(element.get<std::string>());
  // Unwraps a shell call: ["bash", "-lc", "ls -la"] gives "ls -la", and the suffix test also
  // accepts "/bin/sh" or "zsh". Other arrays are joined with spaces and no quoting, so the result
  // is for reading, not for running.
  if (parts.size() >= 3 && parts[0].ends_with("sh") && (parts[1] == "-c" || parts[1] == "-lc")) return parts[2];
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

std::string input_summary(const Json& input) {
  if (!input.is_object()) return clip_text(value_text(input), kSummaryChars);
  // Strings are gathered apart from other values so that they come first whatever the key order:
  // {"limit": 5, "path": "a.txt"} gives "path: a.txt, limit: 5".
  std::string texts;
  std::string others;
  for (const auto& [name, value] : input.items()) {
    if (value.is_string()) {
      const std::string_view line = first_nonblank_line(value.get_ref<const std::string&>());
      if (!line.empty()) append_entry(texts, name + ": " + clip_text(line, kFieldChars));
    } else if (value.is_number() || value.is_boolean()) {
      append_entry(others, name + ": " + value.dump());
    } else if (value.is_array() && !value.empty()) {
      std::string joined;
      // One element that is not a string leaves the whole array out of the summary.
      bool all_strings = true;
      for (const Json& element : value) {
        if (!element.is_string()) {
          all_strings = false;
          break;
        }
        append_entry(joined, element.get_ref<const std::string&>());
      }
      if (all_strings) append_entry(others, name + ": " + clip_text(joined, kFieldChars));
    }
  }
  std::string out = texts;
  if (!others.empty()) append_entry(out, others);
  // Members such as nested objects, nulls and blank strings add no entry; when nothing else is
  // there, the raw JSON is shown instead. An empty object stays "".
  if (out.empty() && !input.empty()) out = value_text(input);
  return clip_text(out, kSummaryChars);
}

std::string strip_ansi(std::string_view text) {
  if (text.find('\x1b') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\x1b') {
      out += text[at++];
      continue;
    }
    ++at;
    if (at >= text.size()) break;
    const char kind = text[at];
    // A control sequence runs to its first byte from 64 to 126: in ESC[31m the digits are below
    // that range and "m" ends it. Bytes of multi-byte characters fall outside the range whether
    // char is signed or not.
    if (kind == '[') {
      ++at;
      while (at < text.size() && !(text[at] >= 64 && text[at] <= 126)) ++at;
      if (at < text.size()) ++at;
    } else if (kind == ']') {
      ++at;
      while (at < text.size() && text[at] != '\x07' && text[at] != '\x1b') ++at;
      if (at < text.size() && text[at] == '\x1b') {
        ++at;
        if (at < text.size()) at += utf8::decode(text.substr(at)).size;
      } else if (at < text.size()) {
        ++at;
      }
    } else {
      // Any other escape is taken as ESC plus one character, skipped whole so that no partial
      // UTF-8 is left behind.
      at += utf8::decode(text.substr(at)).size;
    }
  }
  return out;
}

std::string clip_output(std::string_view text) {
  // The end loses all white space but the start only line breaks, because the indentation of the
  // first line can carry meaning.
  text = trim_end(text);
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  std::string out = strip_ansi(text);
  // These are views into `out`. The assignment below builds its whole right side first, and
  // `lines` must not be used after it.
  const std::vector<std::string_view> lines = text::lines(out);
  if (lines.size() > kOutputLines) {
    const std::string note = i18n::translate("… %{n} lines omitted …", {{"n", std::to_string(lines.size() - kOutputLines)}});
    // Of 250 lines, the first 40 and the last 60 stay and the note reports 150 omitted.
    out = join_lines(lines, 0, kHeadLines) + "\n" + note + "\n" + join_lines(lines, lines.size() - kTailLines, lines.size());
  }
  // Measured after the line cut, since a few very long lines can still exceed the limit. Of 10000
  // characters, the first 3200 and the last 4800 stay and the note reports 2000.
  const std::size_t chars = uc::chars(out);
  if (chars > kOutputChars) {
    const std::string note =
        i18n::translate("… %{n} characters omitted …", {{"n", std::to_string(chars - kOutputChars)}});
    out = std::string(utf8::prefix(out, kHeadChars)) + "\n" + note + "\n" +
          std::string(text::skip_chars(out, chars - kTailChars));
  }
  return out;
}

std::string mark_interrupted(std::string_view output, std::optional<std::int64_t> exit_code) {
  // By shell convention a process ended by a signal exits with 128 plus its number: 130 is SIGINT,
  // 143 is SIGTERM. Output with another code, or none, is returned unchanged.
  if (!exit_code || (*exit_code != 130 && *exit_code != 143)) return std::string(output);
  const std::string marked = std::string(trim_end(output)) + "\n" + i18n::translate("(interrupted)");
  // With empty output the marker would begin with a newline, which trim_start removes.
  return std::string(trim_start(marked));
}

bool is_plan_tool(std::string_view name) { return name == "voro_plan_set" || name.ends_with("__voro_plan_set"); }

std::optional<std::string_view> tag_content(std::string_view text, std::string_view tag) {
  const std::string open = open_tag(tag);
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + open.size());
  // Without a closing tag, find returns npos and the content runs to the end of the text. The
  // result is a view into `text`.
  return rest.substr(0, rest.find(close_tag(tag)));
}

UserText clean_user_text(std::string_view raw) {
  // `text` and the tag contents below are views into this string, so it has to stay alive until
  // the function returns.
  const std::string without = remove_reminders(raw);
  const std::string_view text = uc::trim(without);
  if (starts_with(text, "[Request interrupted by user")) return {UserText::Kind::Notice, interrupted_notice_text()};
  auto command = tag_content(text, "command-name");
  if (!command) command = tag_content(text, "command-message");
  if (command) {
    const std::string_view trimmed = uc::trim(*command);
    // Only the first word of the command is kept, and a missing slash is added: the name "review"
    // with the arguments "src" becomes "/review src". Of the arguments, just the first line that
    // is not blank is used.
    std::size_t end = 0;
    while (end < trimmed.size() && uc::space_at(trimmed, end) == 0) end += utf8::decode(trimmed.substr(end)).size;
    std::string line(trimmed.substr(0, end));
    if (!starts_with(line, "/")) line.insert(0, "/");
    if (const auto args = tag_content(text, "command-args")) {
      const std::string_view first = first_nonblank_line(*args);
      if (!first.empty()) line += " " + std::string(first);
    }
    return notice(std::move(line));
  }
  // Output tags count only at the very start, so a message that merely quotes one further on stays
  // plain text.
  const bool local = starts_with(text, open_tag("local-command-stdout")) || starts_with(text, open_tag("local-command-stderr"));
  if (local) {
    UserText out = output_notice(text, "local-command-stdout", "local-command-stderr");
    // output_notice joins both streams without a limit, so the clipping happens here.
    if (out.kind == UserText::Kind::Notice) out.text = clip_text(out.text, kNoticeChars);
    return out;
  }
  if (const auto input = tag_content(text, "bash-input")) return notice("! " + std::string(uc::trim(*input)));
  if (starts_with(text, open_tag("bash-stdout")) || starts_with(text, open_tag("bash-stderr"))) {
    UserText out = output_notice(text, "bash-stdout", "bash-stderr");
    if (out.kind == UserText::Kind::Notice) out.text = clip_text(out.text, kNoticeChars);
    return out;
  }
  if (starts_with(text, open_tag("task-notification"))) {
    const auto summary = tag_content(text, "summary");
    const std::string_view trimmed = summary ? uc::trim(*summary) : std::string_view();
    if (trimmed.empty()) return {UserText::Kind::Skip, ""};
    return notice(std::string(trimmed));
  }
  return {UserText::Kind::Plain, std::string(text)};
}

std::optional<ChatItem> system_line(const Json& entry, const std::string& id, std::uint64_t at) {
  if (!entry.is_object()) return std::nullopt;
  const auto content_it = entry.find("content");
  const std::string content =
      content_it != entry.end() && content_it->is_string() ? content_it->get<std::string>() : "";
  const auto subtype_it = entry.find("subtype");
  const std::string subtype =
      subtype_it != entry.end() && subtype_it->is_string() ? subtype_it->get<std::string>() : "";
  const std::string key = id + ":0";
  if (subtype == "local_command") {
    UserText clean = clean_user_text(content);
    // Only a Notice becomes an item; a local command whose text comes back Plain or Skip is left
    // out.
    if (clean.kind != UserText::Kind::Notice) return std::nullopt;
    return notice_item(key, at, std::move(clean.text));
  }
  // Either the subtype or the phrase in the content is enough, the phrase in any letter case.
  if (subtype == "compact_boundary" || uc::lower(content).find("conversation compacted") != std::string::npos)
    return notice_item(key, at, compacted_notice_text());
  return std::nullopt;
}

std::optional<ChatItem> assistant_item(std::string key, std::uint64_t at, std::string_view text) {
  const std::string_view trimmed = uc::trim(text);
  // Blank text and this placeholder make no item, so callers must expect none.
  if (trimmed.empty() || trimmed == "(no content)") return std::nullopt;
  return ChatItem{std::move(key), at, ChatKind::Assistant{std::string(trimmed)}};
}

ChatItem notice_item(std::string key, std::uint64_t at, std::string text) {
  return ChatItem{std::move(key), at, ChatKind::Notice{std::move(text)}};
}

std::string interrupted_notice_text() { return i18n::translate("Interrupted by you"); }
std::string compacted_notice_text() { return i18n::translate("Conversation compacted"); }

bool is_interrupted_text(std::string_view text) {
  constexpr std::string_view kEnglish = "Interrupted by you";
  if (text == kEnglish) return true;
  // The notice is produced in the language of the moment, which may differ from the current one,
  // so every translation is compared. A new language has to be added to this list to be
  // recognised.
  for (const i18n::Lang lang : {i18n::Lang::Es, i18n::Lang::PtBr})
    if (i18n::try_translate(i18n::core_table, i18n::code(lang), kEnglish).value_or(kEnglish) == text) return true;
  return false;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Counts years from March, which puts the leap day last, so that month lengths follow one
  // formula. January and February therefore belong to the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years as well: -1 gives era -1, where plain division would give 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and the constant shifts day 0 to 1970-01-01. That date has era 4
  // and day 135080 within it: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::uint64_t> parse_time(std::string_view raw) {
  const std::string_view t = uc::trim(raw);
  // Date and time to the second take 19 characters; this check makes the fixed positions read
  // below valid.
  if (t.size() < 19) return std::nullopt;
  for (std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
    if (!uc::ascii_digit(t[at])) return std::nullopt;
  if (t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  const int year = two_digits(t, 0) * 100 + two_digits(t, 2);
  const int month = two_digits(t, 5);
  const int day = two_digits(t, 8);
  const int hour = two_digits(t, 11);
  const int minute = two_digits(t, 14);
  const int second = two_digits(t, 17);
  // Second 60 is accepted so that a leap second does not make the time unreadable.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::string_view rest = t.substr(19);
  std::int64_t millis = 0;
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    const std::size_t digits = digits_end(rest).value_or(rest.size());
    const std::int64_t scale[] = {100, 10, 1};
    // Keeps milliseconds and ignores finer digits: ".5" gives 500 and ".123456" gives 123.
    for (std::size_t i = 0; i < digits && i < 3; ++i) millis += (rest[i] - '0') * scale[i];
    rest.remove_prefix(digits);
  }
  std::int64_t offset = 0;
  // A time without a zone is taken as UTC.
  if (rest.empty() || rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.front() == '+' || rest.front() == '-') {
    // Keeping just the digits makes "+05:30" and "+0530" the same "0530"; anything but four digits
    // is refused.
    std::string digits;
    for (char c : rest.substr(1))
      if (uc::ascii_digit(c)) digits += c;
    if (digits.size() != 4) return std::nullopt;
    const std::int64_t hours = parse_i64(std::string_view(digits).substr(0, 2)).value_or(0);
    const std::int64_t minutes = parse_i64(std::string_view(digits).substr(2)).value_or(0);
    // The sign is turned round because a zone ahead of UTC must be subtracted: "+05:30" adds
    // -19800 seconds.
    offset = (hours * 3600 + minutes * 60) * (rest.front() == '+' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::int64_t seconds =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
      minute * 60 + second + offset;
  const std::int64_t ms = seconds * 1000 + millis;
  // Times before 1970 have no unsigned value, so they give none.
  if (ms < 0) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

std::string duration_words(std::uint64_t ms) {
  // Rounds down to whole minutes: 59999 ms is still "less than a minute" and 5400000 ms is "1 h 30
  // min". Hours are the largest unit, so a day and an hour reads "25 h".
  const std::uint64_t minutes = ms / 60000;
  if (minutes == 0) return i18n::translate("less than a minute");
  if (minutes == 1) return i18n::translate("1 minute");
  if (minutes < 60) return i18n::translate("%{n} minutes", {{"n", std::to_string(minutes)}});
  const std::uint64_t hours = ms / 3600000;
  const std::uint64_t rest = minutes % 60;
  if (rest == 0) return std::to_string(hours) + " h";
  return std::to_string(hours) + " h " + std::to_string(rest) + " min";
}

}  // namespace chat
