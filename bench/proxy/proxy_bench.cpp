// The app proxy's cost on loopback TCP. A keep-alive HTTP server answers a
// 100-byte page and a 64 MiB download; a client fetches both on one
// keep-alive connection, once straight from the server (the floor) and once
// through the proxy's listener, which reads the first head, checks the Host
// header's slug, opens its own connection to the server and forwards the
// rest of the connection with the daemon's forwarder, as an opened app
// address does once its dev server runs. Rounds alternate direct and proxied.
// Targets: the page's median latency within 3 times the direct one, the
// download's throughput at least 0.6 of the direct one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/proxy/heads.h"
#include "cli/daemon/proxy/pages.h"
#include "cli/daemon/proxy/proxy.h"

namespace {

constexpr double kLatencyTarget = 3.0;
constexpr double kThroughputTarget = 0.6;
constexpr std::size_t kPageBytes = 100;
constexpr std::size_t kBigBytes = std::size_t{64} << 20;
constexpr int kRounds = 5;
constexpr int kPagesPerRound = 400;
constexpr int kDownloadRounds = 3;

using Clock = harness::Clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "proxy_bench: %s\n", what.c_str());
  std::exit(1);
}

// A listener on 127.0.0.1 at a port the kernel picks.
int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("could not listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("could not connect");
  return fd;
}

std::string answer_head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The dev server: every request on a connection answered in turn, "/big"
// with the download and anything else with the page.
void serve_app(int fd) {
  static const std::string page = answer_head(kPageBytes) + std::string(kPageBytes, 'p');
  static const std::string block(std::size_t{1} << 20, 'b');
  proxy::Reader reader(fd);
  for (;;) {
    Result<std::optional<std::string>> head = proxy::read_head(reader);
    if (!head || !*head) break;
    const std::optional<proxy::Request> request = proxy::parse_head(**head);
    if (!request) break;
    if (proxy::request_path(request->line) == "/big") {
      if (!proxy::send_all(fd, answer_head(kBigBytes))) break;
      bool sent = true;
      for (std::size_t left = kBigBytes; sent && left > 0; left -= block.size()) sent = !!proxy::send_all(fd, block);
      if (!sent) break;
    } else if (!proxy::send_all(fd, page)) {
      break;
    }
  }
  ::close(fd);
}

// The proxy's side of one connection after the app was found running: what
// the daemon's connection thread does between routing and forwarding.
void serve_proxied(int client, std::uint16_t app_port) {
  proxy::Reader reader(client);
  Result<std::optional<std::string>> head = proxy::read_head(reader);
  if (!head || !*head) {
    ::close(client);
    return;
  }
  std::optional<proxy::Request> request = proxy::parse_head(**head);
  if (!request || !proxy::slug_from_host(proxy::header(request->headers, "host").value_or(""))) {
    (void)proxy::respond(client, 404, proxy::kPlain, "no such app");
    ::close(client);
    return;
  }
  const int backend = connect_loopback(app_port);
  (void)proxy::forward(reader, client, backend, std::move(*request), {"127.0.0.1"});
  ::close(backend);
  ::close(client);
}

void accept_forever(int listener, auto serve) {
  std::thread([listener, serve] {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::thread([fd, serve] { serve(fd); }).detach();
    }
  }).detach();
}

// A keep-alive client: one request and its whole answer at a time.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(connect_loopback(port)), reader_(fd_) {
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The body's length.
  std::size_t get(std::string_view path) {
    const std::string request = "GET " + std::string(path) +
                                " HTTP/1.1\r\nHost: shop.voro.localhost:47780\r\nAccept: */*\r\n\r\n";
    if (!proxy::send_all(fd_, request)) fail("the request was not sent");
    Result<std::optional<std::string>> head = proxy::read_head(reader_);
    if (!head || !*head) fail("no answer");
    const std::optional<proxy::Request> response = proxy::parse_head(**head);
    if (!response || !response->line.starts_with("HTTP/1.1 200")) fail("the answer was not 200: " + **head);
    std::uint64_t left = proxy::content_length(proxy::header(response->headers, "content-length").value_or("0"));
    const std::size_t length = static_cast<std::size_t>(left);
    static thread_local char buf[1 << 16];
    while (left > 0) {
      Result<std::size_t> got = reader_.read(buf, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buf)));
      if (!got || *got == 0) fail("the answer ended inside its body");
      left -= *got;
    }
    return length;
  }

 private:
  int fd_;
  proxy::Reader reader_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void page_round(std::uint16_t port, std::vector<double>& latencies_us) {
  Client client(port);
  (void)client.get("/");  // the connection's first request, proxied or not, is not the steady state
  for (int i = 0; i < kPagesPerRound; ++i) {
    const Clock::time_point start = Clock::now();
    if (client.get("/") != kPageBytes) fail("the page has the wrong length");
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
}

double download(std::uint16_t port) {
  Client client(port);
  (void)client.get("/");
  const Clock::time_point start = Clock::now();
  if (client.get("/big") != kBigBytes) fail("the download has the wrong length");
  return harness::mib_per_second(kBigBytes, Clock::now() - start);
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  std::uint16_t app_port = 0, proxy_port = 0;
  const int app = listen_loopback(app_port);
  const int front = listen_loopback(proxy_port);
  accept_forever(app, [](int fd) { serve_app(fd); });
  accept_forever(front, [app_port](int fd) { serve_proxied(fd, app_port); });

  std::vector<double> direct_us, proxied_us;
  for (int round = 0; round < kRounds; ++round) {
    page_round(app_port, direct_us);
    page_round(proxy_port, proxied_us);
  }
  std::vector<double> direct_mib, proxied_mib;
  for (int round = 0; round < kDownloadRounds; ++round) {
    direct_mib.push_back(download(app_port));
    proxied_mib.push_back(download(proxy_port));
  }

  const double page_direct = median(direct_us), page_proxied = median(proxied_us);
  const double page_ratio = page_direct > 0 ? page_proxied / page_direct : 0;
  const double big_direct = median(direct_mib), big_proxied = median(proxied_mib);
  const double big_share = big_direct > 0 ? big_proxied / big_direct : 0;
  std::printf("app proxy on loopback TCP, %d keep-alive GETs of a %zu-byte page and %d downloads of %zu MiB each way\n",
              kRounds * kPagesPerRound, kPageBytes, kDownloadRounds, kBigBytes >> 20);
  std::printf("  page median      direct %8.1f us    proxied %8.1f us\n", page_direct, page_proxied);
  std::printf("  page ratio       %6.2f x   target <= %.2f   %s\n", page_ratio, kLatencyTarget,
              harness::verdict(page_direct > 0 && page_ratio <= kLatencyTarget));
  std::printf("  download median  direct %8.0f MiB/s proxied %8.0f MiB/s\n", big_direct, big_proxied);
  std::printf("  download share   %6.2f x   target >= %.2f   %s\n", big_share, kThroughputTarget,
              harness::verdict(big_share >= kThroughputTarget));
  return 0;
}
