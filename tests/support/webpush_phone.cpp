/*
 * Has a node script decrypt a web push message and hands its standard output back to the test. The
 * message travels through a file in a temporary folder, the keys as arguments. When the decoder is
 * missing or node cannot start, a gtest failure is recorded and an empty string returned, so the
 * calling test keeps running.
 */
#include "tests/support/webpush_phone.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace test_support {

namespace {
constexpr const char* kPhonePrivate = "q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94";
constexpr const char* kOtherPhonePrivate = "K9YMrQUWgEpuSPqYEk0fVRb-6LJmFDzVaOas1gVHmGU";
}  // namespace

std::string phone_reads(const std::string& message, bool other) {
  const std::filesystem::path script = VORO_WEBPUSH_DECRYPT;
  const std::filesystem::path modules = std::filesystem::path(VORO_WEBPUSH_DIR) / "node_modules";
  if (!std::filesystem::exists(modules / "http_ece")) {
    ADD_FAILURE() << "npm's http_ece is not installed in " << modules << " (scripts/setup installs it from tests/webpush)";
    return {};
  }
  TempDir dir("voro-webpush");
  const std::filesystem::path file = dir.write("message", message);
  runner::Command command{"node", {script.string(), other ? kOtherPhonePrivate : kPhonePrivate, other ? kOtherPhoneAuth : kPhoneAuth,
                                   file.string()}};
  runner::Env env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    // The whole name before the first `=` is compared, so an inherited NODE_PATH is dropped while
    // NODE_PATH_X stays; the one added below is then the only one.
    if (eq != std::string::npos && entry.compare(0, eq, "NODE_PATH") != 0) env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  env.emplace_back("NODE_PATH", modules.string());
  command.env = env;
  command.timeout = std::chrono::seconds(60);
  Result<runner::Finished> ran = runner::run(command);
  if (!ran) {
    ADD_FAILURE() << "node could not start: " << ran.error().text();
    return {};
  }
  // A run without an exit code counts as -1 and fails too.
  EXPECT_EQ(0, ran->code.value_or(-1)) << ran->err;
  return ran->out;
}

}  // namespace test_support
