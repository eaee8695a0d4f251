// The island's model following a real daemon through island-probe: two real
// Claude Code sessions on the scripted model service show as two dots in
// board order, a Bash call that deletes things queues a question whose card
// rates it Destructive, and `voro kill` takes a session's dot away; the
// texts follow the "language" setting.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/runner.h"
#include "tests/agents/real_agents.h"

namespace {

using real_agents::Cli;
using real_agents::Json;
using real_agents::kPatience;
using real_agents::RealAgent;
using test_support::ModelStep;

std::filesystem::path probe_path() {
  return std::filesystem::path(VORO_BINARY).parent_path() / "tests/support/island-probe";
}

// island-probe run on the test's home, its lines collected as they come.
class Probe {
 public:
  Probe() {
    runner::SpawnOptions options;
    options.out = runner::Stdio::Pipe;
    options.err_fd = STDERR_FILENO;
    auto child = runner::spawn({probe_path().string(), {}}, options);
    if (!child) throw std::runtime_error(child.error().text());
    child_ = std::move(*child);
    out_ = child_.take_stdout();
    reader_ = std::thread([this] { read(); });
  }
  ~Probe() {
    child_.kill(SIGKILL);
    (void)child_.wait();
    reader_.join();
    ::close(out_);
  }

  // Waits for a line whose view satisfies `match`; returns it (null at the
  // time-out).
  Json wait_for(const std::function<bool(const Json&)>& match) {
    Json found;
    test_support::wait_until(
        [&] {
          std::lock_guard<std::mutex> lock(mu_);
          for (; seen_ < lines_.size(); ++seen_) {
            if (match(lines_[seen_])) {
              found = lines_[seen_++];
              return true;
            }
          }
          return false;
        },
        kPatience);
    return found;
  }
  std::string all() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l.dump() + "\n";
    return out;
  }

 private:
  void read() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = buffer.find('\n')) != std::string::npos) {
        Json line = Json::parse(buffer.substr(0, end), nullptr, false);
        buffer.erase(0, end + 1);
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(std::move(line));
      }
    }
  }

  runner::Child child_;
  int out_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::vector<Json> lines_;  // guarded by mu_
  std::size_t seen_ = 0;     // guarded by mu_
};

std::vector<std::string> dot_ids(const Json& view) {
  std::vector<std::string> ids;
  for (const auto& d : view.value("dots", Json::array())) ids.push_back(d.value("id", ""));
  return ids;
}

// The labels of the buttons the layout draws.
std::vector<std::string> buttons(const Json& line) {
  std::vector<std::string> labels;
  if (!line["layout"].is_object()) return labels;
  for (const auto& item : line["layout"].value("items", Json::array())) {
    if (item.value("kind", "") == "Button") labels.push_back(item.value("label", ""));
  }
  return labels;
}

struct Language {
  const char* setting;  // none: English by default
  const char* lead;     // the card's line: the daemon's sentence for the request
  const char* allow;
  const char* deny;
  const char* one_in_progress;
};

class IslandProbe : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(probe_path())) FAIL() << probe_path() << " is not built";
    agent.user_home.write(".claude/settings.json", R"({"permissions":{"defaultMode":"default"}})");
    if (GetParam().setting) agent.home.write("settings.json", Json{{"language", GetParam().setting}}.dump());
    std::string why;
    if (!agent.start(why)) FAIL() << why;
  }

  RealAgent agent{Cli::Claude};
};

TEST_P(IslandProbe, TwoWorkingSessionsAQuestionAndAKillReachTheIsland) {
  const Language& lang = GetParam();
  // The first keeps working; the second asks to delete the build.
  agent.model.on("keep sailing", {ModelStep{.text = "Sailing on.", .hold = true}});
  agent.model.on("clean the build",
                 {ModelStep{.tool = "Bash", .arguments = R"({"command":"rm -rf build","description":"Remove the build"})"},
                  ModelStep{.text = "Cleaned."}});
  Probe probe;
  ASSERT_TRUE(probe.wait_for([](const Json& l) { return l["view"]["view"] == "Rest"; }).is_object()) << probe.all();

  ASSERT_EQ(0, agent.start_session("isl-first", "keep sailing").code);
  ASSERT_TRUE(RealAgent::record_shows("isl-first", [](const Json&) { return true; })) << agent.report("isl-first");
  ASSERT_EQ(0, agent.start_session("isl-second", "clean the build").code);
  const std::string first = RealAgent::listed("isl-first").value("id", "");
  const std::string second = RealAgent::listed("isl-second").value("id", "");

  Json two = probe.wait_for([](const Json& l) { return dot_ids(l["view"]).size() == 2; });
  ASSERT_TRUE(two.is_object()) << probe.all();
  EXPECT_EQ((std::vector{first, second}), dot_ids(two["view"])) << "board order: the older session first";

  Json card = probe.wait_for([](const Json& l) { return l["view"]["view"] == "Card"; });
  ASSERT_TRUE(card.is_object()) << probe.all() << agent.report("isl-second");
  const Json& view = card["view"];
  EXPECT_EQ(second, view["id"]);
  EXPECT_EQ("Permission", view["body"]["kind"]);
  EXPECT_EQ("Destructive", view["body"]["risk"]);
  EXPECT_EQ(lang.lead, view["body"]["lead"]);
  EXPECT_EQ("rm -rf build", view["body"]["code"]);
  EXPECT_TRUE(view["keys"].get<bool>());
  EXPECT_NE(std::string::npos, card["describe"].get<std::string>().find(lang.lead));
  EXPECT_EQ(false, card["place"]["flat"]);
  auto labels = buttons(card);
  EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), lang.allow)) << card.dump();
  EXPECT_NE(labels.end(), std::find(labels.begin(), labels.end(), lang.deny)) << card.dump();

  ASSERT_EQ(0, voro_run::run({"kill", "isl-first"}).code);
  Json after = probe.wait_for([&](const Json& l) {
    auto ids = dot_ids(l["view"]);
    return ids == std::vector{second};
  });
  ASSERT_TRUE(after.is_object()) << probe.all();
  if (after["view"]["view"] == "Dots") EXPECT_EQ(lang.one_in_progress, after["describe"]);
}

INSTANTIATE_TEST_SUITE_P(Languages, IslandProbe,
                         ::testing::Values(Language{nullptr, "Will delete build and everything inside", "Allow", "Deny", "Voro: someone needs you; 1 in progress"},
                                           Language{"pt-BR", "Vai apagar build e tudo o que há dentro", "Permitir", "Negar",
                                                    "Voro: alguém precisa de você; 1 em andamento"}),
                         [](const auto& info) { return std::string(info.param.setting ? "Portuguese" : "English"); });

}  // namespace
