// core/central/slots.h: the secret slots of agent files. Locating finds the
// secrets of a text by its format (JSON strings, TOML strings, or the shape
// scan of a plain text); masking replaces each by "‹segredo›" (quoted in JSON
// and TOML); putting back turns the masks of an edited text into the real
// values of the stored one, so a user edits around secrets without seeing
// them. The real values exist only in the stored text and in the hits of one
// call. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/central/secret.h"
#include "core/result.h"

namespace secret {

// One string of a JSON text; `start` is its opening quote, `end` just past
// its closing quote; `value` is unescaped.
struct JsonString {
  std::vector<std::string> path;
  std::string value;
  std::size_t start = 0;
  std::size_t end = 0;
  bool key = false;  // an object key, not a value
};

// One string value of a TOML text; [start, end) is its literal with quotes.
struct TomlString {
  std::vector<std::string> path;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string value;
};

// One occurrence of the mask text in a text.
struct MaskMark {
  std::string line;  // its line, without the line break and carriage returns
  std::string before;
  std::string after;
  std::size_t index = 0;  // among all occurrences of the text
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t ordinal = 0;  // among the occurrences on its line
};

// The secrets of `text` read as `format`, sorted by start.
std::vector<SecretHit> locate(std::string_view text, const central::Format& format);
// `text` with one mask for each hit that does not overlap an earlier one.
std::string mask_with(std::string_view text, const std::vector<SecretHit>& hits, const central::Format& format);
// locate, then mask_with.
std::pair<std::string, std::vector<SecretHit>> mask(std::string_view text, const central::Format& format);
// A short text outside any file's structure, masked as plain text.
std::string mask_text(std::string_view text);
// `edited` with each mask replaced by the real value it stands for in
// `stored` (the text of the file on disk). Fails, with a translated message,
// on a mask that stands where `stored` has no secret, on an edited TOML text
// that does not parse, and on a plain stored text that holds the mask text.
Result<std::string> put_back(std::string_view edited, std::string_view stored, const central::Format& format);

// Every string of a JSON or JSONC text in text order; tolerant of comments,
// trailing commas and broken text; never fails.
std::vector<JsonString> json_strings(std::string_view text);
// Every string value of a TOML text in document order, or the reader's error.
Result<std::vector<TomlString>> toml_strings(std::string_view text);
// What the validator reads of a TOML text: the reader's error, the entries
// of "mcp_servers" and the root's string values. Offsets are bytes of the
// text; none where the reader gave no place.
struct TomlOutline {
  struct Error {
    std::string message;  // the reader's, possibly several lines
    std::optional<std::size_t> at;
  };
  struct Server {
    std::string name;
    std::optional<std::size_t> at;  // where its value (or table header) starts
    bool runnable = false;          // has "command" or "url"
  };
  std::optional<Error> error;
  bool has_servers = false;  // "mcp_servers" is a table or an inline table
  std::optional<std::size_t> servers_at;
  std::vector<Server> servers;  // its table-like entries, in document order
  std::vector<std::pair<std::string, std::string>> root_strings;
};
TomlOutline toml_outline(std::string_view text);
// Every occurrence of the mask text, in text order.
std::vector<MaskMark> mask_marks(std::string_view text);

// Shows every raw value of `hits` found anywhere in `text` as the mask too: a
// value that fuzzy putting back moved to where no scan finds it must still
// never show in a diff or a conflict text.
std::string mask_known_values(std::string_view text, const std::vector<SecretHit>& hits);

}  // namespace secret
