/*
 * Stores the OAuth record of a remote server as a small JSON file among the secrets and reads it
 * back. tokens_json and parse_tokens are the two directions of one format and must change
 * together. save_tokens first moves an unreadable file out of the way, then writes, then refreshes
 * the vault's index; load_tokens gives none for whatever it cannot use, which the renewal turns
 * into a request to sign in again.
 */
#include "cli/daemon/oauth/tokens.h"

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/vault/index.h"
#include "core/vault/store.h"
#include "core/versioned.h"

namespace mcp_oauth {
namespace {

using Json = nlohmann::ordered_json;

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

// The text at `key`: required ones must be texts, optional ones texts or null.
bool read_text(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool read_optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  // Missing and null both succeed and leave `out` alone, so the caller must pass one that is still
  // empty.
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Accepts a whole number from 0 up, held as signed or unsigned. With -1, 1.5 or "100" the read
// fails, and parse_tokens then refuses the whole record.
bool read_exp(const Json& object, std::optional<std::uint64_t>& out) {
  auto it = object.find("exp");
  if (it == object.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    out = it->get<std::uint64_t>();
    return true;
  }
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(it->get<std::int64_t>());
    return true;
  }
  return false;
}

// A file in the way that is not a record is kept for the user to look at:
// the save then writes beside it instead of over it.
void set_aside_damaged(const std::filesystem::path& folder, const std::string& name) {
  if (!vault::is_valid_name(name)) return;
  Result<std::optional<std::string>> text = vault::read_named_file(folder, name);
  // A missing file and a valid record need nothing. What remains is a failed read or a text that
  // is not a record. The log lines below name the file and leave out its text, which may hold
  // secrets.
  if (text && (!*text || parse_tokens(**text))) return;
  const std::filesystem::path aside = versioned::set_aside(folder / name);
  std::error_code ec;
  std::filesystem::rename(folder / name, aside, ec);
  if (ec) {
    vorod::log("mcp: could not set aside the unreadable secrets/" + name + ": " + ec.message());
  } else {
    vorod::log("mcp: set aside the unreadable secrets/" + name + " as " + aside.filename().string());
  }
}

}  // namespace

std::string tokens_file(std::string_view id) { return "mcp." + std::string(id) + ".oauth"; }

std::string tokens_json(const Tokens& t) {
  Json out = Json::object();
  out["access"] = t.access;
  out["refresh"] = optional_text(t.refresh);
  out["exp"] = t.exp ? Json(*t.exp) : Json();
  out["client_id"] = t.client_id;
  out["client_secret"] = optional_text(t.client_secret);
  out["token_endpoint"] = t.token_endpoint;
  out["resource"] = t.resource;
  out["scope"] = optional_text(t.scope);
  return json::dump(out, json::Layout::Compact);
}

std::optional<Tokens> parse_tokens(std::string_view text) {
  Result<Json> parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& o = *parsed;
  Tokens t;
  // Stops at the first bad member; the half-filled record is then dropped. A key added later
  // should be read as optional: if required, files saved before it would no longer load, and the
  // next save would set them aside.
  const bool ok = read_text(o, "access", t.access) && read_optional_text(o, "refresh", t.refresh) &&
                  read_exp(o, t.exp) && read_text(o, "client_id", t.client_id) &&
                  read_optional_text(o, "client_secret", t.client_secret) &&
                  read_text(o, "token_endpoint", t.token_endpoint) && read_text(o, "resource", t.resource) &&
                  read_optional_text(o, "scope", t.scope);
  if (!ok) return std::nullopt;
  return t;
}

Status save_tokens(std::string_view id, const Tokens& tokens) {
  const std::filesystem::path folder = vault::secrets_dir();
  const std::string name = tokens_file(id);
  // Must come before the write, which would otherwise replace the damaged file.
  set_aside_damaged(folder, name);
  if (Status written = vault::write_file(folder, name, tokens_json(tokens)); !written) {
    return Error(i18n::tr("Could not save the access on this Mac: %{e}", {{"e", written.error().text()}}));
  }
  // After the write, so that the index is rebuilt with the new values and later log lines can mask
  // them. A failed write returns before this.
  vault::refresh();
  return {};
}

std::optional<Tokens> load_tokens(std::string_view id) {
  Result<std::optional<std::string>> text = vault::read_named_file(vault::secrets_dir(), tokens_file(id));
  // The outer test is a failed read, the inner one a file that does not exist.
  if (!text || !*text) return std::nullopt;
  return parse_tokens(**text);
}

}  // namespace mcp_oauth
