// 64 MiB of a session's output on its way to a phone, beside the same
// output on its way to `voro attach` in a terminal. The daemon of a fresh
// home runs in this process, so that the phone's relay child (which stands
// for the network node, as in the phone tests) can be published as the
// node (and the program answers `pty-hold`, since the daemon starts its
// terminal holders as the running program); `voro attach` is the built
// program on a pseudo-terminal. Each
// round makes one session per leg that prints a ready line and waits; once
// the client has attached (the phone's "snapshot", the ready line on the
// attach's terminal) the session is let go and cats the file, and the leg
// ends when the client has the file's end marker: decoded from the
// phone's "output" records, read raw from the terminal. The legs take
// turns, so a busy moment of the machine falls on both; the verdict is the
// median of the rounds' ratios, the phone within 1.5 times the attach.
//
//   phone_output [--voro PATH] [--mib N] [--runs N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/workload.h"
#include "cli/daemon/companion/link.h"
#include "cli/daemon/daemon.h"
#include "cli/daemon/runtime/state.h"
#include "cli/pty_hold.h"
#include "core/base64.h"
#include "core/client.h"
#include "core/paths.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/proto/session.h"
#include "core/unique_fd.h"
#include "net/files.h"
#include "net/peers.h"
#include "tests/support/phone_client.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using harness::Clock;
using Json = nlohmann::ordered_json;
using proto::ClientMsg;
using proto::ServerMsg;

constexpr double kTarget = 1.5;
constexpr int kColumns = 200;
constexpr int kRows = 50;
constexpr std::uint64_t kSeed = 1;
constexpr auto kLegLimit = std::chrono::seconds(300);
const std::string kPhone(64, 'a');

// The bench's own errors; the daemon's log takes standard error.
FILE* errors = stderr;

int fail(const std::string& text) {
  std::fprintf(errors, "phone_output: %s\n", text.c_str());
  return 1;
}

struct Input {
  fs::path file;
  std::string marker;
  std::size_t bytes = 0;
};

Result<Input> write_input(const fs::path& dir, std::size_t mib) {
  Input in{dir / "output.txt", "voro bench end of the phone's output " + std::to_string(::getpid()), 0};
  std::string bytes = workload::mixed(mib << 20, kSeed);
  bytes.resize(mib << 20);
  // The cut may fall inside a sequence or a character; a reset and a new
  // line end whatever it left open.
  bytes += "\x18\x1b[0m\r\n" + in.marker + "\r\n";
  std::ofstream out(in.file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) return Error("cannot write " + in.file.string());
  in.bytes = bytes.size();
  return in;
}

// Finds `needle` in a stream of pieces, also across their joins.
class Watch {
 public:
  explicit Watch(std::string needle) : needle_(std::move(needle)) {}
  bool feed(std::string_view piece) {
    if (found_) return true;
    tail_.append(piece.substr(0, std::min(piece.size(), needle_.size())));
    if (tail_.find(needle_) != std::string::npos || piece.find(needle_) != std::string_view::npos) {
      found_ = true;
      return true;
    }
    tail_ = std::string(piece.size() >= needle_.size() ? piece.substr(piece.size() - needle_.size()) : tail_);
    if (tail_.size() > needle_.size()) tail_.erase(0, tail_.size() - needle_.size());
    return false;
  }

 private:
  std::string needle_;
  std::string tail_;
  bool found_ = false;
};

// One session of a round: made waiting on its fifo, let go, removed.
class Gated {
 public:
  static Result<Gated> make(client::Connection& c, const Input& in, const fs::path& dir, int n) {
    Gated g;
    g.go_ = dir / ("go" + std::to_string(n));
    g.ready_ = "ready " + std::to_string(n) + " of the phone bench";
    std::error_code ec;
    fs::remove(g.go_, ec);
    if (::mkfifo(g.go_.c_str(), 0600) != 0) return errno_error("mkfifo " + g.go_.string(), errno);
    // The ready line is typed as printf's arguments, so its text shows on
    // the screen only once printed.
    const std::string ready_word = "ready " + std::to_string(n);
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Custom;
    request.agent.command = "printf '%s of the phone bench\\n' " + harness::quoted(ready_word) + "; cat " +
                            harness::quoted(g.go_.string()) + " >/dev/null; cat " + harness::quoted(in.file.string());
    request.cwd = dir;
    request.cols = kColumns;
    request.rows = kRows;
    Result<proto::SessionId> id =
        c.request<proto::SessionId>(ClientMsg::CreateSession{request}, [](ServerMsg& m) -> std::optional<proto::SessionId> {
          if (auto* created = m.get_if<ServerMsg::Created>()) return created->id;
          return std::nullopt;
        });
    if (!id) return std::move(id).error().context("making a session");
    g.id_ = *id;
    g.connection_ = &c;
    // Ready once the line is on the session's screen.
    Result<Clock::time_point> ready =
        harness::poll_until("waiting for the session's ready line", std::chrono::milliseconds(5), kLegLimit,
                            [&]() -> Result<bool> {
                              Result<std::string> screen = c.request<std::string>(
                                  ClientMsg::Capture{g.id_, false}, [&](ServerMsg& m) -> std::optional<std::string> {
                                    auto* captured = m.get_if<ServerMsg::Captured>();
                                    if (captured && captured->id == g.id_) return captured->text;
                                    return std::nullopt;
                                  });
                              if (!screen) return std::move(screen).error();
                              return screen->find(g.ready_) != std::string::npos;
                            });
    if (!ready) return std::move(ready).error();
    return g;
  }

  Gated() = default;
  Gated(Gated&& o) noexcept : go_(std::move(o.go_)), ready_(std::move(o.ready_)), id_(o.id_),
                              connection_(std::exchange(o.connection_, nullptr)) {}
  ~Gated() {
    if (connection_ == nullptr) return;
    (void)connection_->send(ClientMsg{ClientMsg::Kill{id_}});
    (void)connection_->send(ClientMsg{ClientMsg::Remove{id_, false}});
    std::error_code ec;
    fs::remove(go_, ec);
  }

  const proto::SessionId& id() const { return id_; }
  const std::string& ready() const { return ready_; }

  // Lets the session's cat go: the time it went.
  Result<Clock::time_point> go() {
    UniqueFd w(::open(go_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!w.valid()) return errno_error("open " + go_.string(), errno);
    const Clock::time_point at = Clock::now();
    w.reset();
    return at;
  }

 private:
  fs::path go_;
  std::string ready_;
  proto::SessionId id_;
  client::Connection* connection_ = nullptr;
};

// The Base64 of `payload` when it is an output record of session `id`.
// The record's own form is read as such, as a phone's JSON reader would at
// little cost: nlohmann's reader looks at each of its characters one call
// at a time, which would put the test library's speed into the phone's
// leg. Anything else that says "output" is read whole.
std::optional<std::string> output_data(const std::string& payload, const std::string& id) {
  const std::string head = R"({"t":"output","id":")" + id + R"(","data":")";
  if (payload.starts_with(head) && payload.ends_with("\"}") &&
      payload.find('"', head.size()) == payload.size() - 2) {
    return payload.substr(head.size(), payload.size() - head.size() - 2);
  }
  if (payload.find(R"("output")") == std::string::npos) return std::nullopt;
  Json r = Json::parse(payload, nullptr, false);
  if (!r.is_object() || r.value("t", std::string()) != "output" || r.value("id", std::string()) != id) {
    return std::nullopt;
  }
  return r.value("data", std::string());
}

// The phone leg: a phone through its relay, attached; the time from the go
// until the marker was decoded from its records.
Result<Clock::duration> phone_leg(client::Connection& c, const Input& in, const fs::path& dir, int n) {
  Result<Gated> session = Gated::make(c, in, dir, n);
  if (!session) return std::move(session).error();
  Result<test_support::PhoneClient> phone = test_support::PhoneClient::connect(
      net::companion_path(), [](pid_t relay) { companion::served_state()->node_pid.store(relay); });
  if (!phone) return std::move(phone).error();
  if (!phone->identify(kPhone, "Pixel") || !phone->hello()) return Error("the phone's socket closed");
  const std::string id = session->id().text();
  if (!phone->send_json(Json{{"t", "attach"}, {"id", id}, {"cols", kColumns}, {"rows", kRows}})) {
    return Error("the phone's socket closed");
  }
  for (;;) {
    std::optional<Json> snapshot = phone->wait_for("snapshot", kLegLimit);
    if (!snapshot) return Error("the phone got no snapshot");
    if (snapshot->value("id", std::string()) == id) break;
  }
  Result<Clock::time_point> start = session->go();
  if (!start) return std::move(start).error();
  Watch watch(in.marker);
  const Clock::time_point deadline = *start + kLegLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Error("the phone did not get the end marker in time");
    std::optional<test_support::PhoneFrame> frame = phone->next_unread(left);
    if (!frame) return Error("the phone's socket closed before the end marker");
    if (frame->kind != 0) continue;
    std::optional<std::string> data = output_data(frame->payload, id);
    if (!data) continue;
    Result<std::string> bytes = base64::decode(*data);
    if (!bytes) return Error("an output record's data is not Base64");
    if (watch.feed(*bytes)) return Clock::now() - *start;
  }
}

// `voro attach` on a pseudo-terminal of the session's size, until it ends.
class Attached {
 public:
  static Result<Attached> start(const fs::path& voro, const proto::SessionId& id) {
    const std::string program = voro.string();
    const std::string target = id.text();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("attach"),
                            const_cast<char*>(target.c_str()), nullptr};
    winsize size{};
    size.ws_col = kColumns;
    size.ws_row = kRows;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) return errno_error("forkpty", errno);
    if (pid == 0) {
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    Attached a;
    a.master_.reset(master);
    a.pid_ = pid;
    return a;
  }

  Attached() = default;
  Attached(Attached&& o) noexcept : master_(std::move(o.master_)), pid_(std::exchange(o.pid_, -1)) {}
  ~Attached() {
    if (pid_ <= 0) return;
    // The session's end ends the attach; one still there is ended.
    const Clock::time_point until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        ::kill(pid_, SIGKILL);
        (void)::waitpid(pid_, &status, 0);
        break;
      }
      drain(std::chrono::milliseconds(50));
    }
  }

  // Reads the terminal until `watch` sees its text: whether it did by
  // `deadline`.
  bool read_until(Watch& watch, Clock::time_point deadline) {
    static char buffer[1 << 16];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master_.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      const ssize_t got = ::read(master_.get(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      if (watch.feed(std::string_view(buffer, static_cast<std::size_t>(got)))) return true;
    }
  }

 private:
  void drain(std::chrono::milliseconds patience) {
    char buffer[1 << 16];
    pollfd p{master_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) > 0) (void)!::read(master_.get(), buffer, sizeof buffer);
  }

  UniqueFd master_;
  pid_t pid_ = -1;
};

// The attach leg: the time from the go until the marker showed on the
// attach's terminal.
Result<Clock::duration> attach_leg(client::Connection& c, const fs::path& voro, const Input& in, const fs::path& dir,
                                   int n) {
  Result<Gated> session = Gated::make(c, in, dir, n);
  if (!session) return std::move(session).error();
  Result<Attached> attached = Attached::start(voro, session->id());
  if (!attached) return std::move(attached).error();
  Watch ready(session->ready());
  if (!attached->read_until(ready, Clock::now() + kLegLimit)) return Error("voro attach never showed the screen");
  Result<Clock::time_point> start = session->go();
  if (!start) return std::move(start).error();
  Watch watch(in.marker);
  if (!attached->read_until(watch, *start + kLegLimit)) return Error("voro attach did not show the end marker");
  return Clock::now() - *start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The hosted daemon starts its terminal holders as the running program.
  if (argc == 2 && std::string_view(argv[1]) == "pty-hold") return pty_hold::main(0, nullptr);
  std::optional<std::string> given;
  std::size_t mib = 64;
  int runs = 5;
  if (!harness::parse_flags(argc, argv,
                            {{"--voro", [&](const std::string& v) { given = v; }},
                             {"--mib", [&](const std::string& v) { mib = static_cast<std::size_t>(harness::at_least(v, 1)); }},
                             {"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }}},
                            "phone_output [--voro PATH] [--mib N] [--runs N]")) {
    return 2;
  }
  Result<fs::path> voro = harness::voro_binary(given);
  if (!voro) return fail(voro.error().text());
  test_support::TempHome home;
  if (!net::add_peer(kPhone, "Pixel", net::PeerKind::phone, true)) return fail("could not pair the phone");
  Result<Input> in = write_input(home.path(), mib);
  if (!in) return fail(in.error().text());

  // As a daemon started for a test: no login shell asked, no network node
  // (the phone's relay is published as it), its log in the home.
  ::setenv("VORO_IT_PATH_ONLY", "1", 1);
  ::setenv("VORO_NO_NET", "1", 1);
  ::setenv("SHELL", "/bin/sh", 1);
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved >= 0) errors = ::fdopen(saved, "w");
  const int log = ::open(paths::log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) return fail("cannot open the daemon log");
  ::close(log);
  const fs::path program = *voro;
  std::thread([program] {
    Status ran = vorod::run(program);
    std::fprintf(errors, "phone_output: the daemon ended: %s\n", ran ? "" : ran.error().text().c_str());
    std::fflush(errors);
    std::_Exit(1);
  }).detach();
  const bool up = test_support::wait_until(
      [] { return companion::served_state() != nullptr && fs::exists(net::companion_path()); },
      test_support::kPatience);
  if (!up) return fail("the daemon did not open its phone socket");
  Result<client::Connection> c = client::Connection::open(proto::ClientKind::Cli);
  if (!c) return fail(c.error().text());

  std::vector<double> phones, attaches, ratios;
  int n = 0;
  std::optional<std::string> failed;
  for (int round = 0; round < runs && !failed; ++round) {
    Result<Clock::duration> a = attach_leg(*c, program, *in, home.path(), n++);
    if (!a) {
      failed = "voro attach: " + a.error().text();
      break;
    }
    Result<Clock::duration> p = phone_leg(*c, *in, home.path(), n++);
    if (!p) {
      failed = "the phone: " + p.error().text();
      break;
    }
    attaches.push_back(harness::seconds(*a));
    phones.push_back(harness::seconds(*p));
    ratios.push_back(phones.back() / attaches.back());
  }
  std::printf("== phone output (%zu MiB of a session's output, %d rounds)\n", mib, static_cast<int>(ratios.size()));
  // The sessions' holders go before the home does; the daemon's threads
  // end with the process.
  const auto finish = [&](int code) {
    std::fflush(stdout);
    (void)test_support::wait_until([&] {
      Result<bool> none = c->request<bool>(ClientMsg{ClientMsg::ListSessions{}}, [](ServerMsg& m) -> std::optional<bool> {
        if (auto* s = m.get_if<ServerMsg::Sessions>()) return s->sessions.empty();
        return std::nullopt;
      });
      return !none || *none;
    }, std::chrono::seconds(30));
    std::error_code ec;
    fs::remove_all(home.path(), ec);
    std::_Exit(code);
  };
  if (failed) {
    std::printf("  not measured: %s\n", failed->c_str());
    finish(1);
  }
  const auto row = [&](const char* what, const std::vector<double>& times) {
    std::printf("  %-44s %8.3f s  %8.1f MiB/s   runs:", what, median(times),
                static_cast<double>(in->bytes) / (1 << 20) / median(times));
    for (double t : times) std::printf(" %.3f", t);
    std::printf("\n");
  };
  row("voro attach in a terminal (median)", attaches);
  row("the phone through its socket (median)", phones);
  const double ratio = median(ratios);
  std::printf("  phone ratio %.2f x  <= %.2f  %s\n", ratio, kTarget, harness::verdict(ratio <= kTarget));
  finish(0);
}
