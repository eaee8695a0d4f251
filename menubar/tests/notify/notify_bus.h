// menubar/tests/notify/notify_bus.h: a private session bus for the
// notification tests, with a bus configuration of its own (no service
// folders, so no notification server of the machine is ever activated), and
// on it python3-dbusmock's notification_daemon template or the real dunst.
// busctl reads the mock's call log and sends its signals. Every child is
// stopped by its pid when the object goes, also when the test failed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runner.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace notify_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// One Notify call as the server received it.
struct Notified {
  std::string summary, body;
  std::uint32_t replaces_id = 0;
  std::vector<std::string> actions;  // keys and titles, as sent
  Json hints;                        // name -> plain value
  std::int32_t timeout = 0;
  // The action keys alone.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i + 1 < actions.size(); i += 2) out.push_back(actions[i]);
    return out;
  }
};

class NotifyBus {
 public:
  NotifyBus() {
    std::string config = kBusConfig;
    config.replace(config.find("@SOCKET@"), 8, socket().string());
    dir_.write("bus.conf", config);
    runner::SpawnOptions quiet;
    quiet.err_fd = log_fd("bus.log");
    Result<runner::Child> bus = runner::spawn(
        {"/usr/bin/dbus-daemon", {"--config-file=" + (dir_.path() / "bus.conf").string(), "--nofork", "--nopidfile"}},
        quiet);
    ::close(quiet.err_fd);
    if (!bus) {
      failure_ = "dbus-daemon: " + bus.error().text();
      return;
    }
    children_.push_back(std::make_unique<runner::Child>(std::move(*bus)));
    if (!test_support::wait_until([&] { return fs::exists(socket()); }, test_support::kPatience))
      failure_ = "the private session bus did not come up";
  }
  ~NotifyBus() {
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) stop(**it);
  }
  NotifyBus(const NotifyBus&) = delete;
  NotifyBus& operator=(const NotifyBus&) = delete;

  // Empty when the bus is up; else why not.
  const std::string& failure() const { return failure_; }
  std::string address() const { return "unix:path=" + socket().string(); }

  // The mock server with these capabilities; "" when it answers on the bus.
  std::string start_mock(const std::string& capabilities = "actions body inline-reply") {
    const Json parameters = {{"capabilities", capabilities}};
    runner::SpawnOptions quiet;
    quiet.err_fd = log_fd("mock.log");
    quiet.out_fd = quiet.err_fd;
    Result<runner::Child> mock = runner::spawn(
        {kPython, {"-m", "dbusmock", "--template", "notification_daemon", "-p", parameters.dump()}, std::nullopt, env()},
        quiet);
    ::close(quiet.err_fd);
    if (!mock) return "dbusmock: " + mock.error().text();
    children_.push_back(std::make_unique<runner::Child>(std::move(*mock)));
    return owned() ? "" : "the notification mock did not come up: " + dir_.read("mock.log");
  }

  // The real dunst on `display`, its configuration in the test's folder.
  std::string start_dunst(const std::string& display) {
    dir_.write("dunstrc", "[global]\n    follow = none\n    idle_threshold = 0\n");
    runner::SpawnOptions quiet;
    quiet.err_fd = log_fd("dunst.log");
    quiet.out_fd = quiet.err_fd;
    runner::Env e = env();
    e.emplace_back("DISPLAY", display);
    Result<runner::Child> dunst =
        runner::spawn({"/usr/bin/dunst", {"-config", (dir_.path() / "dunstrc").string()}, std::nullopt, e}, quiet);
    ::close(quiet.err_fd);
    if (!dunst) return "dunst: " + dunst.error().text();
    children_.push_back(std::make_unique<runner::Child>(std::move(*dunst)));
    return owned() ? "" : "dunst did not take the name: " + dir_.read("dunst.log");
  }

  // The environment of our programs with the private bus as the session's.
  runner::Env env() const {
    runner::Env out;
    for (char** e = environ; *e; ++e) {
      std::string pair(*e);
      std::size_t eq = pair.find('=');
      if (eq == std::string::npos || pair.starts_with("DBUS_SESSION_BUS_ADDRESS=")) continue;
      out.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    }
    out.emplace_back("DBUS_SESSION_BUS_ADDRESS", address());
    return out;
  }

  // busctl on the bus; its output, or none when it failed.
  std::optional<std::string> busctl(std::vector<std::string> args) const {
    args.insert(args.begin(), "--address=" + address());
    Result<runner::Finished> r = runner::run({"/usr/bin/busctl", args, std::nullopt, env(), std::chrono::seconds(30)});
    if (!r || r->code != 0) return std::nullopt;
    return r->out;
  }

  // The mock's Notify calls, oldest first.
  std::vector<Notified> notified() const { return calls_of("Notify"); }
  // The ids the mock was asked to close, oldest first.
  std::vector<std::uint32_t> closed() const {
    std::vector<std::uint32_t> out;
    for (const Json& call : log())
      if (call[1] == "CloseNotification") out.push_back(call[2][0]["data"].get<std::uint32_t>());
    return out;
  }

  // Sends one of the server's signals through the mock.
  bool emit(const std::string& member, std::uint32_t id, const std::string& text) const {
    return busctl({"call", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                   "org.freedesktop.DBus.Mock", "EmitSignal", "sssav", "org.freedesktop.Notifications", member, "us",
                   "2", "u", std::to_string(id), "s", text})
        .has_value();
  }

 private:
  fs::path socket() const { return dir_.path() / "bus"; }

  int log_fd(const std::string& name) const {
    return ::open((dir_.path() / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }

  bool owned() const {
    return test_support::wait_until(
        [&] {
          std::optional<std::string> out = busctl({"call", "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "NameHasOwner", "s",
                                                   "org.freedesktop.Notifications"});
          return out && out->find("true") != std::string::npos;
        },
        test_support::kPatience);
  }

  // The mock's call log: [time, method, [arguments as busctl's JSON]].
  std::vector<Json> log() const {
    std::optional<std::string> out =
        busctl({"--json=short", "call", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                "org.freedesktop.DBus.Mock", "GetCalls"});
    std::vector<Json> calls;
    if (!out) return calls;
    Json all = Json::parse(*out, nullptr, false);
    if (all.is_discarded()) return calls;
    for (const Json& call : all["data"][0]) calls.push_back(call);
    return calls;
  }

  std::vector<Notified> calls_of(const std::string& method) const {
    std::vector<Notified> out;
    for (const Json& call : log()) {
      if (call[1] != method) continue;
      const Json& a = call[2];
      Notified n;
      n.replaces_id = a[1]["data"].get<std::uint32_t>();
      n.summary = a[3]["data"].get<std::string>();
      n.body = a[4]["data"].get<std::string>();
      for (const Json& s : a[5]["data"]) n.actions.push_back(s.get<std::string>());
      n.hints = Json::object();
      for (const auto& [key, value] : a[6]["data"].items()) n.hints[key] = value["data"];
      n.timeout = a[7]["data"].get<std::int32_t>();
      out.push_back(std::move(n));
    }
    return out;
  }

  static void stop(runner::Child& child) {
    if (child.pid() < 0 || child.try_wait()) return;
    child.kill(SIGTERM);
    if (!test_support::wait_until([&] { return child.try_wait().has_value(); }, std::chrono::seconds(5))) {
      child.kill(SIGKILL);
      (void)child.wait();
    }
  }

  test_support::TempDir dir_{"voro-notify-bus"};
  std::string failure_;
  std::vector<std::unique_ptr<runner::Child>> children_;
};

}  // namespace notify_test
