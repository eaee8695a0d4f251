// cli/daemon/central/items.h: what every reader of the catalogue shares
// during one scan: the running record, the two item builders (a whole file,
// or one entry of a file), the cached text read and the folder listing. Only
// the Central thread uses them, inside one scan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/daemon/central/service.h"

namespace central::reader {

// The record one scan fills.
struct Scan {
  const Roots& roots;
  Catalogue out;
  std::set<std::string> seen;  // ids built so far
};

// What a reader says of a whole file.
struct FileItemSpec {
  Owner owner = Owner::You{};
  Scope scope = Scope::User{};
  Edit edit;
  std::filesystem::path path;
  std::string key;  // the last part of the id
  std::vector<Reader> readers;
  std::vector<LinkRef> links;
  std::optional<std::string> title;    // none: the builder finds one
  std::optional<std::string> summary;  // none: the builder finds one
  std::optional<Budget> budget;
  State state = State::On{};
  Format format;
  Tool tool = Tool::Claude;
  Kind kind = Kind::Instructions;
};

// The largest file read as text (2 MiB; exactly that is read).
inline constexpr std::uint64_t kLargestText = 2 * 1024 * 1024;

// The text of a regular file of at most 2 MiB that is valid UTF-8, read at
// most once per scan; none otherwise.
std::optional<std::string> read_text(Scan& scan, const std::filesystem::path& path);
// Builds the item of a whole file; its id, or none when the path is not a
// regular file or the id was built already in this scan (the first reader
// wins). The path joins the watched ones either way once it is a file.
std::optional<ItemId> file_item(Scan& scan, FileItemSpec spec);
// The entries of `folder`, sorted; names that begin with "." only with
// `hidden`; empty when it cannot be read.
std::vector<std::filesystem::path> list_dir(const std::filesystem::path& folder, bool hidden);
// The last component of `path` as text; "" when it has none.
std::string file_name_text(const std::filesystem::path& path);
// Whether `name` is a Markdown file name: a "." after the first character
// whose last one is followed by exactly "md".
bool is_markdown_name(std::string_view name);

// 64-bit FNV-1a of `bytes`.
std::uint64_t fnv1a(std::string_view bytes);
// The lines of a text (a last line without a line feed counts) and its
// approximate tokens (bytes / 4, rounded up).
std::uint32_t line_count(std::string_view text);
std::uint32_t token_count(std::string_view text);

}  // namespace central::reader
