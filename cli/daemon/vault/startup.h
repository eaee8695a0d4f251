// cli/daemon/vault/startup.h: the start-up step that loads every project's
// secrets into the vault state and builds the masking index from them, before
// any session's saved output is taken in.
#pragma once

namespace vorod {

// Reads vault.json and each listed project's entry; logs what is repaired,
// missing or unreadable (names and counts, never values); then rebuilds the
// index. From then on every reload logs the store entries it cannot read.
void load_vault_state();

}  // namespace vorod
