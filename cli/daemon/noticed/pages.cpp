// Page errors from the agents' browsers: the bounded channel, the repeat and
// busy filters, and the Console cards of errors that keep coming back.
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "cli/daemon/noticed/noticed.h"
#include "core/channel.h"
#include "core/i18n.h"
#include "core/memory/utilities.h"
#include "core/proto/text.h"
#include "core/spin/failure.h"
#include "core/spin/lines.h"
#include "core/times.h"
#include "core/utf8.h"

namespace vorod::noticed {
namespace {

constexpr std::uint64_t kSameOccurrenceMs = 1000;
constexpr std::uint64_t kIdleSettleMs = 60'000;
constexpr std::size_t kDetailChars = 200;

struct PageChannel {
  Channel<PageErrorEvent> channel;
  std::atomic<std::size_t> waiting{0};
};
std::atomic<PageChannel*> page_slot{nullptr};

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  const std::string clean = proto::typeable(text);
  // A fence of three backticks would end the quote the text sits in.
  std::string out;
  out.reserve(clean.size());
  for (std::size_t i = 0; i < clean.size();) {
    if (clean[i] != '`') {
      out += clean[i++];
      continue;
    }
    std::size_t run = 0;
    while (i + run < clean.size() && clean[i + run] == '`') ++run;
    out.append(run >= 3 ? 2 : run, '`');
    i += run;
  }
  return out;
}

bool open_page_channel() {
  auto* fresh = new PageChannel;
  PageChannel* none = nullptr;
  if (page_slot.compare_exchange_strong(none, fresh)) return true;
  delete fresh;
  return false;
}

bool send_page_error(PageErrorEvent event) {
  PageChannel* c = page_slot.load();
  if (c == nullptr || !feed_on()) return false;
  if (c->waiting.fetch_add(1) >= kPageChannelRoom) {
    c->waiting.fetch_sub(1);
    return false;
  }
  if (!c->channel.send(std::move(event))) {
    c->waiting.fetch_sub(1);
    return false;
  }
  return true;
}

std::vector<PageErrorEvent> collect_page_errors(std::chrono::milliseconds within) {
  std::vector<PageErrorEvent> batch;
  PageChannel* c = page_slot.load();
  const auto deadline = std::chrono::steady_clock::now() + within;
  if (c == nullptr) {
    std::this_thread::sleep_for(within);
    return batch;
  }
  for (auto left = deadline - std::chrono::steady_clock::now(); left > left.zero();
       left = deadline - std::chrono::steady_clock::now()) {
    std::optional<PageErrorEvent> e = c->channel.recv_for(left);
    if (!e) continue;
    c->waiting.fetch_sub(1);
    batch.push_back(std::move(*e));
  }
  return batch;
}

std::string page_label(std::string_view url) {
  if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  const std::size_t slash = url.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/" || path.empty()) return i18n::tr("home");
  return std::string(path);
}

namespace {

// The request of page_request up to its count, which is all that a repeat
// leaves unchanged.
std::string request_head(std::string_view url, std::string_view block) {
  return "The page " + quoted_text(url) + " shows this error in the console:\n```\n" + quoted_text(block) +
         "\n```\nIt happened ";
}

std::string request_from(const std::string& head, std::uint32_t count, std::uint64_t first_at) {
  return head + std::to_string(count) + " times since " + times::clock(first_at) +
         ". Reproduce it, fix it and confirm in the Voro browser that the error is gone.";
}

}  // namespace

std::string page_request(std::string_view url, std::string_view block, std::uint32_t count, std::uint64_t first_at) {
  return request_from(request_head(url, block), count, first_at);
}

namespace {

// What an event's text says, the same for every event of a batch that
// carries that text.
struct Reading {
  std::string text;       // as UTF-8
  std::string lines;      // the error lines, trimmed
  std::string signature;  // empty: not an error worth a card
};

Reading read_text(std::string_view raw) {
  Reading r;
  r.text = utf8::sanitize(raw);
  if (r.text.starts_with("Warning:")) return r;
  const std::optional<std::string> lines = spin::error_lines(r.text);
  if (!lines) return r;
  const std::string_view trimmed = trim(*lines);
  if (trimmed.empty() || spin::error_excerpt(trimmed) || !spin::has_error_word(trimmed) ||
      spin::says_no_errors(trimmed)) {
    return r;
  }
  r.lines = std::string(trimmed);
  r.signature = spin::error_signature(trimmed);
  return r;
}

}  // namespace

// What each event of a batch says before the feed's state is looked at.
struct PageBatch {
  struct Event {
    bool skip = true;  // no such agent, or not an error worth a card
    bool busy = false;
    bool held = false;  // the user put the key's card away
    std::size_t view = 0;
    const Reading* reading = nullptr;
    const std::string* key = nullptr;
    const std::string* title = nullptr;
    const std::string* detail = nullptr;  // of a new card
    const std::string* head = nullptr;    // of its request
  };
  std::vector<Event> events;  // in batch order
  std::vector<std::string> tags;  // by view: the trackers' tag of its agent
  // A batch holds many repeats of few errors: each text is read once, each
  // key built and checked once, each page's title made once.
  std::unordered_map<std::string_view, Reading> readings;
  std::map<std::pair<std::size_t, std::string_view>, std::pair<std::string, bool>> keys;  // (view, signature)
  std::unordered_map<std::string_view, std::string> titles;                                // by address
  // (text, location, address) -> (detail, request head)
  std::map<std::tuple<const Reading*, std::optional<std::string_view>, std::string_view>, std::pair<std::string, std::string>>
      texts;
};

std::shared_ptr<const PageBatch> read_page_errors(const std::vector<PageErrorEvent>& events,
                                                  const std::vector<culprit::SessionView>& views,
                                                  const std::vector<std::string>& folders, std::uint64_t now) {
  auto batch = std::make_shared<PageBatch>();
  batch->events.resize(events.size());
  batch->tags.resize(views.size());
  struct KeyStart {
    std::string prefix;
    std::uint64_t hash = 0;
  };
  std::vector<std::optional<KeyStart>> starts(views.size());  // by view
  std::vector<signed char> busy_at(views.size(), -1);         // by view: the views stand still within a batch
  for (std::size_t n = 0; n < events.size(); ++n) {
    const PageErrorEvent& e = events[n];
    PageBatch::Event& out = batch->events[n];
    auto view = std::find_if(views.begin(), views.end(), [&](const culprit::SessionView& v) { return v.id == e.agent; });
    if (view == views.end()) continue;
    const std::size_t at_view = static_cast<std::size_t>(view - views.begin());
    auto read = batch->readings.find(e.text);
    if (read == batch->readings.end()) read = batch->readings.emplace(e.text, read_text(e.text)).first;
    const Reading& reading = read->second;
    if (reading.signature.empty()) continue;
    out.skip = false;
    out.view = at_view;
    if (batch->tags[at_view].empty()) batch->tags[at_view] = "page:" + e.agent.text();
    out.reading = &reading;
    if (busy_at[at_view] < 0) {
      const std::string& mine = folders[at_view];
      bool any = false;
      for (std::size_t i = 0; i < views.size() && !any; ++i) {
        const culprit::SessionView& v = views[i];
        if (!folder_within(folders[i], mine) && !folder_within(mine, folders[i])) continue;
        any = v.status != proto::Status::Idle || now < v.status_since + kIdleSettleMs;
      }
      busy_at[at_view] = any ? 1 : 0;
    }
    out.busy = busy_at[at_view] == 1;
    if (out.busy) continue;
    auto keyed = batch->keys.find({at_view, reading.signature});
    if (keyed == batch->keys.end()) {
      // The key's hash runs over the folder, a NUL and the signature; the
      // folder's part and the project's prefix are the view's own.
      std::optional<KeyStart>& start = starts[at_view];
      if (!start) {
        std::uint64_t h = ::memory::fnv1a(view->folder.native());
        start = KeyStart{card_key_prefix(view->project, intel::Source::Console), ::memory::fnv1a(std::string_view("\0", 1), h)};
      }
      std::string key = start->prefix + hash_text(::memory::fnv1a(reading.signature, start->hash));
      const bool held = signals::is_active(key);
      keyed = batch->keys.emplace(std::make_pair(at_view, std::string_view(reading.signature)),
                                  std::make_pair(std::move(key), held))
                  .first;
    }
    out.key = &keyed->second.first;
    out.held = keyed->second.second;
    if (out.held) continue;
    auto title = batch->titles.find(e.url);
    if (title == batch->titles.end()) {
      title = batch->titles.emplace(e.url, i18n::tr("The page %{page} is showing an error", {{"page", page_label(e.url)}}))
                  .first;
    }
    out.title = &title->second;
    const std::optional<std::string_view> location =
        e.location ? std::optional<std::string_view>(*e.location) : std::nullopt;
    auto made = batch->texts.find({&reading, location, e.url});
    if (made == batch->texts.end()) {
      const std::string block = e.location ? reading.text + "\n" + *e.location : reading.text;
      const std::string shortened = e.location ? reading.lines + " · " + *e.location : reading.lines;
      made = batch->texts
                 .emplace(std::make_tuple(&reading, location, std::string_view(e.url)),
                          std::make_pair(proto::truncate(quoted_text(shortened), kDetailChars), request_head(e.url, block)))
                 .first;
    }
    out.detail = &made->second.first;
    out.head = &made->second.second;
  }
  return batch;
}

void handle_page_errors(NoticedState& st, const std::vector<PageErrorEvent>& events,
                        const std::vector<culprit::SessionView>& views, std::uint64_t now) {
  std::vector<std::string> own;
  handle_page_errors(st, events, views, *read_page_errors(events, views, view_folders(st, views, own), now));
}

void handle_page_errors(NoticedState& st, const std::vector<PageErrorEvent>& events,
                        const std::vector<culprit::SessionView>& views, const PageBatch& batch) {
  const Gates gates = gates_of(st.sources["console"].step);
  std::unordered_map<std::string, std::size_t> card_at;
  for (std::size_t i = 0; i < st.cards.size(); ++i) card_at.emplace(st.cards[i].card.key, i);
  // A card's title and request, which only its last event shapes, are
  // written once at the end.
  std::map<std::size_t, std::size_t> refreshed;  // card index -> its last event
  for (std::size_t n = 0; n < events.size(); ++n) {
    const PageErrorEvent& e = events[n];
    const PageBatch::Event& b = batch.events[n];
    if (b.skip) continue;
    const auto place = std::make_pair(e.agent, e.tab);
    if (auto it = st.recent.find(place); it != st.recent.end() && it->second.first == e.entry &&
                                         e.at >= it->second.second && e.at - it->second.second < kSameOccurrenceMs) {
      continue;
    }
    st.recent[place] = {e.entry, e.at};
    if (b.busy) {
      const std::string& tag = batch.tags[b.view];
      std::erase_if(st.trackers, [&](const auto& t) { return t.second.tag == tag; });
      continue;
    }
    if (b.held) continue;
    const std::string& key = *b.key;
    if (auto card = card_at.find(key); card != card_at.end()) {
      NoticedCard& c = st.cards[card->second];
      ++c.card.count;
      c.card.last_at = e.at;
      refreshed[card->second] = n;
      continue;
    }
    const culprit::SessionView& view = views[b.view];
    if (auto t = st.trackers.find(key); t != st.trackers.end()) {
      if (!track(t->second, e.at, true, {e.tab, e.entry}, gates)) continue;
      NoticedCard c;
      c.card.key = key;
      c.card.project = view.project;
      c.card.source = intel::Source::Console;
      c.card.title = *b.title;
      c.card.detail = *b.detail;
      c.card.request = request_from(*b.head, t->second.hits, t->second.first_at);
      c.card.count = t->second.hits;
      c.card.first_at = t->second.first_at;
      c.card.last_at = e.at;
      c.card.minutes = round_minutes(st, view.project);
      c.tree = view.folder;
      c.agent = e.agent;
      st.trackers.erase(t);
      st.cards.push_back(std::move(c));
      card_at.emplace(key, st.cards.size() - 1);
      continue;
    }
    st.trackers[key] = ErrorTracker{batch.tags[b.view], {{e.tab, e.entry}}, e.at, e.at, e.at, 1, 1};
  }
  for (const auto& [index, n] : refreshed) {
    NoticedCard& c = st.cards[index];
    c.card.title = *batch.events[n].title;
    c.card.request = request_from(*batch.events[n].head, c.card.count, c.card.first_at);
  }
}

}  // namespace vorod::noticed
