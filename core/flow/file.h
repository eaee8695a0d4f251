// core/flow/file.h: one recorded browser flow as the JSON file it lives in,
// `<project>/.voro/flows/<name>.json`, read by hand-editors as much as by the
// daemon: the records, the canonical writer (through "<name>.json.tmp" and a
// rename, ending in a line feed), the strict reader, and the rule that turns
// a flow's name into its file stem.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/flow/action.h"
#include "core/proto/record.h"
#include "core/result.h"

namespace flow {

struct Param {
  std::string name;
  std::string field;                   // the accessible name of the field it fills
  std::optional<std::string> example;  // the recorded value; never for a secret one
  bool secret = false;
  VORO_RECORD(Param) {
    v("name", name);
    v("field", field);
    v("example", example, proto::or_default);
    v("secret", secret, proto::or_default);
  }
};

struct Step {
  Action action;
  std::optional<std::string> expect_url;
  std::optional<std::string> expect_text;
  std::optional<std::string> note;
  bool operator==(const Step&) const = default;
};

struct Flow {
  std::string description;
  std::optional<std::string> site;   // the origin the flow was recorded on
  std::optional<std::string> login;  // the saved login it signs in with
  std::vector<Param> params;
  std::vector<Step> steps;
  bool operator==(const Flow&) const = default;
};

}  // namespace flow

namespace flows {

inline constexpr std::string_view kFlowsDir = ".voro/flows";

// The file stem of a flow's name: folded, ASCII letters and digits kept, one
// "_" per run of anything else (never first, none last), at most 40
// characters. Empty when nothing is left.
std::string slug(std::string_view name);

// `<root>/.voro/flows/<stem>.json`.
std::filesystem::path flow_path(const std::filesystem::path& root, std::string_view stem);

// The flow in `text`; errors read "<path>: <reason>", and a flow without
// steps "<path>: no steps" (translated).
Result<flow::Flow> parse_flow(std::string_view text, const std::string& path);
// The same of a file; an unreadable one fails with the system's message.
Result<flow::Flow> read_flow(const std::filesystem::path& path);

// The canonical text: pretty JSON, optional members left out, one final
// line feed.
std::string flow_text(const flow::Flow& flow);
// Writes through "<stem>.json.tmp" and a rename, making the folders.
Status write_flow(const std::filesystem::path& path, const flow::Flow& flow);

// The origin of an address: scheme, "://", host and port; "" when it has no
// "://" or no host.
std::string origin_of(std::string_view address);

// An address on the site's origin as what follows the origin ("/" when
// nothing does); any other address as it is.
std::string relative_to_base(std::string_view address, const std::optional<std::string>& site);

}  // namespace flows

VORO_EXTERN_CODEC(flow::Param);
