// cli/daemon/browser/devtools/locations.h: positions in an agent's page
// scripts traced back to files of its project: a console message's or an
// exception's stack, a component's debug record, one script position. The
// scripts and their source maps are fetched through the page (with its
// cookies) and only from this computer; a map is decoded once per page
// document and script and kept in a cache of at most 48 entries. A result
// is always a real file inside the agent's folder or its git project, never
// a library file under node_modules.
//
// Locks: the registry's lock only to copy the page's frame and document, the
// cache's own lock only for one lookup or insertion; neither across a
// DevTools command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"

namespace devtools {

// A fetched page resource: the body as UTF-8 (bad sequences replaced) and
// the response headers.
struct Resource {
  std::string text;
  nlohmann::ordered_json headers = nlohmann::ordered_json::object();
};

// A file of the project: its canonical path and the path shown, relative to
// the folder it was found under.
struct Source {
  std::filesystem::path path;
  std::string relative;
};

struct Location {
  Source source;
  std::uint32_t line = 0;  // from 1
};

// The body of `url` as the page loads it (Network.loadNetworkResource, then
// IO.read in 1 MiB pieces, the stream always closed). None for the
// browser's control port, an unknown page, a DevTools failure, a body (or
// announced content-length) above `limit`.
std::optional<Resource> fetch_resource(const browser::AgentPage& page, const std::string& url, std::size_t limit);

// The file a source path (or an http(s) address: its path) names, tried as
// given when absolute, then under the root and under the root plus the
// script's folder, then the same under the root's git project; it must lie
// inside the root (else inside the project).
std::optional<Source> resolve_source(const std::filesystem::path& root, std::string_view source,
                                     std::string_view script_url);

// The path of an address without query and fragment; "" without one.
std::string url_path(std::string_view url);

// The last "."-separated part of a function name when it starts with a
// capital letter A-Z: "Object.Header" gives Header, "render" none.
std::optional<std::string> component_name(std::string_view function);

// The agent's working folder; none when its session is gone.
std::optional<std::filesystem::path> agent_folder(const browser::AgentPage& page);

// One script position (line and column from 0) through the script's source
// map, else the script's own path; the line in the result from 1.
std::optional<Location> map_location(const browser::AgentPage& page, const std::filesystem::path& root,
                                     const std::string& script_url, std::uint32_t line, std::uint32_t column);

// "path:line" (or the path alone) of a component record {name, file, line,
// stack}: its file when it has one, else the first frame of its stack that
// maps.
std::optional<std::string> chain_location(const browser::AgentPage& page, const std::filesystem::path& root,
                                          const nlohmann::ordered_json& record);

// The entries of the source-map cache, and emptying it (tests).
std::size_t map_cache_size();
void clear_map_cache();

// "#fff", "#123456": a computed rgb()/rgba() colour in hex, each channel
// clamped to 0..255 and its fraction dropped; any other text as it is.
std::string color_hex(std::string_view color);

}  // namespace devtools

namespace tools {

// "src/Counter.tsx:12" (and ", in <Counter>" when the frame's function names
// a component) for the first frame of a stack, top frame first, that maps
// into the agent's project; none when none does.
std::optional<std::string> error_location(const browser::AgentPage& page,
                                          const std::vector<browser::StackFrame>& frames);

}  // namespace tools
