// Manifest::parse of the largest voro-plugin.toml the checks allow (16
// addresses, 8 secrets, 32 tools with input schemas, 16 commands, 8 panels)
// beside the TOML adapter's own read of the same text, which the parse does
// first: the records, the JSON schemas and the checks are what it adds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "core/plugin/manifest.h"
#include "core/toml.h"

namespace {

using Clock = std::chrono::steady_clock;

// The parse reads the text itself before anything else, so 2.0 lets the records, schemas and
// checks cost as much again as that read: 100 us against 200 us still passes. The result row
// prints its "<= 2" from a literal of its own, which has to change along with this.
constexpr double kRatioTarget = 2.0;

// The median time of `runs` calls of `fn`, in microseconds.
template <class Fn>
double median_us(int runs, Fn fn) {
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // The middle by index, without averaging: four times give the third smallest. `runs` must be at
  // least 1, since an empty vector has no element 0.
  return times[times.size() / 2];
}

// Order matters in this text: TOML gives every key after a table header to that table, so the
// top-level keys come before [permissions], and the arrays of tables come last.
std::string largest_manifest() {
  std::string text =
      "id = \"largest-extension\"\nname = \"The largest extension\"\nversion = \"1.2.3\"\n"
      "publisher = \"com.example.bench\"\ndescription = \"Every list at the most the checks allow.\"\n"
      "api = \"0.1\"\nevents = [\"turn_done\", \"check_failed\", \"check_passed\", \"needs_input\"]\n\n"
      "[permissions]\nnetwork = [";
  // Even entries are plain hosts and odd ones wildcards: 0 gives "api0.example.com", 1 gives
  // "*.eu1.example.com".
  for (int i = 0; i < 16; ++i) text += (i ? ", " : "") + std::string(i % 2 ? "\"*.eu" : "\"api") + std::to_string(i) + ".example.com\"";
  text += "]\nsecrets = [\n";
  for (int i = 0; i < 8; ++i) {
    // Doubling the index picks an even, plain host from the network list: secret 7 names
    // api14.example.com.
    text += "  { name = \"TOKEN_" + std::to_string(i) + "\", label = \"Access token " + std::to_string(i) +
            "\", hosts = [\"api" + std::to_string(i * 2) + ".example.com\"], hint = \"From the account page\" },\n";
  }
  text += "]\nfleet = true\nnotify = true\n";
  for (int i = 0; i < 32; ++i) {
    const std::string n = std::to_string(i);
    text += "\n[[tools]]\nname = \"tool_" + n + "\"\ndescription = \"Looks up item " + n +
            " of the project's tracker and answers with its state\"\nread_only = " + (i % 2 ? "true" : "false") +
            "\ninput_schema = { type = \"object\", properties = { query = { type = \"string\", description = "
            "\"What to look for\" }, limit = { type = \"integer\", minimum = 1, maximum = 100 } }, "
            "required = [\"query\"] }\n";
  }
  for (int i = 0; i < 16; ++i) {
    const std::string n = std::to_string(i);
    text += "\n[[commands]]\nid = \"command-" + n + "\"\ntitle = \"Run command " + n +
            "\"\nkeywords = [\"run\", \"command\", \"" + n + "\"]\nicon = \"star\"\n";
  }
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    // Alternates the two forms of `place`, an inline table and a string, so that both are parsed.
    text += "\n[[panels]]\nid = \"panel-" + n + "\"\ntitle = \"Panel " + n + "\"\nplace = " +
            (i % 2 ? "{ fleet = {} }" : "\"inspector\"") + "\nrefresh_on = [\"turn_done\", \"needs_input\"]\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 2000;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }}},
                            "plugin_manifest [--runs N]")) {
    return 2;
  }
  std::printf("== extension manifest\n");
  const std::string text = largest_manifest();
  // Checked once before timing, because the timed calls drop their results and a manifest refused
  // early would pass for a fast parse.
  const Result<plugin::Manifest> once = plugin::Manifest::parse(text);
  if (!once || once->tools.size() != 32 || once->panels.size() != 8) {
    std::printf("  the largest manifest does not read: %s\n", once ? "wrong count" : once.error().text().c_str());
    return 1;
  }
  // Interleaved rounds, so that a burst of load elsewhere hits both sides.
  std::vector<double> reads, parses;
  // The added 1 keeps each round from being empty: 2000 runs make 401 calls a side per round, and
  // 1 run still makes one.
  for (int round = 0; round < 5; ++round) {
    reads.push_back(median_us(runs / 5 + 1, [&] { auto d = toml_read::read(text, {.toml_1_1 = true}); (void)d; }));
    parses.push_back(median_us(runs / 5 + 1, [&] { auto m = plugin::Manifest::parse(text); (void)m; }));
  }
  std::sort(reads.begin(), reads.end());
  std::sort(parses.begin(), parses.end());
  // The median of five round medians, so two slow rounds cannot move it beyond the other three.
  const double read_us = reads[reads.size() / 2], parse_us = parses[parses.size() / 2];
  std::printf("  %zu bytes: TOML adapter read %.1f us, Manifest::parse %.1f us (medians)\n", text.size(), read_us,
              parse_us);
  const double ratio = parse_us / read_us;
  // A miss shows only in this row; the exit status stays 0.
  std::printf("  %-52s %9.3f %-3s %-10s %s\n", "Manifest::parse over the TOML read", ratio, "x", "<= 2",
              harness::verdict(ratio <= kRatioTarget));
  return 0;
}
