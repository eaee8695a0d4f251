// bench/image_tools: a session's fixed daemon tools listed with the image tool's
// provider check (signed in, the cloud's offers cached) beside the same list
// without it, and a finished voro_image call answered again beside reading
// its job file alone. No request may leave for the stand-in cloud while
// measuring. Prints each median, its ratio, and PASS or MISS.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/ai/quick.h"
#include "cli/daemon/browser/mcp/tool_call.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/memory/tool.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/window/tools.h"
#include "core/ask/question.h"
#include "core/debug/tool.h"
#include "core/json.h"
#include "core/image/request.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 41;
constexpr int kBatch = 200;

class BenchAccount : public ai::Account {
 public:
  explicit BenchAccount(std::string address) : address_(std::move(address)) {}
  bool signed_in() override { return true; }
  Result<ai::Route> refresh_session() override { return ai::Route{true, address_, "tok"}; }
  void drop_access_token() override {}
  std::optional<std::string> cached_access_token() override { return "tok"; }
  std::optional<std::string> address() override { return address_; }

 private:
  std::string address_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Microseconds per call of `a` and of `b`: the medians of kRuns batches
// each, the two run in turn so that a busy moment of the machine falls on
// both alike.
template <class A, class B>
std::pair<double, double> per_call(A a, B b) {
  std::vector<double> ta, tb;
  auto batch = [](auto& body) {
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) body();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kBatch;
  };
  for (int r = 0; r < kRuns; ++r) {
    ta.push_back(batch(a));
    tb.push_back(batch(b));
  }
  return {median(ta), median(tb)};
}

// The tools every agent session of a plain project lists, the image tool
// aside.
Json fixed_tools(const fs::path& project, const proto::SessionId& session) {
  Json list = Json::array();
  for (Json& d : browser::browser_tools(project)) list.push_back(std::move(d));
  for (Json& d : windows::window_tools_for(session)) list.push_back(std::move(d));
  auto [ask, ask_agent] = ask::tool_definitions();
  list.push_back(std::move(ask));
  list.push_back(std::move(ask_agent));
  for (Json& d : memory::tool_definitions()) list.push_back(std::move(d));
  list.push_back(debug::tool_definition());
  return list;
}

}  // namespace

int main() {
  test_support::TempHome home;
  test_support::TempDir project("image-bench-project");
  test_support::HttpServer cloud([](const test_support::HttpServer::Request&) {
    return test_support::HttpServer::json(R"({"models":[{"id":"i","features":["image","chat"]}]})");
  });
  ai::install_account(std::make_shared<BenchAccount>(cloud.url("")));
  image::start();
  (void)image::provider();
  Result<harness::Clock::time_point> ready = harness::poll_until(
      "the cloud's offers", std::chrono::milliseconds(5), std::chrono::seconds(10),
      []() -> Result<bool> { return static_cast<bool>(image::provider()); });
  if (!ready) {
    std::fprintf(stderr, "image_tools: %s\n", ready.error().text().c_str());
    return 1;
  }
  const std::size_t requests_before = cloud.requests().size();

  // Leg 1: the list with and without the check.
  std::size_t sink = 0;
  const proto::SessionId agent = proto::SessionId::random();
  const auto [without, with] = per_call(
      [&] { sink += json::dump(fixed_tools(project.path(), agent), json::Layout::Compact).size(); },
      [&] {
        Json list = fixed_tools(project.path(), agent);
        if (image::listing_available()) list.push_back(image::tool_definition());
        sink += json::dump(list, json::Layout::Compact).size();
      });

  // Leg 2: a finished call answered again, beside reading its job file.
  auto state = std::make_shared<vorod::DaemonState>();
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Claude;
  info.project = project.path();
  info.cwd = project.path();
  vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
  image::Job job;
  job.session = info.id;
  job.request.prompt = "a fox";
  job.show = "done1";
  job.stage = image::JobStage::Done;
  job.files = {{"done1-r1-1.png", std::nullopt}, {"done1-r1-2.png", std::nullopt}};
  job.answer = "Variation 1 of 2 chosen. I wrote 1 file: assets/icon.png. (card done1)";
  image::save_job("done1", job);
  const Json arguments = Json::parse(R"({"purpose":"icon","prompt":"a fox","_id":"done1"})");
  const fs::path file = image::job_path("done1");
  const auto [read_only, resumed] = per_call(
      [&] {
        std::ifstream in(file, std::ios::binary);
        sink += std::string(std::istreambuf_iterator<char>(in), {}).size();
      },
      [&] {
        image::ToolAnswer a = image::handle_image_tool(*state, 0, info.id, "done1", arguments);
        sink += a.text ? a.text->size() : 0;
      });
  const std::size_t requests_after = cloud.requests().size();
  ai::install_account(nullptr);

  const double list_ratio = with / without;
  const double done_ratio = resumed / read_only;
  std::printf("tool list without the image check  median %8.2f us\n", without);
  std::printf("tool list with the image check     median %8.2f us\n", with);
  std::printf("image check ratio %6.3f x   target: within 1.1 x   %s\n", list_ratio,
              harness::verdict(list_ratio <= 1.1));
  std::printf("job file read alone                median %8.2f us\n", read_only);
  std::printf("resumed Done call                  median %8.2f us\n", resumed);
  std::printf("resumed call ratio %6.3f x   target: within 3 x   %s\n", done_ratio,
              harness::verdict(done_ratio <= 3.0));
  std::printf("requests to the cloud while measuring: %zu   %s\n", requests_after - requests_before,
              harness::verdict(requests_after == requests_before));
  return sink == 0 ? 1 : 0;
}
