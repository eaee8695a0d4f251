// The dev-service watcher: an error line a service keeps printing, and a
// service that stopped by itself, become Service cards.

#include "cli/daemon/noticed/noticed.h"
#include "core/i18n.h"
#include "core/memory/utilities.h"
#include "core/proto/text.h"
#include "core/spin/failure.h"

namespace vorod::noticed {
namespace {

using i18n::tr;

constexpr std::uint64_t kCollapseMs = 1000;
constexpr std::uint64_t kWarmUpMs = 30'000;
constexpr std::uint64_t kBusyIdleMs = 60'000;
constexpr std::size_t kDetailChars = 200;

// A session counts when its folder lies within the service's or the other way round. It is busy
// while not Idle and for kBusyIdleMs after it became so: idle since 100'000, it holds the service
// back until 160'000. `folders` must run parallel to `views`, as both are read by the same index.
bool busy(const ServiceSnapshot& s, const std::vector<culprit::SessionView>& views,
          const std::vector<std::string>& folders, std::uint64_t now) {
  const std::string mine = folder_text(s.folder);
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (!folder_within(folders[i], mine) && !folder_within(mine, folders[i])) continue;
    if (views[i].status != proto::Status::Idle || now < views[i].status_since + kBusyIdleMs) return true;
  }
  return false;
}

std::string label_of(const ServiceSnapshot& s) {
  if (s.name == "web") return tr("The dev server of %{slug}", {{"slug", s.slug}});
  return tr("The %{name} service of %{slug}", {{"name", s.name}, {"slug", s.slug}});
}

// Builds the service's card keys; what is the same for all of them is made once.
class Keys {
 public:
  // Keeps a reference, so the snapshot must outlive this object.
  explicit Keys(const ServiceSnapshot& s) : s_(s) {}
  std::string of(std::string_view identity) {
    // The shared part is built at the first key, so a service with nothing to report does not pay
    // for it.
    if (head_.empty()) {
      head_ = card_key_prefix(s_.project, intel::Source::Service);
      text_ = s_.folder.string();
      text_ += '\0';
      text_ += s_.name;
      text_ += '\0';
    }
    // The second call goes on from the first hash, so the folder, name and identity all shape the
    // key. The NULs keep a folder ending in "a" with the name "bc" apart from one ending in "ab"
    // with the name "c".
    std::uint64_t h = ::memory::fnv1a(text_);
    h = ::memory::fnv1a(identity, h);
    return head_ + hash_text(h);
  }

 private:
  const ServiceSnapshot& s_;
  std::string head_;
  std::string text_;  // the folder and the name, each ended by NUL
};

std::string output_of(const ServiceSnapshot& s) {
  std::string out;
  for (const std::string& line : s.last_lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

std::string request_of(std::string_view label, const ServiceSnapshot& s, std::string_view phrase) {
  return std::string(label) + " (`" + quoted_text(s.command) + "`) " + std::string(phrase) + ":\n```\n" +
         quoted_text(output_of(s)) + "\n```\nFind the cause, fix it, start the server again and confirm the error is gone.";
}

// Fills in what error and crash cards share. The count, times, minutes and `crashed` are left to
// the caller.
NoticedCard service_card(const ServiceSnapshot& s, std::string key, std::string title, std::string_view detail,
                         std::string request) {
  NoticedCard c;
  c.card.key = std::move(key);
  c.card.project = s.project;
  c.card.source = intel::Source::Service;
  c.card.title = std::move(title);
  c.card.detail = proto::truncate(quoted_text(detail), kDetailChars);
  c.card.request = std::move(request);
  c.tree = s.folder;
  c.label = label_of(s);
  c.service = s.id;
  return c;
}

// All three tests are needed: "10:15:02" passes, "42" has no separator, "T/Z" has no digit and
// "a.ts:3" has other letters.
bool is_stamp(std::string_view t) {
  const bool digit = std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  const bool sep = t.find_first_of("-/:") != std::string_view::npos;
  const bool only = std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= '0' && c <= '9') || std::string_view("+,-./:TZ").find(c) != std::string_view::npos;
  });
  return digit && sep && only;
}

std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

// Drops leading time stamps word by word, so that the same error printed at two times reads the
// same. From "[10:15:02 PM] Error: x" the first pass drops "[10:15:02", the second "PM]", and
// "Error: x" remains. Brackets are taken off only for the test; a word that is kept keeps them.
std::string strip_log_prefix(std::string_view line) {
  std::string_view text = trim(line);
  bool dropped = false;
  for (;;) {
    const std::size_t space = text.find(' ');
    std::string_view token = text.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    while (!token.empty() && (token.front() == '[' || token.front() == ']')) token.remove_prefix(1);
    while (!token.empty() && (token.back() == '[' || token.back() == ']')) token.remove_suffix(1);
    if (token == "AM" || token == "PM" || token == "am" || token == "pm") {
      // AM or PM counts as part of a stamp only after one was dropped; at the start of a line it
      // is an ordinary word. A last word is kept in either branch, so a line that is only a stamp
      // does not become empty.
      if (!dropped || rest.empty()) break;
    } else if (!is_stamp(token) || rest.empty()) {
      break;
    }
    text = trim_start(rest);
    dropped = true;
  }
  return std::string(text);
}

// With `on` set, errors and crashes are added to st.cards or merged into the cards there, and the
// result stays empty. With it off, error lines are passed over and the first crash that qualifies
// is returned. That crash is not entered in down_services, so a later call can return it again.
std::optional<NoticedCard> watch_services(NoticedState& st, const std::vector<culprit::SessionView>& views,
                                          std::uint64_t now, const std::vector<ServiceSnapshot>& services, bool on) {
  const std::uint8_t step = st.sources["service"].step;
  const Gates gates = gates_of(step);
  const std::uint64_t crash_wait = step == 0 ? 60'000 : 120'000;
  std::optional<NoticedCard> result;
  std::vector<std::string> own;
  // `own` has to live as long as `folders`, which may refer to it.
  const std::vector<std::string>& folders = view_folders(st, views, own);
  for (const ServiceSnapshot& s : services) {
    const std::string owner = "svc:" + s.id.text();
    const bool held_back = busy(s, views, folders, now);
    Keys keys(s);
    if (on) {
      std::optional<std::uint64_t> kept_at;
      // A card that absorbs several lines gets its request, the same for
      // each of them, written once after the last.
      std::vector<std::size_t> refreshed;
      for (const auto& [t, raw] : s.new_errors) {
        // Lines within a second of the last kept one count as the same burst. Of lines at 5000,
        // 5400 and 6100 the first and third are kept. `kept_at` is set before the checks below, so
        // a line they drop still opens a burst.
        if (kept_at && t < *kept_at + kCollapseMs) continue;
        kept_at = t;
        if (t < s.started_at + kWarmUpMs) continue;
        if (held_back) {
          // While a session works nearby, repeats prove nothing: the service's counts are thrown
          // away and start again afterwards.
          std::erase_if(st.trackers, [&](const auto& e) { return e.second.tag == owner; });
          continue;
        }
        const std::string text = strip_log_prefix(raw);
        const std::string signature = spin::error_signature(text);
        if (signature.empty()) continue;
        const std::string key = keys.of(signature);
        if (signals::is_active(key)) continue;
        auto card = std::find_if(st.cards.begin(), st.cards.end(), [&](const NoticedCard& c) { return c.card.key == key; });
        if (card != st.cards.end()) {
          ++card->card.count;
          card->card.last_at = t;
          // Kept as an index because the push_back further down can move the cards and leave
          // iterators dangling.
          const auto at = static_cast<std::size_t>(card - st.cards.begin());
          if (std::find(refreshed.begin(), refreshed.end(), at) == refreshed.end()) refreshed.push_back(at);
          continue;
        }
        if (auto e = st.trackers.find(key); e != st.trackers.end()) {
          // A repeat becomes a card only once track accepts it under the gates of the current
          // step; until then only the tracker changes.
          if (!track(e->second, t, false, {0, 0}, gates)) continue;
          const std::string label = label_of(s);
          NoticedCard c = service_card(s, key, tr("%{label} keeps repeating an error", {{"label", label}}),
                                       text, request_of(label, s, "keeps repeating an error"));
          c.card.count = e->second.hits;
          c.card.first_at = e->second.first_at;
          c.card.last_at = t;
          c.card.minutes = round_minutes(st, s.project);
          // The count and times were copied from the tracker above, so it can go now. Later lines
          // with this key find the card first.
          st.trackers.erase(e);
          st.cards.push_back(std::move(c));
          continue;
        }
        // A first sighting only starts a tracker, so a single error line makes no card.
        st.trackers[key] = ErrorTracker{owner, {}, t, t, t, 1, 1};
      }
      for (std::size_t at : refreshed) {
        NoticedCard& c = st.cards[at];
        // An error and a crash with the same identity share a key, so an absorbed line may belong
        // to a crash card, whose wording must stay.
        c.card.request = request_of(c.label, s, c.crashed ? "crashed" : "keeps repeating an error");
      }
    }
    if (s.state != ServiceState::Crashed) continue;
    // These are the codes a shell reports for a process ended by SIGINT or SIGTERM, so the service
    // was stopped from outside and did not crash.
    if (s.exit_code && (*s.exit_code == 130 || *s.exit_code == 143)) continue;
    // The stored time names the crash already dealt with; a later crash has another `since` and
    // passes.
    if (auto d = st.down_services.find(s.id); d != st.down_services.end() && d->second == s.since) continue;
    // A crash that is too fresh or held back is not marked as handled, so the next call looks at
    // it again.
    if (now < s.since + crash_wait || held_back) continue;
    std::string shown;
    std::string identity;
    const std::optional<std::string> telling = spin::error_lines(output_of(s));
    // A line starting with "$ " is the logged command and not an error, so the exit code describes
    // the crash instead.
    if (telling && !telling->starts_with("$ ")) {
      shown = strip_log_prefix(*telling);
      identity = spin::error_signature(shown);
      // Without a signature the shown text itself tells this crash from others.
      if (identity.empty()) identity = shown;
    } else {
      shown = s.exit_code ? tr("Exited with code %{c}", {{"c", std::to_string(*s.exit_code)}}) : tr("Stopped on its own");
      identity = shown;
    }
    const std::string key = keys.of(identity);
    const std::string label = label_of(s);
    const std::string title = tr("%{label} crashed", {{"label", label}});
    std::string request = request_of(label, s, "crashed");
    if (on) {
      // Marked before the checks below, so this crash is counted once even when it only updates a
      // card or makes none.
      st.down_services[s.id] = s.since;
      if (signals::is_active(key)) continue;
      auto card = std::find_if(st.cards.begin(), st.cards.end(), [&](const NoticedCard& c) { return c.card.key == key; });
      if (card != st.cards.end()) {
        ++card->card.count;
        card->card.last_at = s.since;
        // A card first made for a repeated error turns into a crash card here: title, request and
        // flag change together, while its key and first time stay.
        card->card.title = title;
        card->card.request = std::move(request);
        card->crashed = true;
        continue;
      }
    } else if (result || signals::is_active(key)) {
      continue;
    }
    NoticedCard c = service_card(s, key, title, shown, std::move(request));
    c.card.count = 1;
    c.card.first_at = c.card.last_at = s.since;
    c.crashed = true;
    if (!on) {
      result = std::move(c);
      continue;
    }
    c.card.minutes = round_minutes(st, s.project);
    st.cards.push_back(std::move(c));
  }
  return result;
}

}  // namespace vorod::noticed
