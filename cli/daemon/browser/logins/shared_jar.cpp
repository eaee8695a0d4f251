/*
 * Turns the cookies of a browser's default context into one stored login of the project and
 * empties that context. A mark on the project keeps the move from being repeated, while the
 * clearing runs on each call. The domains of the cookies decide which sites the login is for.
 */
#include "cli/daemon/browser/logins/shared_jar.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "cli/daemon/runtime/log.h"
#include "core/browser_guard/url.h"
#include "core/logins/records.h"
#include "core/logins/store.h"

namespace logins {
namespace {

constexpr auto kSharedJarLimit = std::chrono::seconds(10);

// The sites a login of `stowed` is for: the app's host for its cookies,
// the registrable domain of every other cookie's domain.
std::vector<std::string> sites_of(const Stowed& stowed) {
  std::set<std::string> sites;
  for (const Json& cookie : stowed.jar.cookies) {
    const std::string domain = cookie_domain(cookie);
    // An app cookie carries a placeholder in place of its host, so its site comes from `app_host`;
    // without one the cookie adds no site.
    if (domain == kAppPlaceholder) {
      if (stowed.app_host) sites.insert(*stowed.app_host);
    } else if (!domain.empty()) {
      sites.insert(browser_guard::base_domain(domain));
    }
  }
  return {sites.begin(), sites.end()};
}

}  // namespace

Status empty_shared_jar(const std::filesystem::path& project, const std::shared_ptr<cdp::Connection>& connection) {
  if (!jar_moved(project)) {
    Result<Json> got = cdp::cdp_request(connection, "", "Storage.getCookies", Json::object(), kSharedJarLimit);
    Jar jar;
    if (got && got->is_object()) {
      const Json cookies = got->value("cookies", Json::array());
      if (cookies.is_array()) jar.cookies.assign(cookies.begin(), cookies.end());
    }
    // A login that already has this name is left as it is rather than overwritten.
    if (!jar.cookies.empty() && !find(project, kSharedLoginName)) {
      const Stowed stowed = stow(jar);
      Result<Stored> saved = store_login(project, kSharedLoginName, stowed, sites_of(stowed));
      if (!saved) {
        vorod::log("could not keep the browser login of " + project.string() + ": " + saved.error().text());
      }
    }
    mark_jar_moved(project);
  }
  Result<Json> cleared = cdp::cdp_request(connection, "", "Storage.clearCookies", Json::object(), kSharedJarLimit);
  if (!cleared) return std::move(cleared).error();
  return {};
}

}  // namespace logins
