// cli/daemon/proxy/phone.h: a project's app opened to phones on the local
// network: a listener on the computer's private address at the last port of
// the portal's block, an address carrying a token that the first visit
// trades for a cookie, and the link closed after 30 idle minutes. Only
// private, link-local and shared addresses are used: a dev app never goes
// on the internet over plain HTTP.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/proxy/heads.h"
#include "core/result.h"

namespace proxy {

inline constexpr std::string_view kPhoneCookie = "voro_portal";
inline constexpr std::chrono::seconds kPhoneIdle{1800};

// When a link was last used, shared by its connections.
struct LastUse {
  std::mutex mu;
  std::chrono::steady_clock::time_point at;  // guarded by mu
};

// What every connection of one phone link knows.
struct PhoneContext {
  std::filesystem::path folder;
  std::string token;
  std::shared_ptr<LastUse> last_use;
};

// Opens (the address) or closes (none) the folder's phone link.
Result<std::optional<std::string>> set_phone_access(const std::filesystem::path& folder, bool on);
// The address of the folder's open link.
std::optional<std::string> phone_url(const std::filesystem::path& folder);
// Closes the links not used since `now` - 30 min; the folders closed.
std::vector<std::filesystem::path> close_idle(std::chrono::steady_clock::time_point now);
// At daemon start: the links of portals with a saved token opened again.
void reopen_phone_links();
// Every listener closed with its tokens kept, as at the daemon's end, so
// that the next start opens the same addresses again. For tests.
void end_phone_links();

// Whether an IPv4 address (network order) may carry a phone link: private
// (10/8, 172.16/12, 192.168/16), link-local (169.254/16) or shared
// (100.64/10).
bool local_network_address(in_addr_t address);

struct Access {
  enum Kind { Allow, Redirect, Deny } kind = Deny;
  std::string location;  // for Redirect
};
// The token in the query (then a redirect to the address without it) or the
// cookie; compared in constant time.
Access check_phone_access(const Request& request, std::string_view token);

// The phone listener's side of a connection: the check, the redirect with
// its cookie, or the app with Host and Origin made local.
Status serve_phone_connection(int fd, const PhoneContext& context);

}  // namespace proxy
