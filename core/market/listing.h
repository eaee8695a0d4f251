// core/market/listing.h: registry servers as the Store page lists them: the
// Listing of a server (overlaid with the catalogue item that names it), its
// display name, inputs, consent origin and command; the order of search
// results; whether a project matches a catalogue item's detection rules; and
// which of two version texts is newer. Pure functions except detect_matches,
// which reads the project's files; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/market/catalogue.h"
#include "core/market/launch.h"
#include "core/proto/market.h"

namespace market {

// The listing of a registry server; with its catalogue item, the item's texts,
// inputs, tools and sign-in line.
Listing listing_from_server(const RegistryServer& server, const Curated* item);

// The title, else the last name segment without the usual "mcp-"/"-server"
// decorations, its words capitalised ("github-mcp-server" gives "Github").
std::string display_name(const RegistryServer& server);

// The launch's inputs with the catalogue's labels and hints over them, then
// the catalogue's inputs the launch does not have. Keys match ignoring ASCII case.
std::vector<Input> merge_inputs(const std::vector<LaunchInput>& launch, const std::vector<CuratedInput>& catalogue);

// RunsRemote with the address's host, or RunsLocal with the runner and the package argument.
Permission consent_origin(const Launch& launch);

// The address, or the command and its arguments joined with spaces.
std::string command_text(const Launch& launch);

// The authority of an address: after "://", up to the first "/", "?" or "#".
std::string host_of(std::string_view address);

// "io.github.<account>" gives GitHub; a reversed domain gives the domain.
Publisher publisher_of(std::string_view registry_name);

// Folded for searching: case and Latin accents away, punctuation and spaces removed.
std::string fold_text(std::string_view text);

// Search results for `query`: namespace matches first, then servers whose
// last segment starts with it, those with a repository, then by name; stable.
void rank_servers(std::string_view query, std::vector<RegistryServer>& servers);

// Whether one of the rules ("dir:<path>", "file:<pattern>", "<file>:<text>"
// with "*" for any content) matches the project folder.
bool detect_matches(const std::filesystem::path& project, const std::vector<std::string>& rules);

// "*" stands for any run of characters; everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether version `a` is newer than `b`, compared as numbers split at ".",
// "-" and "+" after leading "v"s; a longer list with an equal start is newer.
bool version_newer(std::string_view a, std::string_view b);

}  // namespace market
