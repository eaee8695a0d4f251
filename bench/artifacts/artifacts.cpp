// bench/artifacts: three rows, each against a floor measured in the same
// run, legs alternating so that a busy moment falls on both:
//   - blanking the harmless values of a 16 MiB page and scanning it for
//     secrets, beside the scan alone (within 1.3x);
//   - the day report of 200 sessions of 400 entries each, beside 20 such
//     sessions (within 11x: the report grows linearly);
//   - publishing a 1 MiB page through the artifact call (its checks and the
//     cloud call), beside scanning the page for secrets and posting that
//     body with the HTTP client (within 1.5x): a page is never published
//     unscanned, so the scan is the floor's too; the ratio over the post
//     alone is printed beside.
// Prints each median, the ratio and PASS or MISS.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/artifacts/client.h"
#include "cli/daemon/cloud/account/account.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/report/report.h"
#include "cli/daemon/runtime/state.h"
#include "core/artifact/artifact.h"
#include "core/http/client.h"
#include "core/times.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

// An HTML page of about `bytes`: paragraphs, attributes with colours, ids
// and version numbers (what the blanking clears), a few long words.
std::string page(std::size_t bytes) {
  std::mt19937 random(7);
  static const char* kWords[] = {"build", "report", "agent", "session", "change", "files", "review", "tests"};
  std::string out = "<!doctype html>\n<html><body>\n";
  while (out.size() < bytes) {
    out += "<p class=\"c" + std::to_string(random() % 100) + "\" style=\"color:#" + std::to_string(100000 + random() % 899999) +
           "\" data-id=\"" + std::to_string(random()) + "\">";
    for (int i = 0; i < 12; ++i) {
      out += kWords[random() % 8];
      out += ' ';
    }
    out += "v1." + std::to_string(random() % 30) + "." + std::to_string(random() % 9) + "</p>\n";
  }
  return out + "</body></html>\n";
}

std::vector<report::SessionDay> sessions(std::size_t n, std::size_t entries) {
  std::vector<report::SessionDay> out;
  for (std::size_t s = 0; s < n; ++s) {
    report::SessionDay d;
    d.info.name = "session " + std::to_string(s);
    d.info.project = "/work/p" + std::to_string(s % 7);
    d.working_ms = (s * 7919) % 3600000;
    for (std::size_t e = 0; e < entries; ++e) {
      proto::ActivityKind kind;
      switch (e % 5) {
        case 0: kind = proto::ActivityKind::Prompt{"fix the build of module " + std::to_string(e) + " and run the tests", std::nullopt}; break;
        case 1: kind = proto::ActivityKind::Tool{"Edit", "src/a.cpp"}; break;
        case 2: kind = proto::ActivityKind::Changes{"a", "b", 2, 10, 3, false}; break;
        case 3: kind = proto::ActivityKind::Show{"x", "chart " + std::to_string(e)}; break;
        default: kind = proto::ActivityKind::TurnDone{"Done: the tests pass.\n```\nok\n```"}; break;
      }
      d.entries.push_back({1000 + e, std::move(kind)});
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

int main() {
  test_support::TempHome home;
  test_support::TempDir project("voro-bench-project");
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  bool all = true;
  std::printf("artifacts: publishing's own costs beside their floors (medians, legs alternating)\n");

  {
    const std::string text = page(16u << 20);
    std::size_t found = 0;
    const harness::Medians checks = harness::alternating_medians(
        7,
        [&] {
          const std::string blanked = artifacts::blank_harmless_values(text);
          found += memory::secret_lines(*state, project.path(), text, blanked).size();
        },
        [&] { found += memory::secret_lines(*state, project.path(), text, text).size(); });
    if (found != 0) std::fprintf(stderr, "the page was found to hold %zu secret lines\n", found);
    all = harness::time_row("checks of a 16 MiB page, over the secret scan alone", checks.ours, checks.floor, 1.3) && all;
  }

  {
    const std::vector<report::SessionDay> many = sessions(200, 400), few = sessions(20, 400);
    std::size_t bytes = 0;
    const harness::Medians report = harness::alternating_medians(
        9, [&] { bytes += report::day_report(0, many, 1000).size(); },
        [&] { bytes += report::day_report(0, few, 1000).size(); });
    if (bytes == 0) std::fprintf(stderr, "the reports were empty\n");
    all = harness::time_row("report of 200 sessions x 400, over 20 x 400", report.ours, report.floor, 11.0) && all;
  }

  {
    const std::string content = page(1u << 20);
    test_support::HttpServer server([](const test_support::HttpServer::Request& r) {
      (void)r;
      return test_support::HttpServer::json(R"({"id":"aaaaaaaaaaaaaaaaaaaaa1","url":"https://voro.test/a/1","version":1})");
    });
    const std::string base = server.url("");
    cloud::set_stored_session({base, proto::Uuid::random()});
    cloud::set_access_token({auth::Secret{"tok"}, static_cast<std::int64_t>(times::now_ms()) + 3600000});
    cloud::mark_signed_in();
    const http_client::Headers headers = {{"X-Voro-Client", "linux/1.0.0"},
                                          {"Accept-Language", "en"},
                                          {"Authorization", "Bearer tok"},
                                          {"Content-Type", "application/json"}};
    auto post = [&] {
      nlohmann::ordered_json body = {{"title", "Bench"}, {"kind", "html"}, {"content", content},
                                     {"description", nullptr}, {"icon", nullptr}, {"origin", {{"cli", "cli"}}}};
      Result<http_client::Answer> answer =
          http_client::request(http_client::agent(std::chrono::seconds(20), std::nullopt), "POST",
                               base + "/v1/artifacts", headers, body.dump());
      if (answer) (void)answer->body.read_all(cloud::kAnswerLimit);
    };
    std::size_t found = 0;
    const harness::Medians publish = harness::alternating_medians(
        21,
        [&] {
          artifact::PublishRequest r;
          r.content = content;
          r.title = "Bench";
          Result<artifact::ArtifactReply> got =
              artifacts::artifacts_client(state, caller::Caller::user(), artifact::ArtifactCall::Publish{r});
          if (!got) std::fprintf(stderr, "%s\n", got.error().text().c_str());
        },
        [&] {
          found += memory::secret_lines(*state, project.path(), content, content).size();
          post();
        });
    if (found != 0) std::fprintf(stderr, "the page was found to hold %zu secret lines\n", found);
    all = harness::time_row("publish of a 1 MiB page, over scanning and posting it", publish.ours, publish.floor, 1.5) &&
          all;
    const double posted = harness::median_seconds(21, post);
    std::printf("  %-58s %8.1f ms   (information: the publish over it %.2f)\n", "posting it alone", posted * 1000,
                posted > 0 ? publish.ours / posted : 0.0);
  }
  return all ? 0 : 1;
}
