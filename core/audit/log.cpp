/*
 * Extends the hash chain: append finds the hash to build on, encodes the record with it, writes
 * the line to its day's file and then rewrites the anchor. The line goes before the anchor, so an
 * interruption between the two leaves the anchor one record behind, a state find_prev recognises.
 * State is the memory between appends: once `last` is set the files are no longer searched.
 * Nothing here takes a lock, so the caller must serialise the use of a State. encode_line and
 * verify_line must change together.
 */
#include "core/audit/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace audit {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kHashTag = ",\"hash\":\"";
// In the order of Kind's values: kind_name indexes by the value and verify_line turns the index
// back into a Kind, so "mcp" at index 2 is Kind::Mcp. Renaming an entry makes verify_line reject
// lines stored under the old name.
constexpr std::string_view kKinds[] = {"command", "file", "mcp", "permission", "secret", "browser"};

std::string display(const path& p) { return text::lossy_utf8(p.native()); }

// Invalid UTF-8 becomes U+FFFD; the library's default handling would throw instead.
std::string json_string(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void field(std::string& body, std::string_view key, const std::optional<std::string>& value) {
  if (value) body += ",\"" + std::string(key) + "\":" + json_string(*value);
}

Result<std::optional<std::string>> optional_text(const Json& body, const char* key) {
  if (!body.contains(key)) return std::optional<std::string>();
  if (!body[key].is_string()) return Error(key);
  return std::optional<std::string>(body[key].get<std::string>());
}

struct Anchor {
  std::string first;
  std::string last;
};

// The anchor, none when it is missing; an unreadable one is set aside.
std::optional<Anchor> read_anchor(State& state) {
  path file = state.folder / "anchor";
  Result<std::optional<std::string>> text = versioned::read_file(file);
  if (!text || !*text) return std::nullopt;
  try {
    Json value = Json::parse(**text);
    if (value.is_object() && value.contains("first") && value["first"].is_string() && value.contains("last") &&
        value["last"].is_string()) {
      return Anchor{value["first"].get<std::string>(), value["last"].get<std::string>()};
    }
    state.notes.push_back(display(file) + " has no first and last hash");
  } catch (const Json::exception& e) {
    state.notes.push_back(display(file) + ": " + e.what());
  }
  // Kept for whoever investigates the chain; the next append writes a new one.
  path aside = versioned::set_aside(file);
  // Both ways of getting here have just pushed a note, so notes.back() is the one about this
  // anchor. If the rename fails, the note stays without a new place.
  if (::rename(file.c_str(), aside.c_str()) == 0) state.notes.back() += ", kept at " + display(aside);
  return std::nullopt;
}

// Where the chain stands in the files: the prev of the next record.
std::string find_prev(State& state) {
  std::vector<std::string> days = list_days(state.folder);
  std::optional<std::pair<Event, std::string>> tail;
  // Goes back from the newest day until a day's last complete line verifies. A damaged last line
  // sends the search to an older day, and the anchor then decides below.
  for (auto day = days.rbegin(); day != days.rend() && !tail; ++day) {
    std::vector<std::string> lines = read_lines(state.folder, *day);
    if (!lines.empty()) tail = verify_line(lines.back());
  }
  std::optional<Anchor> anchor = read_anchor(state);
  if (anchor) {
    state.first = anchor->first;
  } else if (!days.empty()) {
    // Without an anchor the oldest line supplies the chain's first hash. If it does not verify,
    // `first` stays unset and append uses the new record's hash.
    std::vector<std::string> lines = read_lines(state.folder, days.front());
    if (!lines.empty()) {
      if (auto head = verify_line(lines.front())) state.first = head->second;
    }
  }
  if (!anchor) return tail ? tail->second : kChainStart;
  // The anchor may lag one record behind after an interrupted write.
  if (tail && (anchor->last == tail->second || anchor->last == tail->first.prev)) return tail->second;
  // The files end where the anchor does not expect it. Chaining on the anchor's hash keeps the gap
  // visible: with records A, B and C and C's line gone, the next record names C as its prev
  // although the file ends at B.
  return anchor->last;
}

// Cuts a last line that a crash left without its end, keeping the whole file
// aside first.
Status cut_partial_line(State& state, const path& file) {
  Result<std::optional<std::string>> bytes = versioned::read_file(file);
  if (!bytes || !*bytes || (*bytes)->empty() || (*bytes)->back() == '\n') return {};
  const std::string& content = **bytes;
  std::size_t keep = content.rfind('\n');
  keep = keep == std::string::npos ? 0 : keep + 1;
  std::size_t line = std::count(content.begin(), content.begin() + std::ptrdiff_t(keep), '\n') + 1;
  path aside = versioned::set_aside(file);
  // The full copy must be in place before the file is shortened; if writing or renaming it fails,
  // the function returns with the original untouched.
  Result<path> temp = versioned::write_atomic_mode(state.folder, aside.filename().native(), content);
  if (!temp) return std::move(temp).error();
  if (::rename(temp->c_str(), aside.c_str()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return errno_error(display(aside), err);
  }
  state.notes.push_back(display(file) + ":" + std::to_string(line) + ": incomplete last line cut, file kept at " +
                        display(aside));
  if (::truncate(file.c_str(), off_t(keep)) != 0) return errno_error(display(file), errno);
  return {};
}

Status write_line(const path& file, std::string_view line) {
  UniqueFd fd(paths::open_private_append(file));
  if (fd.get() < 0) return errno_error(display(file), errno);
  // write may take part of the buffer, so the loop sends the rest; 0 bytes counts as a failure, or
  // the loop could spin for ever.
  while (!line.empty()) {
    ssize_t n = ::write(fd.get(), line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(display(file), errno);
    }
    if (n == 0) return Error("failed to write whole buffer");
    line.remove_prefix(std::size_t(n));
  }
  return {};
}

Status write_anchor(const State& state) {
  std::string text = "{\"first\":" + json_string(*state.first) + ",\"last\":" + json_string(*state.last) + "}";
  Result<path> temp = versioned::write_atomic_mode(state.folder, "anchor", text);
  if (!temp) return std::move(temp).error();
  path file = state.folder / "anchor";
  if (::rename(temp->c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(temp->c_str());
    return errno_error(display(file), err);
  }
  return {};
}

}  // namespace

const std::string kChainStart(64, '0');

std::string_view kind_name(Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

Result<std::pair<std::string, std::string>> encode_line(const Event& event, std::string_view prev) {
  std::string body = "{\"at\":" + std::to_string(event.at) + ",\"kind\":" + json_string(kind_name(event.kind));
  field(body, "session", event.session);
  field(body, "agent", event.agent);
  field(body, "cli", event.cli);
  // An invalid path is refused rather than repaired by json_string, because a replaced byte would
  // record a different path.
  if (event.project) {
    if (!utf8::valid(event.project->native())) return Error(i18n::translate("path contains invalid UTF-8 characters"));
    field(body, "project", event.project->native());
  }
  body += ",\"what\":" + json_string(event.what);
  field(body, "result", event.result);
  field(body, "via", event.via);
  field(body, "by", event.by);
  field(body, "tool", event.tool);
  body += ",\"prev\":" + json_string(prev) + "}";
  // The hash covers the body with its closing brace. The brace then comes off so that the hash can
  // follow as the last key; verify_line puts it back before hashing.
  std::string hash = digest::sha256_hex(body);
  body.pop_back();
  body += std::string(kHashTag) + hash + "\"}";
  return std::make_pair(std::move(body), std::move(hash));
}

std::optional<std::pair<Event, std::string>> verify_line(std::string_view line) {
  std::size_t tag = line.rfind(kHashTag);
  // Exactly 66 characters must follow the tag: 64 of hash and the closing quote and brace. Quotes
  // inside a value are stored escaped, so a recorded text cannot form the tag.
  if (tag == std::string_view::npos || !line.ends_with("\"}") || line.size() - tag - kHashTag.size() != 66) {
    return std::nullopt;
  }
  std::string hash(line.substr(tag + kHashTag.size(), 64));
  std::string body = std::string(line.substr(0, tag)) + "}";
  // Compares raw bytes before parsing, so even a change of spacing or key order fails here.
  if (digest::sha256_hex(body) != hash) return std::nullopt;
  Event event;
  bool duplicate = false;
  Json value;
  try {
    // A key given twice rejects the line.
    value = Json::parse(body, [&](int depth, Json::parse_event_t what, Json& parsed) {
      // Static because keys arrive in separate calls of the callback, and therefore emptied when
      // the outer object starts. Only the record's own keys, at depth 1, are compared; the parser
      // itself would accept a repeated key.
      static thread_local std::vector<std::string> seen;
      if (depth == 0 && what == Json::parse_event_t::object_start) seen.clear();
      if (depth == 1 && what == Json::parse_event_t::key) {
        std::string key = parsed.get<std::string>();
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) duplicate = true;
        seen.push_back(key);
      }
      return true;
    });
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (duplicate || !value.is_object() || !value.contains("at") || !value["at"].is_number_unsigned() ||
      !value.contains("kind") || !value["kind"].is_string() || !value.contains("what") || !value["what"].is_string()) {
    return std::nullopt;
  }
  event.at = value["at"].get<std::uint64_t>();
  auto kind = std::find(std::begin(kKinds), std::end(kKinds), value["kind"].get<std::string>());
  if (kind == std::end(kKinds)) return std::nullopt;
  event.kind = static_cast<Kind>(kind - std::begin(kKinds));
  event.what = value["what"].get<std::string>();
  std::optional<std::string>* texts[] = {&event.session, &event.agent, &event.cli, &event.result,
                                         &event.via,     &event.by,    &event.tool};
  const char* keys[] = {"session", "agent", "cli", "result", "via", "by", "tool"};
  // A missing key leaves its field empty, while a value that is not a string, null included,
  // rejects the whole line.
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    Result<std::optional<std::string>> text = optional_text(value, keys[i]);
    if (!text) return std::nullopt;
    *texts[i] = *text;
  }
  Result<std::optional<std::string>> project = optional_text(value, "project");
  Result<std::optional<std::string>> prev = optional_text(value, "prev");
  if (!project || !prev) return std::nullopt;
  if (*project) event.project = path(**project);
  event.prev = prev->value_or("");
  return std::make_pair(std::move(event), std::move(hash));
}

std::vector<std::string> read_lines(const path& folder, std::string_view day) {
  Result<std::optional<std::string>> text = versioned::read_file(folder / (std::string(day) + ".jsonl"));
  std::vector<std::string> lines;
  if (!text || !*text || !utf8::valid(**text)) return lines;
  std::string_view rest = **text;
  // Text after the last line end is an unfinished record and is left out: "a\n\nb\nc" gives a and
  // b.
  std::size_t end = rest.rfind('\n');
  if (end == std::string_view::npos) return lines;
  rest = rest.substr(0, end + 1);
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) lines.emplace_back(line);
  }
  return lines;
}

std::vector<std::string> list_days(const path& folder) {
  std::vector<std::string> days;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().native();
    // 10 characters of day and 6 of ".jsonl". Days written as YYYY-MM-DD sort by date as plain
    // text.
    if (name.size() == 16 && name.ends_with(".jsonl")) days.push_back(name.substr(0, 10));
  }
  std::sort(days.begin(), days.end());
  return days;
}

std::string day_of(std::uint64_t at_ms) {
  std::time_t seconds = std::time_t(at_ms / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &local);
  return out;
}

path dir() { return paths::voro_home() / "audit"; }

Status append(State& state, Event event) {
  // Still true after a failed first write, because `last` is set only once the line is in the
  // file; the next call then searches and cuts again.
  bool first_append = !state.last;
  std::string prev = first_append ? find_prev(state) : *state.last;
  Result<std::pair<std::string, std::string>> line = encode_line(event, prev);
  if (!line) return std::move(line).error();
  VORO_TRY_STATUS(paths::ensure_private_dir(state.folder));
  path file = state.folder / (day_of(event.at) + ".jsonl");
  // Must precede the write: a record appended to an unfinished line would join it, and the joined
  // line would not verify.
  if (first_append) VORO_TRY_STATUS(cut_partial_line(state, file));
  VORO_TRY_STATUS(write_line(file, line->first + "\n"));
  if (!state.first) state.first = line->second;
  // Set before the anchor is written, so that if the anchor fails, the next record still follows
  // the line already in the file.
  state.last = line->second;
  return write_anchor(state);
}

}  // namespace audit
