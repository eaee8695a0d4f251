// cli/daemon/central/claude_json.h: the digest of ~/.claude.json. The file
// can be megabytes of history, so a scan parses it once and hands the MCP
// servers and the project list to both the project discovery and the Claude
// reader. Only the readers that use JSON values include this header.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace central::claude {

// Server name and definition, in file order.
using Servers = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

struct ClaudeJsonProject {
  std::string path;  // the key of the project's entry, as Claude wrote it
  Servers mcp_servers;
  std::vector<std::string> enabled_mcpjson_servers;
  std::vector<std::string> disabled_mcpjson_servers;
};

struct ClaudeJson {
  Servers mcp_servers;  // the user's own
  std::vector<ClaudeJsonProject> projects;  // in file order
};

// The digest of `home`/.claude.json; empty when the file is missing,
// unreadable or not JSON, and values of other types read as empty.
ClaudeJson read_claude_json(const std::filesystem::path& home);

}  // namespace central::claude
