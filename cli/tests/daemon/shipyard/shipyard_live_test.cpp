// The Shipyard through a real daemon: a fake login shell whose PATH holds a
// scratch npm prefix with Codex installed by the real npm from a fake
// registry on 127.0.0.1 (packages made with `npm pack`), and a fake Claude
// Code. `voro clis`, the update, the pin by npm install, the refusals, the
// failed installs and the repair of a pin whose copy is gone.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "cli/daemon/holder/holder.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "tests/support/http_server.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test_support::HttpServer;
using test_support::kPatience;
using test_support::wait_until;
using namespace std::chrono_literals;

// A file that is missing or cannot be opened reads as an empty string, so the tests can poll for
// one that the daemon has yet to write.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_exec(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  // Replaces the mode with 0750, as a file made by a stream is not executable.
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// What `npm pack --json` reports about a tarball. The registry repeats it in its package document,
// and npm checks the download against it. Empty strings mean that packing failed.
struct Packed {
  std::string file;
  std::string integrity;
  std::string shasum;
};

class ShipyardLive : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path w = work_.path();
    // The registry is a member and already listening when SetUp runs, so its address can be
    // written into the settings. Cache and prefix lie in the scratch folder, away from those of
    // whoever runs the tests.
    npm_env_ = {{"PATH", "/usr/bin:/bin"},
                {"HOME", user_.path().string()},
                {"npm_config_cache", (w / "npm-cache").string()},
                {"npm_config_registry", registry_.url("/")},
                {"npm_config_prefix", prefix().string()},
                {"npm_config_audit", "false"},
                {"npm_config_fund", "false"},
                {"npm_config_update_notifier", "false"},
                {"npm_config_loglevel", "error"},
                // A tarball that is not what the registry promised fails at once, without retries.
                {"npm_config_fetch_retries", "0"}};
    // Its sessions send one hook event, as Claude Code's hooks do.
    write_exec(w / "bin/claude", std::string("#!/bin/sh\n") +
                                     "if [ \"$1\" = --version ]; then echo '2.0.9 (Claude Code)'; exit 0; fi\n"
                                     "printf '%s' '{\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"go\"}' | '" +
                                     VORO_BINARY + "' hook claude\necho 'fake claude running'\nread line\n");
    // The capture of the login environment runs a script with -c; a
    // terminal session starts it bare, with the PATH Voro gives it. The
    // system's profile of a login shell would set a PATH of its own.
    std::string shell = "#!/bin/sh\nfor a; do [ \"$a\" = -c ] && c=1; last=$a; done\n"
                        "if [ -z \"$c\" ]; then exec /bin/sh -i; fi\n"
                        "export PATH='" + (prefix() / "bin").string() + ":" + (w / "bin").string() + ":/usr/bin:/bin'\n";
    // Only the npm settings are passed on, because the script has just set a PATH of its own.
    for (const auto& [name, value] : npm_env_) {
      if (name.rfind("npm_config_", 0) != 0) continue;
      // A cache of its own: what the set-up installed must be fetched again.
      const std::string v = name == "npm_config_cache" ? (w / "npm-cache-voro").string() : value;
      shell += "export " + name + "='" + v + "'\n";
    }
    // The loop at the top of the script left its last argument in `last`. Called as `-l -c
    // SCRIPT`, it runs SCRIPT with the PATH and npm settings exported above.
    shell += "exec /bin/sh -c \"$last\"\n";
    write_exec(w / "login-shell", shell);
  }

  // Codex 0.40.0 installed by npm into the scratch prefix; the registry also
  // has 0.41.0, 0.38.0 (whose install script fails) and 0.37.0 (whose
  // tarball is not what the registry promises).
  void install_codex() {
    // All four versions are packed before npm first asks the registry: answer() lists what packed_
    // holds and reads it without a lock, so the map must not change while requests come in.
    for (const char* v : {"0.37.0", "0.38.0", "0.40.0", "0.41.0"}) packed_[v] = pack(v);
    // The version is spelled out because the registry calls 0.41.0 the latest. Starting one
    // version behind is what leaves the tests something to update.
    Result<runner::Finished> installed = npm({"install", "-g", "@openai/codex@0.40.0"}, work_.path());
    ASSERT_TRUE(installed && installed->code == 0) << (installed ? installed->out + installed->err : "");
  }

  void TearDown() override {
    // A test that stopped early may have left a download waiting in answer(). Letting it go first
    // spares the rest of the teardown from waiting out kPatience.
    release();
    daemon_.reset();
    holder::end_orphans();
  }

  fs::path prefix() const { return work_.path() / "prefix"; }

  Result<runner::Finished> npm(std::vector<std::string> args, const fs::path& cwd) {
    // An error in the Result means that npm could not be run. When npm ran and failed, the Result
    // is good and holds a nonzero code, so callers have to check both.
    return runner::run({"/usr/bin/npm", std::move(args), cwd, npm_env_, 120s});
  }

  // A fake Codex of `version` packed into a tarball.
  Packed pack(const std::string& version) {
    const fs::path dir = work_.path() / "pkg" / version;
    std::string manifest = R"({"name": "@openai/codex", "version": ")" + version +
                           R"(", "bin": {"codex": "bin/codex"})";
    // npm runs postinstall after unpacking, so the download of 0.38.0 succeeds and the install
    // then fails with code 3.
    if (version == "0.38.0") manifest += R"(, "scripts": {"postinstall": "echo failing; exit 3"})";
    manifest += "}\n";
    fs::create_directories(dir);
    std::ofstream(dir / "package.json") << manifest;
    // The version check looks for --version among all the arguments. Any other call prints a line
    // with the version and then waits for input, which keeps a session open with that text on its
    // screen.
    write_exec(dir / "bin/codex",
               "#!/bin/sh\ncase \" $* \" in *\" --version \"*) echo 'codex-cli " + version + "'; exit 0;; esac\n"
               "echo 'fake codex " + version + " running'\nread line\n");
    fs::create_directories(work_.path() / "tgz");
    Result<runner::Finished> packed = npm({"pack", "--json", "--pack-destination", (work_.path() / "tgz").string()}, dir);
    EXPECT_TRUE(packed && packed->code == 0) << (packed ? packed->err : packed.error().text());
    // Parsing without exceptions gives a discarded value for broken output. That is no array, so
    // it ends in the same empty Packed as a failed pack.
    Json info = Json::parse(packed ? packed->out : "[]", nullptr, false);
    if (!info.is_array() || info.empty()) return {};
    return {info[0]["filename"].get<std::string>(), info[0]["integrity"].get<std::string>(),
            info[0]["shasum"].get<std::string>()};
  }

  // Plays the npm registry: the latest version, the package document, the tarballs, and 404 for
  // the rest. That includes whatever the daemon asks of its GitHub addresses, which point here
  // too.
  HttpServer::Response answer(const HttpServer::Request& request) {
    if (request.target == "/@openai/codex/latest") return HttpServer::json(R"({"version": "0.41.0"})");
    // npm escapes the slash in a scoped package name, and the hex digit may come in either case.
    if (request.target == "/@openai%2fcodex" || request.target == "/@openai%2Fcodex") {
      Json doc{{"name", "@openai/codex"}, {"dist-tags", {{"latest", "0.41.0"}}}, {"versions", Json::object()}};
      for (const auto& [version, p] : packed_) {
        // A copy, so that the false promise for 0.37.0 leaves packed_ as it was. The 64 bytes of a
        // SHA-512 make 86 base64 characters and two equals signs, so the false value is well
        // formed and npm fails on comparing it.
        std::string integrity = p.integrity;
        // The registry promises other bytes than it sends.
        if (version == "0.37.0") integrity = "sha512-" + std::string(86, 'A') + "==";
        doc["versions"][version] = {{"name", "@openai/codex"},
                                    {"version", version},
                                    {"bin", {{"codex", "bin/codex"}}},
                                    {"dist",
                                     {{"tarball", registry_.url("/tgz/" + p.file)},
                                      {"integrity", integrity},
                                      {"shasum", p.shasum}}}};
        if (version == "0.38.0") doc["versions"][version]["scripts"] = {{"postinstall", "echo failing; exit 3"}};
      }
      return HttpServer::json(doc.dump());
    }
    if (request.target.rfind("/tgz/", 0) == 0) {
      // Cuts off the five characters of /tgz/, which leaves the file name npm pack gave the
      // tarball.
      const std::string file = request.target.substr(5);
      if (file.find("0.40.0") != std::string::npos) {
        // Notes that the 0.40.0 tarball was asked for, then waits while a test holds it. Waiting
        // gives up the lock, so release() can get in. With no hold set it goes straight on, and
        // kPatience bounds the wait if nobody releases it.
        std::unique_lock<std::mutex> lock(mu_);
        held_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, kPatience, [&] { return !hold_; });
      }
      HttpServer::Response r;
      r.headers = {{"Content-Type", "application/octet-stream"}};
      r.body = read_file(work_.path() / "tgz" / file);
      return r;
    }
    HttpServer::Response missing;
    missing.status = 404;
    missing.body = "{}";
    return missing;
  }

  void hold_tarball() {
    // held_ has to be cleared here, since install_codex() already fetched this tarball and set it.
    // Otherwise tarball_held() would return at once, before the new download has begun.
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = true;
    held_ = false;
  }
  bool tarball_held() {
    std::unique_lock<std::mutex> lock(mu_);
    // False means that nobody asked for the tarball within kPatience.
    return cv_.wait_for(lock, kPatience, [&] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    hold_ = false;
    cv_.notify_all();
  }

  void start() {
    // All three addresses the Shipyard looks things up at lead to the fake registry, so the
    // daemon's lookups get their answers from answer().
    daemon_.emplace(VORO_BINARY, 20s, 5s,
                    std::vector<std::pair<std::string, std::string>>{{"VORO_SHIPYARD_NPM", registry_.url("")},
                                                                     {"VORO_SHIPYARD_GITHUB", registry_.url("")},
                                                                     {"VORO_SHIPYARD_RAW", registry_.url("")}});
  }

  struct Ran {
    int code = -1;
    std::string out;
    std::string err;
  };
  Ran run(const std::string& program, std::vector<std::string> args) {
    Result<runner::Finished> done = runner::run({program, std::move(args), std::nullopt, std::nullopt, 120s});
    // A program that could not be run gives -1 with the reason in err. One that ended without an
    // exit code gives -1 too, but keeps its output.
    if (!done) return {-1, "", done.error().text()};
    return {done->code.value_or(-1), done->out, done->err};
  }
  Ran clis() { return run(VORO_BINARY, {"clis"}); }
  // The exit code tells the outcomes apart: 0 when the action worked, 1 when it was refused before
  // starting, 2 when it ran and failed.
  Ran action(const std::string& json) { return run(VORO_DEV, {"cli-action", json}); }

  proto::SessionId create(proto::AgentKind kind) {
    proto::CreateRequest request;
    request.agent.kind = kind;
    request.cwd = work_.path();
    request.cols = 120;
    request.rows = 30;
    Result<proto::SessionId> id = daemon_->create(request);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    // After a failure the test goes on with an empty id, as EXPECT_TRUE only records it.
    return id ? *id : proto::SessionId{};
  }

  test_support::TempHome home_;
  test_support::TempDir user_{"voro-ship-user"};
  test_support::TempDir work_{"voro-ship-work"};
  // The lock, the condition and the two flags stand before registry_, whose callback uses them.
  // Members are destroyed in reverse, so the server goes first and no request finds them gone.
  std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;  // guarded by mu_
  bool held_ = false;  // guarded by mu_
  HttpServer registry_{[this](const HttpServer::Request& r) { return answer(r); }};
  std::map<std::string, Packed> packed_;
  runner::Env npm_env_;
  test_support::ScopedEnv home_env_{"HOME", user_.path().string()};
  // The path is put in SHELL before the script exists. SetUp writes the script, and the daemon
  // starts only after that.
  test_support::ScopedEnv shell_env_{"SHELL", (work_.path() / "login-shell").string()};
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(ShipyardLive, ListsUpdatesAndPinsCodexFromTheRegistry) {
  install_codex();
  // Two versions seen earlier, which npm can bring back.
  home_.write("shipyard.json", R"({"clis": [{"kind": "Codex", "seen": [)"
                               R"({"version": "0.37.0", "first_at": 1}, {"version": "0.38.0", "first_at": 2}]}],)"
                               R"( "version": 1})");
  // The history has to be on disk before the daemon starts. It is what makes 0.37.0 and 0.38.0
  // versions that can be asked for further down.
  start();
  Ran listed = clis();
  ASSERT_EQ(0, listed.code) << listed.err;
  const std::string& out = listed.out;
  EXPECT_NE(std::string::npos, out.find("\x1b[1mClaude Code\x1b[0m  2.0.9  \x1b[2mofficial installer")) << out;
  // Names are padded to a column of 13: Codex with eight spaces, Amp with ten, Claude Code with
  // two.
  EXPECT_NE(std::string::npos, out.find("\x1b[1mCodex\x1b[0m        0.40.0  \x1b[2mnpm")) << out;
  EXPECT_NE(std::string::npos, out.find("Amp          \x1b[2mnot installed · npm install -g @sourcegraph/amp\x1b[0m"))
      << out;
  EXPECT_NE(std::string::npos, out.find("\x1b[32m✓\x1b[0m Exact notifications")) << out;
  std::size_t lines = 0;
  for (char c : out) lines += c == '\n';
  // Ten line ends in all, so an extra or a lost line fails here even when the texts above are
  // found.
  EXPECT_EQ(2u + 2u + 6u, lines) << out;

  ASSERT_EQ(0, run(VORO_DEV, {"clis", "--refresh"}).code);
  // The new version may reach the list some time after the refresh command has returned, so the
  // list is asked for again until it shows.
  EXPECT_TRUE(wait_until([&] { return clis().out.find("new version 0.41.0") != std::string::npos; }, kPatience))
      << clis().out;

  Ran updated = action(R"({"agent": "Codex", "action": "Update"})");
  EXPECT_EQ(0, updated.code) << updated.out << updated.err;
  EXPECT_NE(std::string::npos, updated.out.find("npm install -g @openai/codex@latest")) << updated.out;
  // The list shows the new version as soon as the action has returned, so this check does not
  // poll.
  EXPECT_NE(std::string::npos, clis().out.find("\x1b[1mCodex\x1b[0m        0.41.0")) << clis().out;

  // The pin's download is held, so the second request meets it running.
  hold_tarball();
  // Written by the thread below and read only after join(), so it needs no lock.
  Ran pinned;
  std::thread pinning([&] { pinned = action(R"({"agent": "Codex", "action": {"Pin": "0.40.0"}})"); });
  // From here on the pin's npm is known to be in the middle of its download. That download happens
  // only because Voro's npm has a cache of its own, not the one that install_codex() filled.
  ASSERT_TRUE(tarball_held());
  // Runs to its end while the tarball is still held, so the answer has to be a refusal and cannot
  // be a wait for the pin.
  Ran busy = action(R"({"agent": "Codex", "action": "Update"})");
  release();
  pinning.join();
  EXPECT_EQ(1, busy.code);
  EXPECT_EQ("voro-dev: Preparing 0.40.0 Codex; wait for it to finish.\n", busy.err);
  EXPECT_EQ(0, pinned.code) << pinned.out << pinned.err;
  // A pinned version gets a folder of its own in Voro's home as npm prefix, so this install does
  // not write over the 0.41.0 in the scratch prefix.
  const fs::path dir = home_.path() / "clis/codex/0.40.0";
  EXPECT_NE(std::string::npos,
            pinned.out.find("npm install -g --prefix '" + dir.string() + "' @openai/codex@0.40.0"))
      << pinned.out;
  EXPECT_NE(std::string::npos, clis().out.find("pinned to 0.40.0 in Voro only")) << clis().out;
  // Started directly and outside any session, the launcher in clis/bin has to find the pinned copy
  // by itself.
  Ran launcher = run((home_.path() / "clis/bin/codex").string(), {"--version"});
  EXPECT_EQ("codex-cli 0.40.0\n", launcher.out);

  const proto::SessionId codex = create(proto::AgentKind::Codex);
  EXPECT_TRUE(daemon_->screen_shows(codex, "fake codex 0.40.0 running", kPatience)) << daemon_->capture(codex);
  const proto::SessionId shell = create(proto::AgentKind::Shell);
  daemon_->type(shell, "case \"$PATH\" in *clis/bin*) echo PINS_ON_PATH;; *) echo NO_PINS_ON_PATH;; esac");
  // The typed command is echoed on the screen and holds both words. The line break in front
  // matches only the printed answer, which stands at the start of a line.
  EXPECT_TRUE(daemon_->screen_shows(shell, "\nNO_PINS_ON_PATH", kPatience)) << daemon_->capture(shell);

  // The text is looked up among the known versions and not found. Exit code 1 shows a refusal,
  // where an npm command that ran and failed would give 2.
  Ran unsafe = action(R"({"agent": "Codex", "action": {"Pin": "0.40.0; rm -rf ~"}})");
  EXPECT_EQ(1, unsafe.code);
  EXPECT_EQ("voro-dev: Version «0.40.0; rm -rf ~» of Codex is not among those Voro can bring back.\n", unsafe.err);

  Ran script = action(R"({"agent": "Codex", "action": {"Pin": "0.38.0"}})");
  EXPECT_EQ(2, script.code) << script.out << script.err;
  // The 3 is the exit code of the package's postinstall script, passed on in npm's first error
  // line. The action itself ends with 2.
  EXPECT_NE(std::string::npos, script.out.find(R"("failed":["npm error code 3")")) << script.out;
  // A failed install must not leave its folder behind, where it could pass for a kept copy.
  EXPECT_FALSE(fs::exists(home_.path() / "clis/codex/0.38.0"));

  Ran integrity = action(R"({"agent": "Codex", "action": {"Pin": "0.37.0"}})");
  EXPECT_EQ(2, integrity.code) << integrity.out << integrity.err;
  // npm got the tarball but its bytes do not match the promised hash. With retries turned off in
  // the login shell, the failure comes at once.
  EXPECT_NE(std::string::npos, integrity.out.find(R"("failed":["npm error code EINTEGRITY")")) << integrity.out;
  EXPECT_FALSE(fs::exists(home_.path() / "clis/codex/0.37.0"));
  // The pin in place stays.
  EXPECT_NE(std::string::npos, clis().out.find("pinned to 0.40.0 in Voro only")) << clis().out;

  // A pin whose kept copy went is undone at the next start.
  daemon_.reset();
  // The Codex session above was started from the copy in this folder, so the holders are ended
  // before the folder is removed.
  holder::end_orphans();
  fs::remove_all(dir);
  // The checks that follow do not poll, so the repair has to be finished by the time start()
  // returns: launcher gone, reason logged, pin no longer listed.
  start();
  EXPECT_FALSE(fs::exists(home_.path() / "clis/bin/codex"));
  EXPECT_NE(std::string::npos, read_file(home_.path() / "vorod.log")
                                   .find("Shipyard: codex is no longer pinned (the copy or the record is gone)"));
  EXPECT_EQ(std::string::npos, clis().out.find("pinned to")) << clis().out;
}

TEST_F(ShipyardLive, HookEventsCountForTheVersionTheSessionRan) {
  start();
  ASSERT_EQ(0, clis().code);
  const proto::SessionId claude = create(proto::AgentKind::Claude);
  // The fake prints this line after its hook command has ended, so by the time it shows the event
  // has been sent.
  EXPECT_TRUE(daemon_->screen_shows(claude, "fake claude running", kPatience)) << daemon_->capture(claude);
  // The watch passes every 5 s and saves at the end of each pass.
  EXPECT_TRUE(wait_until(
      [&] {
        // The file may not exist yet or may be caught half written. Both parse to a discarded
        // value, which counts as not yet.
        Json saved = Json::parse(read_file(home_.path() / "shipyard.json"), nullptr, false);
        if (saved.is_discarded()) return false;
        for (const Json& record : saved["clis"]) {
          if (record["kind"] != "Claude") continue;
          for (const Json& seen : record["seen"]) {
            // The count has to be exactly one, for the single event the fake sends, and under
            // 2.0.9, the version it prints for --version.
            if (seen["version"] == "2.0.9" && seen["status_ok"] == 1) return true;
          }
        }
        return false;
      },
      kPatience))
      << read_file(home_.path() / "shipyard.json");
}

TEST_F(ShipyardLive, AnUnreadableFileStartsWithoutHistory) {
  // Broken JSON must not keep the daemon from starting: the list still works, the log says that
  // the history is missing, and the old file is kept under another name.
  home_.write("shipyard.json", "{not json");
  start();
  EXPECT_EQ(0, clis().code);
  EXPECT_TRUE(wait_until([&] {
    return read_file(home_.path() / "vorod.log").find("; Shipyard without history") != std::string::npos;
  }));
  bool aside = false;
  for (const auto& e : fs::directory_iterator(home_.path())) {
    // The end of the new name is not known here, so the folder is searched for a name that starts
    // this way. rfind with position 0 tests just the start.
    aside |= e.path().filename().string().rfind("shipyard.json.bad-", 0) == 0;
  }
  EXPECT_TRUE(aside);
}

}  // namespace
