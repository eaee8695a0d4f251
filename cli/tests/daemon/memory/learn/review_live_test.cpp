// The turn reviewer through a real daemon: a stand-in for Claude Code (a
// script named `claude` on the PATH) starts a turn, edits the git project
// and ends the turn through `voro hook claude`; the decision comes in through
// `voro-dev memory edit` and the quick model is a fake service on 127.0.0.1.
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/checkpoint/store.h"
#include "cli/tests/daemon/fake_claude.h"
#include "cli/tests/daemon/raw_client.h"
#include "cli/tests/voro_run.h"
#include "core/paths.h"
#include "tests/support/fake_model.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

using test_support::kPatience;

// Waits for "go" in the control folder, then takes each line of "events":
// "sh NAME" runs the control folder's script NAME in the project (the
// agent's work), any other line is an event file for `voro hook claude`.
// Each round ends with the file "round".
std::string claude_script(const fs::path& control) {
  return test_daemon::go_rounds(control,
                                "  rm -f \"$ctl/round\"\n"
                                "  while read -r name; do\n"
                                "    case \"$name\" in\n"
                                "      'sh '*) sh \"$ctl/${name#sh }\" ;;\n"
                                "      *) \"$voro\" hook claude < \"$ctl/$name\" ;;\n"
                                "    esac\n"
                                "  done < \"$ctl/events\"\n"
                                "  : > \"$ctl/round\"\n");
}

// The daemon's model service and key, set before the daemon starts.
struct ModelService {
  test_support::FakeModel model;
  test_support::ScopedEnv base{"VORO_OPENROUTER_BASE", model.base()};
  test_support::ScopedEnv key{"OPENROUTER_API_KEY", std::string("sk-or-test")};
};

class ReviewLive : protected ModelService, public ::testing::Test, protected test_daemon::FakeClaude {
 protected:
  ReviewLive() : FakeClaude(claude_script, kPatience) {}

  // A decision added as the user would, then given its avoid entry.
  void decide(const std::string& text, const std::string& avoid) {
    const Json add = {{"Remember", {{"kind", "Decision"}, {"text", text}, {"why", nullptr}, {"files", Json::array()}}}};
    const voro_run::Ran added = voro_run::dev({"memory", "edit", repo.path().string(), add.dump()});
    ASSERT_EQ(0, added.code) << added.err;
    const std::string id = Json::parse(added.out)["items"][0]["id"].get<std::string>();
    const Json change = {
        {"Change", {{"id", id}, {"text", text}, {"why", nullptr}, {"files", Json::array()}, {"avoid", {avoid}}}}};
    const voro_run::Ran changed = voro_run::dev({"memory", "edit", repo.path().string(), change.dump()});
    ASSERT_EQ(0, changed.code) << changed.err;
  }

  // The session's first turn: the prompt, then (once its restore point is
  // written) `edit` in the project, then the stop hook.
  void first_turn(const std::string& edit) {
    control.write("prompt.json", Json{{"hook_event_name", "UserPromptSubmit"}, {"prompt", "add the dates"}}.dump());
    control.write("stop.json", Json{{"hook_event_name", "Stop"}, {"last_assistant_message", "Added the dates."}}.dump());
    control.write("edit.sh", "cd '" + repo.path().string() + "' && " + edit + "\n");
    control.write("events", "prompt.json\n");
    control.write("go", "");
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(control.path() / "round"); }, kPatience));
    // Nothing changed yet, so the restore point's one new object is its commit.
    const fs::path store = vorod::checkpoint::store_dir(id);
    ASSERT_TRUE(test_support::wait_until(
        [&] {
          std::error_code ec;
          for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() == 2 && std::isxdigit(static_cast<unsigned char>(name[0])) &&
                fs::directory_iterator(it->path(), ec) != fs::directory_iterator())
              return true;
          }
          return false;
        },
        kPatience));
    control.write("events", "sh edit.sh\nstop.json\n");
    control.write("go", "");
    ASSERT_TRUE(test_support::wait_until([&] { return fs::exists(control.path() / "round"); }, kPatience));
  }

  std::string activity() { return home.read(fs::path("sessions") / id.text() / "activity.jsonl"); }
};

TEST_F(ReviewLive, WithTheReviewerOffAnAvoidedImportLeavesAReviewedEntryAndACard) {
  ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);
  decide("Dates go through date-fns", "moment");
  first_turn("mkdir -p src && printf \"import moment from 'moment'\\n\" > src/a.ts");
  ASSERT_TRUE(test_support::wait_until([&] { return activity().find("\"Reviewed\"") != std::string::npos; },
                                       kPatience))
      << activity() << daemon->launcher().log();
  EXPECT_NE(std::string::npos, activity().find("\"sent\":false")) << activity();
  // The card follows the entry.
  std::string text;
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        text = Json::parse(home.read("memory/cards.json"), nullptr, false).dump();
        return text.find("This turn may go against a decision of yours") != std::string::npos;
      },
      kPatience))
      << text;
  EXPECT_NE(std::string::npos, text.find("+ import moment from 'moment'    src/a.ts:1")) << text;
}

TEST_F(ReviewLive, WithTheReviewerOnTheModelsFindingIsTypedAndTheTurnGetsNoDone) {
  home.write("settings.json", Json{{"memory_reviewer", true}}.dump());
  ASSERT_TRUE(daemon->screen_shows(id, "fake claude ready", kPatience)) << daemon->capture(id);

  const Json add = {{"Remember",
                     {{"kind", "Preference"}, {"text", "Early return instead of nested if"}, {"why", nullptr},
                      {"files", Json::array()}}}};
  const voro_run::Ran added = voro_run::dev({"memory", "edit", repo.path().string(), add.dump()});
  ASSERT_EQ(0, added.code) << added.err;
  const std::string pref = Json::parse(added.out)["items"][0]["id"].get<std::string>();
  model.push(test_support::FakeModel::says(
      Json{{"issues", {{{"id", pref}, {"file", "a.ts"}, {"line", 3}, {"fix", "Return early when x is null"}}}}}.dump()));

  test_daemon::RawClient client(paths::socket_path());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.greet());

  std::string lines;
  for (int i = 0; i < 6; ++i) lines += "if (x" + std::to_string(i) + ") { if (y) { f(); } }\\n";
  first_turn("mkdir -p src && printf '" + lines + "' > src/a.ts");
  ASSERT_TRUE(model.wait_requests(1)) << daemon->launcher().log() << activity();
  EXPECT_NE(std::string::npos, model.requests()[0].body.find("Rules:"));
  EXPECT_NE(std::string::npos, model.requests()[0].body.find("Added lines:"));
  EXPECT_TRUE(daemon->screen_shows(id, "Before handing over, adjust:", kPatience)) << daemon->capture(id);
  EXPECT_TRUE(daemon->screen_shows(id, "1. a.ts:3 — return early when x is null.", kPatience)) << daemon->capture(id);
  ASSERT_TRUE(test_support::wait_until([&] { return activity().find("\"sent\":true") != std::string::npos; },
                                       kPatience))
      << activity();
  // Past the hold: no Done notice for the turn.
  bool done = false;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done && std::chrono::steady_clock::now() < until) {
    pollfd ready{client.fd(), POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    std::optional<proto::ServerMsg> msg = client.read();
    if (!msg) continue;
    if (const auto* notice = msg->get_if<proto::ServerMsg::Notice>()) done = notice->kind == proto::NoticeKind::Done;
  }
  EXPECT_FALSE(done);
}

}  // namespace
