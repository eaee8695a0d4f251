// The departures board's two costs that grow: building a board (and its
// JSON) for many sessions, which a stream does several times a minute, and
// reading the largest frame the companion link allows.
//
// Rows: `build` plus `to_json` for 500 sessions beside 50 (at most 12
// times: ten times the sessions, with room for the sorts); one 16 MiB frame
// through `companion::read_frame` beside a plain recv loop over the same
// bytes of the same socket (at most 1.2 times).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "core/companion/frames.h"
#include "core/departures/build.h"

namespace {

constexpr double kBoardGoal = 12.0;
constexpr double kFrameGoal = 1.2;
constexpr std::size_t kFrame = 16 * 1024 * 1024;
constexpr std::uint64_t kNow = 1'772'452'805'000;

// `count` sessions in every status, half with a plan, some children and groups.
departures::BoardInputs inputs_of(std::uint32_t count) {
  departures::BoardInputs in;
  const proto::Status statuses[] = {proto::Status::Working, proto::Status::Idle, proto::Status::NeedsInput,
                                    proto::Status::Starting, proto::Status::Exited};
  for (std::uint32_t i = 0; i < count; ++i) {
    proto::SessionInfo s;
    for (int b = 0; b < 4; ++b) s.id.bytes[12 + b] = static_cast<std::uint8_t>((i * 2654435761u) >> (8 * b));
    s.id.bytes[0] = static_cast<std::uint8_t>(i);
    s.name = "session " + std::to_string(i);
    s.project = "/home/u/project" + std::to_string(i % 7);
    s.status = statuses[i % 5];
    s.unread = i % 3 == 0;
    s.created_at = kNow - 3'600'000 + i;
    s.status_since = kNow - 60'000 * (i % 20);
    s.turns = i % 4;
    s.last_message = "**Done**: the change " + std::to_string(i) + " is in";
    if (i % 2 == 0) {
      for (int step = 0; step < 5; ++step) {
        s.plan.push_back({"step " + std::to_string(step),
                          step < 2 ? proto::StepState::Done : step == 2 ? proto::StepState::Doing : proto::StepState::Todo,
                          std::nullopt});
        s.plan_since.push_back(kNow - 600'000 + 120'000 * step);
      }
    }
    if (i % 10 == 9) s.parent = in.sessions[i - 1].id;
    in.working_since[s.id] = s.created_at;
    in.doing[s.id] = "Reading src/file" + std::to_string(i) + ".rs";
    in.sessions.push_back(std::move(s));
  }
  return in;
}

std::size_t board_once(departures::BoardMemory& memory, const departures::BoardInputs& in) {
  return departures::build(memory, in, kNow).to_json().dump().size();
}

// One frame of kFrame bytes written into `fd` by a thread of its own.
std::thread write_frame(int fd, const std::vector<std::uint8_t>& bytes) {
  return std::thread([fd, &bytes] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  int runs = 15;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "departures_bench [--runs N]")) {
    return 2;
  }

  const departures::BoardInputs small = inputs_of(50), large = inputs_of(500);
  departures::BoardMemory small_memory, large_memory;
  std::size_t sink = 0;
  const harness::Medians boards = harness::alternating_medians(
      runs, [&] { sink += board_once(large_memory, large); }, [&] { sink += board_once(small_memory, small); });

  std::vector<std::uint8_t> wire(5 + kFrame, 0x61);
  wire[0] = static_cast<std::uint8_t>(kFrame >> 24);
  wire[1] = static_cast<std::uint8_t>(kFrame >> 16);
  wire[2] = static_cast<std::uint8_t>(kFrame >> 8);
  wire[3] = static_cast<std::uint8_t>(kFrame);
  wire[4] = 1;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::perror("departures_bench: socketpair");
    return 1;
  }
  bool frames_ok = true;
  const harness::Medians frames = harness::alternating_medians(
      runs,
      [&] {
        std::thread writer = write_frame(pair[0], wire);
        Result<std::optional<companion::Frame>> frame = companion::read_frame(pair[1]);
        writer.join();
        frames_ok = frames_ok && frame && *frame && (*frame)->payload.size() == kFrame;
      },
      [&] {
        std::thread writer = write_frame(pair[0], wire);
        std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[wire.size()]);
        std::size_t done = 0;
        while (done < wire.size()) {
          const ssize_t n = ::recv(pair[1], buffer.get() + done, wire.size() - done, 0);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        writer.join();
        frames_ok = frames_ok && done == wire.size();
      });
  ::close(pair[0]);
  ::close(pair[1]);
  if (!frames_ok) {
    std::fprintf(stderr, "departures_bench: a frame did not arrive whole\n");
    return 1;
  }

  std::printf("== departures board (%d runs, side by side; %zu bytes of JSON)\n", runs, sink / (2 * runs));
  bool met = harness::time_row("build + to_json, 500 sessions beside 50", boards.ours, boards.floor, kBoardGoal);
  met = harness::time_row("16 MiB frame: read_frame beside a recv loop", frames.ours, frames.floor, kFrameGoal) && met;
  return 0;
}
