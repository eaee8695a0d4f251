/*
 * Keeps the latest picture of each agent's device screen and pushes it to the connected viewers.
 * follow, acknowledge, drop_viewers and tick_viewers change the viewer list or its pacing, and
 * update_android then decides whether a detached capture thread should exist. That thread runs
 * stream_device_screen and hands its pictures to set_frame, which stores them in the entry and
 * offers them at once. resend_frame ties the two sides together: it is set while a stored picture
 * still has to go out, and screen captures wait until it is cleared. The thread works from its own
 * StreamJob copy, so slow captures and pipe reads happen without the table lock.
 */
#include "cli/daemon/devices/stream.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <span>
#include <thread>
#include <utility>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/device/project.h"
#include "core/digest.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "core/times.h"
#include "core/versioned.h"

namespace devices {
namespace {

// Checked against the length prefix before the buffer is resized, so a garbled header cannot ask
// for gigabytes.
constexpr std::uint32_t kDeviceFrameLimit = 8U * 1024U * 1024U;
// While the cached toolchain check is younger than this, opening a screen starts no new probe.
constexpr std::uint64_t kProbeAfterMs = 60'000;

// Three misses are tolerated and the fourth ends it. Such a viewer stays in the list, so a later
// acknowledgement can bring it back.
bool watching(const vorod::live::LiveViewer& v) { return v.misses <= 3; }

std::pair<float, float> css_of(const DeviceEntry& e) {
  if (e.model) return {static_cast<float>(e.model->points.first), static_cast<float>(e.model->points.second)};
  return {402.0F, 874.0F};
}

// The thread is not joined: it holds a StreamHandle sharing the same stop flag and leaves when it
// sees it. The reset to 0 matches no real zoom, since stream_factor returns at least 0.1.
void stop_stream(DeviceEntry& e) {
  if (std::optional<StreamHandle> stream = std::exchange(e.stream, std::nullopt)) stream->halt();
  e.stream_factor = 0;
}

// Reads the size from a PNG or JPEG header without decoding the picture; {0, 0} when the bytes are
// neither.
std::pair<std::uint16_t, std::uint16_t> picture_size(const std::string& bytes) {
  static constexpr unsigned char kPng[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // A PNG opens with 8 signature bytes, a 4-byte length and a 4-byte chunk type, so width sits at
  // 16 and height at 20; 24 bytes make both reads stay in bounds.
  if (bytes.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), bytes.begin(),
                                       [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
      // Capped rather than cut to 16 bits: a width of 70000 becomes 65535, where a plain cast
      // would give 4464.
      return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 65535));
    };
    return {be32(16), be32(20)};
  }
  std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto size = vorod::live::jpeg_size(span)) return *size;
  return {0, 0};
}

// A pipe may deliver fewer bytes than asked for, so this loops until all `n` have arrived. Data
// that ends midway gives false and leaves the buffer partly filled.
bool read_all(int fd, char* at, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One run of the AXe video; the number of frames it delivered, or none when
// the helper could not start.
std::optional<int> axe_run(const StreamJob& job) {
  runner::Command command =
      ios::axe_command(*job.toolchain, *job.toolchain->axe,
                       {"stream-video", "--udid", job.device_id, "--format", "raw", "--fps", "10", "--quality", "70",
                        "--scale", factor_text(job.factor)});
  int err[2] = {-1, -1};
  // Close-on-exec keeps other processes started meanwhile from inheriting the write end, which
  // would hold off the end of data for the stderr reader.
  if (::pipe2(err, O_CLOEXEC) != 0) {
    vorod::log(std::string("bench: the AXe stream did not open: ") + std::strerror(errno));
    return std::nullopt;
  }
  runner::SpawnOptions options;
  options.out = runner::Stdio::Pipe;
  options.err_fd = err[1];
  // The parent's write end is closed right after the spawn, whether it worked or not; left open,
  // it would keep the stderr pipe from ever reaching its end.
  Result<runner::Child> child_r = runner::spawn(command, options);
  ::close(err[1]);
  if (!child_r) {
    ::close(err[0]);
    vorod::log("bench: the AXe stream did not open: " + child_r.error().text());
    return std::nullopt;
  }
  runner::Child child = std::move(*child_r);
  // The pid is published before the stop flag is read, while halt sets the flag before it takes
  // the pid. Whichever way the two interleave, at least one side sees the other and the helper
  // gets its SIGTERM.
  job.handle.pid->store(child.pid());
  if (job.handle.stop->load()) child.kill(SIGTERM);
  const int err_fd = err[0];
  if (!vorod::start_detached("", [err_fd] { ios::axe_stderr_note(err_fd); })) ::close(err_fd);
  const int out = child.take_stdout();
  int frames = 0;
  std::string bytes;
  // A stop has no other way to interrupt this blocking read: the SIGTERM ends the helper, its end
  // of the pipe closes and read_framed returns false.
  while (read_framed(out, bytes, kDeviceFrameLimit)) {
    set_frame(job.agent, std::move(bytes));
    // The string was moved from, so it is put back into a known empty state before it is filled
    // again.
    bytes.clear();
    ++frames;
  }
  ::close(out);
  (void)child.wait();
  // Only the helper this run started is cleared: a stop took it already.
  int mine = child.pid();
  (void)job.handle.pid->compare_exchange_strong(mine, 0);
  return frames;
}

// The screen as an image, taken once.
Result<std::string> capture(const StreamJob& job) {
  if (job.android) {
    if (!procs::alive(job.emulator_pid)) return Error("the emulator closed");
    return android::screencap(*job.toolchain, job.device_id);
  }
  std::error_code ec;
  std::filesystem::create_directories(job.folder, ec);
  // The process id in the name keeps two processes that share the folder from overwriting each
  // other's capture.
  const std::filesystem::path file = job.folder / ("frame-" + std::to_string(::getpid()) + ".jpg");
  if (Status shot = ios::screenshot(*job.toolchain, job.device_id, file); !shot) return std::move(shot).error();
  std::optional<std::string> bytes = versioned::read_bytes_or_none(file);
  std::filesystem::remove(file, ec);
  if (!bytes) return Error("could not read " + file.string());
  return std::move(*bytes);
}

// One ready viewer is enough for a capture, and none is taken while a stored picture is still
// pending, so captures go no faster than the viewers take them.
bool capture_wanted(const proto::SessionId& agent) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  const DeviceEntry* e = find(t, agent);
  if (!e || e->phase != proto::LivePhase::Live || e->resend_frame) return false;
  return std::any_of(e->viewers.viewers.begin(), e->viewers.viewers.end(),
                     [](const vorod::live::LiveViewer& v) { return !v.in_flight && watching(v); });
}

void captures(const StreamJob& job) {
  const auto period = std::chrono::milliseconds(job.android ? 250 : 500);
  // Starting one period in the past lets the first capture happen at once.
  auto last = std::chrono::steady_clock::now() - period;
  while (!job.handle.stop->load()) {
    if (capture_wanted(job.agent) && std::chrono::steady_clock::now() - last >= period) {
      // Taken before the capture, so the period runs from start to start: on Android a 100 ms
      // capture leaves about 150 ms to wait, and a 300 ms one leaves none.
      last = std::chrono::steady_clock::now();
      Result<std::string> shot = capture(job);
      if (shot) {
        set_frame(job.agent, std::move(*shot));
        continue;
      }
      vorod::log("bench: could not get the device screen: " + shot.error().text());
      // A failing device is tried about once a second, which also limits the log to that pace.
      sleep_ms(1000);
      continue;
    }
    sleep_ms(40);
  }
}

}  // namespace

std::string factor_text(float factor) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(factor));
  return buf;
}

// Example: a 600 × 1300 viewer of a 402 × 874 point screen at scale 3 (1206 × 2622 pixels) gives
// ratios 0.4975 and 0.4958. The smaller one is 9.92 steps of 0.05, rounded up to 10, so the factor
// is 0.5.
float stream_factor(std::uint16_t max_w, std::uint16_t max_h, float points_w, float points_h, float scale) {
  // Written as a negated comparison so that a NaN product also ends here, as well as zero and
  // negative ones.
  if (max_w == 0 || max_h == 0 || !(points_w * scale > 0)) return 1.0F;
  const double fw = max_w / (static_cast<double>(points_w) * scale);
  const double fh = max_h / (static_cast<double>(points_h) * scale);
  const double m = fh < fw ? fh : fw;  // fw when the comparison is undefined
  double steps = m * 20.0;
  // An exact fit stays on its step whatever the float error.
  const double near = std::round(steps);
  // Without the tolerance a ratio of 0.5 computed as 10.000001 steps would round up to 11 and give
  // 0.55.
  steps = std::fabs(steps - near) <= 20.0 * 1e-6 ? near : std::ceil(steps);
  // A viewer larger than the screen still gets 1, so the picture is never enlarged; a very small
  // one gets 0.1.
  const double factor = std::clamp(steps / 20.0, 0.1, 1.0);
  return static_cast<float>(factor);
}

// The prefix is four bytes, highest first: 00 01 00 00 announces 65536 bytes. After false the
// position in the stream is unknown and `out` may hold part of a picture, so the caller must stop
// reading and discard it.
bool read_framed(int fd, std::string& out, std::uint32_t limit) {
  unsigned char head[4];
  if (!read_all(fd, reinterpret_cast<char*>(head), 4)) return false;
  const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                          (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
  if (n == 0 || n > limit) return false;
  out.resize(n);
  return read_all(fd, out.data(), n);
}

// Serves both platforms, despite its name. It compares what the entry needs with what runs, so
// calling it again without a change does nothing.
void update_android(DeviceEntry& e, const proto::SessionId& agent) {
  const bool runs = e.phase == proto::LivePhase::Live && !e.device_id.empty() &&
                    (e.platform != device::Platform::Android || procs::alive(e.emulator_pid));
  const auto& list = e.viewers.viewers;
  if (!runs || list.empty() || std::none_of(list.begin(), list.end(), watching)) {
    stop_stream(e);
    return;
  }
  std::uint16_t max_w = 0, max_h = 0;
  // Width and height are maximized separately: viewers of 600 × 400 and 300 × 900 ask together for
  // 600 × 900.
  for (const vorod::live::LiveViewer& v : list) {
    max_w = std::max(max_w, v.max_width);
    max_h = std::max(max_h, v.max_height);
  }
  float pw = 402, ph = 874, scale = 3.0F;
  if (e.model) {
    pw = e.model->points.first;
    ph = e.model->points.second;
    scale = e.model->scale;
  }
  const float factor = stream_factor(max_w, max_h, pw, ph, scale);
  if (e.stream) {
    // The AXe helper gets its scale on the command line, so an iPhone's new zoom needs a new
    // stream. Android captures ignore the factor, so their thread carries on.
    if (factor == e.stream_factor || e.platform == device::Platform::Android) return;
    stop_stream(e);
  }
  // Only the cached toolchain is used, because the table lock is held here. With none cached no
  // stream starts, and a later call tries again.
  ToolchainHandle toolchain = cached_toolchain();
  if (!toolchain) return;
  StreamJob job;
  job.device_id = e.device_id;
  job.toolchain = std::move(toolchain);
  job.agent = agent;
  job.android = e.platform == device::Platform::Android;
  job.emulator_pid = e.emulator_pid;
  job.folder = dir(agent);
  job.factor = factor;
  // Copied before the job moves into the thread; both copies share the stop flag and the pid,
  // which is how the entry reaches the thread later.
  StreamHandle handle = job.handle;
  if (!vorod::start_detached("device-stream", [job = std::move(job)]() mutable { stream_device_screen(std::move(job)); }))
    return;
  e.stream = std::move(handle);
  e.stream_factor = factor;
}

void drop_viewers(vorod::ConnectionId connection) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  for (auto& [agent, e] : t.entries) {
    std::erase_if(e.viewers.viewers, [&](const vorod::live::LiveViewer& v) { return v.client == connection; });
    update_android(e, agent);
  }
}

void offer_device_frame(DeviceEntry& e, const proto::SessionId& agent) {
  if (!e.resend_frame || !e.frame || !e.frame->jpeg) return;
  const auto [css_w, css_h] = css_of(e);
  const std::string& bytes = *e.frame->jpeg;
  std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // When push_frame returns false the flag stays set, and the next acknowledgement or tick offers
  // the picture again.
  if (vorod::live::push_frame(e.viewers, proto::LiveTarget::Device{agent}, span, e.frame->width, e.frame->height,
                              css_w, css_h)) {
    e.resend_frame = false;
  }
}

// Hashing and header parsing come before the lock, so a large picture does not hold up other
// agents. An agent without an entry is left without one.
void set_frame(const proto::SessionId& agent, std::string bytes) {
  std::string digest = digest::sha256(bytes);
  const auto [w, h] = picture_size(bytes);
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry* e = find(t, agent);
  if (!e) return;
  // An unchanged screen stops here, so a still device causes no traffic.
  if (e->frame && e->frame->digest == digest) return;
  e->frame = Frame{std::make_shared<const std::string>(std::move(bytes)), w, h, std::move(digest)};
  e->resend_frame = true;
  offer_device_frame(*e, agent);
}

void follow(const vorod::StateHandle& daemon, vorod::ConnectionId connection, const vorod::FrameSender& sender,
            const proto::SessionId& agent, bool open, std::uint16_t width, std::uint16_t height) {
  bool bring_park = false;
  bool probe = false;
  {
    const bool view_only = !helper_known();
    DeviceTable& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    DeviceEntry& e = entry(t, agent);
    e.used_at_ms = times::now_ms();
    // Removed for opening and closing alike, so a client that opens again with another size
    // replaces its old viewer instead of being listed twice.
    std::erase_if(e.viewers.viewers, [&](const vorod::live::LiveViewer& v) { return v.client == connection; });
    if (open) {
      vorod::live::LiveViewer viewer;
      viewer.queue = sender;
      viewer.client = connection;
      viewer.max_width = width;
      viewer.max_height = height;
      e.viewers.viewers.push_back(std::move(viewer));
      device::DeviceState state = state_view(e, view_only);
      e.last_sent = state;
      vorod::reply(sender, proto::ServerMsg::DeviceState{agent, std::move(state)});
      // The stored picture counts as pending again, otherwise a new viewer of a still screen would
      // wait for the next change.
      e.resend_frame = e.frame.has_value();
      bring_park = !e.frame && (e.phase == proto::LivePhase::Parked || e.phase == proto::LivePhase::Closed);
    }
    update_android(e, agent);
    offer_device_frame(e, agent);
    // The comparison relies on the numeric order of LivePhase: Missing and every phase after it
    // count as having no usable device.
    if (open && (e.phase == proto::LivePhase::Empty ||
                 static_cast<int>(e.phase) >= static_cast<int>(proto::LivePhase::Missing))) {
      ToolchainHandle cached = cached_toolchain();
      probe = !cached || cached->checked_at + kProbeAfterMs < times::now_ms();
    }
  }
  // Done after the lock is released: this reads from disk, and set_frame takes the same
  // non-recursive lock.
  if (bring_park) {
    std::optional<std::string> bytes = versioned::read_bytes_or_none(dir(agent) / "park.jpg");
    if (bytes && !bytes->empty()) set_frame(agent, std::move(*bytes));
  }
  if (!probe || !daemon) return;
  vorod::SessionHandle session = vorod::session(*daemon, agent);
  if (!session) return;
  const device::project::MobileProject found = device::project::detect(paths::project_root(session->info().cwd));
  if (!found.android && !found.ios) return;
  // The copied handle keeps the daemon state alive for the thread, which may outlast this call.
  vorod::StateHandle keep = daemon;
  (void)vorod::start_detached("bench-probe", [keep] { (void)bench_info(*keep); });
}

void acknowledge(const proto::SessionId& agent, vorod::ConnectionId connection, std::uint32_t seq) {
  DeviceTable& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry* e = find(t, agent);
  if (!e) return;
  auto it = std::find_if(e->viewers.viewers.begin(), e->viewers.viewers.end(),
                         [&](const vorod::live::LiveViewer& v) { return v.client == connection; });
  if (it == e->viewers.viewers.end()) return;
  if (vorod::live::acknowledge(*it, seq)) {
    // A viewer that had stopped watching is back: the stream follows, and
    // it gets the newest picture again.
    update_android(*e, agent);
    if (e->frame) e->resend_frame = true;
  }
  // Offered after every acknowledgement from a known viewer, since it may have made that viewer
  // ready for a picture already pending.
  offer_device_frame(*e, agent);
}

// The stream is reconsidered only when a late picture was released and nobody watches any more;
// the offer runs on every tick.
void tick_viewers(DeviceEntry& e, const proto::SessionId& agent, std::uint64_t now_ms) {
  if (vorod::live::release_late(e.viewers, now_ms) && e.stream &&
      std::none_of(e.viewers.viewers.begin(), e.viewers.viewers.end(), watching)) {
    update_android(e, agent);
  }
  offer_device_frame(e, agent);
}

void stream_device_screen(StreamJob job) {
  if (!job.android && job.toolchain && job.toolchain->axe) {
    int failures = 0;
    while (true) {
      if (job.handle.stop->load()) return;
      std::optional<int> frames = axe_run(job);
      if (!frames) break;
      // A stop also ends the run, so it is checked again before the run can count as a failure.
      if (job.handle.stop->load()) return;
      // A run that delivered frames sets the count to 1, not 0, because its ending is itself a
      // failure. One such run followed by two empty ones gives 1, 2, 3 and falls back to captures,
      // as three empty runs do.
      failures = *frames == 0 ? failures + 1 : 1;
      sleep_ms(1000);
      if (failures >= 3) {
        vorod::log("bench: the AXe stream failed three times; using screen captures");
        break;
      }
    }
  }
  captures(job);
}

}  // namespace devices
