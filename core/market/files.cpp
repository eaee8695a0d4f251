/*
 * Converts the Store's saved data between structs and JSON text. Reading goes through json::parse,
 * then need and need_text check each key and its type, and the first problem ends the read with an
 * error instead of a partial result. Writing cached data cannot report failure, whereas writing
 * skill records can, because paths may hold bytes that JSON text cannot carry.
 */
#include "core/market/files.h"

#include "core/json.h"
#include "core/utf8.h"

namespace market {
namespace {

// The result points into `object`, so it is valid while that object lives and is not changed. A
// key whose value is null counts as present.
Result<const nlohmann::ordered_json*> need(const nlohmann::ordered_json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return Error(std::string("missing \"") + key + "\"");
  return &*it;
}

Result<std::string> need_text(const nlohmann::ordered_json& object, const char* key) {
  auto value = need(object, key);
  if (!value) return value.error();
  if (!value.value()->is_string()) return Error(std::string("\"") + key + "\" is not a text");
  return value.value()->get<std::string>();
}

}  // namespace

std::string write_cached(const Cached& cached) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["at"] = cached.at;
  out["body"] = cached.body;
  return json::dump(out, json::Layout::Compact);
}

Result<Cached> parse_cached(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  const nlohmann::ordered_json& value = parsed.value();
  if (!value.is_object()) return Error("not a JSON object");
  auto at = need(value, "at");
  if (!at) return at.error();
  // Refuses negative and fractional times, such as -1 or 1.5, so the conversion to 64 bits below
  // keeps the value.
  if (!at.value()->is_number_unsigned()) return Error("\"at\" is not an unsigned number");
  auto body = need(value, "body");
  if (!body) return body.error();
  // The body is copied because the pointer refers to `parsed`, which ends with this function. Any
  // JSON value is accepted as a body, including null.
  return Cached{at.value()->get<std::uint64_t>(), *body.value()};
}

// One bad path fails the whole write, and no text is returned with that record left out. An empty
// list gives an empty array.
Result<std::string> write_skill_records(const std::vector<SkillRecord>& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const SkillRecord& record : records) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["id"] = record.id;
    entry["sha256"] = record.sha256;
    entry["files"] = nlohmann::ordered_json::array();
    for (const auto& file : record.files) {
      // The error carries a sanitized copy of the path, since the raw bytes are what failed the
      // check.
      if (!utf8::valid(file.native())) return Error("the path " + utf8::sanitize(file.native()) + " is not UTF-8");
      entry["files"].push_back(file.native());
    }
    if (record.project && !utf8::valid(record.project->native())) {
      return Error("the path " + utf8::sanitize(record.project->native()) + " is not UTF-8");
    }
    // Written as null for a user-wide install, which read_skill_records turns back into an absent
    // project.
    entry["project"] = record.project ? nlohmann::ordered_json(record.project->native()) : nullptr;
    out.push_back(std::move(entry));
  }
  return json::dump(out, json::Layout::Indented);
}

Result<std::vector<SkillRecord>> read_skill_records(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  if (!parsed.value().is_array()) return Error("not a JSON array");
  std::vector<SkillRecord> out;
  for (const auto& entry : parsed.value()) {
    // A single malformed entry rejects the whole list, so a caller cannot mistake a shortened list
    // for the full set of installed skills.
    if (!entry.is_object()) return Error("an entry is not a JSON object");
    SkillRecord record;
    auto id = need_text(entry, "id");
    if (!id) return id.error();
    record.id = id.value();
    auto sha = need_text(entry, "sha256");
    if (!sha) return sha.error();
    record.sha256 = sha.value();
    auto files = need(entry, "files");
    if (!files) return files.error();
    if (!files.value()->is_array()) return Error("\"files\" is not a list");
    for (const auto& file : *files.value()) {
      if (!file.is_string()) return Error("\"files\" holds something other than a text");
      record.files.emplace_back(file.get<std::string>());
    }
    // Absent and null both leave `project` unset; a value of another type is an error rather than
    // being taken as a user-wide install.
    if (const auto project = entry.find("project"); project != entry.end() && !project->is_null()) {
      if (!project->is_string()) return Error("\"project\" is not a text");
      record.project = std::filesystem::path(project->get<std::string>());
    }
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace market
