// Page errors from the agents' browsers: the bounded channel, the repeat and
// busy filters, and the Console cards of errors that keep coming back.
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>

#include "cli/daemon/noticed/noticed.h"
#include "core/channel.h"
#include "core/i18n.h"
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

std::string page_request(std::string_view url, std::string_view block, std::uint32_t count, std::uint64_t first_at) {
  return "The page " + quoted_text(url) + " shows this error in the console:\n```\n" + quoted_text(block) +
         "\n```\nIt happened " + std::to_string(count) + " times since " + times::clock(first_at) +
         ". Reproduce it, fix it and confirm in the Voro browser that the error is gone.";
}

void handle_page_errors(NoticedState& st, const std::vector<PageErrorEvent>& events,
                        const std::vector<culprit::SessionView>& views, std::uint64_t now) {
  const Gates gates = gates_of(st.sources["console"].step);
  std::map<proto::SessionId, bool> busy_of;
  std::vector<std::string> folders;  // of the views, made at the first need
  for (const PageErrorEvent& e : events) {
    auto view = std::find_if(views.begin(), views.end(), [&](const culprit::SessionView& v) { return v.id == e.agent; });
    if (view == views.end()) continue;
    const std::string text = utf8::sanitize(e.text);
    if (text.starts_with("Warning:")) continue;
    const std::optional<std::string> lines = spin::error_lines(text);
    if (!lines) continue;
    const std::string_view trimmed = trim(*lines);
    if (trimmed.empty() || spin::error_excerpt(trimmed) || !spin::has_error_word(trimmed) ||
        spin::says_no_errors(trimmed)) {
      continue;
    }
    const std::string signature = spin::error_signature(trimmed);
    if (signature.empty()) continue;
    const auto place = std::make_pair(e.agent, e.tab);
    if (auto it = st.recent.find(place); it != st.recent.end() && it->second.first == e.entry &&
                                         e.at >= it->second.second && e.at - it->second.second < kSameOccurrenceMs) {
      continue;
    }
    st.recent[place] = {e.entry, e.at};
    const std::string tag = "page:" + e.agent.text();
    // The views stand still within a batch: each agent's folder is weighed once.
    auto known = busy_of.find(e.agent);
    if (known == busy_of.end()) {
      if (folders.empty()) {
        for (const culprit::SessionView& v : views) folders.push_back(folder_text(v.folder));
      }
      const std::string mine = folder_text(view->folder);
      bool any = false;
      for (std::size_t i = 0; i < views.size() && !any; ++i) {
        const culprit::SessionView& v = views[i];
        if (!folder_within(folders[i], mine) && !folder_within(mine, folders[i])) continue;
        any = v.status != proto::Status::Idle || now < v.status_since + kIdleSettleMs;
      }
      known = busy_of.emplace(e.agent, any).first;
    }
    const bool busy = known->second;
    if (busy) {
      std::erase_if(st.trackers, [&](const auto& t) { return t.second.tag == tag; });
      continue;
    }
    const std::string key =
        card_key(view->project, intel::Source::Console, view->folder.string() + std::string(1, '\0') + signature);
    if (signals::is_active(key)) continue;
    const std::string block = e.location ? text + "\n" + *e.location : text;
    const std::string shortened = e.location ? std::string(trimmed) + " · " + *e.location : std::string(trimmed);
    auto card = std::find_if(st.cards.begin(), st.cards.end(), [&](const NoticedCard& c) { return c.card.key == key; });
    if (card != st.cards.end()) {
      ++card->card.count;
      card->card.last_at = e.at;
      card->card.title = i18n::tr("The page %{page} is showing an error", {{"page", page_label(e.url)}});
      card->card.request = page_request(e.url, block, card->card.count, card->card.first_at);
      continue;
    }
    if (auto t = st.trackers.find(key); t != st.trackers.end()) {
      if (!track(t->second, e.at, true, {e.tab, e.entry}, gates)) continue;
      NoticedCard c;
      c.card.key = key;
      c.card.project = view->project;
      c.card.source = intel::Source::Console;
      c.card.title = i18n::tr("The page %{page} is showing an error", {{"page", page_label(e.url)}});
      c.card.detail = proto::truncate(quoted_text(shortened), kDetailChars);
      c.card.request = page_request(e.url, block, t->second.hits, t->second.first_at);
      c.card.count = t->second.hits;
      c.card.first_at = t->second.first_at;
      c.card.last_at = e.at;
      c.card.minutes = estimate_minutes(view->project);
      c.tree = view->folder;
      c.agent = e.agent;
      st.trackers.erase(t);
      st.cards.push_back(std::move(c));
      continue;
    }
    st.trackers[key] = ErrorTracker{tag, {{e.tab, e.entry}}, e.at, e.at, e.at, 1, 1};
  }
}

}  // namespace vorod::noticed
