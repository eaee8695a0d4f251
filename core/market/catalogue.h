// core/market/catalogue.h: the Store's built-in catalogue (Curated items:
// tool servers, skills and recipes that the maker picked, with texts,
// settings, detection rules and tool lists the registry does not give). The
// text is compiled in (core/market/catalogue_text.cpp), never read from disk;
// it is parsed again on every call. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/market.h"

namespace market {

// How a catalogue tool server runs locally.
struct CuratedPackage {
  std::string registry_type;  // "npm", "pypi" or "oci" run
  std::string identifier;
  std::optional<std::string> version;  // absent: the item's version
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // fixed values, by key
};

// One setting the user fills in at install.
struct CuratedInput {
  std::string key;  // environment variable, or header of a remote server
  std::string label;
  std::optional<bool> required;
  std::optional<std::string> hint;
  std::optional<std::string> template_;  // "Bearer {}"
  std::optional<bool> secret;            // absent: the key's name decides
};

// The item signs the user in through the browser.
struct CuratedOAuth {
  std::optional<std::string> client_id;  // pre-registered: no client registration
};

struct Curated {
  std::string id;  // "mcp/...", "skill/...", "recipe/..."
  Kind kind = Kind::Mcp;
  std::string name;
  std::string blurb;
  std::optional<std::string> category;
  std::optional<std::string> publisher;  // reverse domain, for items off the registry
  std::optional<std::string> registry;   // the server's registry name
  std::optional<std::string> version;
  std::optional<std::string> updated_at;  // RFC 3339
  std::optional<std::string> icon;
  std::optional<std::string> prefer;  // only "package" picks the package
  std::optional<std::string> remote;
  std::optional<CuratedPackage> package;
  std::vector<std::string> detect;  // project detection rules
  std::vector<CuratedInput> inputs;
  std::optional<CuratedOAuth> oauth;
  std::optional<std::vector<ToolInfo>> tools;
  std::optional<std::uint32_t> tokens;
  std::optional<std::string> repository;
  std::optional<std::string> website;
  std::optional<std::string> url;     // skills: the SKILL.md to fetch
  std::optional<std::string> sha256;  // skills: its digest, lower-case hex
  std::optional<std::string> prompt;  // recipes
};

// The compiled-in catalogue text.
std::string_view catalogue_text();

// The items of a catalogue text in order; empty when anything in it is wrong
// (a missing or repeated key, a wrong type, a number past 32 bits, an unknown
// kind, text after the object), so a damaged text hides the items rather than
// showing part of them. Repeated keys are allowed only inside "oauth" and a
// package's "env", where the later one wins.
std::vector<Curated> read_catalogue(std::string_view text);

// read_catalogue of the built-in text; or, when VORO_STORE_CATALOGUE names a
// file whose every address points at this computer, of that file's text
// (how tests offer items served on a loopback address; a file that names
// any other host, or does not read, leaves the built-in catalogue).
std::vector<Curated> curated();

// Whether every address of the items (remote, icon, skill file, links)
// points at this computer.
bool only_local_addresses(const std::vector<Curated>& items);

// The item with exactly this id, or nullptr.
const Curated* find_curated(const std::vector<Curated>& items, std::string_view id);

}  // namespace market
