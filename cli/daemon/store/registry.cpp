/*
 * Talks to the server registry and keeps its answers as timestamped JSON files. search_registry
 * saves one file per search, and fetch_registry saves the latest version of each known server in
 * latest.json; fetch_registry_server returns a single definition and saves nothing. All three
 * build their requests on registry_base and judge the answer through registry_answer. Two mutexes
 * guard the small shared state, the searches in flight and the time of the last version check, and
 * neither is held during a request.
 */
#include "cli/daemon/store/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "cli/daemon/gateway/table.h"
#include "cli/daemon/runtime/log.h"
#include "core/central/unicode.h"
#include "core/digest.h"
#include "core/http/address.h"
#include "core/http/fetch.h"
#include "core/http/percent_encode.h"
#include "core/i18n.h"
#include "core/market/catalogue.h"
#include "core/market/entries.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/versioned.h"

namespace market {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOfficialRegistry = "https://registry.modelcontextprotocol.io";
constexpr std::chrono::milliseconds kRegistryTimeout{150'000};
constexpr std::size_t kSearchLimit = 4'194'304;
constexpr std::size_t kServerLimit = 1'048'576;
constexpr std::uint64_t kRefreshGapMs = 60'000;

std::mutex searching_mutex;
std::set<std::string> searching;  // search keys with a request running

std::mutex latest_mutex;
std::optional<std::uint64_t> last_latest_attempt;  // ms, for the daemon's life

// The one form of a query used for the in-flight set, the file name and the request, so that
// surrounding blanks and letter case do not cause separate searches.
std::string search_key(std::string_view query) { return central::uc::lower(proto::trim(query)); }

// The answer as JSON when its status is 2xx and its body parses.
Result<nlohmann::ordered_json> registry_answer(const Result<fetch::Response>& response) {
  if (!response) return response.error();
  // Parsing without exceptions marks a bad body as discarded, which is tested together with the
  // status below.
  auto body = nlohmann::ordered_json::parse(response->body, nullptr, false);
  if (response->status < 200 || response->status > 299 || body.is_discarded()) {
    return Error(i18n::tr("the registry answered %{status}", {{"status", std::to_string(response->status)}}));
  }
  return body;
}

}  // namespace

// The environment variable is honoured only for a loopback host over http or https; anything else
// falls back to the official registry.
std::string registry_base() {
  const char* value = std::getenv("VORO_REGISTRY_URL");
  if (value) {
    std::string_view base = value;
    while (base.ends_with('/')) base.remove_suffix(1);
    const auto address = http_address::parse(base);
    // Everything up to the first slash, query or fragment after the scheme. An @ there means user
    // information, which is refused, while an @ further along in a path does no harm.
    const std::string_view authority = base.substr(0, base.find_first_of("/?#", base.find("://") + 3));
    const bool user_info = authority.find('@') != std::string_view::npos;
    if (address && !user_info && (address->scheme == "http" || address->scheme == "https")) {
      const std::string host = central::uc::ascii_lower(address->host);
      if (host == "[::1]" || host == "127.0.0.1" || host == "localhost") return std::string(base);
    }
  }
  return std::string(kOfficialRegistry);
}

fs::path market_dir() { return paths::voro_home() / "market"; }

// Hashing gives a file name of fixed length whatever characters the query holds.
fs::path search_cache_path(std::string_view query) {
  return market_dir() / "search" / (digest::sha256_hex(search_key(query)) + ".json");
}

// A missing, unreadable or malformed file all give none, so callers treat each as nothing saved.
std::optional<Cached> read_cached(const fs::path& path) {
  auto text = versioned::read_file(path);
  if (!text || !*text) return std::nullopt;
  auto cached = market::parse_cached(**text);
  if (!cached) return std::nullopt;
  return std::move(*cached);
}

void write_cached(const fs::path& path, const nlohmann::ordered_json& body) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const std::string text = market::write_cached(Cached{times::now_ms(), body});
  // The temporary file sits beside its target, as a rename works only within one file system:
  // latest.json is written as latest.tmp first.
  fs::path temporary = path;
  temporary.replace_extension("tmp");
  if (!write_then_rename(temporary, path, text)) vorod::log("store: could not save " + path.string());
}

// Readers of the target see either the old content or the new, never a half-written file. Empty
// bytes are allowed and make an empty file, which the icon failure markers rely on.
bool write_then_rename(const fs::path& temporary, const fs::path& target, std::string_view bytes) {
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t at = 0; ok && at < bytes.size();) {
    // A write may take only part of the bytes, so the loop goes on from where it stopped, and an
    // interrupted call is repeated.
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) at += static_cast<std::size_t>(n);
  }
  // The close stands left of the && so that the descriptor is released even after a failed write;
  // a failing close counts as a failed write.
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) fs::rename(temporary, target, ec);
  if (!ok || ec) fs::remove(temporary, ec);
  return ok && !ec;
}

// A time in the future, as after the clock was set back, counts as age 0 instead of wrapping round
// to a huge number: saved at 7000 and asked at 5000 gives 0.
bool is_stale(const Cached& cached, std::uint64_t now) { return (now > cached.at ? now - cached.at : 0) >= kStaleMs; }

// True means the saved values changed. False covers an unchanged answer, the same search already
// running elsewhere and an answer saved recently enough, so it does not tell the caller that a
// request was made.
Result<bool> search_registry(std::string_view query, std::optional<std::uint64_t> unless_saved_since) {
  const std::string key = search_key(query);
  {
    std::lock_guard lock(searching_mutex);
    // Claims the key; a second caller with the same words returns at once instead of waiting.
    if (!searching.insert(key).second) return false;
  }
  // Checked only after the key is claimed. Another search could have finished between the caller's
  // look at the file and the claim, and this catches its answer without a second request.
  if (unless_saved_since) {
    const std::optional<Cached> saved = read_cached(search_cache_path(key));
    if (saved && saved->at >= *unless_saved_since) {
      std::lock_guard lock(searching_mutex);
      searching.erase(key);
      return false;
    }
  }
  fetch::Request request;
  request.url = registry_base() + "/v0.1/servers?search=" + http_query::percent_encode(key) +
                "&version=latest&limit=30";
  request.timeout = kRegistryTimeout;
  request.limit = kSearchLimit;
  // The search stays in flight until its answer is saved: a browse of the
  // same words that comes in between then finds the saved answer, not a
  // free slot beside an old one.
  const auto done = [&key] {
    std::lock_guard lock(searching_mutex);
    searching.erase(key);
  };
  const Result<fetch::Response> response = fetch::fetch(request);
  auto answer = registry_answer(response);
  if (!answer) {
    done();
    return answer.error();
  }
  const fs::path path = search_cache_path(key);
  const std::optional<Cached> old = read_cached(path);
  // Key order is the registry's business: only the values count as a change.
  const bool changed = !old || nlohmann::json(old->body) != nlohmann::json(*answer);
  // Written even when nothing changed, because the new timestamp is what makes the answer fresh
  // again.
  write_cached(path, *answer);
  done();
  return changed;
}

// Without a version the registry is asked for the one it calls latest.
Result<RegistryServer> fetch_registry_server(std::string_view name, const std::optional<std::string>& version) {
  fetch::Request request;
  request.url = registry_base() + "/v0.1/servers/" + http_query::percent_encode(name) + "/versions/" +
                http_query::percent_encode(version.value_or("latest"));
  request.timeout = kRegistryTimeout;
  request.limit = kServerLimit;
  auto answer = registry_answer(fetch::fetch(request));
  if (!answer) return answer.error();
  auto server = registry_server(nlohmann::json(*answer));
  if (!server) {
    return Error(i18n::tr("That server does not run through Voro: it needs a transport that Voro does not speak."));
  }
  return std::move(*server);
}

// Returns true when the saved versions changed. Force overrides the age of the file but not the
// minimum gap between attempts.
bool fetch_registry(bool force) {
  const fs::path path = market_dir() / "latest.json";
  const std::optional<Cached> old = read_cached(path);
  const std::uint64_t now = times::now_ms();
  const bool needed = !old || is_stale(*old, now) || force;
  {
    std::lock_guard lock(latest_mutex);
    if (!needed) return false;
    if (last_latest_attempt) {
      const std::uint64_t since = now > *last_latest_attempt ? now - *last_latest_attempt : 0;
      if (since < kRefreshGapMs) return false;
    }
    // Set before the requests go out, so a failed attempt counts too and threads arriving
    // meanwhile are turned away.
    last_latest_attempt = now;
  }
  std::vector<proto::McpServer> servers;
  for (const proto::McpServerView& view : gateway::server_views()) servers.push_back(view.server);
  const std::vector<std::string> names = registry_names(servers, curated());
  if (names.empty()) return false;
  std::map<std::string, nlohmann::ordered_json> latest;
  // Starts from the saved versions, so a name whose lookup fails below keeps its last known one.
  if (old && old->body.is_object()) {
    for (const auto& [name, value] : old->body.items()) latest[name] = value;
  }
  for (const std::string& name : names) {
    if (auto server = fetch_registry_server(name, std::nullopt)) latest[name] = server->version;
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  for (auto& [name, value] : latest) body[name] = std::move(value);
  const bool changed = !old || nlohmann::json(old->body) != nlohmann::json(body);
  write_cached(path, body);
  return changed;
}

}  // namespace market
