// cli/daemon/central/codex.h: the catalogue's reader of Codex's files:
// ~/.codex (never $CODEX_HOME: the catalogue shows what a plain session
// reads) and the administrator's folder. Instruction files get the byte
// budget that config.toml sets; the model, approval, notify, MCP server,
// plugin and marketplace entries of config.toml become items of their own,
// each holding a copy of its keys as they stand in the file. auth.json is
// listed but never opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/proto/central_parts.h"

namespace central {
struct Scan;
}

namespace toml_read {
struct Value;
}

namespace central::codex {

// Reads every place of Codex into the scan.
void scan(Scan& scan);

// The budget of Codex's instruction files at `limit` bytes.
Budget doc_budget(std::uint64_t limit);

// The entry items of config.toml: model, approval and sandbox, notify, then
// each entry of [mcp_servers], [plugins] and [marketplaces] in file order.
// `root` was read from `source`, the text of `path`; `default_edit` points
// to the config.toml item.
void config_entries(Scan& scan, const toml_read::Value& root, std::string_view source,
                    const std::filesystem::path& path, const Edit& default_edit);

// Where toml_item copies from: some top-level keys, or one entry of a
// top-level table.
struct KeyPath {
  std::span<const std::string_view> keys;
  std::string_view table;
  std::string_view entry;
};
// One entry item of config.toml with a copy of the keys of `key_path` as its
// text; none when nothing of them is in the file.
std::optional<ItemId> toml_item(Scan& scan, const toml_read::Value& root, std::string_view source,
                                const std::filesystem::path& path, const Edit& default_edit, Kind kind,
                                const std::string& key, std::string title, const KeyPath& key_path,
                                std::string summary, const Owner& owner, State state, Ptr pointer);

}  // namespace central::codex
