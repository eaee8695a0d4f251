// cli/daemon/runtime/signals.h: the signal store, the daemon's small memory of
// decisions that must outlive a restart but belong to no session: which
// notices are dismissed and until when, which one-time notices were given, the
// stuck-agent detector's false-alarm learning, and the project watchers'
// noticed state (kept whole; its meaning is the watchers').
//
// Saved as signals.json in the home folder: a versioned file of version 1,
// keys "dismissed", "said", "spin", "noticed", "version". Keys are free texts
// of the callers ("double:a:b", "told:x", ...); the store gives them no
// meaning. Times are Unix milliseconds by the wall clock.
//
// One mutex guards the record; it is held only to change or copy it, never
// across the disk, so readers such as is_active never wait for a write. Writes
// are serialised by a second mutex and always write the newest record, so the
// file always holds a state some operation produced and never goes back to an
// older one. Most changes are written before their call returns; the noticed
// feed's rounds hand theirs to a writer thread instead, which writes 300 ms
// after a change, so a burst costs one write (flush writes at once; the
// daemon's stop flushes). A failed save is logged; the new
// state stays in memory and is written whole with the next change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace signals {

struct SourceGate {
  std::uint8_t streak = 0;
  std::uint8_t step = 0;
  bool operator==(const SourceGate&) const = default;
};

// The project watchers' state.
struct Noticed {
  std::map<std::string, SourceGate> sources;
  std::map<std::string, std::string> todo_heads;
  // The open cards, each one JSON value in its compact text, as handed over.
  std::vector<std::string> cards;
  bool operator==(const Noticed&) const = default;
};

struct SpinOutcomes {
  std::vector<bool> outcomes;  // oldest first, at most 10; true: confirmed
  std::uint8_t step = 0;       // 0 to 2: how often the deadlines were doubled
  bool operator==(const SpinOutcomes&) const = default;
};

struct Signals {
  std::map<std::string, std::uint64_t> dismissed;  // key -> until (0: for ever)
  std::map<std::string, std::uint64_t> said;       // key -> when it was said
  SpinOutcomes spin;
  Noticed noticed;
  bool operator==(const Signals&) const = default;
};

// The JSON object of signals.json, without "version".
nlohmann::ordered_json to_json(const Signals& s);
// Reads that object; every key may be missing (then empty) and unknown keys
// are ignored. Fails on a value of the wrong type.
Result<Signals> from_json(const nlohmann::ordered_json& value);

inline constexpr std::uint64_t kSaidLifetimeMs = 2'592'000'000;  // 30 days
inline constexpr std::size_t kSpinOutcomes = 10;

// One store over one file. The file is read at the first operation.
class Store {
 public:
  using Clock = std::function<std::uint64_t()>;  // Unix ms
  explicit Store(std::filesystem::path file, Clock now = {});
  // Writes what the writer thread has not written yet.
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Dismisses `key` until `until` (0: for ever), replacing an earlier mark.
  void set_until(std::string_view key, std::uint64_t until);
  // Whether `key` is dismissed for ever or until a time later than now.
  bool is_active(std::string_view key);
  // True, and `key` recorded as said now, when it was not said before.
  bool say_once(std::string_view key);
  // Drops the timed dismissals and the said keys that start with any of
  // `prefixes` (dismissals for ever stay); saves only when something went.
  void forget_prefixes(const std::vector<std::string>& prefixes);
  void set_noticed(Noticed noticed);
  // set_noticed, but the file is written by the writer thread soon after.
  void set_noticed_soon(Noticed noticed);
  // set_noticed_soon of what `make` gives; the writer thread calls it, outside
  // the store's lock, so the caller does not wait for the record to be made.
  // A reader of the record in the meantime calls it itself. `make` must not
  // use the store.
  void set_noticed_soon(std::function<Noticed()> make);
  // Returns once every change made before the call is in the file.
  void flush();
  Noticed noticed();
  // Records one finished stuck-agent episode (true: confirmed, false: a false
  // alarm), keeping the last 10. With at least 6 held of which more than a
  // third were false alarms, and the step below 2, the step goes up by one and
  // the outcomes start again. Gives (whether it doubled now, the step).
  std::pair<bool, std::uint8_t> record_spin(bool confirmed);
  std::uint8_t spin_step();
  // A copy of the whole record.
  Signals snapshot();

 private:
  void load_locked();
  // Counts a change of data_; mu_ is held.
  void changed_locked();
  // Makes the noticed record a set_noticed_soon left to be made; mu_ is held.
  void make_noticed_locked();
  // Writes the newest record unless it is already in the file.
  void write();
  void writer_loop();
  std::uint64_t now() const;

  const std::filesystem::path file_;
  const Clock clock_;
  std::mutex write_mu_;              // taken before mu_, held across the disk
  std::uint64_t written_ = 0;        // guarded by write_mu_: the change last written
  std::mutex mu_;
  bool loaded_ = false;              // guarded by mu_
  Signals data_;                     // guarded by mu_
  std::uint64_t changes_ = 0;        // guarded by mu_
  std::uint64_t noticed_set_ = 0;    // guarded by mu_: counts the changes of the noticed record
  std::function<Noticed()> make_;    // guarded by mu_: the noticed record, yet to be made
  bool stopping_ = false;            // guarded by mu_
  std::condition_variable wake_;     // the writer thread waits on it, with mu_
  std::thread writer_;               // started at the first set_noticed_soon
};

// The process-wide store over paths::signals_path(), made at its first use.
Store& store();

// The operations of store(), by their names elsewhere in the daemon.
inline void set_until(std::string_view key, std::uint64_t until) { store().set_until(key, until); }
inline bool is_active(std::string_view key) { return store().is_active(key); }
inline bool say_once(std::string_view key) { return store().say_once(key); }
inline void forget_prefixes(const std::vector<std::string>& prefixes) { store().forget_prefixes(prefixes); }
inline void set_noticed(Noticed noticed) { store().set_noticed(std::move(noticed)); }
inline void set_noticed_soon(Noticed noticed) { store().set_noticed_soon(std::move(noticed)); }
inline void set_noticed_soon(std::function<Noticed()> make) { store().set_noticed_soon(std::move(make)); }
inline void flush() { store().flush(); }
inline Noticed noticed() { return store().noticed(); }
inline std::pair<bool, std::uint8_t> record_spin(bool confirmed) { return store().record_spin(confirmed); }
inline std::uint8_t spin_step() { return store().spin_step(); }

}  // namespace signals
