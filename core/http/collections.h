// core/http/collections.h: the saved requests of a project. Besides the
// requests voro wrote into .voro/requests.http, voro offers every request
// the project keeps for other tools: .http and .rest files, Bruno
// collections (.bru files with their bruno.json and environments folder)
// and OpenAPI or Swagger documents in JSON or YAML. The list is read afresh
// on every call, never cached. All of these are free functions without
// shared state; the files are outside input and are read defensively: a
// file above 2 MiB is skipped, YAML aliases read as null, JSON or YAML
// deeper than 256 levels is unreadable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/http/requests.h"
#include "core/proto/http.h"

namespace http {

enum class RequestSource { HttpFile, Bruno, OpenApi };

// One request of the project's collections; in memory only.
struct SavedRequest {
  std::string name;             // unique within one list
  std::filesystem::path file;   // relative to the project folder
  HttpRequest request;
  RequestSource source = RequestSource::HttpFile;
};

using SavedRequests = std::vector<SavedRequest>;

inline constexpr std::size_t kMaxScannedFiles = 400;
inline constexpr int kMaxScanDepth = 5;
inline constexpr std::uintmax_t kMaxCollectionFile = 2 * 1024 * 1024;
inline constexpr int kMaxDocumentDepth = 256;

// Every request of the project's collections, uniquely named, in the order
// of their files' paths. Never fails: what cannot be read is skipped.
SavedRequests load_saved_requests(const std::filesystem::path& project);

// The entry named `name` exactly; else the first whose name equals the
// trimmed `name` ignoring ASCII case; else null. The pointer is into `list`.
const SavedRequest* find_saved(const SavedRequests& list, std::string_view name);

// The candidate collection files under `project`, relative to it, depth
// first with each folder's entries in byte order: at most 400 files, at
// most 5 levels down, no links, no hidden folders but .voro, none of the
// big generated folders.
std::vector<std::filesystem::path> find_request_files(const std::filesystem::path& project);

// A Bruno text's top-level blocks, name and content (one indentation of
// two spaces taken off each line), in file order.
std::vector<std::pair<std::string, std::string>> bru_blocks(std::string_view text);
// The "key: value" entries of a Bruno block's content, "~" entries skipped.
std::vector<std::pair<std::string, std::string>> bru_pairs(std::string_view content);
// The request of a Bruno request file, with `env` filled into its url,
// header values and body; none when it has no method block with a url.
std::optional<std::pair<std::string, HttpRequest>> parse_bru_request(std::string_view text, const Vars& env);
// The "vars" of the environment a .bru file runs with: the first
// environment file whose stem holds "local" (else the first one) of the
// nearest folder, from the file's own up to `project`, with a bruno.json.
Vars bru_environment(const std::filesystem::path& project, const std::filesystem::path& bru_file);

// `text` as JSON with at most 256 levels of nesting; none when it is not.
std::optional<nlohmann::ordered_json> parse_json(std::string_view text);
// The first document of a YAML text as JSON; none without one, when it does
// not parse, or deeper than 256 levels.
std::optional<nlohmann::ordered_json> yaml_to_json(std::string_view text);
// An OpenAPI or Swagger document in JSON or YAML: an object with an
// "openapi" or a "swagger" key; none for anything else.
std::optional<nlohmann::ordered_json> read_openapi(std::string_view text);
// A request for every operation of the document's paths, in document order.
NamedRequests openapi_requests(const nlohmann::ordered_json& document);

}  // namespace http
