#include "core/crash.h"

#include <cassert>
#include <csignal>
#include <regex>
#include <stdexcept>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/build_info.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// The report files in the home's crashes folder.
std::vector<fs::path> report_files(const test_support::TempDir& home) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(home.path() / "crashes", ec)) out.push_back(entry.path());
  return out;
}

// The one report the failure left; fails the test when there is not exactly one.
nlohmann::ordered_json only_report(const test_support::TempDir& home, std::string* file_name = nullptr,
                                   std::string* raw = nullptr) {
  std::vector<fs::path> files = report_files(home);
  EXPECT_EQ(1u, files.size());
  if (files.size() != 1) return nullptr;
  std::string text = home.read(fs::path("crashes") / files[0].filename());
  if (file_name) *file_name = files[0].filename().string();
  if (raw) *raw = text;
  return nlohmann::ordered_json::parse(text);
}

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's own SIGSEGV report runs after ours and exits with 1.
constexpr bool kSanitizerOwnsSegv = true;
#else
constexpr bool kSanitizerOwnsSegv = false;
#endif

// An exception leaving this function ends the process as one leaving main()
// would; gtest would catch it if it were thrown straight from the test.
[[gnu::noinline]] void run_uncaught(const std::function<void()>& body) noexcept { body(); }

// Recurses until the stack runs out (long before the depth limit); the
// frame's buffer keeps each call a real one.
[[gnu::noinline]] int recurse_forever(int depth) {
  if (depth > (1 << 30)) return 0;
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  return recurse_forever(depth + 1) + frame[0];
}

TEST(CrashDeathTest, ExceptionOnNamedThreadWritesFullReport) {
  test_support::TempHome home;
  std::uint64_t before = times::now_ms();
  EXPECT_EXIT(
      {
        crash::install("voro");
        crash::spawn("ticker", [] { throw std::runtime_error("tick failed at 7"); }).join();
      },
      testing::KilledBySignal(SIGABRT),
      "terminate called after throwing an instance of 'std::runtime_error'\n  what\\(\\):  tick failed at 7");
  std::uint64_t after = times::now_ms();

  std::string name, raw;
  nlohmann::ordered_json report = only_report(home, &name, &raw);
  ASSERT_TRUE(report.is_object());
  std::vector<std::string> keys;
  for (const auto& item : report.items()) keys.push_back(item.key());
  EXPECT_EQ((std::vector<std::string>{"binary", "message", "location", "thread", "backtrace", "version", "build",
                                      "sha", "channel", "pid", "at_ms"}),
            keys);
  EXPECT_EQ("voro", report["binary"]);
  EXPECT_EQ("tick failed at 7", report["message"]);
  EXPECT_TRUE(report["location"].is_null());
  EXPECT_EQ("ticker", report["thread"]);
  EXPECT_FALSE(report["backtrace"].get<std::string>().empty());
  EXPECT_EQ("1.0.0", report["version"]);
  EXPECT_EQ("1000099", report["build"]);
  EXPECT_EQ(build_info::kCommit, report["sha"].get<std::string>());
  EXPECT_EQ("prod", report["channel"]);

  std::uint64_t at_ms = report["at_ms"];
  EXPECT_LE(before, at_ms);
  EXPECT_GE(after, at_ms);
  EXPECT_EQ(std::to_string(at_ms) + "-voro-" + std::to_string(report["pid"].get<int>()) + ".json", name);
  EXPECT_NE(getpid(), report["pid"].get<int>());  // the crashed child's, not ours
  EXPECT_EQ(0u, raw.find("{\n  \"binary\": \"voro\",\n  \"message\""));
  EXPECT_EQ('}', raw.back());
}

TEST(CrashDeathTest, EachFailureKindReportsItsMessageAndThread) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    int signal;
    const char* usual_output;
    const char* message;
    std::optional<std::string> thread;
  };
  const Case cases[] = {
      {"non-text payload on the main thread", [] { run_uncaught([] { throw 42; }); }, SIGABRT,
       "terminate called after throwing an instance of 'int'", "(no message)", "main"},
      {"thrown text on an unnamed thread", [] { std::thread([] { throw std::string("plain text"); }).join(); },
       SIGABRT, "terminate called after throwing", "plain text", std::nullopt},
      {"terminate without an exception", [] { std::terminate(); }, SIGABRT,
       "terminate called without an active exception", "(no message)", "main"},
      {"invalid memory access",
       [] {
         volatile int* nowhere = nullptr;
         *nowhere = 1;
       },
       SIGSEGV, "", "signal 11 (SIGSEGV)", "main"},
      {"stack overflow on a named thread", [] { crash::spawn("deep", [] { recurse_forever(0); }).join(); },
       SIGSEGV, "", "signal 11 (SIGSEGV)", "deep"},
      {"abort on a named thread", [] { crash::spawn("worker", [] { std::abort(); }).join(); }, SIGABRT, "",
       "signal 6 (SIGABRT)", "worker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (kSanitizerOwnsSegv && c.signal == SIGSEGV) continue;
    test_support::TempHome home;
    EXPECT_EXIT(
        {
          crash::install("voro");
          c.fail();
        },
        testing::KilledBySignal(c.signal), c.usual_output);
    nlohmann::ordered_json report = only_report(home);
    if (!report.is_object()) continue;
    EXPECT_EQ(c.message, report["message"]);
    EXPECT_EQ(c.thread ? nlohmann::ordered_json(*c.thread) : nlohmann::ordered_json(nullptr), report["thread"]);
  }
}

[[gnu::noinline]] void crash_in_a_named_function() {
  volatile int* volatile nowhere = nullptr;  // read back at run time, so the store stays
  *nowhere = 1;
}

// Programs export no symbols, so the dynamic loader knows no names for their
// own functions; the report still names them.
TEST(CrashDeathTest, BacktraceNamesTheProgramsOwnFunctions) {
  if (kSanitizerOwnsSegv) GTEST_SKIP() << "the sanitizer reports invalid accesses itself";
  test_support::TempHome home;
  EXPECT_EXIT(
      {
        crash::install("voro");
        crash_in_a_named_function();
      },
      testing::KilledBySignal(SIGSEGV), "");
  nlohmann::ordered_json report = only_report(home);
  ASSERT_TRUE(report.is_object());
  std::string backtrace = report["backtrace"];
  EXPECT_NE(std::string::npos, backtrace.find("crash_in_a_named_function")) << backtrace;
  EXPECT_NE(std::string::npos, backtrace.find("write_report")) << backtrace;
}

TEST(CrashDeathTest, FailedAssertReportsItsTextAndPlace) {
  test_support::TempHome home;
  EXPECT_EXIT(
      {
        crash::install("voro");
        volatile int two = 2;
        assert(two == 3);
      },
      testing::KilledBySignal(SIGABRT), "crash_test.cpp:[0-9]+: .*Assertion `two == 3' failed.");
  nlohmann::ordered_json report = only_report(home);
  ASSERT_TRUE(report.is_object());
  std::string message = report["message"];
  EXPECT_TRUE(message.ends_with(": Assertion `two == 3' failed.")) << message;
  std::string location = report["location"];
  EXPECT_TRUE(std::regex_match(location, std::regex(".*crash_test\\.cpp:[0-9]+"))) << location;
}

TEST(CrashDeathTest, UnsavableReportCostsOneLineBeforeTheUsualOutput) {
  test_support::TempDir dir;
  struct Case { const char* name; fs::path home; };
  std::vector<Case> cases = {{"home is a file", dir.write("home-file", "")}};
  if (geteuid() != 0) {  // root writes into read-only folders
    fs::create_directory(dir.path() / "read-only");
    chmod((dir.path() / "read-only").c_str(), 0555);
    cases.push_back({"read-only home", dir.path() / "read-only"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ScopedEnv home("VORO_HOME", c.home.string());
    EXPECT_EXIT(
        {
          crash::install("voro");
          run_uncaught([] { throw std::runtime_error("boom"); });
        },
        testing::KilledBySignal(SIGABRT),
        "^voro: could not save the panic report: creating [^\n]*crashes: [^\n]+\n"
        "terminate called after throwing an instance of 'std::runtime_error'\n  what\\(\\):  boom\n$");
  }
}

// Files of this process take at most `bytes`; a write past that fails
// instead of raising SIGXFSZ.
void limit_file_size(rlim_t bytes) {
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

// A disk that fills up half-way through the report (a file size limit stands
// in for it; it leaves room for the short lines on standard error): the
// report is said to be lost and no cut-off file passes for one.
TEST(CrashDeathTest, AReportTheDiskHasNoRoomForLeavesNoFileBehind) {
  test_support::TempDir home;
  test_support::ScopedEnv voro_home("VORO_HOME", home.path().string());
  EXPECT_EXIT(
      {
        limit_file_size(512);
        crash::install("voro");
        run_uncaught([] { throw std::runtime_error("boom"); });
      },
      testing::KilledBySignal(SIGABRT),
      "^voro: could not save the panic report: writing [^\n]*crashes/[0-9]+-voro-[0-9]+\\.json: [^\n]+\n"
      "terminate called after throwing an instance of 'std::runtime_error'\n  what\\(\\):  boom\n$");
  EXPECT_TRUE(fs::is_directory(home.path() / "crashes"));
  EXPECT_EQ(std::vector<fs::path>{}, report_files(home));
}

TEST(CrashSpawn, NamesTheThreadForTheSystem) {
  char name[32] = {};
  crash::spawn("a-rather-long-thread-name", [&] { pthread_getname_np(pthread_self(), name, sizeof name); }).join();
  EXPECT_STREQ("a-rather-long-t", name);  // the system keeps 15 bytes
}

TEST(BuildInfo, LongVersionIsVersionBuildAndCommit) {
  std::string text = build_info::long_version();
  EXPECT_TRUE(std::regex_match(std::string(build_info::kCommit), std::regex("[0-9a-f]{12}"))) << build_info::kCommit;
  EXPECT_EQ(std::string("1.0.0 (1000099, ") + build_info::kCommit + ")", text);
  EXPECT_EQ(std::string::npos, text.find('\n'));
  EXPECT_EQ(std::string::npos, text.find("  ("));
}

}  // namespace
