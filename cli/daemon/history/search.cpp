#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "cli/daemon/chat/locate.h"
#include "cli/daemon/history/history.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/session/session.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"

namespace vorod::history {
namespace {

using proto::ActivityKind;

constexpr std::string_view kPrompt = "prompt", kAnswer = "answer", kRequest = "request", kError = "error",
                           kShow = "show", kCommand = "command", kTool = "tool";

float base_score(std::string_view kind) {
  if (kind == kPrompt || kind == kAnswer) return 4.0f;
  if (kind == kRequest || kind == kError || kind == kShow) return 3.0f;
  if (kind == kCommand) return 2.0f;
  return 1.5f;
}

bool contains(std::string_view text, std::string_view part) {
  return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

// The process-wide indexes. Held while one session's index is brought up to
// date and scored, so searches serialise per index and on the map.
struct Indexes {
  std::mutex mu;
  std::map<proto::SessionId, TranscriptIndex> by_session;
};
Indexes& indexes() {
  static Indexes* all = new Indexes();  // never destroyed: workers may outlive main
  return *all;
}

struct Match {
  float score = 0;
  std::uint64_t at = 0;
  std::string_view kind;
  std::string_view view;  // of the text, while its index or entry lasts
  proto::SessionId id;
  std::string text;  // copied once the match is kept
};

bool better(const Match& a, const Match& b) { return a.score != b.score ? a.score > b.score : a.at > b.at; }

// Keeps the best `n` of `matches`, best first.
void keep_best(std::vector<Match>& matches, std::size_t n) {
  if (matches.size() > n) {
    std::partial_sort(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(n), matches.end(), better);
    matches.resize(n);
  } else {
    std::sort(matches.begin(), matches.end(), better);
  }
}

struct Query {
  std::vector<std::string> words;
  std::vector<std::string> longest_first;  // the words to score with: the longest rules out the most texts
  std::string joined;
  std::uint64_t now = 0;
};

void score_one(const Candidate& c, std::string_view folded, std::string_view text, const Query& q,
               const proto::SessionId& id, std::vector<Match>& out) {
  if (std::optional<float> s = score(c, folded, q.longest_first, q.joined, q.now)) {
    out.push_back({*s, c.at, c.kind, text, id, {}});
  }
}

// Copies the texts of the kept matches, whose views end with the lock.
void keep_texts(std::vector<Match>& matches) {
  for (Match& m : matches) {
    if (!m.view.empty()) m.text.assign(m.view);
    m.view = {};
  }
}

// Brings the session's index up to date and scores it; whether it holds items.
bool search_transcript(DaemonState& state, const proto::SessionId& id, proto::AgentKind agent, const Query& q,
                       std::vector<Match>& out) {
  std::optional<chat::Located> located = chat::locate(state, id);
  if (!located) return false;
  Indexes& all = indexes();
  std::lock_guard<std::mutex> lock(all.mu);
  const auto kind = agent == proto::AgentKind::Codex ? ::chat::TranscriptKind::Codex : ::chat::TranscriptKind::Claude;
  auto [at, added] = all.by_session.try_emplace(id, kind);
  TranscriptIndex& index = at->second;
  if (index.path != located->path) {
    index.reset();
    index.path = located->path;
  }
  index.update();
  // The longest word rules out the most items before they are scored.
  index.each_containing(q.longest_first.front(),
                        [&](const Candidate& c, std::string_view folded, std::string_view text) {
                          score_one(c, folded, text, q, id, out);
                        });
  keep_best(out, kHitsPerSession);
  keep_texts(out);
  return index.size() != 0;
}

}  // namespace

namespace {

// Appends `text` folded to `out`, whose last character (if any) is a space
// or a folded character; leaves a trailing space when the text ends in one.
void fold_into(std::string& out, std::string_view text) {
  auto space = [&out] {
    if (!out.empty() && out.back() != ' ') out.push_back(' ');
  };
  const std::size_t start = out.size();
  out.resize(start + text.size());
  std::size_t end = start;  // the written length; ASCII is written in place
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      char c = static_cast<char>(byte);
      if (byte >= 'A' && byte <= 'Z') {
        c = static_cast<char>(byte - 'A' + 'a');
      } else if (!((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9'))) {
        c = ' ';
      }
      if (c != ' ' || (end > 0 && out[end - 1] != ' ')) out[end++] = c;
      ++at;
      continue;
    }
    // A folded letter may take more bytes than its source: finish the rest
    // the slow way.
    out.resize(end);
    const utf8::Decoded d = utf8::decode(text.substr(at));
    const char32_t f = proto::fold_char(d.value);
    if (f == ' ') {
      space();
    } else {
      utf8::append(out, f);
    }
    at += d.size;
    const std::size_t room = out.size() + (text.size() - at);
    end = out.size();
    out.resize(room);
  }
  out.resize(end);
}

}  // namespace

Candidate candidate(std::string_view text, std::string_view kind, std::uint64_t at) {
  Candidate c;
  text = proto::trim(text);
  // Fewer bytes than the limit are fewer characters too.
  c.text = text.size() > kTextLimit ? proto::truncate(text, kTextLimit) : std::string(text);
  c.folded.reserve(c.text.size() + 2);
  c.folded.push_back(' ');
  fold_into(c.folded, c.text);
  if (c.folded.back() != ' ') c.folded.push_back(' ');
  c.kind = kind;
  c.at = at;
  return c;
}

std::string fold(std::string_view text) {
  std::string out;
  fold_into(out, text);
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> split_words(std::string_view folded) {
  // fold() leaves single spaces between words and none at the ends.
  std::vector<std::string> words;
  for (std::size_t at = 0; at < folded.size();) {
    const std::size_t end = std::min(folded.find(' ', at), folded.size());
    words.emplace_back(folded.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

std::optional<float> score(const Candidate& c, const std::vector<std::string>& words, const std::string& joined,
                           std::uint64_t now) {
  return score(c, c.folded, words, joined, now);
}

std::optional<float> score(const Candidate& c, std::string_view folded, const std::vector<std::string>& words,
                           const std::string& joined, std::uint64_t now) {
  for (const std::string& w : words) {
    if (!contains(folded, w)) return std::nullopt;
  }
  float s = base_score(c.kind);
  if (words.size() > 1 && contains(folded, joined)) s += 3.0f;
  std::string whole;
  for (const std::string& w : words) {
    whole.assign(" ").append(w).append(" ");
    if (contains(folded, whole)) s += 0.5f;
  }
  const double age = now > c.at ? static_cast<double>(now - c.at) : 0.0;
  s += static_cast<float>(2.0 / (age / 86'400'000.0 / 7.0 + 1.0));
  return s;
}

std::string snippet(std::string_view text, const std::vector<std::string>& words, const std::string& joined) {
  std::optional<std::pair<std::size_t, std::size_t>> found = proto::find_folded(text, joined);
  if (!found && !words.empty()) {
    const std::string* longest = &words.front();
    for (const std::string& w : words) {
      if (utf8::count(w) >= utf8::count(*longest)) longest = &w;
    }
    found = proto::find_folded(text, *longest);
  }
  if (!found) return proto::truncate(text, 150);
  const auto [start, end] = *found;
  const std::size_t length = utf8::count(text);
  const std::size_t from = start > 50 ? start - 50 : 0;
  const std::size_t to = std::min(length, end + 100);
  const std::string_view head = utf8::prefix(text, from);
  const std::string_view piece = utf8::prefix(text.substr(head.size()), to - from);
  std::string out = start > 50 ? "…" : "";
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '`') continue;
    if (piece[i] == '*' && i + 1 < piece.size() && piece[i + 1] == '*') {
      ++i;
      continue;
    }
    out.push_back(piece[i]);
  }
  if (end + 100 < length) out += "…";
  return out;
}

std::optional<Candidate> activity_candidate(const proto::ActivityEntry& entry, bool transcript, bool shell) {
  const ActivityKind& k = entry.kind;
  if (auto* e = k.get_if<ActivityKind::NeedsInput>()) return candidate(e->detail, kRequest, entry.at);
  if (auto* e = k.get_if<ActivityKind::Asked>()) return candidate(e->question, kRequest, entry.at);
  if (auto* e = k.get_if<ActivityKind::Error>()) return candidate(e->message, kError, entry.at);
  if (auto* e = k.get_if<ActivityKind::Show>()) return candidate(e->title, kShow, entry.at);
  if (auto* e = k.get_if<ActivityKind::Started>()) {
    if (shell) return candidate(e->command, kCommand, entry.at);
    return std::nullopt;
  }
  // What the transcript tells better, when it tells anything.
  if (transcript) return std::nullopt;
  if (auto* e = k.get_if<ActivityKind::Prompt>()) return candidate(e->text, kPrompt, entry.at);
  if (auto* e = k.get_if<ActivityKind::TurnDone>()) {
    if (e->message) return candidate(*e->message, kAnswer, entry.at);
    return std::nullopt;
  }
  if (auto* e = k.get_if<ActivityKind::Tool>()) return candidate(e->detail, kTool, entry.at);
  if (auto* e = k.get_if<ActivityKind::ToolRun>()) return candidate(e->tool, kTool, entry.at);
  return std::nullopt;
}

std::optional<Candidate> chat_candidate(const ::chat::ChatItem& item) {
  using ::chat::ChatKind;
  using ::chat::ToolView;
  if (auto* u = item.kind.get_if<ChatKind::User>()) return candidate(u->text, kPrompt, item.at);
  if (auto* a = item.kind.get_if<ChatKind::Assistant>()) return candidate(a->text, kAnswer, item.at);
  auto* tool = item.kind.get_if<ChatKind::Tool>();
  if (tool == nullptr) return std::nullopt;
  const ToolView& view = tool->call.view;
  if (auto* c = view.get_if<ToolView::Command>()) {
    return candidate(c->command + " " + c->description.value_or(""), kCommand, item.at);
  }
  if (auto* e = view.get_if<ToolView::Edit>()) return candidate(e->path, kTool, item.at);
  if (auto* w = view.get_if<ToolView::Web>()) return candidate(w->target, kTool, item.at);
  if (auto* a = view.get_if<ToolView::Agent>()) return candidate(a->description, kTool, item.at);
  return std::nullopt;
}

std::vector<proto::SearchHit> search(DaemonState& state, std::string_view text) {
  Query q;
  const std::string folded = fold(text);
  q.words = split_words(folded);
  std::size_t characters = 0;
  for (const std::string& w : q.words) characters += utf8::count(w);
  if (characters < 2) return {};
  q.longest_first = q.words;
  std::stable_sort(q.longest_first.begin(), q.longest_first.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  q.joined = folded;
  q.now = times::now_ms();

  std::vector<Match> kept;
  for (const SessionHandle& s : sessions(state)) {
    const proto::SessionInfo info = s->info();
    const proto::AgentKind agent = info.agent.kind;
    std::vector<Match> found;
    bool transcript = false;
    if (agent == proto::AgentKind::Claude || agent == proto::AgentKind::Codex) {
      transcript = search_transcript(state, info.id, agent, q, found);
    }
    std::vector<Candidate> entries;
    {
      Session::Guard core = s->lock();
      for (const proto::ActivityEntry& e : core->activity) {
        if (std::optional<Candidate> c = activity_candidate(e, transcript, agent == proto::AgentKind::Shell)) {
          entries.push_back(std::move(*c));
        }
      }
    }
    for (const Candidate& c : entries) score_one(c, c.folded, c.text, q, info.id, found);
    keep_best(found, kHitsPerSession);
    keep_texts(found);
    for (Match& m : found) kept.push_back(std::move(m));
  }
  keep_best(kept, kHitsTotal);
  std::vector<proto::SearchHit> hits;
  hits.reserve(kept.size());
  for (const Match& m : kept) hits.push_back({m.id, m.at, std::string(m.kind), snippet(m.text, q.words, q.joined)});
  return hits;
}

void run_search(StateHandle state, FrameSender reply_to, std::string query) {
  std::vector<proto::SearchHit> hits = search(*state, query);
  reply(reply_to, proto::ServerMsg::SearchResults{std::move(query), std::move(hits)});
}

void forget_session(const proto::SessionId& id) {
  Indexes& all = indexes();
  std::lock_guard<std::mutex> lock(all.mu);
  all.by_session.erase(id);
}

std::size_t indexes_memory() {
  Indexes& all = indexes();
  std::lock_guard<std::mutex> lock(all.mu);
  std::size_t bytes = 0;
  for (const auto& [id, index] : all.by_session) bytes += index.memory();
  return bytes;
}

}  // namespace vorod::history
