// menubar/tests/app_fixture.h: the built voro-menubar run headless by a
// test: its fixture, control socket and dump folder in a folder of the
// test's, a control line answered once its loop pass is over, the dumped
// menus read back as JSON. The app is killed and reaped when the object
// goes, also when the test failed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runner.h"
#include "core/unique_fd.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace menubar_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The JSON objects of a dump file, one a line; a line that is no object
// (one still being written) is skipped.
inline std::vector<Json> json_lines(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (Json j = Json::parse(line, nullptr, false); j.is_object()) out.push_back(std::move(j));
  return out;
}

class App {
 public:
  // Starts the app with a manual clock; `env` adds to the test's environment.
  explicit App(std::vector<std::pair<std::string, std::string>> env = {}, std::string fixture = R"({"clock":"manual"})")
      : dir_("voro-menubar") {
    dir_.write("fixture.json", fixture);
    runner::Command command;
    command.program = VORO_MENUBAR;
    runner::Env all;
    for (char** e = environ; *e; ++e) {
      std::string pair(*e);
      std::size_t eq = pair.find('=');
      if (eq != std::string::npos) all.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    all.emplace_back("VORO_MENUBAR_PLATFORM", (dir_.path() / "fixture.json").string());
    all.emplace_back("VORO_MENUBAR_CTL", ctl().string());
    all.emplace_back("VORO_MENUBAR_DUMP", (dir_.path() / "dump").string());
    for (auto& pair : env) {
      std::erase_if(all, [&](const auto& had) { return had.first == pair.first; });
      all.push_back(std::move(pair));
    }
    command.env = std::move(all);
    UniqueFd err(::open((dir_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    runner::SpawnOptions options;
    options.err_fd = err.get();
    options.out_fd = err.get();
    Result<runner::Child> child = runner::spawn(command, options);
    if (child) child_.emplace(std::move(*child));
  }
  ~App() {
    if (child_ && !status_) {
      child_->kill(SIGKILL);
      child_->wait();
    }
  }

  bool started() const { return child_.has_value(); }
  fs::path ctl() const { return dir_.path() / "ctl"; }
  fs::path dump() const { return dir_.path() / "dump"; }
  std::string err() const { return dir_.read("stderr"); }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

  // Sends one control line; its answer ("ok", "error: ..."), or "" when the
  // app ended first.
  std::string send(const std::string& line) {
    if (conn_.get() < 0) {
      test_support::wait_until([&] { return fs::exists(ctl()); }, test_support::kPatience);
      UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", ctl().c_str());
      if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "";
      conn_ = std::move(fd);
    }
    std::string text = line + "\n";
    if (::send(conn_.get(), text.data(), text.size(), MSG_NOSIGNAL) < 0) return "";
    std::string answer;
    char c;
    for (;;) {
      pollfd p{conn_.get(), POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) return answer;
      if (::read(conn_.get(), &c, 1) != 1 || c == '\n') return answer;
      answer += c;
    }
  }

  // Every menu dumped so far, oldest first.
  std::vector<Json> menus() const {
    std::vector<Json> out;
    std::ifstream in(dump() / "menu.jsonl");
    std::string line;
    while (std::getline(in, line)) {
      Json value = Json::parse(line, nullptr, false);
      if (!value.is_discarded()) out.push_back(value["menu"]);
    }
    return out;
  }
  Json menu() const {
    std::vector<Json> all = menus();
    return all.empty() ? Json::array() : all.back();
  }
  Json status() const {
    std::ifstream in(dump() / "status.jsonl");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last.empty() ? Json::object() : Json::parse(last, nullptr, false);
  }
  // Waits until the newest menu satisfies `ok`.
  template <class F>
  bool menu_shows(F ok, std::chrono::milliseconds patience = test_support::kPatience) {
    return test_support::wait_until([&] { return ok(menu()); }, patience);
  }

  // The exit status once the app ended within `patience`.
  std::optional<int> exited(std::chrono::milliseconds patience = test_support::kPatience) {
    if (status_) return status_;
    if (!child_) return std::nullopt;
    test_support::wait_until([&] { return (status_ = child_->try_wait()).has_value(); }, patience);
    return status_;
  }

 private:
  test_support::TempDir dir_;
  std::optional<runner::Child> child_;
  std::optional<int> status_;
  UniqueFd conn_;
};

// The first item (depth first) whose title is `title`; null when none.
inline const Json* find(const Json& menu, const std::string& title) {
  for (const Json& item : menu) {
    if (item.value("title", "") == title) return &item;
    if (item.contains("submenu"))
      if (const Json* inner = find(item["submenu"], title)) return inner;
  }
  return nullptr;
}

// The titles of a menu's items and headers, in order, separators as "-".
inline std::vector<std::string> titles(const Json& menu) {
  std::vector<std::string> out;
  for (const Json& item : menu) out.push_back(item["kind"] == "separator" ? "-" : item.value("title", ""));
  return out;
}

}  // namespace menubar_test
