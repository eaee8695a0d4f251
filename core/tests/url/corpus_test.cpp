// The URL parser against the browsers' own: every address of a corpus where
// parsers most often part ways gives the href, host and port that node's URL
// and headless Chromium's URL give. Skipped where the program is missing.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/paths.h"
#include "core/runner.h"
#include "core/tests/url/web_platform_cases.h"
#include "core/url/url.h"
#include "tests/support/temp_home.h"

namespace {

using nlohmann::json;

json corpus() {
  std::ifstream in(url_cases::url_fixtures() / "corpus.json");
  std::stringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

// What our parser reports, in the form the script below writes: href,
// hostname and port, or null for a failure.
json ours(const std::string& input) {
  const std::optional<url::Url> got = url::parse(input);
  if (!got) return nullptr;
  return {{"href", got->href()}, {"host", got->hostname()}, {"port", got->port ? std::to_string(*got->port) : ""}};
}

// The script both runtimes run over the inputs.
constexpr const char* kReport =
    "const out = inputs.map(s => { try { const u = new URL(s);"
    " return {href: u.href, host: u.hostname, port: u.port}; } catch (e) { return null; } });\n";

void expect_agreement(const json& inputs, const json& theirs, const char* who) {
  ASSERT_TRUE(theirs.is_array()) << who;
  ASSERT_EQ(theirs.size(), inputs.size()) << who;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string input = inputs[i];
    EXPECT_EQ(ours(input), theirs[i]) << who << " on " << json(input).dump();
  }
}

TEST(browser_rules_url, CorpusAgreesWithNode) {
  const std::optional<std::filesystem::path> node = paths::find_executable("node", "/usr/local/bin:/usr/bin:/bin");
  if (!node) GTEST_SKIP() << "no node on this machine";
  const test_support::TempDir folder("voro-url-node");
  const json inputs = corpus();
  folder.write("inputs.json", inputs.dump());
  const std::filesystem::path script = folder.write(
      "report.js", std::string("const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n") +
                       kReport + "process.stdout.write(JSON.stringify(out));\n");
  runner::Command command{node->string(), {script.string(), (folder.path() / "inputs.json").string()}};
  command.timeout = std::chrono::seconds(60);
  Result<runner::Finished> done = runner::run(command);
  ASSERT_TRUE(done) << done.error().text();
  ASSERT_EQ(done->code, 0) << done->err;
  expect_agreement(inputs, json::parse(done->out), "node");
}

// Everything a child writes on its standard output until it closes it, or
// until `limit` passes.
std::string read_all(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buffer[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

TEST(browser_rules_url, CorpusAgreesWithChromium) {
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/chromium on this machine";
  const test_support::TempDir folder("voro-url-chromium");
  const json inputs = corpus();
  // The page writes its answer as base64 between two marks, so no HTML
  // escaping of the dumped document can change it.
  const std::filesystem::path page = folder.write(
      "page.html", "<!doctype html><html><body><pre id=\"out\"></pre><script>\nconst inputs = " + inputs.dump() +
                       ";\n" + kReport +
                       "const bytes = new TextEncoder().encode(JSON.stringify(out));\n"
                       "let bin = ''; for (const b of bytes) bin += String.fromCharCode(b);\n"
                       "document.getElementById('out').textContent = 'REPORT:' + btoa(bin) + ':END';\n"
                       "</script></body></html>\n");
  runner::Command command{"/usr/bin/chromium",
                          {"--headless", "--user-data-dir=" + (folder.path() / "profile").string(), "--no-first-run",
                           "--no-default-browser-check", "--password-store=basic", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--disable-quic", "--disable-gpu",
                           "--host-resolver-rules=MAP * ~NOTFOUND"}};
  if (::geteuid() == 0) command.args.push_back("--no-sandbox");
  command.args.push_back("--dump-dom");
  command.args.push_back("file://" + page.string());
  command.new_session = true;
  Result<runner::Child> child = runner::spawn(command, runner::SpawnOptions{.out = runner::Stdio::Pipe});
  ASSERT_TRUE(child) << child.error().text();
  const int out_fd = child->take_stdout();
  const std::string dom = read_all(out_fd, std::chrono::seconds(60));
  ::close(out_fd);
  // The browser leads its own process group: end all of it, whatever it left.
  ::kill(-child->pid(), SIGKILL);
  child->wait();
  const std::size_t begin = dom.find("REPORT:");
  const std::size_t end = dom.find(":END", begin);
  ASSERT_NE(begin, std::string::npos) << dom;
  ASSERT_NE(end, std::string::npos) << dom;
  Result<std::string> report = base64::decode(dom.substr(begin + 7, end - begin - 7));
  ASSERT_TRUE(report) << report.error().text();
  expect_agreement(inputs, json::parse(*report), "chromium");
}

}  // namespace
