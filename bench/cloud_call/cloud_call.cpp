// bench/cloud_call: what cloud::call adds to one exchange with the cloud.
// With a cached access token (no renewal), a GET through cloud::call beside
// the same GET, with the same headers, by http_client::request alone; then
// the same for a 40 MiB answer. Both legs run in turn against one stand-in
// cloud on 127.0.0.1, so a busy moment falls on both alike. Prints each
// median, the ratio and PASS or MISS (within 1.2x; 1.3x for the large one).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/cloud/account/session.h"
#include "core/http/client.h"
#include "core/times.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

struct Leg {
  const char* name;
  std::string path;
  int runs;
  double target;
};

}  // namespace

int main() {
  test_support::TempHome home;
  const std::string small = R"({"min_app_version":"1.0.0","features":["chat"]})";
  const std::string large(40u << 20, 'x');
  test_support::HttpServer server([&](const test_support::HttpServer::Request& r) {
    return test_support::HttpServer::Response{200, {}, r.target == "/v1/large" ? large : small, {}, false};
  });
  const std::string base = server.url("");
  cloud::set_stored_session({base, proto::Uuid::random()});
  cloud::set_access_token({auth::Secret{"tok"}, static_cast<std::int64_t>(times::now_ms()) + 3600000});
  // The floor sends what cloud::call sends, so only the layer's own work differs.
  const http_client::Headers headers = {
      {"X-Voro-Client", "linux/1.0.0"}, {"Accept-Language", "en"}, {"Authorization", "Bearer tok"}};
  bool all = true;
  std::printf("cloud_call: what cloud::call adds to one exchange (medians, legs alternating)\n");
  for (const Leg& leg : {Leg{"small answer through cloud::call, over the client alone", "/v1/config", 201, 1.2},
                        Leg{"40 MiB answer through cloud::call, over the client alone", "/v1/large", 21, 1.3}}) {
    const harness::Medians m = harness::alternating_medians(
        leg.runs,
        [&] {
          cloud::CloudResult<std::string> got = cloud::call("GET", leg.path);
          if (!std::holds_alternative<std::string>(got))
            std::fprintf(stderr, "%s\n", std::get<cloud::CloudError>(got).fmt().c_str());
        },
        [&] {
          Result<http_client::Answer> answer = http_client::request(
              http_client::agent(std::chrono::seconds(20), std::nullopt), "GET", base + leg.path, headers, std::nullopt);
          if (answer) (void)answer->body.read_all(cloud::kAnswerLimit);
        });
    all = harness::time_row(leg.name, m.ours, m.floor, leg.target) && all;
  }
  return all ? 0 : 1;
}
