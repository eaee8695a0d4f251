#include "core/automation/saved.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/proto/automation.h"
#include "core/proto/codec.h"
#include "core/versioned.h"

namespace automation {

namespace {

// Drops the entries of the list `key` of `object` that do not read as `T`,
// counting them as skipped.
template <class T>
void keep_readable(versioned::Json& object, const char* key) {
  auto list = object.find(key);
  if (list == object.end() || !list->is_array()) return;
  versioned::Json kept = versioned::Json::array();
  std::uint64_t skipped = 0;
  for (const versioned::Json& entry : *list) {
    if (proto::from_json<T>(entry)) {
      kept.push_back(entry);
    } else {
      ++skipped;
    }
  }
  if (skipped == 0) return;
  *list = std::move(kept);
  versioned::note_skipped(skipped);
}

}  // namespace

std::pair<Loaded, std::optional<std::string>> load_saved(const std::filesystem::path& file) {
  Loaded out;
  // nlohmann keeps the last of two equal keys without a word; the strict
  // reader refuses them, and its refusal sets the file aside like any other.
  std::optional<Error> strict;
  Result<std::optional<std::string>> raw = versioned::read_file(file);
  if (raw && *raw) {
    Result<nlohmann::ordered_json> parsed = json::parse(**raw);
    if (!parsed) strict = std::move(parsed).error();
  }
  bool older = false;
  auto migrate = [&older](std::uint32_t, versioned::Json&) -> Status {
    older = true;
    return {};
  };
  auto read = [&strict](const versioned::Json& value) -> Result<Saved> {
    if (strict) return *strict;
    // The firings and the events are taken entry by entry: one that does
    // not read drops alone, and the loader keeps a copy of the file.
    versioned::Json rest = value;
    if (rest.is_object()) {
      keep_readable<Firing>(rest, "firings");
      keep_readable<Event>(rest, "events");
    }
    return proto::from_json<Saved>(rest);
  };
  Result<std::optional<Saved>> loaded = versioned::load<Saved>(file, kSavedVersion, migrate, read);
  if (!loaded) {
    out.fresh = true;
    return {std::move(out), loaded.error().text()};
  }
  if (!*loaded) return {std::move(out), std::nullopt};
  out.saved = std::move(**loaded);
  out.fresh = older;
  return {std::move(out), std::nullopt};
}

Status SavedFile::write(const Saved& saved, std::uint64_t serial) {
  nlohmann::ordered_json value;
  VORO_TRY_STATUS(proto::to_json(saved, value));
  value["version"] = kSavedVersion;
  std::string text = json::dump(value, json::Layout::Indented) + "\n";
  std::lock_guard<std::mutex> lock(mu_);
  if (serial < written_) return {};
  std::filesystem::path dir = file_.parent_path();
  Result<std::filesystem::path> temp = versioned::write_atomic_mode(dir, file_.filename().native(), text);
  if (!temp) return std::move(temp).error();
  if (std::rename(temp->c_str(), file_.c_str()) != 0) {
    std::error_code ignored;
    std::filesystem::remove(*temp, ignored);
    return Error("could not write " + file_.native());
  }
  written_ = serial;
  return {};
}

}  // namespace automation

VORO_CODEC(automation::Paused);
VORO_CODEC(automation::Resumed);
VORO_CODEC(automation::WatchedPr);
VORO_CODEC(automation::Saved);
