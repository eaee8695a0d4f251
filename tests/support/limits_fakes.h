// tests/support/limits_fakes.h: the stand-in agent CLIs of the limits tests.
// One script (tests/support/limits/fake_cli) plays a scenario file put
// beside it, so each test names what its claude, codex or agy does: answer
// the probe, say it is signed out, stay silent, hang, or ignore SIGTERM with
// a grandchild. Beside them, the fixtures of the real CLIs' files: Claude
// Code's .claude.json and a Codex session tree.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

inline std::filesystem::path limits_fakes_dir() { return std::filesystem::path(VORO_SOURCE_DIR) / "tests/support/limits"; }

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `text` with each "{name}" of `values` replaced by its value.
inline std::string filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "{" + name + "}";
    for (std::size_t at = 0; (at = text.find(mark, at)) != std::string::npos; at += value.size()) text.replace(at, mark.size(), value);
  }
  return text;
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Puts the fake CLI into `bin` as `program`, playing the scenario file
// `scenario` (a name in limits/scenarios, without ".scenario") with
// `values` filled in; returns the program's path.
inline std::filesystem::path install_limits_fake(const std::filesystem::path& bin, const std::string& program,
                                                 const std::string& scenario,
                                                 const std::map<std::string, std::string>& values = {}) {
  const std::filesystem::path at = bin / program;
  write_text(at, file_text(limits_fakes_dir() / "fake_cli"));
  std::filesystem::permissions(at, std::filesystem::perms::owner_all);
  const std::string steps = file_text(limits_fakes_dir() / "scenarios" / (scenario + ".scenario"));
  if (steps.empty()) throw std::runtime_error("no scenario " + scenario);
  write_text(std::filesystem::path(at.string() + ".scenario"), filled(steps, values));
  return at;
}

// The fake's runs, one line of arguments each.
inline std::string fake_argv(const std::filesystem::path& cli) { return file_text(cli.string() + ".argv"); }

// The grandchildren the fake's "grandchild" steps started.
inline std::vector<pid_t> fake_grandchildren(const std::filesystem::path& cli) {
  std::vector<pid_t> pids;
  std::istringstream in(file_text(cli.string() + ".pids"));
  for (long pid = 0; in >> pid;) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// Claude Code's .claude.json of a signed-in Max 20x account whose cached
// usage (five hours at 37 %, the week at 96 %) was fetched at `fetched_at`
// for `cache_account` (the signed-in one unless told).
inline std::string claude_json_fixture(std::uint64_t fetched_at, const std::string& five_hour_reset,
                                       const std::string& cache_account = "4c1f9a2e-8b7d-4e3a-9f61-2d5c7b0e1a93") {
  return filled(file_text(limits_fakes_dir() / "claude.json"), {{"fetched_at", std::to_string(fetched_at)},
                                                                 {"cache_account", cache_account},
                                                                 {"five_hour_reset", five_hour_reset}});
}

// Copies the Codex home of the fixture (two days of session files, the
// newest one's last token_count at 33 % and 61 %) to `codex_home`, and
// grows the newest file by `padding` bytes of later records without limits.
inline std::filesystem::path copy_codex_sessions(const std::filesystem::path& codex_home, std::size_t padding = 0) {
  std::filesystem::create_directories(codex_home);
  std::filesystem::copy(limits_fakes_dir() / "codex-home", codex_home,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  const std::filesystem::path newest =
      codex_home / "sessions/2026/12/28/rollout-2026-12-28T09-41-07-0199a6f0-33b2-7c55-8e21-a4f7c90d1e22.jsonl";
  const std::string filler = R"({"timestamp":"2026-12-28T10:13:00.000Z","type":"response_item","payload":{"type":"function_call_output","output":")" +
                             std::string(1000, 'x') + "\"}}\n";
  std::ofstream out(newest, std::ios::binary | std::ios::app);
  for (std::size_t added = 0; added < padding; added += filler.size()) out << filler;
  out.close();
  // The older day's file must not look newer than the one a probe should read.
  std::filesystem::last_write_time(codex_home / "sessions/2026/12/27" /
                                       "rollout-2026-12-27T16-02-11-0199a1c2-7d4e-7b10-9c3f-5e1d2a6b8f01.jsonl",
                                   std::filesystem::last_write_time(newest) - std::chrono::hours(18));
  return newest;
}

}  // namespace test_support
