/*
 * Keeps one record of dismissals, things already said, spin outcomes and noticed state in memory,
 * and saves it whole as versioned JSON. Each public method of Store loads the file on first need,
 * works on data_ under mu_ and, after a change, raises changes_. Most changes then call write() in
 * the caller's thread; set_noticed_soon leaves it to a writer thread that gathers changes first.
 * write() takes write_mu_ before mu_ and does the disk work without mu_, so a slow disk does not
 * hold up readers. It must therefore be called with mu_ released.
 */
#include "cli/daemon/runtime/signals.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace signals {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kVersion = 1;
// How long the writer thread lets changes gather before it writes them.
constexpr auto kWriteAfter = std::chrono::milliseconds(300);

// A clock set before 1970 gives 0 rather than wrapping to a huge unsigned number.
std::uint64_t system_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Error wrong_type(std::string_view key, std::string_view expected) {
  return Error("\"" + std::string(key) + "\": expected " + std::string(expected));
}

// The member `key` of `object` when present and not null.
const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// The member `key` when present and an object; none when absent.
Result<const Json*> object_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v && !v->is_object()) return wrong_type(key, "an object");
  return v;
}

template <class Int>
Result<Int> read_uint(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return Int{0};
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() > std::numeric_limits<Int>::max()) {
    return wrong_type(key, "an unsigned number");
  }
  return static_cast<Int>(v->get<std::uint64_t>());
}

Result<std::map<std::string, std::uint64_t>> read_times(const Json& object, std::string_view key) {
  std::map<std::string, std::uint64_t> out;
  Result<const Json*> times = object_member(object, key);
  if (!times) return std::move(times).error();
  const Json* v = *times;
  if (!v) return out;
  // A mark that is no time is left out alone; the loader keeps a copy.
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it->is_number_unsigned()) {
      versioned::note_skipped(1);
      continue;
    }
    out[it.key()] = it->get<std::uint64_t>();
  }
  return out;
}

// Stricter than the maps: one entry that is no boolean fails the whole record, since dropping it
// would shift the share of false alarms that record_spin counts.
Result<SpinOutcomes> read_spin(const Json& object) {
  SpinOutcomes out;
  Result<const Json*> spin = object_member(object, "spin");
  if (!spin) return std::move(spin).error();
  const Json* v = *spin;
  if (!v) return out;
  if (const Json* list = member(*v, "outcomes")) {
    if (!list->is_array()) return wrong_type("outcomes", "a list");
    for (const Json& o : *list) {
      if (!o.is_boolean()) return wrong_type("outcomes", "true or false");
      out.outcomes.push_back(o.get<bool>());
    }
  }
  Result<std::uint8_t> step = read_uint<std::uint8_t>(*v, "step");
  if (!step) return std::move(step).error();
  out.step = *step;
  return out;
}

Result<Noticed> read_noticed(const Json& object) {
  Noticed out;
  Result<const Json*> noticed = object_member(object, "noticed");
  if (!noticed) return std::move(noticed).error();
  const Json* v = *noticed;
  if (!v) return out;
  Result<const Json*> sources = object_member(*v, "sources");
  if (!sources) return std::move(sources).error();
  if (*sources) {
    for (auto it = (*sources)->begin(); it != (*sources)->end(); ++it) {
      // The object test comes first because read_uint looks up a member; an entry of another type
      // gets a placeholder 0 and is skipped below.
      Result<std::uint8_t> streak = it->is_object() ? read_uint<std::uint8_t>(*it, "streak") : Result<std::uint8_t>(0);
      Result<std::uint8_t> step = it->is_object() ? read_uint<std::uint8_t>(*it, "step") : Result<std::uint8_t>(0);
      if (!it->is_object() || !streak || !step) {
        versioned::note_skipped(1);
        continue;
      }
      out.sources[it.key()] = SourceGate{*streak, *step};
    }
  }
  Result<const Json*> heads = object_member(*v, "todo_heads");
  if (!heads) return std::move(heads).error();
  if (*heads) {
    for (auto it = (*heads)->begin(); it != (*heads)->end(); ++it) {
      if (!it->is_string()) {
        versioned::note_skipped(1);
        continue;
      }
      out.todo_heads[it.key()] = it->get<std::string>();
    }
  }
  if (const Json* cards = member(*v, "cards")) {
    if (!cards->is_array()) return wrong_type("cards", "a list");
    // Cards are held as JSON text and not interpreted here; noticed_json parses them back into
    // values when saving.
    for (const Json& card : *cards) out.cards.push_back(card.dump());
  }
  return out;
}

Json noticed_json(const Noticed& n) {
  Json sources = Json::object();
  for (const auto& [key, gate] : n.sources) sources[key] = Json{{"streak", gate.streak}, {"step", gate.step}};
  Json heads = Json::object();
  for (const auto& [key, head] : n.todo_heads) heads[key] = head;
  Json cards = Json::array();
  for (const std::string& card : n.cards) {
    // A card that is not JSON cannot come from the watchers; it is kept as text
    // rather than lost.
    Json value = Json::parse(card, nullptr, false);
    cards.push_back(value.is_discarded() ? Json(card) : std::move(value));
  }
  Json out = Json::object();
  out["sources"] = std::move(sources);
  out["todo_heads"] = std::move(heads);
  out["cards"] = std::move(cards);
  return out;
}

bool has_prefix(std::string_view key, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes) {
    // substr cuts off at the end of a short key, so a key shorter than the prefix compares
    // unequal. An empty prefix matches every key.
    if (key.substr(0, p.size()) == p) return true;
  }
  return false;
}

}  // namespace

Json to_json(const Signals& s) {
  Json out = Json::object();
  out["dismissed"] = Json::object();
  for (const auto& [key, until] : s.dismissed) out["dismissed"][key] = until;
  out["said"] = Json::object();
  for (const auto& [key, at] : s.said) out["said"][key] = at;
  Json outcomes = Json::array();
  for (bool o : s.spin.outcomes) outcomes.push_back(o);
  out["spin"] = Json{{"outcomes", std::move(outcomes)}, {"step", s.spin.step}};
  out["noticed"] = noticed_json(s.noticed);
  return out;
}

// All four sections are read before any is stored, and the first error rejects the record as a
// whole. A section that is absent or null counts as empty.
Result<Signals> from_json(const Json& value) {
  if (!value.is_object()) return Error("expected an object");
  Signals out;
  Result<std::map<std::string, std::uint64_t>> dismissed = read_times(value, "dismissed");
  if (!dismissed) return std::move(dismissed).error();
  Result<std::map<std::string, std::uint64_t>> said = read_times(value, "said");
  if (!said) return std::move(said).error();
  Result<SpinOutcomes> spin = read_spin(value);
  if (!spin) return std::move(spin).error();
  Result<Noticed> noticed = read_noticed(value);
  if (!noticed) return std::move(noticed).error();
  out.dismissed = std::move(*dismissed);
  out.said = std::move(*said);
  out.spin = std::move(*spin);
  out.noticed = std::move(*noticed);
  return out;
}

Store::Store(std::filesystem::path file, Clock now) : file_(std::move(file)), clock_(std::move(now)) {}

// Store methods call this with mu_ held, so a clock passed to the constructor must not call back
// into the store.
std::uint64_t Store::now() const { return clock_ ? clock_() : system_now(); }

void Store::load_locked() {
  if (loaded_) return;
  // Set before reading, so a file that fails to load is reported once and not tried again at every
  // call.
  loaded_ = true;
  // The file format has not changed since files carried no version.
  auto unchanged = [](std::uint32_t, Json&) -> Status { return {}; };
  Result<std::optional<Signals>> read = versioned::load<Signals>(file_, kVersion, unchanged, from_json);
  if (std::optional<std::string> note = versioned::take_left_out_note()) vorod::log(*note);
  if (!read) {
    vorod::log(read.error().text() + "; signals start from zero");
    return;
  }
  if (!*read) return;
  data_ = std::move(**read);
  const std::uint64_t t = now();
  // An end of 0 means no end and stays. Any other mark goes once its time is reached, the same
  // limit is_active applies.
  std::erase_if(data_.dismissed, [t](const auto& mark) { return mark.second != 0 && mark.second <= t; });
  std::erase_if(data_.said, [t](const auto& said) {
    // A time ahead of the clock, as after the clock was set back, counts as age 0; the plain
    // subtraction would wrap and drop the mark at once.
    std::uint64_t age = said.second > t ? 0 : t - said.second;
    return age >= kSaidLifetimeMs;
  });
}

Store::~Store() {
  {
    // The flag is set under the lock so that the writer cannot miss it between testing its
    // condition and going to sleep.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  // The writer returns on a stop without saving, so whatever is still unwritten goes out here,
  // after the join.
  write();
}

void Store::changed_locked() { ++changes_; }

// Runs the pending maker while mu_ is held, so the maker must not call the store: it would wait
// for a lock its own thread holds.
void Store::make_noticed_locked() {
  if (!make_) return;
  data_.noticed = make_();
  make_ = nullptr;
}

void Store::write() {
  std::lock_guard<std::mutex> writing(write_mu_);
  Signals copy;
  std::uint64_t change = 0;
  std::unique_lock<std::mutex> lock(mu_);
  // Changes that an earlier write already covered need no second one: if two threads change the
  // record and the first write copies both, the second returns here.
  if (changes_ == written_) return;
  // A record left to be made is made here without the lock, so that readers
  // need not wait for it; a newer record set meanwhile wins.
  while (make_) {
    std::function<Noticed()> make = std::move(make_);
    make_ = nullptr;
    // Remembers which setting this maker belongs to. If set_noticed or set_noticed_soon runs while
    // the lock is open, the number differs afterwards and the outdated result is dropped; a new
    // maker is then handled by the next round of the loop.
    const std::uint64_t set = noticed_set_;
    lock.unlock();
    Noticed made = make();
    lock.lock();
    if (noticed_set_ == set) data_.noticed = std::move(made);
  }
  // Read together with the copy under one lock, so the number matches exactly what is saved; a
  // later change keeps changes_ different from written_.
  change = changes_;
  copy = data_;
  lock.unlock();
  // Counted as written even when the write fails: the failure is logged and
  // the next change writes the whole record again.
  written_ = change;
  Status saved = versioned::save(file_, kVersion, to_json(copy));
  if (!saved) vorod::log(saved.error().text());
}

void Store::writer_loop() {
  // Starting at 0 makes changes recorded before the thread began count as unseen, so the first
  // wait does not sleep through them.
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] { return stopping_ || changes_ != seen; });
      // The rounds that follow within the wait share one write; a stop
      // writes at once (the destructor does).
      if (!stopping_) wake_.wait_for(lock, kWriteAfter, [&] { return stopping_; });
      if (stopping_) return;
      // Taken before the write, so a change that arrives during it wakes the next round.
      seen = changes_;
    }
    write();
  }
}

void Store::flush() { write(); }

// `until` is in Unix milliseconds, with 0 for a mark that never runs out. An existing mark is
// replaced, even by an earlier end.
void Store::set_until(std::string_view key, std::uint64_t until) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    load_locked();
    data_.dismissed[std::string(key)] = until;
    changed_locked();
  }
  write();
}

bool Store::is_active(std::string_view key) {
  std::lock_guard<std::mutex> lock(mu_);
  load_locked();
  auto it = data_.dismissed.find(std::string(key));
  return it != data_.dismissed.end() && (it->second == 0 || it->second > now());
}

// True only for the call that adds the key. emplace leaves an existing entry alone, so asking
// again does not renew its time, and the mark lapses by age only when the file is next loaded.
bool Store::say_once(std::string_view key) {
  bool fresh = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    load_locked();
    fresh = data_.said.emplace(std::string(key), now()).second;
    if (!fresh) return false;
    changed_locked();
  }
  write();
  return fresh;
}

void Store::forget_prefixes(const std::vector<std::string>& prefixes) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    load_locked();
    std::size_t removed = std::erase_if(data_.dismissed, [&](const auto& mark) {
      // Dismissals without an end survive, whatever their prefix; only those with an end time are
      // forgotten.
      return mark.second != 0 && has_prefix(mark.first, prefixes);
    });
    removed += std::erase_if(data_.said, [&](const auto& said) { return has_prefix(said.first, prefixes); });
    if (removed == 0) return;
    changed_locked();
  }
  write();
}

void Store::set_noticed(Noticed noticed) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    load_locked();
    data_.noticed = std::move(noticed);
    // Drops a maker still waiting, which would otherwise overwrite this newer record when it ran.
    make_ = nullptr;
    ++noticed_set_;
    changed_locked();
  }
  write();
}

void Store::set_noticed_soon(Noticed noticed) {
  // The lambda gives its record away and is good for one call only, which holds because the store
  // clears make_ whenever it uses it.
  set_noticed_soon([record = std::move(noticed)]() mutable { return std::move(record); });
}

void Store::set_noticed_soon(std::function<Noticed()> make) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    load_locked();
    // Replaces a maker that has not run yet, so of several quick calls only the last one's work is
    // done.
    make_ = std::move(make);
    ++noticed_set_;
    changed_locked();
    // The thread is started on first use; a store that never saves this way has none.
    if (!writer_.joinable()) writer_ = std::thread([this] { writer_loop(); });
  }
  wake_.notify_one();
}

Noticed Store::noticed() {
  std::lock_guard<std::mutex> lock(mu_);
  load_locked();
  make_noticed_locked();
  return data_.noticed;
}

std::pair<bool, std::uint8_t> Store::record_spin(bool confirmed) {
  std::unique_lock<std::mutex> lock(mu_);
  load_locked();
  SpinOutcomes& spin = data_.spin;
  spin.outcomes.push_back(confirmed);
  if (spin.outcomes.size() > kSpinOutcomes) {
    // Drops the oldest outcomes, so that the share below is taken over the latest kSpinOutcomes
    // episodes.
    spin.outcomes.erase(spin.outcomes.begin(), spin.outcomes.end() - kSpinOutcomes);
  }
  std::size_t false_alarms = 0;
  for (bool o : spin.outcomes) false_alarms += o ? 0 : 1;
  bool doubled = false;
  // Needs at least 6 outcomes with more than a third false: of 6, two false alarms give 6 > 6 and
  // change nothing, three give 9 > 6 and raise the step. The step is not raised beyond 2.
  if (spin.outcomes.size() >= 6 && 3 * false_alarms > spin.outcomes.size() && spin.step < 2) {
    ++spin.step;
    // Starting over means the next doubling needs 6 fresh outcomes and is not triggered by the
    // same false alarms again.
    spin.outcomes.clear();
    doubled = true;
    vorod::log("spinning idle: " + std::to_string(false_alarms) +
                " false alarms in the last episodes; the deadlines double (step " + std::to_string(spin.step) +
                ")");
  }
  changed_locked();
  const std::pair<bool, std::uint8_t> out{doubled, spin.step};
  // write() locks mu_ itself, so the lock has to be released first; the result was copied out
  // while it was held.
  lock.unlock();
  write();
  return out;
}

std::uint8_t Store::spin_step() {
  std::lock_guard<std::mutex> lock(mu_);
  load_locked();
  return data_.spin.step;
}

Signals Store::snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  load_locked();
  // Runs a waiting maker first, so that the copy holds the newest noticed record and not the one
  // before it.
  make_noticed_locked();
  return data_;
}

Store& store() {
  // One store a home, never destroyed: threads may still use one while the
  // process exits. A daemon has one home; a process that hosts daemons of
  // several homes in turn (the tests) gets each its own file.
  static std::mutex mu;
  static auto* const stores = new std::map<std::filesystem::path, Store*>;
  const std::filesystem::path path = paths::signals_path();
  std::lock_guard<std::mutex> lock(mu);
  // A reference into the map: a path seen for the first time gets a null entry, which the next
  // line fills.
  Store*& one = (*stores)[path];
  if (!one) one = new Store(path);
  return *one;
}

}  // namespace signals
