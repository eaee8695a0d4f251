/*
 * Gathers secret values from the store's files, the project state and other subsystems, builds a
 * search index from them and masks their occurrences in text, bytes and JSON. A reload builds a
 * whole new index and then swaps the shared pointer, so a reader works on one unchanging index for
 * as long as it holds its copy. Searching goes through find_secrets, which the mask functions
 * share. Reloads started here run under the vault lock, then take the lock for extra values and
 * last the index lock; that order must be kept.
 */
#include "core/vault/index.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "core/vault/state.h"
#include "core/vault/store.h"
#include "core/vault/terminal_mask.h"

namespace vault {
namespace {

using Json = nlohmann::json;

// The index lock guards only the reference: readers copy it and let go.
std::shared_mutex& index_mutex() {
  static std::shared_mutex mu;
  return mu;
}
std::shared_ptr<const SecretIndex>& global_index() {
  // Starts as an empty index rather than null, so callers can dereference what current_index
  // returns before the first reload.
  static std::shared_ptr<const SecretIndex> index = std::make_shared<const SecretIndex>();
  return index;
}

// Values of another subsystem that are not in the store, by owner key.
std::mutex& extra_mutex() {
  static std::mutex mu;
  return mu;
}
std::map<std::string, std::vector<std::string>>& extra_values() {
  static std::map<std::string, std::vector<std::string>> values;
  return values;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::mutex& listener_mutex() {
  static std::mutex mu;
  return mu;
}
std::function<void(const std::string&)>& reload_listener() {
  static std::function<void(const std::string&)> listener;
  return listener;
}

// The listener runs with its lock held, so it must not call set_reload_listener itself.
void tell_listener(const std::string& line) {
  std::lock_guard lock(listener_mutex());
  if (reload_listener()) reload_listener()(line);
}

// The secret values of the store's entries: every value of a project's
// entry; for sign-in tokens only the tokens and the client secret; otherwise
// every top-level text of a tool server's or extension's entry.
void collect_entry_values(std::vector<std::string>& out) {
  path folder = secrets_dir();
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty range instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (!is_valid_name(name)) continue;
    if (name.rfind("vault.", 0) == 0) {
      // A damaged entry stays as it is for the user to mend; it is named at
      // each reload, since its values go unmasked meanwhile.
      Result<Map> map = load(folder, name);
      if (!map) {
        tell_listener("could not read secrets/" + name + ": " + map.error().text());
        continue;
      }
      for (auto& [key, value] : *map) out.push_back(std::move(value));
      continue;
    }
    if (name.rfind("mcp.", 0) != 0 && name.rfind("plugin.", 0) != 0) continue;
    Result<std::optional<std::string>> text = read_named_file(folder, name);
    if (!text || !*text) continue;
    // Parsing without exceptions turns damaged text into a discarded value, which the object test
    // below then skips.
    Json json = Json::parse(**text, nullptr, false);
    if (!json.is_object()) continue;
    if (ends_with(name, ".oauth")) {
      for (const char* key : {"access", "refresh", "client_secret"}) {
        auto it = json.find(key);
        if (it != json.end() && it->is_string()) out.push_back(it->get<std::string>());
      }
    } else {
      for (const auto& [key, value] : json.items()) {
        if (value.is_string()) out.push_back(value.get<std::string>());
      }
    }
  }
}

// The value of `index` at `at` of `text`, longest first; none when no value is there.
const std::string* value_at(const SecretIndex& index, std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  for (std::uint32_t i : index.starting[static_cast<unsigned char>(text[at])]) {
    const std::string& value = index.values[i];
    if (rest.size() >= value.size() && rest.compare(0, value.size(), value) == 0) return &value;
  }
  return nullptr;
}

// Walks arrays and objects to any depth and rewrites strings in place; object keys are not masked.
// The template serves both the sorted and the insertion-ordered JSON type.
template <class J>
void mask_json_value(const SecretIndex& index, J& value) {
  if (value.is_string()) {
    std::optional<std::string> masked = mask(index, value.template get_ref<const std::string&>());
    if (masked) value = std::move(*masked);
  } else if (value.is_array()) {
    for (auto& child : value) mask_json_value(index, child);
  } else if (value.is_object()) {
    auto type = value.find("type");
    // An object whose type is "image" keeps its "data" member untouched, while its other members
    // are still masked.
    const bool image = type != value.end() && type->is_string() && type->template get_ref<const std::string&>() == "image";
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (image && it.key() == "data") continue;
      mask_json_value(index, it.value());
    }
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Texts under six scalar values are left out, as masking such short strings would hit ordinary
// text. Each other text is stored as it is and also in its JSON-escaped form, so pa"ss12 is found
// inside serialized JSON as pa\"ss12 too. When escaping changes nothing, the duplicate test drops
// the second form.
SecretIndex index_values(const std::vector<std::string>& texts) {
  SecretIndex index;
  auto add = [&](std::string value) {
    if (value.empty()) return;
    if (std::find(index.values.begin(), index.values.end(), value) != index.values.end()) return;
    index.values.push_back(std::move(value));
  };
  for (const std::string& text : texts) {
    if (utf8::count(text) < 6) continue;
    add(text);
    std::string quoted = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (quoted.size() > 1 && quoted.front() == '"' && quoted.back() == '"') {
      add(quoted.substr(1, quoted.size() - 2));
    }
  }
  // Sorting has to come before the loop below, which records positions in this list; moving values
  // afterwards would make those positions point at the wrong text.
  std::stable_sort(index.values.begin(), index.values.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  if (!index.values.empty()) index.pairs.assign(std::size_t{1} << 16, 0);
  for (std::size_t i = 0; i < index.values.size(); ++i) {
    const auto b = static_cast<unsigned char>(index.values[i][0]);
    index.first[b] = true;
    index.starting[b].push_back(static_cast<std::uint32_t>(i));
    // Marks the first two bytes as one 16-bit number, the second byte high: "ab" sets entry
    // 0x6261, or 25185. Reading the second byte is within bounds because six scalar values take at
    // least six bytes.
    index.pairs[b | (static_cast<std::size_t>(static_cast<unsigned char>(index.values[i][1])) << 8)] = 1;
  }
  if (!index.values.empty()) index.terminal = build_terminal_scan(index);
  return index;
}

std::shared_ptr<const SecretIndex> current_index() {
  std::shared_lock lock(index_mutex());
  return global_index();
}

// Reads `state` without locking, so the callers here hold the vault lock. The slow work of reading
// files and building the index is done before the exclusive index lock is taken, and readers wait
// only for the swap.
void reload(const VaultState& state) {
  std::vector<std::string> texts;
  collect_entry_values(texts);
  std::lock_guard extra(extra_mutex());
  for (const auto& [folder, names] : state.projects) {
    for (const auto& [name, value] : names) texts.push_back(value);
  }
  for (const auto& [owner, values] : extra_values()) texts.insert(texts.end(), values.begin(), values.end());
  auto index = std::make_shared<const SecretIndex>(index_values(texts));
  std::unique_lock lock(index_mutex());
  global_index() = std::move(index);
}

// Matches come out in rising order and never overlap, because the scan resumes at the end of each
// hit. With the value "abcdef", the text "x=abcdef;" gives the single match 2 to 8, end excluded.
std::vector<Match> find_secrets(const SecretIndex& index, std::string_view text) {
  std::vector<Match> out;
  if (index.empty()) return out;
  for (std::size_t at = 0; at < text.size();) {
    // The pair table rejects most positions before values are compared. The last byte cannot start
    // a match, since stored values are longer than one byte.
    if (at + 1 == text.size() || !index.pair(static_cast<unsigned char>(text[at]), static_cast<unsigned char>(text[at + 1]))) {
      ++at;
      continue;
    }
    const std::string* value = value_at(index, text, at);
    if (!value) {
      ++at;
      continue;
    }
    out.emplace_back(at, at + value->size());
    at += value->size();
  }
  return out;
}

// Copies the stretches between matches and puts kMaskText in place of each match. For a match 2 to
// 8 in "x=abcdef;" it writes "x=", the mask and then ";".
std::optional<std::string> mask(const SecretIndex& index, std::string_view text) {
  std::vector<Match> found = find_secrets(index, text);
  if (found.empty()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const auto& [start, end] : found) {
    out.append(text.substr(from, start - from));
    out.append(kMaskText);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

std::optional<std::string> mask_bytes(const SecretIndex& index, std::string_view bytes) { return mask(index, bytes); }

void mask_json(const SecretIndex& index, nlohmann::json& value) {
  if (!index.empty()) mask_json_value(index, value);
}

void mask_json(const SecretIndex& index, nlohmann::ordered_json& value) {
  if (!index.empty()) mask_json_value(index, value);
}

// Masks with the global index first and with `own` on that result. Cleaning the UTF-8 comes last,
// because replacing ill-formed bytes earlier could alter a stored value so that it no longer
// matched.
std::string mask_to_text(const SecretIndex& own, std::string_view bytes) {
  std::optional<std::string> global = mask_bytes(*current_index(), bytes);
  std::string_view first = global ? std::string_view(*global) : bytes;
  std::optional<std::string> second = mask_bytes(own, first);
  return utf8::sanitize(second ? std::string_view(*second) : first);
}

std::string mask_known_secrets(std::string_view text) {
  std::optional<std::string> masked = mask(*current_index(), text);
  return masked ? std::move(*masked) : std::string(text);
}

// Lines without "=", with a name that is_variable_name refuses or with an empty value are skipped;
// a repeated name yields one pair per line, in order. From export KEY="a b" # note comes KEY with
// the value a b.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
    if (line.empty() || line.front() == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, eq));
    if (!is_variable_name(name)) continue;
    std::string_view value = trim(line.substr(eq + 1));
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      std::size_t close = value.find(value.front(), 1);
      // The value ends at the next quote of the same kind, with no escapes recognised; without a
      // closing quote it runs to the end of the trimmed line.
      value = close == std::string_view::npos ? value.substr(1) : value.substr(1, close - 1);
    } else {
      // A "#" opens a comment only after a space, so a#b # c gives a#b.
      value = trim(value.substr(0, value.find(" #")));
    }
    if (value.empty()) continue;
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

void set_reload_listener(std::function<void(const std::string&)> listener) {
  std::lock_guard lock(listener_mutex());
  reload_listener() = std::move(listener);
}

void set_extra_values(const std::string& owner, std::vector<std::string> values) {
  std::lock_guard lock(vault_mutex());
  set_extra_values_locked(owner, std::move(values));
}

// For callers that already hold the vault lock. The new list replaces the owner's former one, and
// an empty list removes the owner.
void set_extra_values_locked(const std::string& owner, std::vector<std::string> values) {
  {
    // This lock must end with the inner block: reload takes the same non-recursive mutex and would
    // otherwise deadlock.
    std::lock_guard extra(extra_mutex());
    if (values.empty()) {
      extra_values().erase(owner);
    } else {
      extra_values()[owner] = std::move(values);
    }
  }
  reload(vault_state());
}

// Rebuilds the index from the present state and the files now in the secrets folder, leaving the
// extra values as they were set.
void refresh() {
  std::lock_guard lock(vault_mutex());
  reload(vault_state());
}

}  // namespace vault
