// core/proto/secrets.h: what clients learn of the secret store (the names
// stored per project, never a value) and the saved counts of the user's
// answers to permission requests (`permissions.json`). Plain values; declared
// with core/proto/record.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace vault {

// One project's secret names, in the store's order (the list of `Secrets`).
struct ProjectSecrets {
  std::filesystem::path project;
  std::vector<std::string> names;

  VORO_RECORD(ProjectSecrets) {
    v("project", project);
    v("names", names);
  }
};

}  // namespace vault

namespace proto {

// How often a permission rule was allowed and denied for an agent kind in a
// project, and when last. Counted and shown only; nothing is answered from it.
struct Tally {
  std::filesystem::path project;
  AgentKind agent = AgentKind::Claude;
  std::string rule;
  std::uint32_t allowed = 0;
  std::uint32_t denied = 0;
  std::uint64_t last_at = 0;  // ms since the Unix epoch

  VORO_RECORD(Tally) {
    v("project", project);
    v("agent", agent);
    v("rule", rule);
    v("allowed", allowed);
    v("denied", denied);
    v("last_at", last_at);
  }
};

// The content of `permissions.json`; a missing "tallies" reads as none.
struct Tallies {
  std::vector<Tally> tallies;

  VORO_RECORD(Tallies) { v("tallies", tallies, or_default); }
};

}  // namespace proto

VORO_EXTERN_CODEC(vault::ProjectSecrets);
VORO_EXTERN_CODEC(proto::Tally);
VORO_EXTERN_CODEC(proto::Tallies);
