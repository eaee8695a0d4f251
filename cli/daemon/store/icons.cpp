/*
 * Keeps local copies of Store icons and hands listings the path of the copy instead of a remote
 * address. refresh_icons gathers addresses from the catalogue and the saved searches, and
 * fetch_icons passes them one by one to fetch_icon, which asks the network only when neither a
 * fresh copy nor a recent failure marker stands. The file system is the only state: names come
 * from the address's hash, and modification times decide freshness. Pages then read the same
 * folder through with_local_icon, which does no fetching.
 */
#include "cli/daemon/store/icons.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "cli/daemon/show/show.h"
#include "cli/daemon/store/registry.h"
#include "core/central/unicode.h"
#include "core/digest.h"
#include "core/http/address.h"
#include "core/http/fetch.h"
#include "core/market/catalogue.h"
#include "core/market/entries.h"
#include "core/paths.h"
#include "core/show/store.h"
#include "core/times.h"
#include "core/utf8.h"

namespace market {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kIconReuseMs = 2'592'000'000;  // 30 days
constexpr std::uint64_t kFailureBackoffMs = 86'400'000;
constexpr std::chrono::milliseconds kIconTimeout{5'000};
constexpr std::chrono::milliseconds kSvgDrawLimit{30'000};
constexpr std::string_view kGitHubHost = "github.com";
constexpr std::string_view kAvatarBase = "https://avatars.githubusercontent.com/";

// Follows symbolic links, so a link to a regular file counts; a missing or unreadable path gives
// false.
bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Only the first 512 bytes are searched, so a tag that starts later goes unseen. The cut can fall
// inside a multi-byte character, hence the sanitizing before the lower-casing.
bool is_svg(std::string_view body) {
  const std::string head = central::uc::ascii_lower(utf8::sanitize(body.substr(0, 512)));
  return head.find("<svg") != std::string::npos;
}

// Stores the body as <key>.png or <key>.jpg; false for any other kind or a failed write.
bool store_icon(const fs::path& folder, const std::string& key, const std::string& body) {
  if (is_svg(body)) {
    const auto drawn = show::render_diagram("svg", utf8::sanitize(body), false, folder / (key + ".png"), kSvgDrawLimit);
    return std::holds_alternative<show::Drawn>(drawn);
  }
  // The extension comes from the bytes themselves, not from the address or the response headers.
  const auto size = show::image_size(body);
  if (!size || (size->ext != "png" && size->ext != "jpg")) return false;
  return write_then_rename(folder / (key + ".tmp"), folder / (key + "." + size->ext), body);
}

}  // namespace

fs::path icons_dir() { return paths::voro_home() / "cache" / "market-icons"; }

std::optional<fs::path> icon_file(const fs::path& folder, std::string_view address) {
  const std::string key = digest::sha256_hex(address);
  // PNG is tried first and wins when both files exist. Age plays no part here, so an expired copy
  // is still shown until a new one replaces it.
  for (const char* ext : {".png", ".jpg"}) {
    fs::path path = folder / (key + ext);
    if (regular_file(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> file_age_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds are joined into milliseconds: 5 s and 250,000,000 ns give 5250.
  const std::int64_t modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  const std::int64_t now = static_cast<std::int64_t>(times::now_ms());
  return now > modified ? static_cast<std::uint64_t>(now - modified) : 0;
}

std::optional<std::string> entry_icon_url(const RegistryServer& server) {
  if (server.icon) return server.icon;
  if (!server.repository || !server.repository->starts_with("https://")) return std::nullopt;
  // Skips the eight characters of the scheme checked above.
  std::string_view rest = std::string_view(*server.repository).substr(8);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string host = central::uc::ascii_lower(rest.substr(0, slash));
  if (host.starts_with("www.")) host.erase(0, 4);
  if (host != kGitHubHost) return std::nullopt;
  rest.remove_prefix(slash + 1);
  // The owner ends at the next slash, query or fragment, so a path of acme/tool gives acme. Only
  // ASCII letters, digits and hyphens pass, because the name is put into the avatar address
  // unescaped.
  const std::string_view owner = rest.substr(0, rest.find_first_of("/?#"));
  const bool plain = !owner.empty() && std::all_of(owner.begin(), owner.end(), [](char c) {
    return central::uc::ascii_alpha(c) || (c >= '0' && c <= '9') || c == '-';
  });
  if (!plain) return std::nullopt;
  return std::string(kAvatarBase) + std::string(owner) + "?s=128";
}

bool fetch_icon(const fs::path& folder, std::string_view address) {
  const std::string key = digest::sha256_hex(address);
  const fs::path marker = folder / (key + ".failed");
  if (!address.starts_with("https://") && !http_address::is_allowed(address)) return false;
  if (const auto cached = icon_file(folder, address)) {
    // A copy older than the reuse time, or one whose age cannot be read, falls through to a new
    // fetch.
    if (const auto age = file_age_ms(*cached); age && *age <= kIconReuseMs) return false;
  }
  if (const auto age = file_age_ms(marker); age && *age < kFailureBackoffMs) return false;
  std::error_code ec;
  fs::create_directories(folder, ec);
  fetch::Request request;
  request.url = std::string(address);
  request.timeout = kIconTimeout;
  request.limit = kIconLimit;
  const auto response = fetch::fetch(request);
  const bool ok = response && response->status >= 200 && response->status <= 299 &&
                  response->body.size() <= kIconLimit && store_icon(folder, key, response->body);
  if (ok) {
    fs::remove(marker, ec);
  } else {
    // The marker is empty, since only its modification time matters: it starts the back-off anew
    // with each failure.
    write_then_rename(folder / (key + ".failed.tmp"), marker, "");
  }
  return ok;
}

bool fetch_icons(const std::vector<std::string>& addresses, const fs::path& folder) {
  bool any = false;
  // The fetch stands left of the || so that it runs for each address even after one has succeeded.
  for (const std::string& address : addresses) any = fetch_icon(folder, address) || any;
  return any;
}

bool refresh_icons() {
  std::vector<std::string> addresses = catalogue_icons(curated());
  std::error_code ec;
  // A missing search folder sets ec and ends the loop without an exception, leaving just the
  // catalogue's icons.
  for (fs::directory_iterator it(market_dir() / "search", ec), end; !ec && it != end; it.increment(ec)) {
    const auto cached = read_cached(it->path());
    if (!cached) continue;
    for (const RegistryServer& server : registry_servers(nlohmann::json(cached->body))) {
      if (auto address = entry_icon_url(server)) addresses.push_back(std::move(*address));
    }
  }
  std::set<std::string> seen;
  // Keeps the first of each address, as insert reports false for a repeat.
  std::erase_if(addresses, [&](const std::string& a) { return !seen.insert(a).second; });
  return fetch_icons(addresses, icons_dir());
}

Listing with_local_icon(Listing listing, const std::optional<std::string>& address) {
  // Clearing first means a remote address already in the listing never gets through when there is
  // no local copy.
  listing.icon.reset();
  if (address) listing.icon = icon_file(icons_dir(), *address);
  return listing;
}

}  // namespace market
