#include "net/control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/unique_fd.h"
#include "net/files.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempHome;
using testing::HasSubstr;

const net::Control kInfo = net::Control::Info{"e"};

UniqueFd bound_socket() {
  fs::create_directories(net::control_path().parent_path());
  fs::remove(net::control_path());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string where = net::control_path().string();
  std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// A node's control socket that answers one request with `answer` (none:
// keeps the connection open without a word until the client gives up) and
// keeps what it was sent.
class TestListener {
 public:
  explicit TestListener(std::optional<std::string> answer) : fd_(bound_socket()) {
    ::listen(fd_.get(), 4);
    thread_ = std::thread([this, answer = std::move(answer)] {
      UniqueFd client(::accept(fd_.get(), nullptr, nullptr));
      char buffer[4096];
      for (ssize_t n; (n = ::read(client.get(), buffer, sizeof buffer)) > 0;) received_.append(buffer, n);
      if (!answer) {
        // Held open without a word until the test is done with it.
        std::unique_lock<std::mutex> lock(mu_);
        released_cv_.wait(lock, [this] { return released_; });
        return;
      }
      (void)!::send(client.get(), answer->data(), answer->size(), MSG_NOSIGNAL);
    });
  }
  ~TestListener() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      released_ = true;
    }
    released_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // What the client sent, once it has been answered.
  const std::string& received() {
    thread_.join();
    return received_;
  }

 private:
  UniqueFd fd_;
  std::mutex mu_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::thread thread_;
  std::string received_;
};

TEST(NetControl, NoNodeIsNotRunning) {
  TempHome home;
  Result<nlohmann::ordered_json> none = net::control(kInfo, 5s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "the Voro network is not running");
  // A socket file left by a node that ended: nothing listens there.
  UniqueFd stale = bound_socket();
  Result<nlohmann::ordered_json> refused = net::control(kInfo, 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the Voro network is not running");
  EXPECT_THAT(refused.error().text(), HasSubstr("refused"));
}

TEST(NetControl, AnswersAndTheirMeaning) {
  struct Case {
    std::string answer;
    std::optional<std::string> error;  // the failure's whole text, or none for a value
  };
  const Case cases[] = {
      {R"({"error":"x"})", "x"},
      {R"({"error":"the machine did not answer in time"})", "the machine did not answer in time"},
      {R"({"ok":true})", std::nullopt},
      {R"({"ok":false,"message":"the file arrived corrupted"})", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"({"error":3})", std::nullopt},
      {"", "the network node's answer does not read"},
  };
  for (const Case& c : cases) {
    TempHome home;
    TestListener node(c.answer);
    Result<nlohmann::ordered_json> got = net::control(kInfo, 5s);
    EXPECT_EQ(node.received(), R"({"op":"info","endpoint":"e"})");
    if (c.error) {
      ASSERT_FALSE(got) << c.answer;
      EXPECT_THAT(got.error().text(), testing::StartsWith(*c.error)) << c.answer;
    } else {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, nlohmann::ordered_json::parse(c.answer));
    }
  }
}

TEST(NetControl, AZeroLimitSendsNothingAndASilentNodeTimesOut) {
  TempHome home;
  {
    TestListener node(std::string("{}"));
    Result<nlohmann::ordered_json> zero = net::control(kInfo, 0s);
    ASSERT_FALSE(zero);
    EXPECT_EQ(node.received(), "");
  }
  TestListener silent(std::nullopt);
  Result<nlohmann::ordered_json> late = net::control(kInfo, 50ms);
  ASSERT_FALSE(late);
  EXPECT_THAT(late.error().text(), HasSubstr("did not answer in time"));
}

TEST(NetControl, StatusReadsOrIsNone) {
  TempHome home;
  EXPECT_FALSE(net::read_status());
  net::Status s{"e", std::nullopt, 42, {{"vps", {true, false, std::nullopt, 9}}}};
  ASSERT_TRUE(net::write_private(net::status_path(), *net::status_text(s)));
  EXPECT_EQ(net::read_status(), s);
  const std::string whole = home.read("net/status.json");
  home.write("net/status.json", whole.substr(0, whole.size() / 2));
  EXPECT_FALSE(net::read_status());
}

}  // namespace
