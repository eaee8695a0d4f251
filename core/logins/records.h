// core/logins/records.h: the records of a project's saved logins and the
// rules that tell which cookies belong to a login.
//
// logins.json (in the project's browser folder) lists the logins without any
// secret: `Meta` {"project", "logins": [`Entry`], "jar_moved"}, each `Entry`
// {"id", "name", "sites", "updated_at", "default"}, indented by two spaces.
// Each login's cookies and local storage (`Jar`) live apart, sealed, as a
// `Stowed` {"jar", "app_host", "app_origin"} in compact JSON.
//
// Readers take keys in any order and skip unknown ones; a key given twice
// ("duplicate field `k`"), a missing required key ("missing field `k`"), a
// value of the wrong type or text after the value fail the whole record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace logins {

using Json = nlohmann::ordered_json;

// The stand-in host of the developer's own app (served on this computer):
// its cookies' domain and its storage's origin inside a saved jar.
inline constexpr std::string_view kAppPlaceholder = "voro-app";

struct Entry {
  std::string id;                  // names the sealed file; never changes
  std::string name;
  std::vector<std::string> sites;  // registrable domains (or app hosts)
  std::uint64_t updated_at = 0;    // ms since the Unix epoch
  bool default_ = false;           // new agents of the project sign in with it
  bool operator==(const Entry&) const = default;
};

struct Meta {
  std::filesystem::path project;
  std::vector<Entry> logins;
  bool jar_moved = false;
  bool operator==(const Meta&) const = default;
};

// origin → [(key, value), ...] of its local storage, origins in byte order.
using Storage = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

struct Jar {
  std::vector<Json> cookies;  // as the browser's Storage.getCookies gives them
  Storage storage;
  bool operator==(const Jar&) const = default;
};

struct Stowed {
  Jar jar;
  std::optional<std::string> app_host;    // the app's host when the login was saved
  std::optional<std::string> app_origin;  // that app's origin
  bool operator==(const Stowed&) const = default;
};

// logins.json's text; fails with "path contains invalid UTF-8 characters"
// for a project folder that is not UTF-8.
Result<std::string> encode_meta(const Meta& meta);
Result<Meta> decode_meta(std::string_view text);
Result<std::string> encode_stowed(const Stowed& stowed);
Result<Stowed> decode_stowed(std::string_view text);

// Two login names name one login: equal once trimmed and lower-cased.
bool same_name(std::string_view a, std::string_view b);

// A new name made regular: runs of white space become one space, none at
// the ends.
std::string normalize_name(std::string_view name);

// A cookie's domain without leading dots, ASCII letters lower-cased; "" when
// it has none.
std::string cookie_domain(const Json& cookie);

// When two cookies are one: (name, domain as cookie_domain gives it, path),
// each "" when missing.
std::tuple<std::string, std::string, std::string> cookie_identity(const Json& cookie);

// A host of the developer's app on this computer: "localhost", "127.0.0.1",
// "[::1]" or a name ending in ".voro.localhost".
bool is_app_host(std::string_view host);

// The host of an origin or address as classify_url gives it ("" without
// one): lower case, an IPv6 address in brackets.
std::string host_of(std::string_view address);

// Whether `cookie` belongs to a login of `sites`: a cookie of an app host
// when the login keeps an app host, any other when its registrable domain
// (browser_guard::base_domain) is one of the sites.
bool cookie_in_sites(const Json& cookie, const std::vector<std::string>& sites,
                     const std::optional<std::string>& app_host);

// `jar` ready to be kept: cookies and storage of app hosts under "voro-app",
// with the first such host and origin as the app's.
Stowed stow(const Jar& jar);

// `fresh` folded into `stored`: a fresh cookie replaces every stored one of
// its identity (the others keep their place), a fresh origin's storage
// replaces the stored one, and the app's host and origin are the fresh ones
// when given.
Stowed merge(const Stowed& stored, const Stowed& fresh);

}  // namespace logins
