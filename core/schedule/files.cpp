/*
 * Loads and saves both lists through one pair of templates, so the two files share a format and
 * the public functions only fix the record type. Loading gives versioned::load_value a callback
 * that fills the list entry by entry. Saving builds the whole JSON value in memory, has it written
 * to a temporary file and renames that over the target.
 */
#include "core/schedule/files.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/proto/codec.h"
#include "core/versioned.h"

namespace schedule {
namespace {

template <class T>
Result<std::optional<std::vector<T>>> load_list(const std::filesystem::path& file) {
  // Filled by the callback below, which itself returns only a status; it must outlive the
  // load_value() call.
  std::vector<T> list;
  Result<bool> found = versioned::load_value(
      file, kListFileVersion, versioned::wrap_list, [&](const versioned::Json& value) -> Status {
        if (!value.is_object()) return Error("expected an object");
        auto items = value.find("items");
        if (items == value.end()) return Error("missing field `items`");
        if (!items->is_array()) return Error("`items` is not a list");
        std::uint64_t skipped = 0;
        for (const versioned::Json& entry : *items) {
          Result<T> read = proto::from_json<T>(entry);
          if (read) {
            list.push_back(std::move(read).value());
          } else {
            // One unreadable entry does not fail the load: of three entries with a bad second, the
            // first and third are kept and the count is 1.
            ++skipped;
          }
        }
        if (skipped) versioned::note_skipped(skipped);
        return {};
      });
  if (!found) return std::move(found).error();
  // Keeps a missing file (no list) apart from a file whose list is empty.
  if (!*found) return std::optional<std::vector<T>>();
  return std::optional<std::vector<T>>(std::move(list));
}

template <class T>
Status save_list(const std::filesystem::path& file, const std::vector<T>& list) {
  // Starts as an array, so an empty list is written as [] and load_list() accepts it; a default
  // Json would be null.
  versioned::Json items = versioned::Json::array();
  for (const T& entry : list) {
    versioned::Json value;
    // Every entry is converted before the temporary file is written.
    VORO_TRY_STATUS(proto::to_json(entry, value));
    items.push_back(std::move(value));
  }
  versioned::Json value = versioned::Json::object();
  value["items"] = std::move(items);
  value["version"] = kListFileVersion;
  // Flushed and owner-only before the rename, so that no moment shows the
  // list to others or a crash leaves half of it.
  Result<std::filesystem::path> temp = versioned::write_atomic_mode(
      file.parent_path(), file.filename().native(), json::dump(value, json::Layout::Indented));
  if (!temp) return std::move(temp).error();
  std::error_code ec;
  std::filesystem::rename(*temp, file, ec);
  if (ec) {
    std::filesystem::remove(*temp, ec);
    return Error(ec.message()).context("could not write " + file.native());
  }
  return {};
}

}  // namespace

Result<std::optional<std::vector<proto::Schedule>>> load_routines(const std::filesystem::path& file) {
  return load_list<proto::Schedule>(file);
}

Status save_routines(const std::filesystem::path& file, const std::vector<proto::Schedule>& routines) {
  return save_list(file, routines);
}

Result<std::optional<std::vector<proto::QueuedTask>>> load_tasks(const std::filesystem::path& file) {
  return load_list<proto::QueuedTask>(file);
}

Status save_tasks(const std::filesystem::path& file, const std::vector<proto::QueuedTask>& tasks) {
  return save_list(file, tasks);
}

}  // namespace schedule
