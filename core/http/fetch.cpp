/*
 * Performs an HTTP exchange whose target is checked before every request it sends. The URL is
 * tested as text, then parsed and held against the host list; after that the name is resolved and
 * the connection pinned to the address that was judged. Redirects run through the same loop, so
 * each new target passes the host check and the pinning again. Errors carry one of four codes,
 * which the caller can turn into a short name. The only shared state is the replaceable resolver.
 */
#include "core/http/fetch.h"

#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "core/central/unicode.h"
#include "core/http/address.h"
#include "core/http/client.h"
#include "core/http/curl_lib.h"
#include "core/http/requests.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace fetch {
namespace {

// Counts redirects followed, not requests: up to eleven requests can be sent. A further redirect
// is no error; its answer is returned as the response.
constexpr int kMaxRedirects = 10;

// Null selects system_resolve. It is atomic because set_resolver may run on another thread than a
// fetch.
std::atomic<Resolver> g_resolver{nullptr};

Error coded(std::string text, int code) { return Error(std::move(text)).with_code(code); }

bool is_loopback(std::string_view host_text) {
  return host_text == "::1" || host_text == "127.0.0.1" || host_text == "localhost";
}

// The host as compared: without brackets, lower case.
std::string host_text(std::string_view host) {
  // "[::1]" becomes "::1", the form that is_loopback and inet_pton understand.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return central::uc::ascii_lower(host);
}

bool host_listed(const std::vector<std::string>& hosts, const std::string& host) {
  return std::any_of(hosts.begin(), hosts.end(), [&](const std::string& entry) {
    if (entry.size() > 1 && entry.starts_with("*.")) {
      // The suffix keeps its dot: "*.example.com" gives ".example.com", which matches
      // "api.example.com" but not "myexample.com". The size test demands at least one character
      // before the dot.
      const std::string_view suffix = std::string_view(entry).substr(1);
      return host.size() > suffix.size() && host.ends_with(suffix);
    }
    return entry == host;
  });
}

// The first test, on the text as given: https with a host, or http to a
// loopback host written exactly so.
bool secure_text(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, sep);
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  if (host.starts_with("[")) {
    // The colons of an IPv6 address are not port separators, so a bracketed host is cut after "]":
    // "[::1]:8080" gives "[::1]".
    const std::size_t close = host.find(']');
    host = close == std::string_view::npos ? host : host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (scheme == "https") return !host.empty();
  return scheme == "http" && (host == "[::1]" || host == "127.0.0.1" || host == "localhost");
}

// VORO_FETCH_BASE, taken only when it names a server on this machine.
std::optional<std::string> fetch_base() {
  std::optional<std::string> base = http_address::env_base_url("VORO_FETCH_BASE");
  if (!base || !base->starts_with("http://")) return std::nullopt;
  const std::string_view rest = std::string_view(*base).substr(7);
  const std::string_view host = rest.substr(0, rest.find_first_of(":/"));
  if (host != "127.0.0.1" && host != "localhost") return std::nullopt;
  return base;
}

// `location` read against `current`; none when it does not parse.
std::optional<std::string> resolve_relative(const std::string& current, const std::string& location) {
  auto lib = http_client::detail::curl_lib();
  if (!lib) return std::nullopt;
  const http_client::detail::CurlLib& l = **lib;
  CURLU* u = l.url();
  if (!u) return std::nullopt;
  std::optional<std::string> out;
  if (l.url_set(u, CURLUPART_URL, current.c_str(), 0) == CURLUE_OK &&
      l.url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (l.url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
      out = text;
      // The string belongs to libcurl's allocator; it is copied into `out` first and then released
      // with curl_free.
      l.free(text);
    }
  }
  l.url_cleanup(u);
  return out;
}

// Refuses spaces, control characters other than tab, and bytes from 0x7F up. Bytes above 0x7F fail
// whether char is signed or not: as negative numbers they miss the lower bound, as positive ones
// the upper.
bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c > 0x20 && c < 0x7F); });
}

std::optional<std::vector<std::string>> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type keeps getaddrinfo from listing the same address once per type. The
  // order it returns is kept, and pin() uses the first entry.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
  std::vector<std::string> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = a->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (::inet_ntop(a->ai_family, raw, text, sizeof text)) out.emplace_back(text);
  }
  ::freeaddrinfo(found);
  if (out.empty()) return std::nullopt;
  return out;
}

bool is_ip_literal(const std::string& host) {
  unsigned char bytes[16];
  return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// Where the request for `address` connects: none for a loopback host, else
// the one resolve entry that pins it; refused when the address is private
// and the hosts do not name the host.
Result<std::vector<std::string>> pin(const http_address::Address& address,
                                     const std::optional<std::vector<std::string>>& hosts) {
  const std::string host = host_text(address.host);
  if (is_loopback(host)) return std::vector<std::string>{};
  // A host the caller listed may lie in a private range. Without a list nothing counts as named,
  // so such addresses are refused.
  const bool named = hosts && host_listed(*hosts, host);
  const std::string refused = i18n::translate("The address %{host} is not allowed for this request.", {{"host", host}});
  // A literal needs no lookup and hence no resolve entry; only its range is judged.
  if (is_ip_literal(host)) {
    if (http_address::blocked_ip(host) && !named) return coded(refused, kBlocked);
    return std::vector<std::string>{};
  }
  Resolver custom = g_resolver.load();
  std::optional<std::vector<std::string>> addresses = custom ? custom(host) : system_resolve(host);
  if (!addresses || addresses->empty()) {
    return coded(i18n::translate("Connection failed: %{error}", {{"error", "Could not resolve host: " + host}}), kHttp);
  }
  // The address judged here is the one written into the entry below. A second lookup at connect
  // time could give a different answer from the one that was checked.
  const std::string& ip = addresses->front();
  if (http_address::blocked_ip(ip) && !named) return coded(refused, kBlocked);
  // libcurl's resolve entries read "host:port:address", with IPv6 in brackets. A listed https host
  // example.com without a port that resolves to "::1" gives "example.com:443:[::1]".
  const int port = address.port.value_or(address.scheme == "https" ? 443 : 80);
  const std::string shown = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  return std::vector<std::string>{host + ":" + std::to_string(port) + ":" + shown};
}

}  // namespace

// Codes other than the three named here, kHttp among them, read as "http".
std::string_view code_name(const Error& error) {
  switch (error.code()) {
    case kBlocked:
      return "blocked";
    case kTooBig:
      return "too_big";
    case kTimeout:
      return "timeout";
    default:
      return "http";
  }
}

// Takes effect for lookups that start afterwards, in the whole process.
void set_resolver(Resolver resolver) { g_resolver.store(resolver); }

// The entries of `hosts` must already be lower case, since only the address's host is lowered
// here. An absent list lets any host through, an empty one none.
bool is_allowed(const http_address::Address& address, const std::optional<std::vector<std::string>>& hosts) {
  const std::string host = host_text(address.host);
  if (host.empty()) return false;
  if (address.scheme != "https" && !(address.scheme == "http" && is_loopback(host))) return false;
  return !hosts || host_listed(*hosts, host);
}

// ETIMEDOUT is the one client code told apart; the others keep their text inside the message.
Error map_error(const Error& client_error) {
  if (client_error.code() == ETIMEDOUT) return coded(i18n::translate("The address did not answer in time."), kTimeout);
  return coded(i18n::translate("Connection failed: %{error}", {{"error", client_error.text()}}), kHttp);
}

std::optional<std::string> base_target(std::string_view url, const std::optional<std::string>& base) {
  if (!base) return std::nullopt;
  std::optional<http_address::Address> address = http_address::parse(url);
  if (!address || is_loopback(host_text(address->host))) return std::nullopt;
  std::string_view rest = address->rest;
  rest = rest.substr(0, rest.find('#'));
  const std::size_t q = rest.find('?');
  const std::string_view path = rest.substr(0, q);
  std::string target = *base + "/" + address->host + std::string(path);
  if (q != std::string_view::npos) target += "?" + std::string(rest.substr(q + 1));
  return target;
}

Result<Response> fetch(const Request& request) {
  if (!secure_text(request.url)) {
    return coded(i18n::translate("%{url} is not an https address.", {{"url", request.url}}), kBlocked);
  }
  // A lower-cased copy, because the request is const and both is_allowed and pin compare against
  // lower-case entries.
  std::optional<std::vector<std::string>> hosts = request.allowed_hosts;
  if (hosts) {
    for (std::string& h : *hosts) h = central::uc::ascii_lower(h);
  }
  std::optional<http_address::Address> address = http_address::parse(request.url);
  if (!address) return coded(i18n::translate("%{url} is not a valid address.", {{"url", request.url}}), kBlocked);
  if (!is_allowed(*address, hosts)) {
    const std::string host = address->host.empty() ? request.url : address->host;
    return coded(i18n::translate("The address %{host} is not allowed for this request.", {{"host", host}}), kBlocked);
  }
  http_client::Agent client = http_client::agent(request.timeout, std::nullopt);
  std::string method = http::ascii_upper(request.method);
  std::optional<std::string> body = request.body;
  std::string current = request.url;
  int redirects = 0;
  for (;;) {
    // Worked out anew in each round, as `current` changes with a redirect. A request sent to the
    // base skips pin(), so the original host is not looked up.
    std::optional<std::string> target = base_target(current, fetch_base());
    http_client::RequestOptions options;
    if (!target) {
      Result<std::vector<std::string>> pinned = pin(*address, hosts);
      if (!pinned) return std::move(pinned).error();
      options.resolve = std::move(*pinned);
    }
    // A view into `body`, made anew each round because a redirect may have dropped the body.
    std::optional<std::string_view> sent;
    if (body) sent = *body;
    auto answer = http_client::request(client, method, target ? *target : current, request.headers, sent, options);
    if (!answer) return map_error(answer.error());
    const int status = answer->status;
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && redirects < kMaxRedirects) {
      std::optional<std::string> location = answer->header("location");
      std::optional<std::string> next =
          location && visible_ascii(*location) ? resolve_relative(current, *location) : std::nullopt;
      std::optional<http_address::Address> parsed = next ? http_address::parse(*next) : std::nullopt;
      // The target must keep the scheme and host of the hop before it, which by induction are
      // those of the first request. When any condition fails, the loop does not continue and the
      // redirect answer itself is returned, status and headers included.
      if (parsed && parsed->scheme == address->scheme && host_text(parsed->host) == host_text(address->host) &&
          is_allowed(*parsed, hosts)) {
        // A 303 turns any method into GET, a 301 or 302 only POST; 307 and 308 repeat the method
        // and body unchanged.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
          method = "GET";
          body.reset();
        }
        ++redirects;
        current = std::move(*next);
        // `address` must move along with `current`: pin() and the next redirect's comparison read
        // it.
        address = std::move(parsed);
        continue;
      }
    }
    Response response;
    response.status = status;
    for (auto& [name, value] : answer->headers) {
      response.headers.emplace_back(central::uc::ascii_lower(name), utf8::sanitize(value));
    }
    auto bytes = answer->body.read_all(request.limit);
    if (!bytes) return map_error(bytes.error());
    // A body of exactly the limit is accepted. The message counts whole KB but at least 1: the
    // default limit shows 5120, a limit of 500 bytes shows 1.
    if (bytes->size() > request.limit) {
      const std::size_t kb = std::max<std::size_t>(1, request.limit / 1024);
      return coded(i18n::translate("The response ran past %{n} KB.", {{"n", kb}}), kTooBig);
    }
    response.body = std::move(*bytes);
    return response;
  }
}

}  // namespace fetch
