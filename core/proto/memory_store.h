// core/proto/memory_store.h: what one project's memory file holds: its items,
// the claims of the items the user forgot, and the learner's model calls of
// the current day. The file's "version" is the file's own, not the record's.
// Apart from core/proto/memory.h so that the many users of the item records
// do not compile the store's.
//
// JSON reading: `project` is required; a missing `items`, `tombstones` or
// `calls` reads empty; the four keys of `calls` are all required.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/proto/memory.h"
#include "core/proto/record.h"

namespace memory {

// The learner's model calls of one day: `day` is the local midnight that
// starts it, in Unix milliseconds.
struct Calls {
  std::uint64_t day = 0;
  std::uint32_t extract = 0;
  std::uint32_t condense = 0;
  std::uint32_t review = 0;

  VORO_RECORD(Calls) {
    v("day", day);
    v("extract", extract);
    v("condense", condense);
    v("review", review);
  }
};

// One project's store; `tombstones` are claim texts, oldest first.
struct Store {
  std::filesystem::path project;
  std::vector<Memory> items;
  std::vector<std::string> tombstones;
  Calls calls;

  VORO_RECORD(Store) {
    v("project", project);
    v("items", items, proto::or_default);
    v("tombstones", tombstones, proto::or_default);
    v("calls", calls, proto::or_default);
  }
};

}  // namespace memory

VORO_EXTERN_CODEC(memory::Calls);
VORO_EXTERN_CODEC(memory::Store);
