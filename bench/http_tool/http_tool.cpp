// The HTTP tool, each figure a ratio against a floor measured in the same
// run (medians of several runs):
//   call     a voro_http call (checks, the curl run, the record, the card
//            and the summary) to a server on 127.0.0.1 beside the same
//            request by plain `curl -K -`. Target: within 1.5 times.
//   summary  the agent's summary of a 1 MiB JSON answer beside parsing and
//            pretty-printing that body alone. Target: within 3 times.
//   scan     the project's saved requests with a 200,000-file node_modules
//            beside a 20-file project. Target: within 2 times.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/http/curl.h"
#include "cli/daemon/http/tool_call.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/http/collections.h"
#include "core/http/summary.h"
#include "core/mcp/result.h"
#include "core/runner.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
constexpr int kRuns = 15;

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A project with the requests of a small app: one requests file, a few
// .http files, sources beside them.
void small_project(const fs::path& root) {
  write(root / ".voro" / "requests.http", "### Health\nGET http://127.0.0.1:1/health\n");
  write(root / "docs" / "api.http", "### Login\nPOST http://127.0.0.1:1/login\n\n{\"a\":1}\n");
  for (int i = 0; i < 18; ++i) write(root / "src" / ("f" + std::to_string(i) + ".ts"), "export {}\n");
}

// `packages` folders of `files` empty files each under `root`, made with
// one descriptor per folder (the fixture's writing is not what is measured).
bool empty_files(const fs::path& root, int packages, int files) {
  fs::create_directories(root);
  const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return false;
  bool ok = true;
  for (int p = 0; ok && p < packages; ++p) {
    const std::string pkg = "pkg" + std::to_string(p);
    ok = ::mkdirat(top, pkg.c_str(), 0755) == 0 || errno == EEXIST;
    const int dir = ok ? ::openat(top, pkg.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    ok = dir >= 0;
    for (int f = 0; ok && f < files; ++f) {
      const std::string name = "m" + std::to_string(f) + ".js";
      const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ok = fd >= 0;
      if (fd >= 0) ::close(fd);
    }
    if (dir >= 0) ::close(dir);
  }
  ::close(top);
  return ok;
}

// The floor: curl run as the tool runs it: the same configuration on
// standard input, the output to a file.
int plain_curl(const fs::path& config, const fs::path& out) {
  std::vector<std::string> argv = {"curl"};
  for (const std::string& a : http::curl_args(true)) argv.push_back(a);
  return harness::run_to_file(argv, config, out);
}

}  // namespace

int main() {
  test_support::TempHome home;
  std::printf("http_tool: medians of %d runs\n", kRuns);

  // call
  test_support::HttpServer server([](const test_support::HttpServer::Request&) {
    return test_support::HttpServer::json("{\"ok\":true,\"items\":[1,2,3]}");
  });
  const fs::path project = home.path() / "shop";
  small_project(project);
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::OpenCode;
  info.cwd = project;
  info.project = project;
  {
    std::lock_guard lock(state->sessions_mu);
    state->sessions[info.id] = std::make_shared<vorod::Session>(info);
  }
  const Json arguments = {{"url", server.url("/items")}, {"method", "GET"}};
  http::HttpRequest request{"GET", server.url("/items"), {}, std::nullopt};
  const fs::path config = home.path() / "curl.conf";
  write(config, http::curl_config(request));
  const fs::path out = home.path() / "curl.out";
  bool ok = true;
  const double ours = harness::median_seconds(kRuns, [&] {
    Json result = http::handle_tool(*state, info.id, arguments);
    ok = ok && !mcp::is_error(result);
  });
  const double floor = harness::median_seconds(kRuns, [&] { ok = plain_curl(config, out) == 0 && ok; });
  if (!ok) std::printf("  (a call failed)\n");
  std::printf("  call: voro_http %.2f ms, curl -K - %.2f ms\n", ours * 1e3, floor * 1e3);
  std::printf("  call ratio %.2f x (<= 1.50) %s\n", ours / floor, harness::verdict(ok && ours / floor <= 1.5));

  // summary
  Json big = Json::array();
  for (int i = 0; big.dump().size() < 1024 * 1024; ++i) {
    big.push_back({{"id", i}, {"name", "item " + std::to_string(i)}, {"tags", {"a", "b", "c"}}, {"price", 1.5 * i}});
    if (i % 1000 == 999 && big.dump().size() >= 1024 * 1024) break;
  }
  http::HttpCall call;
  call.status = 200;
  call.reason = "OK";
  call.request = request;
  call.headers = {{"Content-Type", "application/json"}};
  call.body = big.dump();
  std::size_t shown = 0;
  const double sum = harness::median_seconds(kRuns, [&] { shown += http::summary(call, 6000).size(); });
  const double pretty = harness::median_seconds(kRuns, [&] { shown += Json::parse(call.body).dump(2).size(); });
  std::printf("  summary of 1 MiB of JSON %.2f ms, parse and dump %.2f ms\n", sum * 1e3, pretty * 1e3);
  std::printf("  summary ratio %.2f x (<= 3.00) %s\n", sum / pretty, harness::verdict(sum / pretty <= 3.0));

  // scan
  const fs::path huge = home.path() / "huge";
  small_project(huge);
  std::printf("  writing 200,000 files under node_modules...\n");
  std::fflush(stdout);
  const auto written_at = harness::Clock::now();
  if (!empty_files(huge / "node_modules", 2000, 100)) {
    std::printf("  could not write the node_modules fixture\n");
    return 1;
  }
  std::printf("  (written in %.1f s)\n", std::chrono::duration<double>(harness::Clock::now() - written_at).count());
  std::size_t found = 0;
  const double with_modules = harness::median_seconds(kRuns, [&] { found += http::load_saved_requests(huge).size(); });
  const double small = harness::median_seconds(kRuns, [&] { found += http::load_saved_requests(project).size(); });
  std::printf("  saved requests: 200,000-file node_modules %.2f ms, 20 files %.2f ms\n", with_modules * 1e3, small * 1e3);
  std::printf("  scan ratio %.2f x (<= 2.00) %s\n", with_modules / small, harness::verdict(with_modules / small <= 2.0));
  std::printf("  (%zu characters shown, %zu requests found)\n", shown, found);
  return 0;
}
