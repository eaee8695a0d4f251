// bench/usage_scan: the usage scan against floors measured in the same run,
// legs alternating, each ratio the median of the ratios within each turn:
//   - first: a scan of a 200 MB corpus of Claude Code transcripts with no
//     cache, beside reading the same files in 1 MiB blocks and testing each
//     line with the scan's quick filter (within 2.5x);
//   - rescan: a scan of 2,000 unchanged transcripts with their cache, beside
//     a stat, open and close of each file (within 1.5x).
// Prints each median, the ratio and PASS or MISS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/usage/scan.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
// A transcript of about `bytes`: a user prompt, then assistant replies with
// usage and tool results between them (which the filter lets through or
// not, as real transcripts do).
void write_transcript(const fs::path& file, std::size_t bytes, const std::string& day, int seed) {
  std::string out;
  out.reserve(bytes + 4096);
  const std::string padding(600, 'x');
  for (int n = 0; out.size() < bytes; ++n) {
    const std::string at = day + "T10:" + std::to_string(10 + n % 50) + ":00.000Z";
    if (n % 3 == 0) {
      out += R"({"type":"user","timestamp":")" + at + R"(","cwd":"/srv/app)" + std::to_string(seed % 5) +
             R"(","message":{"role":"user","content":"run the tests )" + padding + "\"}}\n";
    } else if (n % 3 == 1) {
      out += R"({"type":"assistant","timestamp":")" + at + R"(","cwd":"/srv/app)" + std::to_string(seed % 5) +
             R"(","message":{"id":"m)" + std::to_string(seed) + "-" + std::to_string(n) +
             R"(","model":"claude-sonnet-4","usage":{"input_tokens":3,"output_tokens":50,"cache_read_input_tokens":900}}})" +
             "\n";
    } else {
      out += R"({"type":"progress","timestamp":")" + at + R"(","data":")" + padding + padding + "\"}\n";
    }
  }
  std::ofstream(file, std::ios::binary) << out;
}

bool passes(std::string_view line) {
  return line.find("\"type\":\"assistant\"") != std::string_view::npos ||
         line.find("\"type\":\"user\"") != std::string_view::npos;
}

// Every line of every file through a 1 MiB buffer and the quick filter.
std::size_t read_filtered(const std::vector<fs::path>& files) {
  std::vector<char> buffer(1u << 20);
  std::size_t kept = 0;
  std::string carry;
  for (const fs::path& f : files) {
    const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    carry.clear();
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
      carry.append(buffer.data(), static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t nl; (nl = carry.find('\n', start)) != std::string::npos; start = nl + 1) {
        kept += passes(std::string_view(carry).substr(start, nl - start));
      }
      carry.erase(0, start);
    }
    ::close(fd);
  }
  return kept;
}

usage::ScanInputs inputs(const fs::path& root, const fs::path& cache, const std::string& since) {
  usage::ScanInputs in;
  in.claude_dir = root / "claude";
  in.codex_dir = root / "codex";
  in.home = root;
  in.worktrees = root / "worktrees";
  in.cache_file = cache;
  in.since = since;
  return in;
}

}  // namespace

int main() {
  std::printf("usage_scan: the usage scan beside its floors (medians, legs alternating)\n");
  const std::string day = usage::format_day(usage::today() - 2);
  const std::string since = usage::format_day(usage::today() - 30);
  bool all = true;

  {
    test_support::TempDir root("voro-usage-bench");
    std::vector<fs::path> files;
    for (int i = 0; i < 200; ++i) {
      const fs::path f = root.path() / "claude" / "projects" / ("-p" + std::to_string(i % 10)) / (std::to_string(i) + ".jsonl");
      fs::create_directories(f.parent_path());
      write_transcript(f, 1u << 20, day, i);
      files.push_back(f);
    }
    std::size_t rows = 0, kept = 0;
    int run = 0;
    const harness::Medians first = harness::alternating_medians(
        9,
        [&] {
          const fs::path cache = root.path() / ("cache-" + std::to_string(run++) + ".bin");
          rows += usage::scan(inputs(root.path(), cache, since)).size();
        },
        [&] { kept += read_filtered(files); });
    if (rows == 0 || kept == 0) std::fprintf(stderr, "the corpus gave no rows\n");
    all = harness::time_row("first scan of 200 MB, over reading and filtering", first, 2.5) && all;
  }

  {
    test_support::TempDir root("voro-usage-bench");
    std::vector<fs::path> files;
    for (int i = 0; i < 2000; ++i) {
      const fs::path f = root.path() / "claude" / "projects" / ("-p" + std::to_string(i % 20)) / (std::to_string(i) + ".jsonl");
      fs::create_directories(f.parent_path());
      write_transcript(f, 2048, day, i);
      files.push_back(f);
    }
    const fs::path cache = root.path() / "cache.bin";
    (void)usage::scan(inputs(root.path(), cache, since));
    std::size_t rows = 0, opened = 0;
    const harness::Medians rescan = harness::alternating_medians(
        9, [&] { rows += usage::scan(inputs(root.path(), cache, since)).size(); },
        [&] {
          for (const fs::path& f : files) {
            struct stat st{};
            if (::stat(f.c_str(), &st) != 0) continue;
            const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
              ++opened;
              ::close(fd);
            }
          }
        });
    if (rows == 0 || opened == 0) std::fprintf(stderr, "the rescan gave no rows\n");
    all = harness::time_row("rescan of 2,000 unchanged files, over stat, open, close", rescan, 1.5) && all;
  }
  return all ? 0 : 1;
}
