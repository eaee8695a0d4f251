/*
 * Adds transcript lines, one at a time, to totals kept by day, model and project. A line passes a
 * cheap text filter, is read directly or through the JSON library, and then goes to the Claude
 * Code or the Codex rules. Both claim identity keys in a map shared between transcripts, so a
 * reply or prompt repeated in a second transcript stays with its first owner. The state of a
 * transcript carries its project, model, last event time and last Codex total from line to line,
 * so the lines must come in file order.
 */
#include "cli/daemon/usage/lines.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

#include "cli/daemon/chat/transcript_tail.h"
#include "cli/daemon/usage/claude_line.h"
#include "core/chat/texts.h"
#include "core/git.h"

namespace usage {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// 15 minutes. Today's time zones differ from UTC by whole quarter hours, so a bucket lies within
// one local day and day_entry can keep one day text for it.
constexpr std::uint64_t kBucketMs = 900'000;
constexpr std::uint64_t kActiveGapMs = 300'000;  // a pause this long is idle time
constexpr std::size_t kProjectChars = 120;
constexpr std::size_t kModelChars = 80;

const Json kNull;

// A missing member, or a parent that is no object, gives the shared null, so lookups can be
// chained without checks. The result refers into `object`, which must outlive it.
const Json& member(const Json& object, const char* name) {
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

const std::string* text_of(const Json& value) { return value.is_string() ? value.get_ptr<const std::string*>() : nullptr; }

// A negative number, a fraction, a text or a missing member counts as 0.
std::uint64_t number_of(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const std::int64_t v = value.get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  return 0;
}

std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// Whether the line holds "type":"assistant" or "type":"user", in one pass:
// each "type":" found (overlapping ones too) is checked for either word.
bool claude_filter(std::string_view text) {
  constexpr std::string_view kType = "\"type\":\"";
  for (std::size_t at = text.find(kType); at != std::string_view::npos; at = text.find(kType, at + 1)) {
    const std::string_view rest = text.substr(at + kType.size());
    // The closing quote is part of the match, so a longer word that begins with "user" does not
    // pass.
    if (rest.starts_with("assistant\"") || rest.starts_with("user\"")) return true;
  }
  return false;
}

// Eight bytes, lowest first, whatever the value: 258 gives 2, 1 and six zero bytes.
std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Codex counts cached input inside its input; the rows keep them apart.
void add_codex(DayTotals& t, const CodexTokens& u) {
  // With 100 input tokens of which 80 are cached, the row gains 20 input and 80 cache read tokens.
  t.input_tokens += floor_sub(u.input_tokens, u.cached_input_tokens);
  t.output_tokens += u.output_tokens;
  t.cache_read_tokens += u.cached_input_tokens;
  t.cache_write_tokens += u.cache_write_input_tokens;
}

// The folder without "." components or a trailing separator, so "/home/a/"
// and "/home/a" compare equal.
fs::path normal(const fs::path& folder) {
  fs::path p = folder.lexically_normal();
  // The root has no relative path and stays as it is; taking the parent is for paths like
  // "/home/a/".
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

std::string name_or_home(const fs::path& path) {
  const fs::path last = normal(path).filename();
  const std::string name = last.string();
  if (name.empty() || name == "." || name == "..") return "~";
  return clean_text(name, kProjectChars).value_or("~");
}

// The identity key of a Claude Code line's reply or prompt, when it has one.
std::optional<std::uint64_t> claude_key(const ClaudeLine& c) {
  if (!c.type || (*c.type != "assistant" && *c.type != "user")) return std::nullopt;
  const std::optional<std::string_view> id = *c.type == "assistant" ? c.message_id : c.uuid;
  if (!id) return std::nullopt;
  // The type is part of the key, so a reply and a prompt with the same id text are told apart.
  return identity_key({*c.type, *id});
}

// `claimed` is claude_key(c), worked out by the caller.
void count_claude(LineContext& line, const ClaudeLine& c, std::uint64_t at, std::optional<std::uint64_t> claimed) {
  TranscriptState& state = line.state;
  if (!c.type || (*c.type != "assistant" && *c.type != "user")) return;
  const std::string_view type = *c.type;
  const bool assistant = type == "assistant";
  const std::optional<std::string_view> id = assistant ? c.message_id : c.uuid;
  // The first usable folder names the project for the whole transcript. This and the model are set
  // before the ownership check, so a line owned elsewhere still sets them for the lines after it.
  if (!state.project && c.cwd) project_name(state, line.shared, *c.cwd);
  if (assistant && c.model && !c.model->starts_with("<")) set_model(state, *c.model);
  if (id) {
    // Holds a value here: claude_key gives a key under the same conditions that give `id`.
    const std::uint64_t key = *claimed;
    const auto [owner, fresh] = line.shared.owners.try_emplace(key, line.path_key);
    // A key owned by this same transcript goes on: a reply can be written on several lines, and
    // the later one replaces the counts of the earlier one below.
    if (!fresh && owner != line.path_key) return;
    if (fresh) state.ids.push_back(key);
  }
  // Comes before the usage checks, so a reply without an id or usage still adds active time and
  // can count the session.
  const DayEntry day = day_entry(state, line.shared, at, &line.last_day);
  if (assistant) {
    if (!id || !c.message_object || !c.usage) return;
    const transcript::Counts& counts = *c.usage;
    const std::uint64_t key = *claimed;  // of "assistant" and the id
    std::vector<RecentReply>& recent = state.recent;
    // Looks at the newest kRecentReplies entries even when more are held, so the result does not
    // depend on when the list was last trimmed.
    const auto window = recent.size() > kRecentReplies ? recent.end() - kRecentReplies : recent.begin();
    auto old = std::find_if(window, recent.end(), [&](const RecentReply& r) { return r.key == key; });
    if (old != recent.end()) {
      // The earlier counts leave the row they were added to, which may be of another day or model.
      // A reply seen with 5 output tokens and then with 40 ends up as 40, not 45.
      DayTotals& was = old->day == day->first ? day->second : state.days[old->day];
      was.input_tokens = floor_sub(was.input_tokens, old->input_tokens);
      was.output_tokens = floor_sub(was.output_tokens, old->output_tokens);
      was.cache_read_tokens = floor_sub(was.cache_read_tokens, old->cache_read_tokens);
      was.cache_write_tokens = floor_sub(was.cache_write_tokens, old->cache_write_tokens);
      recent.erase(old);
    }
    DayTotals& t = day->second;
    t.input_tokens += counts.input;
    t.output_tokens += counts.output;
    t.cache_read_tokens += counts.cache_read;
    t.cache_write_tokens += counts.cache_creation;
    recent.push_back({key, day->first, counts.input, counts.output, counts.cache_read, counts.cache_creation});
    // Trimming at twice the limit spares moving the whole list on each new reply.
    if (recent.size() >= 2 * kRecentReplies) trim_recent(state);
    return;
  }
  if (!state.subagent && c.prompt)
    day->second.turns += c.prompts ? *c.prompts : count_prompts(line.reader, line.text);
}

void count_codex(LineContext& line, const Json& j, std::uint64_t at, const std::string& stamp) {
  TranscriptState& state = line.state;
  const Json& payload = member(j, "payload");
  const std::string* line_type = text_of(member(j, "type"));
  if (!line_type) return;
  const std::string* payload_type = text_of(member(payload, "type"));
  if (*line_type == "session_meta") {
    if (const std::string* cwd = text_of(member(payload, "cwd"))) project_name(state, line.shared, *cwd);
    // Searches the whole member as text, so the word is found as a key or a value at any depth.
    if (member(payload, "source").dump().find("subagent") != std::string::npos) state.subagent = true;
    return;
  }
  if (*line_type == "turn_context") {
    if (const std::string* cwd = text_of(member(payload, "cwd"))) project_name(state, line.shared, *cwd);
    if (const std::string* model = text_of(member(payload, "model"))) set_model(state, *model);
    return;
  }
  if (*line_type == "token_usage_record") {
    state.has_usage_records = true;
    std::optional<CodexTokens> u = codex_tokens(member(payload, "usage"));
    if (!u) return;
    const std::string* response = text_of(member(payload, "response_id"));
    // Without a response id the line's timestamp stands in as its identity.
    if (!claim_key(line, identity_key({"codex-response", response ? *response : stamp}))) return;
    add_codex(day_entry(state, line.shared, at, &line.last_day)->second, *u);
    return;
  }
  if (*line_type == "response_item" && payload_type && *payload_type == "message") {
    const std::string* role = text_of(member(payload, "role"));
    if (!role || *role != "user") return;
    const std::string* id = text_of(member(payload, "id"));
    if (!claim_key(line, identity_key({"codex-user", id ? *id : stamp}))) return;
    const DayEntry day = day_entry(state, line.shared, at, &line.last_day);
    if (!state.subagent) day->second.turns += count_prompts(line.reader, line.text);
    return;
  }
  if (*line_type == "event_msg" && payload_type && *payload_type == "token_count" && !state.has_usage_records) {
    const Json& info = member(payload, "info");
    std::optional<CodexTokens> total = codex_tokens(member(info, "total_token_usage"));
    if (!total) return;
    const CodexTokens last = codex_tokens(member(info, "last_token_usage")).value_or(CodexTokens{});
    // The totals are running sums, so the usage is the growth since the previous one: input 100
    // and then 150 adds 50. With no previous total, or when one of the four numbers fell, the
    // line's own last usage is taken.
    CodexTokens delta = last;
    if (const std::optional<CodexTokens>& was = state.codex_total;
        was && was->input_tokens <= total->input_tokens && was->cached_input_tokens <= total->cached_input_tokens &&
        was->cache_write_input_tokens <= total->cache_write_input_tokens && was->output_tokens <= total->output_tokens)
      delta = {total->input_tokens - was->input_tokens, total->cached_input_tokens - was->cached_input_tokens,
               total->cache_write_input_tokens - was->cache_write_input_tokens,
               total->output_tokens - was->output_tokens};
    // Stored before the claim: even when the line is already counted elsewhere, the next
    // difference must start from this total.
    state.codex_total = total;
    if (!claim_key(line, identity_key({"token_count", stamp, le64(total->input_tokens), le64(total->output_tokens)})))
      return;
    add_codex(day_entry(state, line.shared, at, &line.last_day)->second, delta);
  }
}

}  // namespace

// Needs a text for each kind of line that count_codex handles, or those lines would not reach it.
// A match elsewhere in the line does no harm, as the members are checked after parsing.
bool passes_filter(std::uint32_t kind, std::string_view text) {
  if (kind == 0) return claude_filter(text);
  static constexpr std::array<std::string_view, 5> kCodex = {"\"session_meta\"", "\"turn_context\"",
                                                             "\"token_usage_record\"", "\"token_count\"",
                                                             "\"role\":\"user\""};
  return std::any_of(kCodex.begin(), kCodex.end(), [&](std::string_view n) { return contains(text, n); });
}

std::size_t OwnerMap::home_of(std::uint64_t key) const {
  // The keys are hashes already; the mix spreads any that are not.
  std::uint64_t h = key ^ (key >> 31);
  h *= 0x9E3779B97F4A7C15ull;
  // The mask picks a slot only while the number of slots is a power of two, which holds because
  // the table starts at 4096 and doubles. The table must not be empty.
  return static_cast<std::size_t>(h >> 17) & (slots_.size() - 1);
}

void OwnerMap::grow() { rehash(slots_.empty() ? 4096 : slots_.size() * 2); }

// `slots` must be a power of two and leave empty slots, since probing ends at one. Key 0 marks an
// empty slot.
void OwnerMap::rehash(std::size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  for (const Slot& s : old) {
    if (s.key == 0) continue;
    std::size_t at = home_of(s.key);
    while (slots_[at].key != 0) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = s;
  }
}

// `n` is the number of keys in total, not in addition. The table stays at most three quarters
// full: 3071 keys fit 4096 slots, 3072 need 8192. It does not shrink.
void OwnerMap::reserve(std::size_t n) {
  std::size_t slots = slots_.empty() ? 4096 : slots_.size();
  while ((n + 1) * 4 > slots * 3) slots *= 2;
  if (slots != slots_.size()) rehash(slots);
}

// Gives the owner and whether the key is new; an existing owner is kept. Key 0 would look like an
// empty slot, so its owner is held beside the table.
std::pair<std::uint64_t, bool> OwnerMap::try_emplace(std::uint64_t key, std::uint64_t owner) {
  if (key == 0) {
    if (zero_owner_) return {*zero_owner_, false};
    zero_owner_ = owner;
    ++size_;
    return {owner, true};
  }
  // Also true for an empty table, so the first key creates the slots before home_of needs them.
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  std::size_t at = home_of(key);
  for (;; at = (at + 1) & (slots_.size() - 1)) {
    const Slot& s = slots_[at];
    if (s.key == 0) break;
    if (s.key == key) return {s.owner, false};
  }
  slots_[at] = {key, owner};
  ++size_;
  return {owner, true};
}

void OwnerMap::prefetch(std::uint64_t key) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[home_of(key)]);
}

// The first empty slot ends the search. That is right because keys are not taken out one by one,
// which would leave gaps in front of others.
std::optional<std::uint64_t> OwnerMap::owner_of(std::uint64_t key) const {
  if (key == 0) return zero_owner_;
  if (slots_.empty()) return std::nullopt;
  for (std::size_t at = home_of(key);; at = (at + 1) & (slots_.size() - 1)) {
    const Slot& s = slots_[at];
    if (s.key == 0) return std::nullopt;
    if (s.key == key) return s.owner;
  }
}

void OwnerMap::drop_owner(std::uint64_t owner) {
  // Rare (a transcript shortened or replaced): the others are placed again.
  std::vector<Slot> old = std::move(slots_);
  // The size stays the same and the count restarts, with key 0 counted apart because it is not
  // among the slots.
  slots_.assign(old.size(), Slot{});
  size_ = 0;
  if (zero_owner_ && *zero_owner_ == owner) zero_owner_.reset();
  if (zero_owner_) size_ = 1;
  for (const Slot& s : old)
    if (s.key != 0 && s.owner != owner) (void)try_emplace(s.key, s.owner);
}

void count_line(LineContext& line, std::string_view text) {
  if (passes_filter(line.state.kind, text)) count_passing_line(line, text);
}

void count_passing_line(LineContext& line, std::string_view text) {
  // Most Claude Code lines are read directly; the rest, and every Codex
  // line, through the JSON library.
  if (line.state.kind == 0) {
    if (std::optional<ClaudeLine> direct = read_claude_line(text)) {
      // The direct reader is sure of its answer, so a missing timestamp ends here without a second
      // reading.
      if (!direct->timestamp) return;
      // The key's slot is fetched while the time is read.
      const std::optional<std::uint64_t> key = claude_key(*direct);
      if (key) line.shared.owners.prefetch(*key);
      const std::optional<std::uint64_t> at = chat::parse_time(*direct->timestamp);
      if (!at) return;
      // Set before counting, because count_claude may hand the text to count_prompts.
      line.text = text;
      count_claude(line, *direct, *at, key);
      return;
    }
  }
  // With exceptions off, a line that does not parse gives a discarded value, which is no object
  // and is dropped next.
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return;
  const std::string* stamp = text_of(member(j, "timestamp"));
  if (!stamp) return;
  const std::optional<std::uint64_t> at = chat::parse_time(*stamp);
  if (!at) return;
  line.text = text;
  if (line.state.kind == 0) {
    const ClaudeLine c = claude_line_of(j);
    count_claude(line, c, *at, claude_key(c));
  } else {
    count_codex(line, j, *at, *stamp);
  }
}

std::string local_day(std::uint64_t at_ms) {
  const std::time_t seconds = static_cast<std::time_t>(at_ms / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1, tm.tm_mday);
  return out;
}

// Finds or creates the row for the moment `at` under the current model and project. It also adds
// active time and the session, so it is to be called once per counted line, after the model and
// project are set.
DayEntry day_entry(TranscriptState& state, ScanShared& shared, std::uint64_t at, std::optional<DayEntry>* last) {
  const std::uint64_t bucket = at / kBucketMs;
  const std::string* day = nullptr;
  for (const ScanShared::DayText& known : shared.day_texts)
    if (known.bucket == bucket) day = &known.text;
  if (!day) {
    // The slots are reused in turn, so the text filled longest ago gives way.
    ScanShared::DayText& slot = shared.day_texts[shared.next_day_text];
    shared.next_day_text = (shared.next_day_text + 1) % shared.day_texts.size();
    slot = {bucket, local_day(at)};
    day = &slot.text;
  }
  static const std::string kNoProject = "~";
  const std::string& project = state.project ? *state.project : kNoProject;
  DayEntry entry;
  const auto same = [&](const DayKey& k) { return k.day == *day && k.model == state.model && k.project == project; };
  if (last && *last && same((**last)->first)) {
    entry = **last;
  } else {
    entry = state.days.try_emplace(DayKey{*day, state.model, project}).first;
    if (last) *last = entry;
  }
  DayTotals& t = entry->second;
  // Events two minutes apart add 120000 ms to the later one's row; a gap of exactly five minutes
  // adds nothing. A line older than the last event adds nothing either, and the maximum below
  // keeps the clock from going back.
  if (state.last_event_ms != 0 && state.last_event_ms < at && at - state.last_event_ms < kActiveGapMs)
    t.active_ms += at - state.last_event_ms;
  // A transcript counts as one session, in the row of its first counted line; a subagent's does
  // not count.
  if (!state.subagent && !state.counted) {
    state.counted = true;
    ++t.sessions;
  }
  state.last_event_ms = std::max(state.last_event_ms, at);
  return entry;
}

void trim_recent(TranscriptState& state) {
  if (state.recent.size() > kRecentReplies)
    state.recent.erase(state.recent.begin(), state.recent.end() - kRecentReplies);
}

// True just for the first claim: a repeat in the same transcript is refused too, unlike in
// count_claude. The key is noted in the transcript's ids as well.
bool claim_key(LineContext& line, std::uint64_t key) {
  if (!line.shared.owners.try_emplace(key, line.path_key).second) return false;
  line.state.ids.push_back(key);
  return true;
}

void project_name(TranscriptState& state, ScanShared& shared, std::string_view folder) {
  if (folder.empty()) return;
  const std::string key(folder);
  // Names are kept by folder text, so git is asked at most once for a folder.
  if (auto it = shared.project_names.find(key); it != shared.project_names.end()) {
    state.project = it->second;
    return;
  }
  std::string name;
  const fs::path here = normal(fs::path(key));
  const fs::path worktrees = normal(shared.worktrees);
  // Compares whole path components, so "/w2/app" is not below "/w". With worktrees in "/w", the
  // folder "/w/app/t1" leaves h_it at "app", the name taken.
  auto [w_end, h_it] = std::mismatch(worktrees.begin(), worktrees.end(), here.begin(), here.end());
  if (here == normal(shared.home)) {
    name = "~";
  } else if (std::size_t at = key.find("/.claude/worktrees/"); at != std::string::npos) {
    // "/home/a/app/.claude/worktrees/x" gives "app", the folder that holds the worktrees.
    name = name_or_home(fs::path(key.substr(0, at)));
  } else if (!worktrees.empty() && w_end == worktrees.end() && h_it != here.end()) {
    name = clean_text(h_it->string(), kProjectChars).value_or("~");
  } else {
    name = name_or_home(git::main_repo(fs::path(key)));
  }
  // The map takes its copy before the name is moved away.
  shared.project_names.emplace(key, name);
  state.project = std::move(name);
}

void set_model(TranscriptState& state, std::string_view model) {
  // The same model again changes nothing: a cleaned text cleans to itself.
  if (state.model && state.first_model && *state.model == model) return;
  std::optional<std::string> m = clean_text(model, kModelChars);
  if (!m) return;
  // first_model stays at the first usable name, while model follows the latest. A name that cleans
  // to nothing changes neither.
  if (!state.first_model) state.first_model = *m;
  state.model = std::move(*m);
}

std::optional<CodexTokens> codex_tokens(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return CodexTokens{number_of(member(value, "input_tokens")), number_of(member(value, "cached_input_tokens")),
                     number_of(member(value, "cache_write_input_tokens")), number_of(member(value, "output_tokens"))};
}

// A list counts when at least one block is a text or an image; one with only other blocks does
// not.
bool is_prompt(const Json& content) {
  if (content.is_string()) return true;
  if (!content.is_array()) return false;
  return std::any_of(content.begin(), content.end(), [](const Json& block) {
    const std::string* type = text_of(member(block, "type"));
    return type && (*type == "text" || *type == "image");
  });
}

std::uint64_t count_prompts(chat::TranscriptReader& reader, std::string_view line) {
  std::uint64_t n = 0;
  for (const chat::ChatItem& item : chat::parse_transcript(reader, line))
    if (item.kind.is<chat::ChatKind::User>()) ++n;
  return n;
}

// Keeps at most `n` characters, not bytes. Control characters are dropped without counting, blanks
// are trimmed after the cut, and slashes become dashes: "a/b" gives "a-b". None when nothing is
// left.
std::optional<std::string> clean_text(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < text.size() && taken < n;) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = lead;
    // The control characters 128 to 159 take two bytes in UTF-8, so just that length is decoded:
    // C2 85 gives 133 and is dropped. Longer ones keep their lead byte, 224 or more, which is
    // outside both ranges.
    if (len == 2 && i + 1 < text.size()) cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
    const std::string_view piece = text.substr(i, len);
    i += len;
    if (cp < 32 || (cp >= 127 && cp <= 159)) continue;
    out.append(piece);
    ++taken;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!out.empty() && blank(out.back())) out.pop_back();
  std::size_t start = 0;
  while (start < out.size() && blank(out[start])) ++start;
  out.erase(0, start);
  if (out.empty()) return std::nullopt;
  std::replace(out.begin(), out.end(), '/', '-');
  std::replace(out.begin(), out.end(), '\\', '-');
  return out;
}

}  // namespace usage
