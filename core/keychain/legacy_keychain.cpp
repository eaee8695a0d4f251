/*
 * Reads, probes and deletes lists of secrets through one of two backends and gives back one
 * outcome per item, in request order. The helper backend turns the list into one JSON line, runs
 * voro-ai with a verb, then finds the answer line, checks its item count and maps each element's
 * state to an outcome. The file backend works item by item on hashed file names and needs no
 * helper. A helper call can therefore fail as a whole, while the file backend records each failure
 * in that item's own outcome and goes on.
 */
#include "core/keychain/legacy_keychain.h"

#include <sys/stat.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/ai/helper.h"
#include "core/digest.h"
#include "core/paths.h"
#include "core/vault/store.h"

namespace legacy_keychain {
namespace {

using Json = nlohmann::json;
namespace ro = read_outcome;
namespace del = delete_outcome;

// One limit for a whole helper call, however many items the list holds.
constexpr std::chrono::seconds kHelperLimit{30};

std::string item_message(const Json& element) {
  if (element.is_object() && element.contains("message") && element["message"].is_string()) {
    return element["message"].get<std::string>();
  }
  return "unknown error";
}

// An element with no string state gives a text that matches no known state, so both outcome
// mappers turn it into Failed.
std::string state_of(const Json& element) {
  if (element.is_object() && element.contains("state") && element["state"].is_string()) {
    return element["state"].get<std::string>();
  }
  return "";
}

// The answer's items, checked against the number requested.
Result<std::vector<Json>> answer_items(const std::string& output, std::size_t requested) {
  std::optional<Json> answer;
  std::size_t start = 0;
  // Lines that do not parse are skipped and the first that does is the answer, so other output may
  // come before it. With "starting\n{...}\n" the first line is discarded and the second taken.
  // Parsing is told not to throw; a bad line comes back as discarded.
  while (!answer && start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    Json line = Json::parse(output.substr(start, end - start), nullptr, false);
    if (!line.is_discarded()) answer = std::move(line);
    start = end + 1;
  }
  if (!answer) return Error("voro-ai did not answer");
  // Tested before the items, so that the helper's own message is reported and not the lack of a
  // list.
  if (answer->is_object() && answer->contains("t") && (*answer)["t"] == "error") {
    const Json& message = answer->value("message", Json());
    return Error(message.is_string() ? message.get<std::string>() : "voro-ai failed");
  }
  if (!answer->is_object() || !answer->contains("items") || !(*answer)["items"].is_array()) {
    return Error("voro-ai answer with no items");
  }
  std::vector<Json> items((*answer)["items"].begin(), (*answer)["items"].end());
  // Outcomes carry no item name, so position alone ties them to the request. Two answers for three
  // items could belong to any of them, and the whole call fails.
  if (items.size() != requested) {
    return Error("o voro-ai respondeu " + std::to_string(items.size()) + " de " + std::to_string(requested) +
                 " itens");
  }
  return items;
}

ReadOutcome read_outcome_of(const Json& element, bool with_values) {
  const std::string state = state_of(element);
  if (state == "found") {
    // A probe ends here without looking at the value, even if the answer holds one.
    if (!with_values) return ro::Present{};
    // value() throws on anything but an object; a state of "found" already proves that the element
    // is one.
    const Json& value = element.value("value", Json());
    if (value.is_string() && !value.get<std::string>().empty()) return ro::Found{value.get<std::string>()};
    return ro::Failed{"came with no value"};
  }
  if (state == "missing") return ro::Missing{};
  if (state == "needs-ui") return ro::NeedsUi{};
  return ro::Failed{item_message(element)};
}

DeleteOutcome delete_outcome_of(const Json& element) {
  const std::string state = state_of(element);
  if (state == "deleted") return del::Deleted{};
  if (state == "missing") return del::Missing{};
  if (state == "needs-ui") return del::NeedsUi{};
  return del::Failed{item_message(element)};
}

Result<std::string> exchange(const std::vector<KeychainItem>& items, const char* verb) {
  return ai::run_helper({"legacy-keychain", verb}, helper_request(items), kHelperLimit);
}

// lstat does not follow links, so a dangling link counts as present and reaches the store's
// checks. Other errors, such as a denied folder, also count as present: the later read or removal
// then decides the outcome, and the item is not passed off as missing.
bool absent(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::string helper_request(const std::vector<KeychainItem>& items) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const KeychainItem& item : items) {
    nlohmann::ordered_json one;
    one["service"] = item.service;
    one["account"] = item.account;
    list.push_back(std::move(one));
  }
  nlohmann::ordered_json request;
  request["items"] = std::move(list);
  // Without the replace handler, dump() would throw on invalid UTF-8. Line breaks inside names are
  // escaped, so the final one is the only one in the request.
  return request.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<std::vector<ReadOutcome>> read_answer(const std::string& output, std::size_t requested, bool with_values) {
  Result<std::vector<Json>> items = answer_items(output, requested);
  if (!items) return std::move(items).error();
  std::vector<ReadOutcome> outcomes;
  for (const Json& element : *items) outcomes.push_back(read_outcome_of(element, with_values));
  return outcomes;
}

Result<std::vector<DeleteOutcome>> delete_answer(const std::string& output, std::size_t requested) {
  Result<std::vector<Json>> items = answer_items(output, requested);
  if (!items) return std::move(items).error();
  std::vector<DeleteOutcome> outcomes;
  for (const Json& element : *items) outcomes.push_back(delete_outcome_of(element));
  return outcomes;
}

Result<std::vector<ReadOutcome>> HelperKeychain::read(const std::vector<KeychainItem>& items, bool with_values) {
  // The same flag picks the verb and how the answer is read, so a probe is never searched for
  // values.
  Result<std::string> output = exchange(items, with_values ? "read" : "probe");
  if (!output) return std::move(output).error();
  return read_answer(*output, items.size(), with_values);
}

Result<std::vector<DeleteOutcome>> HelperKeychain::remove(const std::vector<KeychainItem>& items) {
  Result<std::string> output = exchange(items, "delete");
  if (!output) return std::move(output).error();
  return delete_answer(*output, items.size());
}

std::unique_ptr<LegacyKeychain> for_this_machine() {
#ifdef __APPLE__
  return std::make_unique<HelperKeychain>();
#else
  return std::make_unique<FileKeychain>(keychain_dir());
#endif
}

std::filesystem::path keychain_dir() { return paths::voro_home() / "keychain"; }

std::string item_file_name(const KeychainItem& item) {
  // The NUL keeps the pairs "ab", "c" and "a", "bc" from sharing a file. It is built by count
  // because a "\0" literal would append nothing.
  return digest::sha256_hex(item.service + std::string(1, '\0') + item.account);
}

// The entries go through the secret store's checked reads: a link, another
// owner's file or anything but a regular file is refused by name.
Result<std::vector<ReadOutcome>> FileKeychain::read(const std::vector<KeychainItem>& items, bool with_values) {
  std::vector<ReadOutcome> outcomes;
  for (const KeychainItem& item : items) {
    const std::string name = item_file_name(item);
    if (absent(folder_ / name)) {
      outcomes.push_back(ro::Missing{});
      continue;
    }
    // A probe reads the file too, so Present means that the read succeeded, not just that the name
    // exists.
    Result<std::optional<std::string>> value = vault::read_named_file(folder_, name);
    if (!value) {
      outcomes.push_back(ro::Failed{value.error().text()});
    } else if (!with_values) {
      outcomes.push_back(ro::Present{});
    } else if (!*value) {
      outcomes.push_back(ro::Failed{"came with no value"});
    } else {
      outcomes.push_back(ro::Found{std::move(**value)});
    }
  }
  return outcomes;
}

Result<std::vector<DeleteOutcome>> FileKeychain::remove(const std::vector<KeychainItem>& items) {
  std::vector<DeleteOutcome> outcomes;
  for (const KeychainItem& item : items) {
    const std::string name = item_file_name(item);
    if (absent(folder_ / name)) {
      outcomes.push_back(del::Missing{});
      continue;
    }
    // Removals before a failed one stand, and the items after it are still tried.
    Status removed = vault::remove_file(folder_, name);
    if (removed) {
      outcomes.push_back(del::Deleted{});
    } else {
      outcomes.push_back(del::Failed{removed.error().text()});
    }
  }
  return outcomes;
}

}  // namespace legacy_keychain
