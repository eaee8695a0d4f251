// cli/mcp/watch.h: the "mcp-watch" thread of `voro mcp`. Every 2 s it looks
// at what a fresh tools/list depends on (the gateway's generation file, the
// project's .voro/tools folder, the agents_can_spawn setting) and sends
// "notifications/tools/list_changed" once per period in which any changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace mcp {

class Output;

// What a fresh tools/list depends on, compared as a whole.
struct CatalogueState {
  std::string generation;  // <home>/mcp/generation, "" when unreadable
  std::uint64_t project_tools = 0;
  bool agents_can_spawn = true;
  bool operator==(const CatalogueState&) const = default;
};
CatalogueState catalogue_state(const std::filesystem::path& project_root);

// Compares every 2 s against `baseline` (taken by the caller, so that a
// change right after the first tools/list is never missed) and runs until a
// write of the notification fails.
void watch_tool_catalogue(const std::filesystem::path& project_root, Output& output, CatalogueState baseline);

// A fingerprint of <project_root>/.voro/tools (names, times, modes and sizes
// of its entries): 0 when the folder cannot be listed, else odd.
std::uint64_t project_tools_fingerprint(const std::filesystem::path& project_root);

}  // namespace mcp
