// core/vault/index.h: the index of stored secret values that everything the
// daemon shows, logs, records or hands on is masked with.
//
// One process-wide index, immutable once built and shared by reference:
// readers take a reference (current_index) and scan without any lock; a
// rebuild swaps the reference. Values shorter than 6 characters are never
// indexed; each value's JSON-escaped form is indexed beside it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace vault {

struct VaultState;

struct SecretIndex {
  // Distinct values, longest first (equal lengths in the order added).
  std::vector<std::string> values;
  // first[b]: some value starts with byte b.
  std::array<bool, 256> first{};

  bool empty() const { return values.empty(); }
};

// The index of `texts` (see above for what is left out and added).
SecretIndex index_values(const std::vector<std::string>& texts);

// The current global index; empty before the first reload.
std::shared_ptr<const SecretIndex> current_index();

// Rebuilds the global index from the store's "mcp." and "plugin." entries,
// every value of `state` and the extra values. The caller holds vault_mutex().
void reload(const VaultState& state);
// Takes the vault lock and reloads: for subsystems that just stored keys.
void refresh();

}  // namespace vault
