/*
 * Holds the open questions between agents in memory and mirrors them to disk. Callers go through
 * with_pending, which under one mutex loads the file on first use, drops old records, runs the
 * caller's change and writes only if the list differs. Loading tolerates damage: a bad entry is
 * skipped, and a file that cannot be used leaves an empty list and a log line.
 */
#include "cli/daemon/consult/store.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace consult {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint32_t kVersion = 1;

struct List {
  std::mutex mu;
  std::optional<std::vector<Pending>> pending;  // guarded by mu; none until the first use
  // False when the file could be neither read nor set aside: it is then
  // never overwritten, and the list lives in memory only.
  bool may_save = true;  // guarded by mu
};

List& list() {
  // Allocated once and not freed, so no destructor runs at exit while another thread may still
  // hold the mutex.
  static List* l = new List();
  return *l;
}

std::optional<std::string> text_of(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<Pending> read_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  std::optional<std::string> from = text_of(entry, "from");
  std::optional<std::string> to = text_of(entry, "to");
  std::optional<std::string> question = text_of(entry, "question");
  std::optional<std::string> request = text_of(entry, "request");
  auto at = entry.find("at");
  // All five fields must be there with the right type; a negative or fractional "at" fails too.
  // One bad field costs only its own entry, since read_pending counts it and goes on.
  if (!from || !to || !question || !request || at == entry.end() || !at->is_number_unsigned()) return std::nullopt;
  std::optional<proto::SessionId> from_id = proto::SessionId::parse(*from);
  std::optional<proto::SessionId> to_id = proto::SessionId::parse(*to);
  if (!from_id || !to_id) return std::nullopt;
  return Pending{*from_id, *to_id, std::move(*question), std::move(*request), at->get<std::uint64_t>()};
}

Json file_json(const std::vector<Pending>& pending) {
  // The version is left out here: versioned::save gets it as an argument, and file_text adds it
  // itself.
  Json entries = Json::array();
  for (const Pending& p : pending) {
    Json e = Json::object();
    e["from"] = p.from.text();
    e["to"] = p.to.text();
    e["question"] = p.question;
    e["request"] = p.request;
    e["at"] = p.at;
    entries.push_back(std::move(e));
  }
  Json file = Json::object();
  file["pending"] = std::move(entries);
  return file;
}

// Reads the file into the list; any failure logs and leaves it empty.
void load(List& l) {
  const std::filesystem::path file = consults_path();
  // The list exists from here on, so each failure below leaves it empty rather than absent and the
  // next use does not load again.
  l.pending.emplace();
  Result<std::optional<std::string>> readable = versioned::read_file(file);
  if (!readable) {
    // A file that cannot even be read must not be overwritten by the next
    // save: it goes aside first, or the list never reaches the disk.
    Error error = std::move(readable).error();
    std::filesystem::path aside = versioned::set_aside(file);
    if (std::rename(file.c_str(), aside.c_str()) == 0) {
      error = std::move(error).context(file.string() + " is unreadable, kept at " + aside.string());
    } else {
      l.may_save = false;
      error = std::move(error).context(file.string() + " could not be set aside; questions are kept in memory only");
    }
    vorod::log(error.text() + "; starting with no questions between agents");
    return;
  }
  // Filled apart from the list and moved in only after the whole load succeeded.
  std::vector<Pending> loaded;
  Result<bool> found = versioned::load_value(
      file, kVersion, [](std::uint32_t, Json&) -> Status { return {}; },
      [&](const Json& value) -> Status {
        Result<std::vector<Pending>> read = read_pending(value);
        if (!read) return std::move(read).error();
        loaded = std::move(*read);
        return {};
      });
  if (!found) {
    vorod::log(found.error().text() + "; starting with no questions between agents");
    return;
  }
  *l.pending = std::move(loaded);
}

}  // namespace

std::filesystem::path consults_path() { return paths::voro_home() / "consults.json"; }

void prune(std::vector<Pending>& pending, std::uint64_t now) {
  // The comparison keeps the unsigned subtraction from wrapping when a record is newer than `now`.
  // A record at 1,000 has age 86,400,000 at 86,401,000 and goes; one millisecond earlier it stays.
  std::erase_if(pending, [&](const Pending& p) { return (now > p.at ? now - p.at : 0) >= kMaxAge; });
}

Result<std::vector<Pending>> read_pending(const Json& file) {
  if (!file.is_object()) return Error("expected an object with \"pending\"");
  auto it = file.find("pending");
  if (it == file.end() || !it->is_array()) return Error("\"pending\" is missing or not a list");
  std::vector<Pending> out;
  std::uint64_t skipped = 0;
  for (const Json& entry : *it) {
    if (std::optional<Pending> p = read_entry(entry)) {
      out.push_back(std::move(*p));
    } else {
      ++skipped;
    }
  }
  versioned::note_skipped(skipped);
  return out;
}

std::string file_text(const std::vector<Pending>& pending) {
  Json out = file_json(pending);
  out["version"] = kVersion;
  // With `replace`, bytes that are not valid UTF-8 become the replacement character; the default
  // handler would throw.
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

void with_pending(std::uint64_t now, const std::function<void(std::vector<Pending>&)>& change) {
  List& l = list();
  std::lock_guard<std::mutex> lock(l.mu);
  if (!l.pending) load(l);
  // Copied before pruning, so that records dropped by age alone also lead to a save, even when
  // `change` does nothing.
  const std::vector<Pending> before = *l.pending;
  prune(*l.pending, now);
  change(*l.pending);
  if (*l.pending == before || !l.may_save) return;
  // Saved while the lock is held, so an older list cannot land on disk after a newer one. A
  // failure is only logged: the change stays in memory and goes out with the next save.
  Status saved = versioned::save(consults_path(), kVersion, file_json(*l.pending));
  if (!saved) vorod::log("could not save the questions between agents: " + saved.error().text());
}

void forget_loaded() {
  List& l = list();
  std::lock_guard<std::mutex> lock(l.mu);
  l.pending.reset();
  // The next load decides again whether the file may be written.
  l.may_save = true;
}

}  // namespace consult
