// core/vault/index.h: the index of stored secret values that everything the
// daemon shows, logs, records or hands on is masked with.
//
// One process-wide index, immutable once built and shared by reference:
// readers take a reference (current_index) and scan without any lock; a
// rebuild swaps the reference. Values shorter than 6 characters are never
// indexed; each value's JSON-escaped form is indexed beside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vault {

struct VaultState;
struct TerminalScan;

struct SecretIndex {
  // Distinct values, longest first (equal lengths in the order added).
  std::vector<std::string> values;
  // first[b]: some value starts with byte b.
  std::array<bool, 256> first{};
  // starting[b]: the positions in `values` of the values that start with
  // byte b, in the order of `values`; a scan tries only those.
  std::array<std::vector<std::uint32_t>, 256> starting{};
  // pairs[a | b << 8]: some value begins with the bytes a, b. One lookup
  // settles most places of a text. Empty when there is no value.
  std::vector<std::uint8_t> pairs;
  // What the terminal scan (terminal_mask.h) finds candidates with, built
  // with the index so that a scan builds nothing. None without values.
  std::shared_ptr<const TerminalScan> terminal;

  bool empty() const { return values.empty(); }
  // Whether bytes a then b begin some value (on an index with values).
  bool pair(unsigned char a, unsigned char b) const { return pairs[a | (static_cast<std::size_t>(b) << 8)] != 0; }
};

// What stands in for a stored value in text: the same six bullets whatever
// the value's length, so that the mask tells nothing about it.
inline constexpr std::string_view kMaskText = "\u2022\u2022\u2022\u2022\u2022\u2022";

// A byte range [first, second) of some text.
using Match = std::pair<std::size_t, std::size_t>;

// The index of `texts` (see above for what is left out and added).
SecretIndex index_values(const std::vector<std::string>& texts);

// The stored values in `text`, in order and never overlapping: at each
// position the longest value that is there wins.
std::vector<Match> find_secrets(const SecretIndex& index, std::string_view text);
// `text` with each stored value replaced by kMaskText; none when nothing
// matched, so that the common case copies nothing.
std::optional<std::string> mask(const SecretIndex& index, std::string_view text);
// The same over bytes that need not be UTF-8 (terminal output).
std::optional<std::string> mask_bytes(const SecretIndex& index, std::string_view bytes);
// Masks every text of `value` in place. Keys are never masked, nor the
// "data" of an object whose "type" is "image" (an image's bytes).
void mask_json(const SecretIndex& index, nlohmann::json& value);
void mask_json(const SecretIndex& index, nlohmann::ordered_json& value);
// `bytes` masked with the global index, then with `own`, as text (each
// invalid UTF-8 sequence becomes U+FFFD).
std::string mask_to_text(const SecretIndex& own, std::string_view bytes);
// `text` masked with the current global index.
std::string mask_known_secrets(std::string_view text);

// The name and value pairs of a .env file, in file order; lines without a
// valid name or a value are skipped.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// The current global index; empty before the first reload.
std::shared_ptr<const SecretIndex> current_index();

// Rebuilds the global index from the store's "mcp.", "plugin." and "vault."
// entries (every project value, listed or not: a lost vault.json hides names
// but never stops masking), every value of `state` and the extra values. The
// caller holds vault_mutex(). Entries it could not read are told to the
// reload listener each time.
void reload(const VaultState& state);
// Hears a line for each store entry that a reload could not read (its name
// and the position of the damage, never a value). The daemon logs them.
void set_reload_listener(std::function<void(const std::string&)> listener);
// Takes the vault lock and reloads: for subsystems that just stored keys.
void refresh();
// Values that `owner` keeps outside the store and wants masked all the same
// (they replace that owner's earlier ones; an empty list forgets them). The
// index is rebuilt before this returns.
void set_extra_values(const std::string& owner, std::vector<std::string> values);
// The same for a caller that holds vault_mutex(): one that must read the
// values it publishes under that lock, so that of two publishers the later
// list is the one kept.
void set_extra_values_locked(const std::string& owner, std::vector<std::string> values);

}  // namespace vault
