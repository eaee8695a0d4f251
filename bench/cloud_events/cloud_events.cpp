// bench/cloud_events: what the event stream's reader adds to reading the
// stream. cloud::follow_events over one answer of 10,000 "artifact" events
// (each read as its record and checked, with the actions counting) beside
// the same GET, with the same headers, read line by line with read_line,
// each event's data parsed with nlohmann::json and its two fields read: an
// event is a record to check, which no reader of the stream can skip (the
// ratio over the lines alone is printed beside). Both legs run in turn
// against one stand-in cloud on 127.0.0.1, so a busy moment falls on both
// alike. Prints both medians, the ratio and PASS or MISS (within 1.3x).
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/cloud/events/events.h"
#include "core/http/client.h"
#include "core/times.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

int main() {
  test_support::TempHome home;
  std::string stream;
  for (int i = 0; i < 10000; ++i) {
    char id[23];
    std::snprintf(id, sizeof id, "a%021d", i);
    stream += "event: artifact\ndata: {\"id\":\"" + std::string(id) + "\",\"latest\":" + std::to_string(i % 7 + 1) + "}\n\n";
  }
  test_support::HttpServer server([&](const test_support::HttpServer::Request&) {
    test_support::HttpServer::Response r{200, {{"Content-Type", "text/event-stream"}}, stream, {}, false};
    return r;
  });
  const std::string base = server.url("");
  cloud::set_stored_session({base, proto::Uuid::random()});
  cloud::set_access_token({auth::Secret{"tok"}, static_cast<std::int64_t>(times::now_ms()) + 3600000});
  std::size_t changed = 0;
  cloud::EventActions act;
  act.refresh_account = act.drop_token = act.refresh_directory = act.refresh_requests = [] {};
  act.request_changed = act.client_revoked = [](const std::string&) {};
  act.artifact_changed = [&](const std::string&, std::uint32_t) { ++changed; };
  const http_client::Headers headers = {{"Authorization", "Bearer tok"},
                                        {"X-Voro-Client", "linux/1.0.0"},
                                        {"Accept", "text/event-stream"},
                                        {"Accept-Language", "en"}};
  std::printf("cloud_events: 10,000 events through follow_events, over reading and parsing them (medians, legs alternating)\n");
  std::size_t lines = 0, read = 0;
  // The stream read line by line; `parse`: each data line's JSON read too.
  auto bare = [&](bool parse) {
    Result<http_client::Answer> answer =
        http_client::request(http_client::agent(std::chrono::seconds(1800), std::chrono::seconds(30)), "GET",
                             base + "/v1/events", headers, std::nullopt);
    if (!answer) return;
    for (;;) {
      Result<std::optional<std::string>> line = answer->body.read_line();
      if (!line || !*line) break;
      ++lines;
      const std::string& text = **line;
      if (!parse || !text.starts_with("data: ")) continue;
      const nlohmann::json event = nlohmann::json::parse(std::string_view(text).substr(6), nullptr, false);
      if (event.is_object() && event.value("id", "").size() == 22 && event.value("latest", 0) > 0) ++read;
    }
  };
  const harness::Medians m = harness::alternating_medians(
      21,
      [&] {
        if (std::optional<std::string> failed = cloud::follow_events(act)) std::fprintf(stderr, "%s\n", failed->c_str());
      },
      [&] { bare(true); });
  if (changed != 21u * 10000u) std::fprintf(stderr, "cloud_events: %zu events reached the actions\n", changed);
  if (read != 21u * 10000u) std::fprintf(stderr, "cloud_events: the floor read %zu events\n", read);
  const bool met =
      harness::time_row("follow_events over 10,000 events, over reading and parsing them", m.ours, m.floor, 1.3);
  const double lines_alone = harness::median_seconds(21, [&] { bare(false); });
  std::printf("  %-58s %8.1f ms   (information: follow_events over it %.2f)\n", "read_line alone", lines_alone * 1000,
              lines_alone > 0 ? m.ours / lines_alone : 0.0);
  return met ? 0 : 1;
}
