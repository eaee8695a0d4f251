// The catalogue's full scan over synthetic homes of 500 and 2,000 items (25
// and 100 projects, files of about 1 KB), the 2,000 one again with a 5 MB
// ~/.claude.json, beside the floor of stating and reading the same files;
// the 2-s watch check (file events, then the stat fingerprint only when they
// report something) and the findings pass of the 2,000-item home; and a 100 KB config.toml
// through the TOML adapter. Medians of 20 runs after a warm-up.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/central/findings.h"
#include "cli/daemon/central/service.h"
#include "cli/daemon/central/watch_events.h"
#include "core/central/items.h"
#include "core/toml.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A floating-point duration keeps the fraction that a cast to whole milliseconds would drop:
// 1,500,000 ns gives 1.5.
double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Calls `fn` once untimed and then `runs` times on the clock, so `fn` runs `runs` + 1 times in all
// and must bear repeating. `runs` must be at least 1, since the middle element is read without a
// check for an empty list. With an even count it is the upper of the two middle times: of 20 runs,
// index 10, the 11th smallest.
template <class Fn>
double median_ms(int runs, Fn fn) {
  fn();  // warm-up
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    fn();
    times.push_back(ms_of(Clock::now() - start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Makes the parent folders first, because an ofstream does not create them, and replaces the
// contents of a file that is already there.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// About 1 KB of Markdown.
std::string page(const std::string& title) {
  // The filler line is 57 bytes and is added while the text is under 1,000, so a page with a short
  // title ends between 1,000 and 1,056 bytes.
  std::string text = "---\nname: " + title + "\ndescription: what " + title + " does\n---\n# " + title + "\n";
  while (text.size() < 1000) text += "Keep the tests green and say why in each commit message.\n";
  return text;
}

// A home whose scan makes about `projects` × 20 items; `big_claude_json`
// pads ~/.claude.json to about 5 MB of per-project history.
central::Roots make_home(const fs::path& root, int projects, bool big_claude_json) {
  central::Roots roots;
  // These roots all lie under the temporary `root`, away from the real home. Nothing is written
  // below the voro, managed and etc-codex ones.
  roots.home = root / "home";
  roots.voro_home = root / "voro";
  roots.claude_managed = root / "managed";
  roots.codex_managed = root / "etc-codex";
  nlohmann::ordered_json claude = {{"mcpServers", {{"docs", {{"command", "npx"}, {"args", {"-y", "d"}}}}}}};
  nlohmann::ordered_json list = nlohmann::ordered_json::object();
  for (int p = 0; p < projects; ++p) {
    // Project folders lie beside the home, not in it. Their paths are recorded only as the keys of
    // "projects" in ~/.claude.json, so that file is what ties them to the home. Each gets 19
    // files: two Markdown pages, 12 commands, 4 skills and a settings.json.
    const fs::path folder = root / ("p" + std::to_string(p));
    write(folder / "CLAUDE.md", page("project " + std::to_string(p)));
    write(folder / "AGENTS.md", page("agents " + std::to_string(p)));
    for (int i = 0; i < 12; ++i) write(folder / ".claude/commands" / ("c" + std::to_string(i) + ".md"), page("c"));
    for (int i = 0; i < 4; ++i) {
      write(folder / ".claude/skills" / ("s" + std::to_string(i)) / "SKILL.md", page("s" + std::to_string(i)));
    }
    // The raw strings need the J delimiter, as `Bash(ls)"` holds the `)"` that would end a plain
    // one. The project's number goes into the hook's command, so no two projects have the same
    // one.
    write(folder / ".claude/settings.json",
          R"J({"permissions": {"allow": ["Bash(ls)"]}, "hooks": {"Stop": [{"hooks": [{"command": "echo )J" +
              std::to_string(p) + R"J("}]}]}})J");
    nlohmann::ordered_json entry = {{"mcpServers", nlohmann::ordered_json::object()}};
    if (big_claude_json) {
      nlohmann::ordered_json history = nlohmann::ordered_json::array();
      // The padding is shared out among the projects: with 100 of them each gets 50,000 bytes,
      // which at 68 an entry makes 736 entries.
      const std::size_t per_project = 5'000'000 / static_cast<std::size_t>(projects);
      for (std::size_t bytes = 0; bytes < per_project; bytes += 68) {  // about 68 bytes an entry
        history.push_back({{"display", "run the tests and fix what fails in the parser " + std::to_string(bytes)}});
      }
      entry["history"] = std::move(history);
    }
    list[folder.string()] = std::move(entry);
  }
  claude["projects"] = std::move(list);
  write(roots.home / ".claude.json", claude.dump());
  write(roots.home / ".claude/CLAUDE.md", page("user"));
  write(roots.home / ".codex/config.toml", "model = \"gpt-5\"\n[mcp_servers.docs]\ncommand = \"npx\"\n");
  return roots;
}

// Stating and reading every file the catalogue's items name: what any scan
// of them costs at least.
void floor_read(const std::vector<fs::path>& files) {
  // A file that cannot be stated is passed over, so the floor goes on with the rest.
  for (const fs::path& file : files) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) continue;
    auto bytes = central::read_file_bytes(file, central::kMaxTextBytes, true);
    (void)bytes;
  }
}

// Adds whole server tables until the size is reached, so the text ends a little past `bytes`. The
// top-level keys come first because in TOML a key after a table header belongs to that table, and
// the servers are numbered because a table may not be defined twice.
std::string config_toml(std::size_t bytes) {
  std::string text = "model = \"gpt-5\"\nproject_doc_max_bytes = 65536\n";
  for (int i = 0; text.size() < bytes; ++i) {
    const std::string n = std::to_string(i);
    text += "[mcp_servers.s" + n + "]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg-" + n + "\"]\nenv = { TOKEN = \"t" + n +
            "\" }\n# server " + n + "\n";
  }
  return text;
}

// `target` is only the text shown; the caller decides `met` by its own comparison. A limit is
// therefore written twice in a call, and both must change together.
void line(const char* what, double value, const char* unit, const char* target, bool met) {
  std::printf("  %-52s %9.3f %-3s %-10s %s\n", what, value, unit, target, harness::verdict(met));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }}},
                            "central_scan [--runs N]")) {
    return 2;
  }
  std::printf("== catalogue scan\n");
  double scan_2000 = 0;
  // The number is the scan's limit in ms. The row below picks its target text by the project
  // count, so a changed pair needs that text changed too.
  for (const auto& [projects, target] : {std::pair{25, 60.0}, std::pair{100, 250.0}}) {
    test_support::TempDir dir{"voro-bench-scan"};
    const central::Roots roots = make_home(dir.path(), projects, false);
    const central::Catalogue cat = central::read_catalogue(roots);
    std::vector<fs::path> files;
    // One entry for each item, not for each file: a file holding several items is stated and read
    // once for each of them in the floor.
    for (const central::Item& item : cat.items) files.push_back(item.at.file);
    const double scan_ms = median_ms(runs, [&] { auto c = central::read_catalogue(roots); (void)c; });
    const double floor_ms = median_ms(runs, [&] { floor_read(files); });
    std::printf("  %d projects, %zu items, %zu watched paths: scan %.3f ms, floor %.3f ms\n", projects,
                cat.items.size(), cat.watched.size(), scan_ms, floor_ms);
    const std::string what = "full scan of " + std::to_string(cat.items.size()) + " items";
    line(what.c_str(), scan_ms, "ms", projects == 25 ? "<= 60" : "<= 250", scan_ms <= target);
    if (projects == 100) {
      scan_2000 = scan_ms;
      // The check as the service makes it: the file events first, the full
      // stat fingerprint only when they say something may have moved.
      central::WatchEvents events;
      // Must come before the watch check: the last of these repeated calls leaves `events` armed
      // for it.
      const double arm_ms = median_ms(runs, [&] { events.arm(cat.watched); });
      // The bench changes no file between arming and this, so the row stands for the quiet case,
      // where `maybe_moved` answers no and the stat fingerprint is skipped.
      const double watch_ms = median_ms(runs, [&] {
        if (events.maybe_moved()) {
          if (events.needs_arming()) events.arm(cat.watched);
          auto f = central::stat_fingerprint(cat.watched);
          (void)f;
        }
      });
      // The same fingerprint without the events in front of it, printed for comparison and held to
      // no target.
      const double stat_ms = median_ms(runs, [&] { auto f = central::stat_fingerprint(cat.watched); (void)f; });
      std::printf("  watch check: %zu paths on file events, %zu stated each time; watching them %.3f ms after a "
                  "scan; the full stat fingerprint %.3f ms\n",
                  events.watched_by_events(), events.stated(), arm_ms, stat_ms);
      line("watch check (nothing moved)", watch_ms, "ms", "<= 2", watch_ms <= 2.0);
      // The findings pass that every scan runs after the readers.
      central::CentralState state;
      state.roots = roots;
      // Works on the catalogue already read, so no scan falls within this time. The share is then
      // taken of the scan's median: 10 ms beside a 100 ms scan would be 0.1.
      const double findings_ms = median_ms(runs, [&] { auto f = central::find_issues(cat, state); (void)f; });
      const double share = findings_ms / scan_ms;
      std::printf("  findings pass over %zu items: %.3f ms\n", cat.items.size(), findings_ms);
      line("findings pass / full scan", share, "x", "<= 0.2", share <= 0.2);
    }
  }
  {
    test_support::TempDir dir{"voro-bench-scan"};
    // The same 100 projects as the larger home above, so the padding in ~/.claude.json is the
    // difference between the two scans.
    const central::Roots roots = make_home(dir.path(), 100, true);
    const fs::path file = roots.home / ".claude.json";
    const std::string text = *central::read_file_bytes(file, 64u << 20, true);
    // Parses text already in memory, so reading the file from disk is not counted.
    const double parse_ms = median_ms(runs, [&] { auto j = nlohmann::ordered_json::parse(text); (void)j; });
    const double scan_ms = median_ms(runs, [&] { auto c = central::read_catalogue(roots); (void)c; });
    // The added scan time in units of one parse. If the scan went from 200 to 240 ms and a parse
    // took 50, this is 0.8 and meets the target; a scan that happens to be faster than the earlier
    // one gives a negative value, which meets it too.
    const double extra = (scan_ms - scan_2000) / parse_ms;
    std::printf("  with a %.1f MB ~/.claude.json: scan %.3f ms, one parse of it %.3f ms\n",
                static_cast<double>(text.size()) / 1e6, scan_ms, parse_ms);
    line("big ~/.claude.json: added scan time / one parse", extra, "x", "<= 1", extra <= 1.0);
  }
  // Built once outside the timed call and never written to disk, so the row holds the adapter's
  // work alone.
  const std::string toml = config_toml(100 * 1024);
  const double toml_ms = median_ms(runs, [&] { auto d = toml_read::read(toml); (void)d; });
  line("100 KB config.toml through the TOML adapter", toml_ms, "ms", "<= 5", toml_ms <= 5.0);
  // A missed target shows only in the printed verdicts; the exit status stays 0.
  return 0;
}
