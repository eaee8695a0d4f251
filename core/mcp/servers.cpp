/*
 * Stores the list of MCP servers as JSON and makes the names used for servers and their tools.
 * Loading tolerates single bad records and counts them, while saving stops at the first server
 * that cannot be written, before the file is touched. The naming functions depend only on their
 * arguments, so the same server and tool give the same tool name each time.
 */
#include "core/mcp/servers.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/slug.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace mcp {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::size_t kToolNameMax = 53;

bool is_ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The servers of the file's list; a record that does not read is left out
// alone and counted in `left_out`.
Result<std::vector<proto::McpServer>> parse_servers(std::string_view text, std::size_t& left_out) {
  Result<Json> value = json::parse(text);
  if (!value) return std::move(value).error();
  if (!value->is_object()) return Error("expected an object with \"servers\"");
  std::vector<proto::McpServer> servers;
  auto list = value->find("servers");
  // An object without "servers" is a valid, empty list; a "servers" of another type is an error.
  if (list == value->end()) return servers;
  if (!list->is_array()) return Error("\"servers\" is not an array");
  for (const Json& one : *list) {
    Result<proto::McpServer> server = proto::from_json<proto::McpServer>(one);
    if (!server) {
      ++left_out;
      continue;
    }
    servers.push_back(std::move(*server));
  }
  return servers;
}

}  // namespace

std::filesystem::path dir() { return paths::voro_home() / "mcp"; }

std::filesystem::path servers_path() { return dir() / "servers.json"; }

Result<std::vector<proto::McpServer>> load_servers(std::size_t* left_out) {
  const std::filesystem::path file = servers_path();
  Result<std::optional<std::string>> text = versioned::read_file(file);
  if (!text) return std::move(text).error();
  if (!*text) return std::vector<proto::McpServer>{};
  std::size_t skipped = 0;
  Result<std::vector<proto::McpServer>> servers = parse_servers(**text, skipped);
  // The count is handed over even when parsing failed. When the file is missing or cannot be read,
  // the function has already returned and the caller's variable keeps its old value, so it should
  // be set beforehand.
  if (left_out != nullptr) *left_out = skipped;
  if (!servers) return std::move(servers).error().context(file.string() + " is unreadable");
  return servers;
}

Status save_servers(const std::vector<proto::McpServer>& servers) {
  Json list = Json::array();
  for (const proto::McpServer& server : servers) {
    Json one;
    Status written = proto::to_json(server, one);
    if (!written) return std::move(written).error().context("could not write server " + server.id);
    list.push_back(std::move(one));
  }
  const Json file = {{"servers", std::move(list)}};
  // The write gives back the path of a new file, which takes the place of servers.json only
  // through the rename below. If the rename fails, that file is removed so that it does not stay
  // behind.
  Result<std::filesystem::path> written =
      versioned::write_atomic_mode(dir(), "servers.json", json::dump(file, json::Layout::Indented));
  if (!written) return std::move(written).error();
  Status renamed = paths::rename_file(*written, servers_path());
  if (!renamed) ::unlink(written->c_str());
  return renamed;
}

std::string unique_server_id(std::string_view name, const std::vector<std::string>& taken) {
  std::string base;
  for (char c : text::slug(name)) {
    // Hyphens are dropped, and they do not count towards the limit of 20 characters.
    if (c != '-' && base.size() < 20) base += c;
  }
  // These names are not given out as they are: an empty result or "agent" becomes "mcp", and
  // "voro" becomes "voromcp".
  if (base.empty() || base == "agent") base = "mcp";
  if (base == "voro" || base == "project") base += "mcp";
  auto in_use = [&](const std::string& id) {
    for (const std::string& t : taken) {
      if (t == id) return true;
    }
    return false;
  };
  std::string candidate = base;
  // Numbering starts at 2: with "github" and "github2" taken, the result is "github3". The number
  // is added after the cut, so an id can be longer than 20 characters.
  for (int n = 2; in_use(candidate); ++n) candidate = base + std::to_string(n);
  return candidate;
}

bool is_secret_env_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 8> kWords = {"TOKEN", "KEY",  "SECRET", "PASSWORD",
                                                             "PASS",  "AUTH", "CREDENTIAL", "COOKIE"};
  for (std::string_view word : kWords) {
    // A word counts anywhere in the name and in either case, so "github_token" matches, and so
    // does "KEYBOARD".
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string sanitize_name(std::string_view text) {
  std::string out;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    char32_t c = d.value;
    if (!d.valid) {
      out += '_';
      return;
    }
    // Only characters beyond ASCII are folded, so ASCII letters keep their case. Each decoded
    // character adds exactly one ASCII byte, which lets tool_name cut the result at any position.
    if (c >= 0x80) c = proto::fold_char(c);
    out += is_ascii_alnum(c) || c == '-' || c == '_' ? static_cast<char>(c) : '_';
  });
  return out;
}

std::string tool_name(std::string_view server, std::string_view tool) {
  std::string name = sanitize_name(server) + "__" + sanitize_name(tool);
  if (name.size() <= kToolNameMax) return name;
  // A long name keeps its first 47 bytes and gets "_" with five hex digits, 53 in all. The FNV-1a
  // hash runs over the whole name before the cut, so long names that differ only in their tail
  // usually still get different endings.
  std::uint64_t h = kFnvOffset;
  for (unsigned char c : name) h = (h ^ c) * kFnvPrime;
  // The mask leaves 20 bits, at most five hex digits, so the suffix is six characters and its
  // terminating zero fits.
  char suffix[8];
  std::snprintf(suffix, sizeof suffix, "_%05x", static_cast<unsigned>(h & 0xfffff));
  return name.substr(0, kToolNameMax - 6) + suffix;
}

bool is_gateway_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 14> kNames = {
      "voro_ask",         "voro_show",          "voro_http",          "voro_image",    "voro_debug",
      "voro_recall",      "voro_remember",      "voro_ask_agent",     "voro_secret_list",
      "voro_artifact_read", "voro_artifact_list", "voro_flow_run",    "voro_run_with_secrets",
      "voro_artifact_publish"};
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  // These three families match by prefix, so a new tool in one of them needs no entry in the list
  // above; other names must match in full.
  return name.starts_with("voro_device_") || name.starts_with("voro_browser_") || name.starts_with("voro_window_");
}

}  // namespace mcp
