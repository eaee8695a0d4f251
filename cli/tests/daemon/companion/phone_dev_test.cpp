// A whole phone session through `voro-dev phone`, which hosts the daemon of
// the test's home and carries one phone through a relay published as the
// network node: the list with the language, a new session's records, and a
// terminal's output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "core/base64.h"
#include "core/runner.h"
#include "net/peers.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

const std::string kPixel(64, 'a');

// `voro-dev phone` as a child with its standard input and output.
class PhoneDev {
 public:
  PhoneDev(const std::filesystem::path& home) {
    runner::Command command{VORO_DEV, {"phone", "--home", home.string()}, std::nullopt, std::nullopt};
    Result<runner::Child> child = runner::spawn(command, {runner::Stdio::Pipe, runner::Stdio::Pipe, 2});
    if (!child) throw std::runtime_error(child.error().text());
    child_.emplace(std::move(*child));
    in_.reset(child_->take_stdin());
    out_.reset(child_->take_stdout());
  }
  ~PhoneDev() {
    in_.reset();  // the end of the requests: it ends the home's sessions and leaves
    if (!test_support::wait_until([&] { return child_->try_wait().has_value(); }, test_support::kPatience)) {
      child_->kill(SIGKILL);
      child_->wait();
    }
  }

  void send(const Json& request) {
    const std::string line = request.dump() + "\n";
    ASSERT_EQ(static_cast<ssize_t>(line.size()), ::write(in_.get(), line.data(), line.size()));
  }

  // The next record whose "t" is `t` and that `also` accepts.
  std::optional<Json> wait_for(std::string_view t, const std::function<bool(const Json&)>& also = {}) {
    const auto deadline = Clock::now() + test_support::kPatience;
    for (;;) {
      for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        Json record = Json::parse(pending_.substr(0, nl), nullptr, false);
        pending_.erase(0, nl + 1);
        seen_.push_back(record);
        if (record.is_object() && record.value("t", std::string()) == t && (!also || also(record))) return record;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  Json first() const { return seen_.empty() ? Json() : seen_.front(); }
  std::size_t count(const std::function<bool(const Json&)>& which) const {
    std::size_t n = 0;
    for (const Json& j : seen_) n += j.is_object() && which(j);
    return n;
  }
  std::string seen() const {
    std::string all;
    for (const Json& j : seen_) all += j.dump() + "\n";
    return all;
  }

 private:
  std::optional<runner::Child> child_;
  UniqueFd in_, out_;
  std::string pending_;
  std::vector<Json> seen_;
};

class PhoneDevLive : public ::testing::Test {
 protected:
  PhoneDevLive() {
    test_support::become_terminal_user();
    EXPECT_TRUE(net::add_peer(kPixel, "Pixel", net::PeerKind::phone, true));
  }
  ~PhoneDevLive() override { holder::end_orphans(); }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
  test_support::ScopedEnv no_session_{"VORO_SESSION_ID", std::nullopt};
  test_support::ScopedEnv path_only_{"VORO_IT_PATH_ONLY", "1"};
};

TEST_F(PhoneDevLive, ListNewSessionAttachAndInput) {
  PhoneDev phone(home_.path());
  phone.send(Json{{"t", "list"}});
  std::optional<Json> sessions = phone.wait_for("sessions");
  ASSERT_TRUE(sessions) << phone.seen();
  // The language is told once, first: as the last key of the session list
  // when that comes first, else as a record of its own before the first
  // other record (the keep-awake state can come before the list).
  const Json first = phone.first();
  if (first.value("t", std::string()) == "sessions") {
    std::string last;
    for (const auto& item : first.items()) last = item.key();
    EXPECT_EQ("lang", last) << first.dump();
    EXPECT_EQ("en", first.value("lang", std::string()));
  } else {
    EXPECT_EQ((Json{{"t", "lang"}, {"lang", "en"}}), first) << phone.seen();
  }
  EXPECT_EQ(1u, phone.count([](const Json& r) { return r.value("t", std::string()) == "lang" || r.contains("lang"); }))
      << phone.seen();

  runner::Command create{VORO_BINARY, {"new", "-a", "shell"}, project_.path(), std::nullopt};
  Result<runner::Finished> made = runner::run(create);
  ASSERT_TRUE(made) << made.error().text();
  // The new session reaches the phone as "changed" records ("created" is
  // the answer to its creator's own request).
  std::optional<Json> changed = phone.wait_for("changed", [](const Json& r) { return r.contains("s"); });
  ASSERT_TRUE(changed) << phone.seen();
  const std::string id = (*changed)["s"].value("id", std::string());
  ASSERT_FALSE(id.empty()) << changed->dump();

  phone.send(Json{{"t", "attach"}, {"id", id}, {"cols", 80}, {"rows", 24}});
  phone.send(Json{{"t", "input"}, {"id", id}, {"data", "echo hi\r"}});
  std::optional<Json> output = phone.wait_for("output", [&](const Json& r) {
    if (r.value("id", std::string()) != id) return false;
    Result<std::string> bytes = base64::decode(r.value("data", std::string()));
    return bytes && bytes->find("hi") != std::string::npos;
  });
  EXPECT_TRUE(output) << phone.seen();
}

}  // namespace
