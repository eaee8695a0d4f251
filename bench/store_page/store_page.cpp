// bench/store_page: what a client waits for when it opens the Store.
//
// 1. The first page (market::build_page) for a query whose saved registry
//    answer holds 30 servers, beside the floor of reading and parsing that
//    file alone: at most 3x. The page also reads and lists the catalogue, the
//    installed servers and latest.json, which the floor leaves out; the goal
//    allows for that work.
// 2. market::curated beside parsing the same text with nlohmann alone: at
//    most 2x (the strict reader checks every key and type besides).
//
// Medians of --runs runs (21 by default); PASS or MISS per row.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/store/page.h"
#include "cli/daemon/store/registry.h"
#include "core/market/catalogue.h"
#include "core/market/files.h"
#include "core/versioned.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
// A registry answer of `n` servers, each with a package, a remote, inputs and an icon.
nlohmann::ordered_json search_answer(int n) {
  nlohmann::ordered_json servers = nlohmann::ordered_json::array();
  for (int i = 0; i < n; ++i) {
    const std::string name = "io.example" + std::to_string(i) + "/tool-mcp-server";
    servers.push_back({{"server",
                        {{"name", name},
                         {"title", "Tool " + std::to_string(i)},
                         {"description", std::string(200, 'd')},
                         {"version", "1." + std::to_string(i) + ".0"},
                         {"repository", {{"url", "https://git.example/" + std::to_string(i)}, {"source", "github"}}},
                         {"websiteUrl", "https://tool.example/" + std::to_string(i)},
                         {"icons", {{{"src", "https://tool.example/icon" + std::to_string(i) + ".png"}}}},
                         {"packages",
                          {{{"registryType", "npm"},
                            {"identifier", "@example/tool" + std::to_string(i)},
                            {"transport", {{"type", "stdio"}}},
                            {"packageArguments", {{{"type", "positional"}, {"value", "stdio"}}}},
                            {"environmentVariables",
                             {{{"name", "TOOL_API_KEY"}, {"isSecret", true}, {"isRequired", true},
                               {"description", "The key of your account"}}}}}}},
                         {"remotes",
                          {{{"type", "streamable-http"},
                            {"url", "https://tool.example/mcp"},
                            {"headers", {{{"name", "Authorization"}, {"value", "Bearer {token}"}}}}}}}}},
                       {"_meta",
                        {{"io.modelcontextprotocol.registry/official",
                          {{"status", "active"}, {"isLatest", true}, {"updatedAt", "2026-08-31T10:00:00.000Z"}}}}}});
  }
  return {{"servers", servers}, {"metadata", {{"count", n}}}};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "store_page [--runs N]")) {
    return 2;
  }
  test_support::TempHome home;  // VORO_HOME for the page builder
  const std::string query = "tool";
  market::write_cached(market::search_cache_path(query), search_answer(30));
  const fs::path file = market::search_cache_path(query);

  const double floor_page = harness::median_seconds(runs, [&] {
    auto text = versioned::read_file(file);
    auto cached = market::parse_cached(**text);
    if (!cached || cached->body["servers"].size() != 30) std::abort();
  });
  const double page = harness::median_seconds(runs, [&] {
    const market::Page built = market::build_page(query, std::nullopt, std::nullopt);
    if (built.results.size() != 30) std::abort();
  });
  harness::time_row("first page, 30 saved results", page, floor_page, 3.0);

  const std::string_view text = market::catalogue_text();
  const double floor_catalogue = harness::median_seconds(runs * 5, [&] {
    const auto parsed = nlohmann::json::parse(text);
    if (parsed["items"].size() != 33) std::abort();
  });
  const double catalogue = harness::median_seconds(runs * 5, [&] {
    if (market::curated().size() != 33) std::abort();
  });
  harness::time_row("market::curated", catalogue, floor_catalogue, 2.0);
  return 0;
}
