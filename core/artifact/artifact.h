// core/artifact/artifact.h: the pure pieces of published artifacts: the form
// of an artifact id and reading one out of a link, the JSON that
// `voro artifact ls --json` prints, the three agent tool definitions, and
// the checks of a page before it is published (its kind by extension, the
// copy the secret detectors read, the refusal naming the lines). No state;
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/artifacts.h"
#include "core/result.h"

namespace artifacts {

// Exactly 22 characters, each 0-9 or a-z.
bool is_artifact_id(std::string_view text);
// The id in an id, a link of the web app (".../a/<id>"), a host whose
// first label is the id, or a file name made of the id and an extension.
std::optional<std::string> parse_ref(std::string_view text);
// "Not an artifact id or link: " and `text` as given, in English (the
// agents' tools; the daemon's resolve_ref gives it in the caller's language).
std::string not_a_ref_text(std::string_view text);

// An origin as the cloud and `ls --json` write it: five keys, absent ones null.
nlohmann::ordered_json origin_json(const ArtifactOrigin& origin);

// The summaries as an indented JSON array (two spaces), every key of each
// written in record order, absent values null.
std::string summaries_json(const std::vector<ArtifactSummary>& list);

// Html for .html/.htm, Md for .md/.markdown (any ASCII case); else none.
std::optional<ArtifactKind> page_kind_of(std::string_view path);
// The page with the quoted values of d, points and integrity attributes and
// the payloads of base64 data URIs turned to spaces, byte for byte.
std::string blank_harmless_values(std::string_view page);
// "Not published: … on line(s) …" for at least one line.
std::string secret_refusal(const std::vector<std::size_t>& lines);

}  // namespace artifacts

namespace artifact {

// voro_artifact_publish, voro_artifact_read and voro_artifact_list, in
// this order.
std::vector<nlohmann::ordered_json> tool_definitions();

}  // namespace artifact
