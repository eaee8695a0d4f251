// cli/daemon/memory/learn/queue.h: each project's pending learning work and
// its file, <home>/memory/<project key>.queue.json. The learner thread alone
// reads and writes the queues and their files, so nothing here locks.
//
// The file is user data: written whole through the synced atomic writer,
// mode 0600 in the 0700 memory folder, deleted once the queue is empty. A
// file whose content does not read is set aside as <name>.bad-<ms> and the
// queue starts empty; one that cannot be read at all stays as it is and its
// queue lives in memory only, never saved over it (each skipped save is
// logged).
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "core/proto/memory_queue.h"

namespace vorod::learn {

// The learner's queues by project folder (the exact folder text).
struct Queues {
  struct Entry {
    memory::Queue queue;
    bool writable = true;  // false: the file could not be read and is left alone
  };
  std::map<std::string, Entry> entries;
};

// <home>/memory/<project key>.queue.json.
std::filesystem::path queue_path(const std::filesystem::path& project);

// The project's queue, loaded from its file on first use. Never fails.
memory::Queue& queue_of(Queues& queues, const std::filesystem::path& project);

// Writes the project's queue to its file, or deletes the file when the queue
// is empty. A failure is logged and the queue kept as it is.
void save_queue(Queues& queues, const std::filesystem::path& project);

// Drops the project's queue and deletes its file.
void forget_queue(Queues& queues, const std::filesystem::path& project);

}  // namespace vorod::learn
