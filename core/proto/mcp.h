// core/proto/mcp.h: the outside tool servers that agents may use, as the
// user configured them (McpServer, also the record of `servers.json`) and as
// the daemon shows them to clients with their live state and tools
// (McpServerView). Plain values; declared with core/proto/record.h.
//
// McpServer's `env` and `headers` may hold access keys until the daemon moves
// them into the secret store, so its debug text shows their names only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/record.h"
#include "core/proto/session_parts.h"

namespace proto {

// One configured outside tool server. JSON: "id" and "name" are required;
// every other key may be missing and then takes the default below.
struct McpServer {
  std::string id;
  std::string name;
  std::string command;  // empty for a remote server
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> url;  // a remote server's address
  std::map<std::string, std::string> headers;
  bool enabled = true;
  std::vector<std::filesystem::path> projects;  // empty: every project
  std::vector<AgentKind> agents;                // empty: every agent kind
  std::vector<std::string> disabled_tools;
  std::optional<std::string> listing;  // the store listing it came from
  std::optional<std::string> version;
  std::vector<std::string> stored;  // `env` names whose values live in the secret store
  bool review = false;
  bool oauth = false;

  VORO_RECORD(McpServer) {
    v("id", id);
    v("name", name);
    v("command", command, or_default);
    v("args", args, or_default);
    v("env", env, or_default);
    v("url", url, or_default);
    v("headers", headers, or_default);
    v("enabled", enabled, or_default);
    v("projects", projects, or_default);
    v("agents", agents, or_default);
    v("disabled_tools", disabled_tools, or_default);
    v("listing", listing, or_default);
    v("version", version, or_default);
    v("stored", stored, or_default);
    v("review", review, or_default);
    v("oauth", oauth, or_default);
  }
  // The fields as usual, with every value of `env` and `headers` masked.
  void voro_debug(DebugWriter& d) const;
};

// The live state of a server; only the daemon sets it.
struct McpState {
  VORO_UNIT(Off);
  VORO_UNIT(Starting);
  VORO_UNIT(Ready);
  struct Failed {
    std::string why;
    VORO_RECORD(Failed) { v(why); }
  };
  VORO_UNIT(NeedsLogin);
  VORO_VARIANTS(McpState, Off, Starting, Ready, Failed, NeedsLogin);
};

// What a tool may do, from its definition's annotations.
struct Hints {
  bool read_only = false;
  bool destructive = false;
  bool open_world = false;

  // The hints of one tool from the "annotations" member of any server's
  // tools/list answer, with the protocol's defaults (a read-only tool is
  // never destructive); none when `annotations` is absent (null) or not an
  // object. (With the extension manifest, core/plugin/manifest.cpp.)
  static std::optional<Hints> from_annotations(const nlohmann::ordered_json* annotations);

  VORO_RECORD(Hints) {
    v("read_only", read_only);
    v("destructive", destructive);
    v("open_world", open_world);
  }
};

// One tool of a server as clients see it; no hints when its definition had
// no annotations.
struct McpTool {
  std::string name;
  std::string description;
  std::optional<Hints> hints;

  VORO_RECORD(McpTool) {
    v("name", name);
    v("description", description);
    v("hints", hints);
  }
};

// One server as the daemon shows it (the list of `McpServers`).
struct McpServerView {
  McpServer server;
  McpState state;
  std::vector<McpTool> tools;
  std::uint32_t tokens = 0;  // estimated size of the offered tools' definitions

  VORO_RECORD(McpServerView) {
    v("server", server);
    v("state", state);
    v("tools", tools);
    v("tokens", tokens);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::McpServer);
VORO_EXTERN_CODEC(proto::McpState);
VORO_EXTERN_CODEC(proto::Hints);
VORO_EXTERN_CODEC(proto::McpTool);
VORO_EXTERN_CODEC(proto::McpServerView);
