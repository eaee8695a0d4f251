// The address rules of agents' browsers, each figure a ratio against a floor
// measured in the same run (medians of several runs):
//   classify  classify_url over a 10,000-address corpus beside node's
//             `new URL` over the same file, each timed inside its own
//             process around its loop alone. Target: within 1.5 times.
//             SKIP without node.
//   verdict   describe_browser_risk on each address beside classify_url
//             alone. Target: within 2 times.
//   sites     the verdicts with 300 allowed sites beside 3. Target: within
//             1.5 times.
//   seal      sealing and opening a 64 KiB login beside raw AES-256-GCM on
//             the same bytes. Target: within 1.2 times.
// "browser_rules classify FILE" is the child that times classify_url.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "core/browser_guard/url.h"
#include "core/browser_guard/verdict.h"
#include "core/logins/seal.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 7;
// The classify children, each run in turn with the other.
constexpr int kClassifyTurns = 7;
constexpr int kAddresses = 10000;

// Addresses of every form the rules meet: web pages with paths, queries and
// user parts, IP and IPv6 hosts, local pages, other schemes, typed text.
std::vector<std::string> corpus() {
  const char* forms[] = {
      "https://www.site{}.test/path/{}/page?q={}&lang=en#top",
      "http://user:pw@shop{}.example.com:8080/cart/{}",
      "https://accounts.google.com/o/oauth2/v2/auth?client_id={}",
      "http://127.0.0.1:{}/api/items",
      "http://localhost:5173/app/{}",
      "http://[2001:db8::{}]/x",
      "https://xn--mnchen-3ya.de/{}",
      "https://github.com/org{}/repo/blob/main/src/{}.cpp",
      "data:text/html,<p>{}</p>",
      "about:blank",
      "javascript:void({})",
      "http://10.0.0.{}/admin",
      "https:\\\\back{}.test\\slash",
      "ws://live{}.test/socket",
      "http://0x7f.0.0.{}/",
      "HTTPS://UPPER{}.TEST/A/../B/./C",
  };
  std::vector<std::string> out;
  out.reserve(kAddresses);
  for (int i = 0; out.size() < static_cast<std::size_t>(kAddresses); ++i) {
    std::string form = forms[i % std::size(forms)];
    for (std::size_t at = form.find("{}"); at != std::string::npos; at = form.find("{}", at)) {
      form.replace(at, 2, std::to_string(i % 250));
    }
    out.push_back(std::move(form));
  }
  return out;
}

double time_ms(const std::function<void()>& work) {
  const auto began = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - began).count();
}

double median_of(const std::function<double()>& one) {
  std::vector<double> runs;
  for (int i = 0; i < kRuns; ++i) runs.push_back(one());
  return timed_run::median(runs);
}

std::size_t sink = 0;

int classify_child(const char* file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> addresses = nlohmann::json::parse(text.str());
  const double took = median_of([&] {
    return time_ms([&] {
      for (const std::string& a : addresses) sink += classify_url(a).host.size();
    });
  });
  std::printf("%.4f\n", took);
  return 0;
}

void line(const char* what, double ratio, double target, const std::string& detail) {
  std::printf("%8s ratio %6.2f x (target <= %.1f) %s  %s\n", what, ratio, target, harness::verdict(ratio <= target),
              detail.c_str());
}

// Raw AES-256-GCM over `plain` and back, as sealing does it.
void raw_gcm(const std::string& key, const std::string& plain) {
  unsigned char nonce[12], tag[16];
  RAND_bytes(nonce, sizeof nonce);
  std::string out(plain.size(), '\0'), back(plain.size(), '\0');
  int n = 0;
  EVP_CIPHER_CTX* e = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(e, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce);
  EVP_EncryptUpdate(e, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(e, nullptr, &n);
  EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(e);
  EVP_CIPHER_CTX* d = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(d, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce);
  EVP_DecryptUpdate(d, reinterpret_cast<unsigned char*>(back.data()), &n,
                    reinterpret_cast<const unsigned char*>(out.data()), static_cast<int>(out.size()));
  EVP_CIPHER_CTX_ctrl(d, EVP_CTRL_GCM_SET_TAG, 16, tag);
  sink += EVP_DecryptFinal_ex(d, nullptr, &n) == 1 ? back.size() : 0;
  EVP_CIPHER_CTX_free(d);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "classify") return classify_child(argv[2]);
  const std::vector<std::string> addresses = corpus();
  const test_support::TempHome home;
  const std::filesystem::path file = home.write("addresses.json", nlohmann::json(addresses).dump());

  // classify: both parsers in their own process, each timing its loop.
  const std::optional<std::filesystem::path> node = paths::find_executable("node", "/usr/local/bin:/usr/bin:/bin");
  if (!node) {
    std::printf("classify SKIP (no node on this machine)\n");
  } else {
    const std::filesystem::path script = home.write(
        "url.js",
        "const a = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
        "let sink = 0; const runs = [];\n"
        "for (let r = 0; r < " + std::to_string(kRuns) + "; ++r) {\n"
        "  const t = process.hrtime.bigint();\n"
        "  for (const s of a) { try { sink += new URL(s).hostname.length; } catch (e) { sink += 1; } }\n"
        "  runs.push(Number(process.hrtime.bigint() - t) / 1e6);\n"
        "}\n"
        "runs.sort((x, y) => x - y); console.log(runs[runs.length >> 1].toFixed(4)); if (sink < 0) console.log(sink);\n");
    // The two children taken in turn, the ratio read within each turn: one
    // child alone ran half or twice as fast from one start to the next.
    std::vector<double> ours_ms, theirs_ms, ratios;
    bool failed = false;
    for (int turn = 0; turn < kClassifyTurns; ++turn) {
      Result<runner::Finished> ours = runner::run({argv[0], {"classify", file.string()}, std::nullopt, std::nullopt,
                                                   std::chrono::seconds(120)});
      Result<runner::Finished> theirs = runner::run({node->string(), {script.string(), file.string()}, std::nullopt,
                                                     std::nullopt, std::chrono::seconds(120)});
      failed = !ours || !theirs || ours->code != 0 || theirs->code != 0;
      if (failed) break;
      ours_ms.push_back(std::stod(ours->out));
      theirs_ms.push_back(std::stod(theirs->out));
      ratios.push_back(ours_ms.back() / theirs_ms.back());
    }
    if (failed) {
      std::printf("classify MISS (a child failed)\n");
    } else {
      line("classify", timed_run::median(ratios), 1.5,
           "classify_url " + std::to_string(timed_run::median(ours_ms)) + " ms, node new URL " +
               std::to_string(timed_run::median(theirs_ms)) + " ms over 10,000");
    }
  }

  // verdict beside classify, and 300 sites beside 3.
  browser_guard::GuardContext few, many;
  few.project = many.project = home.path() / "project";
  few.control_ports = many.control_ports = {9222};
  for (int i = 0; i < 300; ++i) many.site_hosts.push_back("allowed" + std::to_string(i) + ".test");
  few.site_hosts = {"allowed0.test", "allowed1.test", "allowed2.test"};
  // Each pair is timed back to back and the ratio taken per pair, so that
  // the load of a shared machine weighs on both sides alike.
  auto split = [&] {
    return time_ms([&] {
      for (const std::string& a : addresses) sink += classify_url(a).rest.size();
    });
  };
  // The actions are made beforehand: the guard is handed them made.
  std::vector<browser_guard::BrowserAction> actions;
  for (const std::string& a : addresses) actions.emplace_back(browser_guard::Navigate{a});
  auto verdicts = [&](const browser_guard::GuardContext& c) {
    return time_ms([&] {
      for (const browser_guard::BrowserAction& a : actions) sink += describe_browser_risk(a, c).index();
    });
  };
  std::vector<double> verdict_ratios, sites_ratios, split_ms, few_ms, many_ms;
  for (int i = 0; i < 3 * kRuns; ++i) {
    split_ms.push_back(split());
    few_ms.push_back(verdicts(few));
    many_ms.push_back(verdicts(many));
    verdict_ratios.push_back(few_ms.back() / split_ms.back());
    sites_ratios.push_back(many_ms.back() / few_ms.back());
  }
  line("verdict", timed_run::median(verdict_ratios), 2.0,
       "describe_browser_risk " + std::to_string(timed_run::median(few_ms)) + " ms, classify_url " +
           std::to_string(timed_run::median(split_ms)) + " ms");
  line("sites", timed_run::median(sites_ratios), 1.5,
       "300 sites " + std::to_string(timed_run::median(many_ms)) + " ms, 3 sites " +
           std::to_string(timed_run::median(few_ms)) + " ms");

  // seal beside the raw cipher on 64 KiB.
  Result<std::string> key = logins::key();
  if (!key) {
    std::printf("    seal MISS (%s)\n", key.error().text().c_str());
    return 0;
  }
  std::string plain(64 * 1024, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  constexpr int kRounds = 200;
  std::vector<double> seal_ratios, sealed_ms, raw_ms;
  for (int r = 0; r < kRuns; ++r) {
    sealed_ms.push_back(time_ms([&] {
      for (int i = 0; i < kRounds; ++i) {
        Result<std::string> s = logins::seal("vorologin key id", plain);
        Result<std::string> o = logins::open("vorologin key id", *s);
        sink += o ? o->size() : 0;
      }
    }));
    raw_ms.push_back(time_ms([&] {
      for (int i = 0; i < kRounds; ++i) raw_gcm(*key, plain);
    }));
    seal_ratios.push_back(sealed_ms.back() / raw_ms.back());
  }
  const double sealed = timed_run::median(sealed_ms), raw = timed_run::median(raw_ms);
  line("seal", timed_run::median(seal_ratios), 1.2, "seal+open " + std::to_string(sealed) + " ms, raw " + std::to_string(raw) + " ms for 200 x 64 KiB");
  return sink == 42 ? 1 : 0;
}
