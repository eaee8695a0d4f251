#include "cli/daemon/noticed/noticed.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "cli/daemon/forecast/log.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/services/registry.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_run.h"
#include "cli/daemon/tasks/queue.h"
#include "core/i18n.h"
#include "core/memory/utilities.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"

VORO_CODEC(vorod::noticed::NoticedCard);

namespace vorod::noticed {
namespace {

using i18n::tr;

constexpr std::string_view kInviteMark = "noticed:invite";
constexpr std::size_t kTodoTextChars = 160;

struct Feed {
  std::mutex mu;
  std::optional<NoticedState> state;  // guarded by mu; loaded at first use
  std::filesystem::path home;         // the signals file it was loaded from
};

Feed& feed() {
  // Never destroyed: the thread may still round while the process exits.
  static Feed* const instance = new Feed;
  return *instance;
}

// The value of the `noticed` setting as the last round read it.
std::atomic<bool> feed_switch{false};

std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

bool gone(proto::Status s) { return s == proto::Status::Exited || s == proto::Status::Lost; }

// A path's names as the folder tests compare them: no empty parts, no ".".
std::vector<std::string> parts_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (!s.empty() && s != ".") out.push_back(std::move(s));
  }
  return out;
}

// Whether `tree` is `folder` or lies below it, both as parts_of gives them.
bool within(const std::vector<std::string>& tree, const std::vector<std::string>& folder) {
  return folder.size() <= tree.size() && std::equal(folder.begin(), folder.end(), tree.begin());
}

// One text per project such that two projects have the same text exactly
// when paths::same_path holds for them: their parts as the system reads them.
std::string project_text(const std::filesystem::path& p) {
  std::string out;
  const std::string& s = p.native();
  if (!s.empty() && s.front() == '/') out = "/";
  for (std::size_t i = 0; i <= s.size();) {
    std::size_t end = s.find('/', i);
    if (end == std::string::npos) end = s.size();
    const std::string_view part = std::string_view(s).substr(i, end - i);
    if (!part.empty() && !(part == "." && !out.empty())) {
      out += part;
      out += '\0';
    }
    i = end + 1;
  }
  return out;
}

bool is_full_hash(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string last_segment(const std::string& file) {
  const std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

void add_todo_card(NoticedState& st, const TodoFinding& f) {
  const std::string key = card_key(f.project, intel::Source::Todo, f.commit);
  if (f.items.empty() || signals::is_active(key)) return;
  for (const NoticedCard& c : st.cards) {
    if (c.card.key == key) return;
  }
  std::vector<std::string> files;
  for (const TodoItem& item : f.items) {
    std::string name = last_segment(item.file);
    if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(std::move(name));
  }
  const std::size_t n = f.items.size();
  const std::string count = std::to_string(n);
  const bool fixmes = std::all_of(f.items.begin(), f.items.end(),
                                  [](const TodoItem& i) { return i.text.starts_with("FIXME"); });
  std::string what;
  if (fixmes) {
    what = n == 1 ? tr("a FIXME") : tr("%{n} FIXMEs", {{"n", count}});
  } else {
    what = n == 1 ? tr("a TODO") : tr("%{n} TODOs", {{"n", count}});
  }
  std::string shown;
  if (files.size() == 1) {
    shown = files[0];
  } else if (files.size() == 2) {
    shown = tr("%{a} and %{b}", {{"a", files[0]}, {"b", files[1]}});
  } else {
    shown = tr("%{n} files", {{"n", std::to_string(files.size())}});
  }
  std::string lines;
  for (const TodoItem& item : f.items) {
    if (!lines.empty()) lines += '\n';
    lines += "- " + item.file + ":" + std::to_string(item.line) + ": " + item.text;
  }
  NoticedCard c;
  c.card.key = key;
  c.card.project = f.project;
  c.card.source = intel::Source::Todo;
  c.card.title = tr("You left %{what} in %{files}", {{"what", what}, {"files", shown}});
  c.card.detail = tr("%{text} · in the commit of %{when}", {{"text", proto::truncate(f.items[0].text, kTodoTextChars)},
                                                            {"when", times::clock(f.at)}});
  c.card.count = static_cast<std::uint32_t>(n);
  c.card.first_at = f.at;
  c.card.last_at = f.at;
  c.card.minutes = round_minutes(st, f.project);
  c.card.request = "In commit " + f.commit.substr(0, 7) + " (" + f.subject + "), " +
                   (n == 1 ? "this TODO was left" : "these TODOs were left") + ":\n" + lines +
                   "\nResolve each one or explain why one should wait.";
  c.tree = f.project;
  st.cards.push_back(std::move(c));
}

// At most three cards per project, its newest by first sighting, oldest first.
// The cards are ordered through their places, so that each moves once.
void order_and_limit(std::vector<NoticedCard>& cards) {
  std::vector<std::size_t> order(cards.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cards[a].card.first_at > cards[b].card.first_at; });
  std::unordered_map<std::string, std::size_t> per_project;
  std::vector<std::size_t> kept;
  kept.reserve(order.size());
  for (std::size_t i : order) {
    if (++per_project[project_text(cards[i].card.project)] <= kCardsPerProject) kept.push_back(i);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [&](std::size_t a, std::size_t b) { return cards[a].card.first_at < cards[b].card.first_at; });
  std::vector<NoticedCard> out;
  out.reserve(kept.size());
  for (std::size_t i : kept) out.push_back(std::move(cards[i]));
  cards = std::move(out);
}

void set_owners(std::vector<NoticedCard>& cards, const std::vector<culprit::SessionView>& views,
                const std::vector<ServiceSnapshot>& services) {
  std::vector<std::vector<std::string>> folders;  // of the views, made at the first service card
  for (NoticedCard& c : cards) {
    c.card.owner.reset();
    if (c.agent) {
      for (const culprit::SessionView& v : views) {
        if (v.id == *c.agent && v.status == proto::Status::Idle) c.card.owner = v.id;
      }
    } else if (c.service) {
      if (folders.empty()) {
        for (const culprit::SessionView& v : views) folders.push_back(parts_of(v.folder));
      }
      const std::vector<std::string> tree = parts_of(c.tree);
      std::optional<proto::SessionId> only;
      std::size_t idle = 0;
      for (std::size_t i = 0; i < views.size(); ++i) {
        if (views[i].status != proto::Status::Idle || !within(tree, folders[i])) continue;
        ++idle;
        only = views[i].id;
      }
      if (idle == 1) {
        c.card.owner = only;
        continue;
      }
      auto s = std::find_if(services.begin(), services.end(), [&](const ServiceSnapshot& x) { return x.id == *c.service; });
      if (s == services.end() || !s->started_by) continue;
      for (std::size_t i = 0; i < views.size(); ++i) {
        const culprit::SessionView& v = views[i];
        if (v.id == *s->started_by && v.status == proto::Status::Idle && within(tree, folders[i])) c.card.owner = v.id;
      }
    }
  }
}

bool app_following(DaemonState& daemon) {
  std::lock_guard<std::mutex> lock(daemon.clients_mu);
  return std::any_of(daemon.clients.begin(), daemon.clients.end(),
                     [](const auto& c) { return c.second.follows && c.second.kind == 0; });
}

void deliver(const StateHandle& daemon, const NoticedCard& c) {
  if (c.card.owner) {
    SessionHandle s = session(*daemon, *c.card.owner);
    if (s && !gone(s->info().status)) {
      bool queued = false;
      {
        Session::Guard core = s->lock();
        if (!core->send_input(c.card.request)) {
          core->info.queue.push_back(c.card.request);
          broadcast_session(*daemon, core->info);
          queued = true;
        }
      }
      if (queued) save_soon(*daemon);
      log("voro noticed: request to " + c.card.owner->short_id() + " (" + c.card.title + ")");
      return;
    }
  }
  proto::CreateRequest request;
  request.agent.kind = settings::default_agent();
  request.cwd = c.card.project;
  request.prompt = c.card.request;
  request.name = tr(source_label(c.card.source));
  ::tasks::enqueue(daemon, std::move(request));
  log("voro noticed: task queued (" + c.card.title + ")");
}

RoundInput gather(DaemonState& daemon) {
  RoundInput in;
  in.on = settings::flag("noticed", false);
  in.invited = settings::flag("noticed_invited", false);
  in.now = times::now_ms();
  in.mono = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
  in.views = culprit::session_views(daemon);
  // The services keep their error lines for the watcher only while it is on.
  ::services::output_log::set_keep_errors(in.on);
  in.services = service_snapshots(::services::running());
  in.app_following = app_following(daemon);
  return in;
}

[[noreturn]] void run(const StateHandle& daemon) {
  for (;;) {
    std::vector<PageErrorEvent> batch = collect_page_errors(std::chrono::milliseconds(kRoundMs));
    RoundInput in = gather(*daemon);
    in.events = std::move(batch);
    noticed_loop(*daemon, in);
  }
}

}  // namespace

bool feed_on() { return feed_switch.load(); }

std::string folder_text(const std::filesystem::path& folder) {
  std::string out = folder.lexically_normal().generic_string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool folder_within(std::string_view inner, std::string_view outer) {
  if (!inner.starts_with(outer)) return false;
  return inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/';
}

Gates gates_of(std::uint8_t step) {
  if (step == 0) return {30'000, 600'000, 2};
  return {120'000, 1'200'000, 4};
}

Locked lock() {
  Feed& f = feed();
  std::unique_lock<std::mutex> held(f.mu);
  // Loaded again when the home changed (a process hosting several daemons
  // in turn), so no home's cards reach another's.
  std::filesystem::path home = paths::signals_path();
  if (!f.state || f.home != home) {
    f.state = load(signals::noticed());
    f.home = std::move(home);
  }
  return Locked{std::move(held), *f.state};
}

std::string_view source_name(intel::Source source) {
  switch (source) {
    case intel::Source::Service:
      return "service";
    case intel::Source::Console:
      return "console";
    case intel::Source::Todo:
      return "todo";
    case intel::Source::Culprit:
      return "culprit";
    case intel::Source::Double:
      break;
  }
  return "double";
}

std::string_view source_label(intel::Source source) {
  switch (source) {
    case intel::Source::Service:
      return "Dev server";
    case intel::Source::Console:
      return "Page error";
    case intel::Source::Todo:
      return "TODOs";
    case intel::Source::Culprit:
      return "Error";
    case intel::Source::Double:
      break;
  }
  return "Double work";
}

std::string card_key_prefix(const std::filesystem::path& project, intel::Source source) {
  return "noticed:" + paths::project_key(project) + ":" + std::string(source_name(source)) + ":";
}

std::string hash_text(std::uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::string card_key(const std::filesystem::path& project, intel::Source source, std::string_view text) {
  return card_key_prefix(project, source) + hash_text(::memory::fnv1a(text));
}

bool track(ErrorTracker& t, std::uint64_t now, bool add, std::pair<std::uint32_t, std::uint32_t> pair,
           const Gates& gates) {
  if (age(now, t.first_at) > gates.window) {
    t.seen.clear();
    t.first_at = t.last_at = t.counted_at = now;
    t.counted = t.hits = 1;
  } else {
    ++t.hits;
    t.last_at = now;
    if (age(now, t.counted_at) >= gates.gap) {
      ++t.counted;
      t.counted_at = now;
    }
  }
  if (add) t.seen.insert(pair);
  return t.counted >= gates.threshold || t.seen.size() >= gates.threshold;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> estimate_minutes(const std::filesystem::path& project) {
  return ::forecast::first_turn_range(project.string(), settings::default_agent());
}

struct RoundMemo {
  bool read = false;  // the setting and the forecast log
  proto::AgentKind agent = proto::AgentKind::Claude;
  std::vector<::forecast::Entry> entries;
  std::map<std::string, std::optional<std::pair<std::uint32_t, std::uint32_t>>> minutes;  // by project
  std::optional<std::vector<std::string>> folders;
};

const std::vector<std::string>& view_folders(NoticedState& st, const std::vector<culprit::SessionView>& views,
                                             std::vector<std::string>& own) {
  auto fill = [&](std::vector<std::string>& out) {
    out.clear();
    out.reserve(views.size());
    for (const culprit::SessionView& v : views) out.push_back(folder_text(v.folder));
  };
  if (!st.round) {
    fill(own);
    return own;
  }
  if (!st.round->folders) fill(st.round->folders.emplace());
  return *st.round->folders;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> round_minutes(NoticedState& st,
                                                                     const std::filesystem::path& project) {
  if (!st.round) return estimate_minutes(project);
  RoundMemo& e = *st.round;
  if (!e.read) {
    e.agent = settings::default_agent();
    e.entries = ::forecast::load();
    e.read = true;
  }
  auto it = e.minutes.find(project.string());
  if (it == e.minutes.end()) {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> minutes;
    if (auto m = ::forecast::first_turn_estimate(e.entries, project.string(), e.agent)) minutes = std::pair{(*m)[0], (*m)[2]};
    it = e.minutes.emplace(project.string(), minutes).first;
  }
  return it->second;
}

NoticedState load(const signals::Noticed& saved) {
  NoticedState st;
  for (const std::string& text : saved.cards) {
    // A card written by an older record layout no longer reads; it goes.
    if (Result<NoticedCard> card = proto::from_json_text<NoticedCard>(text)) st.cards.push_back(std::move(*card));
  }
  st.sources = saved.sources;
  for (const auto& [project, head] : saved.todo_heads) {
    // Only a commit id ever goes to git from here: an edited value could be
    // read as an option.
    if (!is_full_hash(head)) {
      log("voro noticed: the TODO scan's head of " + project + " is not a commit id; it is dropped");
      continue;
    }
    st.todo_heads[project] = head;
  }
  return st;
}

namespace {

// Taken under the feed's lock before each write of the saved record and held
// to its end, so that the newest record always lands last even when a round
// writes after letting the feed's lock go.
std::mutex save_mu;

// The cards of the record made last, with their texts, by key. A round
// changes few cards, and comparing a card costs far less than turning it into
// JSON again. Its own lock: records are also made by the store's writer.
std::mutex texts_mu;
std::unordered_map<std::string, std::pair<NoticedCard, std::string>> last_texts;  // guarded by texts_mu

signals::Noticed record_of(const NoticedState& st) {
  signals::Noticed out;
  out.sources = st.sources;
  out.todo_heads = st.todo_heads;
  std::lock_guard<std::mutex> cached(texts_mu);
  std::unordered_map<std::string, std::pair<NoticedCard, std::string>> texts;
  texts.reserve(st.cards.size());
  for (const NoticedCard& c : st.cards) {
    auto known = last_texts.find(c.card.key);
    if (known != last_texts.end() && known->second.first == c) {
      out.cards.push_back(known->second.second);
      texts.insert(last_texts.extract(known));
      continue;
    }
    if (std::optional<std::string> text = item_json(c)) {
      out.cards.push_back(*text);
      texts.try_emplace(c.card.key, c, std::move(*text));
    }
  }
  last_texts = std::move(texts);
  return out;
}

}  // namespace

std::optional<std::string> item_json(const NoticedCard& item) {
  Result<std::string> text = proto::to_json_text(item);
  if (!text) return std::nullopt;  // a card that does not convert is left out, without a word
  return std::move(*text);
}

void save(const NoticedState& st) {
  std::lock_guard<std::mutex> writing(save_mu);
  signals::set_noticed(record_of(st));
}

Points& points() {
  static Points set;
  return set;
}

std::vector<intel::Suggestion> build_list(const NoticedState& st) {
  std::vector<intel::Suggestion> out;
  if (st.invitation) {
    out.push_back(*st.invitation);
  } else {
    for (const NoticedCard& c : st.cards) out.push_back(c.card);
  }
  const Points& from = points();
  if (from.culprit_cards) {
    for (intel::Suggestion& s : from.culprit_cards()) out.push_back(std::move(s));
  }
  if (from.duplicate_cards) {
    for (intel::Suggestion& s : from.duplicate_cards()) out.push_back(std::move(s));
  }
  return out;
}

std::vector<intel::Suggestion> build_list() { return build_list(lock().state); }

bool publish(DaemonState& daemon, NoticedState& st) {
  std::vector<intel::Suggestion> list = build_list(st);
  const bool invite = st.invitation.has_value();
  if (list == st.sent && invite == st.sent_invite) return false;
  st.sent = list;
  st.sent_invite = invite;
  broadcast_to_kind0(daemon, proto::ServerMsg::Suggestions{std::move(list), invite});
  return true;
}

void broadcast(DaemonState& daemon) {
  // Held across the send, so two rebuilds reach the app in the order they
  // compared their lists.
  Locked l = lock();
  publish(daemon, l.state);
}

proto::ServerMsg initial_reply(DaemonState& daemon) {
  Locked l = lock();
  // The newcomer is told what the others were last sent, brought up to date
  // first: were it told a list newer than `sent`, a later change back to
  // `sent` would look like no change and never reach it.
  publish(daemon, l.state);
  return proto::ServerMsg::Suggestions{l.state.sent, l.state.sent_invite};
}

RoundReport noticed_loop(DaemonState& daemon, const RoundInput& in) {
  RoundReport report;
  const bool possible = !in.on && !in.invited && !signals::is_active(kInviteMark);
  feed_switch.store(in.on);
  if (!in.on) {
    Locked l = lock();
    NoticedState& st = l.state;
    if (!st.cards.empty() || !st.todo_heads.empty()) {
      st.cards.clear();
      st.trackers.clear();
      st.todo_heads.clear();
      save(st);
      report.saved = true;
    }
    if (in.invited || (st.invitation && age(in.now, st.invitation->last_at) > kInvitationLifeMs)) {
      st.invitation.reset();
    }
    if (!possible) {
      report.sent = publish(daemon, st);
      return report;
    }
  }
  std::vector<TodoFinding> findings = in.findings;
  if (in.on) {
    std::optional<std::uint64_t> scanned = lock().state.todo_scanned;
    if (!scanned || age(in.mono, *scanned) >= kScanEveryMs) {
      for (TodoFinding& f : scan_todos(in.views, in.now, in.mono)) findings.push_back(std::move(f));
    }
  }
  // What needs no state is worked out before the lock is taken.
  std::vector<std::string> folders;
  folders.reserve(in.views.size());
  for (const culprit::SessionView& v : in.views) folders.push_back(folder_text(v.folder));
  std::shared_ptr<const PageBatch> pages;
  if (in.on) pages = read_page_errors(in.events, in.views, folders, in.now);
  Locked l = lock();
  const auto locked_at = std::chrono::steady_clock::now();
  NoticedState& st = l.state;
  const std::vector<NoticedCard> before = st.cards;
  st.round = std::make_shared<RoundMemo>();
  st.round->folders = std::move(folders);
  std::optional<NoticedCard> candidate = watch_services(st, in.views, in.now, in.services, in.on);
  if (!candidate) candidate = in.candidate;
  if (in.on) {
    handle_page_errors(st, in.events, in.views, *pages);
    for (const TodoFinding& f : findings) add_todo_card(st, f);
    st.invitation.reset();
  } else if (!st.invitation && candidate) {
    if (in.app_following) {
      signals::set_until(kInviteMark, 0);
      log("voro noticed: invitation (" + candidate->card.title + ")");
      st.invitation = candidate->card;
    }
  }
  st.round.reset();
  // A crash card goes once its service runs again.
  std::erase_if(st.cards, [&](const NoticedCard& c) {
    if (!c.crashed || !c.service) return false;
    auto s = std::find_if(in.services.begin(), in.services.end(), [&](const ServiceSnapshot& x) { return x.id == *c.service; });
    return s == in.services.end() || (s->state != ServiceState::Crashed && s->since > c.card.last_at);
  });
  order_and_limit(st.cards);
  set_owners(st.cards, in.views, in.services);
  std::erase_if(st.trackers, [&](const auto& t) { return age(in.now, t.second.last_at) > kTrackerLifeMs; });
  std::erase_if(st.recent, [&](const auto& r) { return age(in.now, r.second.second) >= kRecentLifeMs; });
  std::erase_if(st.down_services, [&](const auto& d) {
    return std::none_of(in.services.begin(), in.services.end(), [&](const ServiceSnapshot& s) { return s.id == d.first; });
  });
  // The saved part is copied here and turned into JSON after the lock.
  std::optional<NoticedState> saved;
  if (st.cards != before && !report.saved) {
    saved.emplace();
    saved->cards = st.cards;
    saved->sources = st.sources;
    saved->todo_heads = st.todo_heads;
    report.saved = true;
  }
  report.sent = publish(daemon, st) || report.sent;
  if (!saved) {
    report.held = std::chrono::steady_clock::now() - locked_at;
    return report;
  }
  // The store's writer thread makes the record and puts it on disk: neither
  // the browsers' events, the user's answers nor the round wait for either,
  // and a burst of rounds costs one write.
  std::lock_guard<std::mutex> writing(save_mu);
  l.lock.unlock();
  report.held = std::chrono::steady_clock::now() - locked_at;
  auto kept = std::make_shared<const NoticedState>(std::move(*saved));
  signals::set_noticed_soon([kept] { return record_of(*kept); });
  return report;
}

bool act(const StateHandle& daemon, std::string_view key, intel::SignalAct act) {
  if (!key.starts_with("noticed:")) return false;
  std::optional<NoticedCard> found;
  {
    Locked l = lock();
    NoticedState& st = l.state;
    auto it = std::find_if(st.cards.begin(), st.cards.end(), [&](const NoticedCard& c) { return c.card.key == key; });
    if (it != st.cards.end()) {
      found = std::move(*it);
      st.cards.erase(it);
      const std::string_view name = source_name(found->card.source);
      signals::SourceGate& gate = st.sources[std::string(name)];
      switch (act) {
        case intel::SignalAct::Later:
          if (++gate.streak > 2) {
            gate.streak = 0;
            if (gate.step == 0) {
              gate.step = 1;
              log("voro noticed: 3 \"Not now\" in a row in " + std::string(name) + "; the gates double");
            }
          }
          break;
        case intel::SignalAct::Do:
          gate = {};
          break;
        case intel::SignalAct::Dismiss:
          break;
      }
    }
    save(st);
    publish(*daemon, st);
  }
  if (act == intel::SignalAct::Do && found) deliver(daemon, *found);
  if (act == intel::SignalAct::Dismiss) signals::set_until(key, 0);
  if (act == intel::SignalAct::Later) signals::set_until(key, times::now_ms() + kLaterMs);
  return true;
}

void start(const StateHandle& daemon) {
  static std::once_flag once;
  std::call_once(once, [&] {
    open_page_channel();
    if (Status ok = start_detached("noticed", [daemon] { run(daemon); }); !ok) {
      log("voro noticed did not start: " + ok.error().text());
    }
  });
}

}  // namespace vorod::noticed
