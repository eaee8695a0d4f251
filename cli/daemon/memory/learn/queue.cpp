/*
 * Loads each project's learning queue from a JSON file on first use, caches it in Queues and
 * writes it back on request. queue_of must come before save_queue, which does nothing for a
 * project that has no cached entry. The writable flag set while loading decides whether later
 * saves may touch the file.
 */
#include "cli/daemon/memory/learn/queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/log.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace vorod::learn {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kVersion = 1;

void log_failure(const fs::path& project, const Error& error) {
  vorod::log("memory queue of " + project.string() + ": " + error.text());
}

// The queue the text holds, keeping a .v<n>.bak copy of a file of another
// version; an error when the content does not read as a whole.
Result<memory::Queue> decode(const fs::path& file, const std::string& text) {
  if (!utf8::valid(text)) return Error("the file is not valid UTF-8");
  Result<Json> value = json::parse(text);
  if (!value) return std::move(value).error();
  if (!value->is_object()) return Error("expected an object");
  std::uint64_t version = 0;
  // A file without a version counts as version 0, so it gets a .v0.bak copy and is then decoded
  // like the rest. The key is removed so that the queue decoder does not see it.
  if (auto found = value->find("version"); found != value->end()) {
    // Accepts whole numbers from 0 to 4294967295; -1, 1.0 or "1" is an error.
    const bool fits = found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0);
    if (!fits || found->get<std::uint64_t>() > 0xFFFFFFFFULL) {
      return Error("invalid version: " + json::dump(*found, json::Layout::Compact));
    }
    version = found->get<std::uint64_t>();
    value->erase(found);
  }
  if (version != kVersion) {
    const fs::path backup = versioned::with_name_suffix(file, ".v" + std::to_string(version) + ".bak");
    std::error_code ec;
    // The copy must succeed before decoding goes on, because the next save writes the current
    // version over this file.
    fs::copy_file(file, backup, fs::copy_options::overwrite_existing, ec);
    if (ec) return Error(ec.message()).context("could not keep " + backup.string());
  }
  return proto::from_json<memory::Queue>(*value);
}

// Moves an unreadable file out of the way (a copy when it cannot be moved);
// false when it stays in place uncopied.
bool set_aside(const fs::path& file) {
  const fs::path aside = versioned::set_aside(file);
  if (::rename(file.c_str(), aside.c_str()) == 0) return true;
  std::error_code ec;
  fs::copy_file(file, aside, ec);
  return !ec;
}

// A missing file gives an empty, writable queue. A failed read gives an empty queue that is never
// saved, and content that does not decode gives an empty queue that is writable only if the old
// file was kept aside.
Queues::Entry load(const fs::path& project) {
  Queues::Entry entry;
  const fs::path file = queue_path(project);
  Result<std::optional<std::string>> bytes = versioned::read_file(file);
  if (!bytes) {
    entry.writable = false;
    return entry;
  }
  if (!*bytes) return entry;
  Result<memory::Queue> queue = decode(file, **bytes);
  if (queue) {
    entry.queue = std::move(*queue);
    return entry;
  }
  // Unreadable content starts an empty queue; a file that could not even be
  // set aside is never written over.
  entry.writable = set_aside(file);
  return entry;
}

}  // namespace

fs::path queue_path(const fs::path& project) { return memory::dir() / (paths::project_key(project) + ".queue.json"); }

// The result of the first load is cached, including a failed one, so the file is not read again
// while the entry exists. The reference survives the loading of other projects but not the erasing
// of this entry.
memory::Queue& queue_of(Queues& queues, const fs::path& project) {
  auto it = queues.entries.find(project.string());
  if (it == queues.entries.end()) it = queues.entries.emplace(project.string(), load(project)).first;
  return it->second.queue;
}

void save_queue(Queues& queues, const fs::path& project) {
  auto it = queues.entries.find(project.string());
  if (it == queues.entries.end()) return;
  const Queues::Entry& entry = it->second;
  const fs::path file = queue_path(project);
  // Checked before the empty case, so a file that could not be read is not deleted either.
  if (!entry.writable) {
    log_failure(project, Error(file.string() + " could not be read, so it is left as it is"));
    return;
  }
  if (entry.queue.empty()) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return;
  }
  const memory::Queue copy = entry.queue;
  if (::Status made = paths::ensure_private_dir(memory::dir()); !made) return log_failure(project, made.error());
  // The version is added after encoding, as it is no part of memory::Queue; decode takes it out
  // again.
  Json value;
  if (::Status encoded = proto::to_json(copy, value); !encoded) return log_failure(project, encoded.error());
  value["version"] = kVersion;
  if (::Status written = versioned::write_atomic_synced(file, json::dump(value, json::Layout::Indented)); !written) {
    return log_failure(project, written.error());
  }
  ::chmod(file.c_str(), 0600);
}

// Erasing the entry as well as the file matters: a cached queue would be written back by the next
// save. References from queue_of for this project are invalid afterwards.
void forget_queue(Queues& queues, const fs::path& project) {
  queues.entries.erase(project.string());
  std::error_code ignored;
  fs::remove(queue_path(project), ignored);
}

}  // namespace vorod::learn
