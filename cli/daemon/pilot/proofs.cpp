/*
 * Holds the one bound Proofs pointer of the process behind a mutex, and turns a folder into its
 * project key.
 */
#include "cli/daemon/pilot/proofs.h"

#include <mutex>

#include "cli/daemon/session/session_create.h"
#include "core/git.h"
#include "core/paths.h"

namespace pilot {
namespace {

struct Binding {
  std::mutex mu;
  std::shared_ptr<Proofs> proofs;  // guarded by mu
};

Binding& binding() {
  static Binding* b = new Binding();
  return *b;
}

}  // namespace

void bind_proofs(std::shared_ptr<Proofs> proofs) {
  Binding& b = binding();
  std::lock_guard<std::mutex> lock(b.mu);
  b.proofs = std::move(proofs);
}

std::shared_ptr<Proofs> bound_proofs() {
  Binding& b = binding();
  std::lock_guard<std::mutex> lock(b.mu);
  // The returned copy shares ownership, so the object outlives a bind_proofs that replaces it
  // during the caller's use.
  return b.proofs;
}

std::filesystem::path project_key(const std::filesystem::path& folder) {
  return git::common_root(paths::project_root(vorod::expand_tilde(folder)));
}

}  // namespace pilot
