// core/flow/catalogue.h: the flows of a project as they are offered: the
// valid files of `.voro/flows` listed (foreign and broken files left out, no
// cache), their summaries for clients, the one `voro_flow_run` tool whose
// description names them, and the reading of that tool's arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/flow/file.h"
#include "core/proto/browser.h"
#include "core/proto/browser_call.h"
#include "core/result.h"

namespace flows {

struct Entry {
  std::string name;  // the file's stem
  std::filesystem::path path;
  flow::Flow flow;
};

// Whether a file name names a flow: a UTF-8 stem that is its own slug and
// the extension "json" in lower case.
std::optional<std::string> flow_name_of(const std::string& file_name);

// The flows under `<root>/.voro/flows` of each root, a name under an earlier
// root hiding it under later ones, sorted by name. Never fails.
std::vector<Entry> list_flows(const std::vector<std::filesystem::path>& roots);

proto::FlowView flow_view(const Entry& entry);

// The `voro_flow_run` definition naming the listed flows; none for none.
std::optional<nlohmann::ordered_json> flow_tool_description(const std::vector<Entry>& entries);

// The same for an agent whose session has the two folders; none when no
// browser is installed or no flow is listed.
std::optional<nlohmann::ordered_json> flow_tool(const std::filesystem::path& first,
                                                const std::filesystem::path& second);

// A `voro_flow_run` call's arguments; the error is the agent's answer.
Result<proto::BrowserCall::FlowRun> parse_run_args(const nlohmann::ordered_json& arguments);

}  // namespace flows
