// core/pipeline/runs_file.cpp: run ids and pipelines.json.
#include "core/pipeline/runs_file.h"

#include <openssl/rand.h>

#include <array>
#include <set>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/proto/codec.h"
#include "core/proto/ids.h"
#include "core/versioned.h"

namespace pipeline {
namespace {

using Json = nlohmann::ordered_json;

// Which elements of `items` hold a key twice. The parser itself keeps the
// last value of a repeated key silently, so the repeats are noted as they
// are met: one object's keys per nesting level.
struct RepeatWatch {
  std::vector<std::set<std::string>> keys;  // the open objects' keys
  std::string root_key;                     // the root member being read
  long item = -1;                           // index in `items` of the element being read
  std::set<long> broken;
  bool root_repeat = false;

  bool operator()(int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    const bool item_start = depth == 2 && root_key == "items" &&
                            (event == E::object_start || event == E::array_start || event == E::value);
    if (item_start) ++item;
    switch (event) {
      case E::object_start: keys.emplace_back(); break;
      case E::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      case E::key: {
        const std::string key = parsed.get<std::string>();
        if (depth == 1) root_key = key;
        if (!keys.empty() && !keys.back().insert(key).second) {
          if (depth >= 3 && root_key == "items") broken.insert(item);
          else root_repeat = true;
        }
        break;
      }
      default: break;
    }
    return true;
  }
};

}  // namespace

std::string new_run_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) bytes = proto::Uuid::random().bytes;
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (std::size_t i = 0; id.size() < 10; ++i) {
    id += kDigits[bytes[i] >> 4];
    id += kDigits[bytes[i] & 0x0f];
  }
  return id;
}

Result<std::string> runs_file_text(const std::vector<Run>& runs) {
  Json items = Json::array();
  for (const Run& run : runs) {
    Json value;
    if (Status written = proto::to_json(run, value); !written) return std::move(written).error();
    items.push_back(std::move(value));
  }
  Json file = Json::object();
  file["items"] = std::move(items);
  file["version"] = kRunsFileVersion;
  return json::dump(file, json::Layout::Indented);
}

Result<std::string> run_item_text(const Run& run) {
  Result<std::string> written = proto::to_json_text(run, json::Layout::Indented);
  if (!written) return std::move(written).error();
  // An item of the file sits two levels in: each of its lines is indented by
  // four more spaces. JSON strings hold no raw line feed, so every line
  // break is one of the layout's.
  const std::string& alone = *written;
  std::string text;
  text.reserve(alone.size() + alone.size() / 8 + 4);
  std::size_t from = 0;
  while (from < alone.size()) {
    const std::size_t end = alone.find('\n', from);
    text += "    ";
    if (end == std::string::npos) {
      text.append(alone, from);
      break;
    }
    text.append(alone, from, end + 1 - from);
    from = end + 1;
  }
  return text;
}

std::vector<std::string_view> runs_file_pieces(const std::vector<const std::string*>& items) {
  static_assert(kRunsFileVersion == 1, "the file's last line names the version");
  if (items.empty()) return {"{\n  \"items\": [],\n  \"version\": 1\n}"};
  std::vector<std::string_view> pieces;
  pieces.reserve(2 * items.size() + 1);
  pieces.emplace_back("{\n  \"items\": [\n");
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) pieces.emplace_back(",\n");
    pieces.emplace_back(*items[i]);
  }
  pieces.emplace_back("\n  ],\n  \"version\": 1\n}");
  return pieces;
}

std::string runs_file_from_items(const std::vector<const std::string*>& items) {
  const std::vector<std::string_view> pieces = runs_file_pieces(items);
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string_view piece : pieces) text += piece;
  return text;
}

Result<std::vector<Run>> read_runs_file(std::string_view text) {
  RepeatWatch watch;
  Json file = Json::parse(text, std::ref(watch), false);
  if (file.is_discarded()) {
    // Parsed again, strictly, only for the error's wording and position.
    Result<Json> strict = json::parse(text);
    return Error(strict ? std::string("invalid JSON") : strict.error().text());
  }
  if (!file.is_object()) return Error("expected an object");
  if (watch.root_repeat) return Error(json::parse(text).error().text());
  if (auto version = file.find("version"); version == file.end() || *version != kRunsFileVersion)
    return Error("expected version " + std::to_string(kRunsFileVersion));
  auto items = file.find("items");
  if (items == file.end()) return Error("missing field `items`");
  if (!items->is_array()) return Error("`items` is not a list");
  std::vector<Run> runs;
  std::uint64_t skipped = 0;
  for (std::size_t i = 0; i < items->size(); ++i) {
    Result<Run> run = watch.broken.count(static_cast<long>(i)) ? Result<Run>(Error("repeated key"))
                                                                 : proto::from_json<Run>((*items)[i]);
    if (run) runs.push_back(std::move(run).value());
    else ++skipped;
  }
  if (skipped) versioned::note_skipped(skipped);
  return runs;
}

}  // namespace pipeline
