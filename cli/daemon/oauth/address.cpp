/*
 * Takes an address apart into origin and path, then joins the two again, either directly or with a
 * well-known path between or after them. Text that does not parse is returned unchanged by the
 * normalizing function and gives the URL builders an empty list.
 */
#include "cli/daemon/oauth/address.h"

#include <optional>

#include "core/central/unicode.h"
#include "core/http/address.h"

namespace oauth {
namespace {

struct Parts {
  std::string origin;  // scheme "://" host, and ":" port when given
  std::string path;    // up to the query or fragment, without trailing "/"
};

std::optional<Parts> split(std::string_view text) {
  std::optional<http_address::Address> a = http_address::parse(text);
  if (!a) return std::nullopt;
  Parts p;
  p.origin = a->scheme + "://" + a->host + (a->port ? ":" + std::to_string(*a->port) : "");
  // Without "?" or "#" the search gives npos and the whole rest is taken. "/a/?x=1" becomes "/a",
  // and "/" becomes empty, which the URL builders test for.
  std::string_view path = std::string_view(a->rest).substr(0, a->rest.find_first_of("?#"));
  while (path.ends_with('/')) path.remove_suffix(1);
  p.path = std::string(path);
  return p;
}

}  // namespace

bool is_allowed_address(std::string_view text) { return http_address::is_allowed(text); }

std::string normalize_address(std::string_view text) {
  std::optional<Parts> p = split(text);
  if (!p) return std::string(text);
  // Only the origin is lowered, because paths can differ by case alone.
  return central::uc::ascii_lower(p->origin) + p->path;
}

std::vector<std::string> resource_metadata_urls(std::string_view address) {
  std::optional<Parts> p = split(address);
  if (!p) return {};
  const std::string root = p->origin + "/.well-known/oauth-protected-resource";
  if (p->path.empty()) return {root};
  return {root + p->path, root};
}

std::vector<std::string> server_metadata_urls(std::string_view issuer) {
  std::optional<Parts> p = split(issuer);
  if (!p) return {};
  const std::string& o = p->origin;
  if (p->path.empty()) return {o + "/.well-known/oauth-authorization-server", o + "/.well-known/openid-configuration"};
  return {o + "/.well-known/oauth-authorization-server" + p->path, o + "/.well-known/openid-configuration" + p->path,
          o + p->path + "/.well-known/openid-configuration"};
}

}  // namespace oauth
