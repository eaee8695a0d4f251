/*
 * Runs the desktop helper as a child process and turns its output into commands for the main loop.
 * look() and capture() each start a worker that picks a folder, starts the helper, writes one
 * request to its input and hands its output to forward(), whose own thread reads it while the
 * worker waits for the child. Workers own copies of the scene and sink and answer only through
 * Sink::send(). targets() writes the ids that parse_target() later reads back, so the two must
 * change together.
 */
#include "menubar/screen/screen.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/proto/cloud.h"
#include "core/runner.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "menubar/app/text.h"

namespace screen {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Sent after the helper's last output, and alone when the helper cannot start, so the loop sees an
// end in both cases.
const std::string kEnd = R"({"t":"end"})";

mac::Cmd as_command(Output as, std::string object) {
  if (as == Output::Look) return mac::cmd::Look{std::move(object)};
  return mac::cmd::Capture{std::move(object)};
}

// The whole output of a helper, read on a thread of its own; the thread
// owns its state with the waiter, so a waiter that gives up leaves it safe.
struct Collected {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;    // guarded by mu
  std::string text;     // guarded by mu; valid once done
};

// Reads without the lock and takes it only to hand the text over, so the waiter is never held up
// by a slow read. Text that is not valid UTF-8 is emptied as a whole, which the waiter then sees
// as no context.
void collect(UniqueFd fd, std::shared_ptr<Collected> into) {
  std::string all;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the end, or a read error: what was read is kept
    all.append(buf, static_cast<std::size_t>(n));
  }
  fd.reset();
  if (!utf8::valid(all)) all.clear();
  std::lock_guard<std::mutex> lock(into->mu);
  into->text = std::move(all);
  into->done = true;
  into->cv.notify_all();
}

// Tries the lines in order and copies out the first that parses, so other output ahead of the
// context does no harm. A last line without a line break is tried too: the search then gives npos
// and substr() takes the rest.
std::optional<std::string> first_context(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (context::AppContext::parse(line)) return std::string(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The output is a pipe in every case, which the caller must take and have read. The input is the
// null device for a context run and a pipe for "record" and "capture".
Result<runner::Child> start(const fs::path& ai, std::vector<std::string> args, runner::Stdio in) {
  runner::Command command;
  command.program = ai.string();
  command.args = std::move(args);
  runner::SpawnOptions options;
  options.in = in;
  options.out = runner::Stdio::Pipe;
  return runner::spawn(command, options);
}

// Goes ahead of the request line, in the same write, for a look and a capture alike.
std::string credential_line() {
  cloud::AiCredential own;
  own.source = cloud::AiSource::Own;
  return own.line() + "\n";
}

Json vocabulary_json(const Scene& scene, const fs::path& folder) {
  Json words = Json::array();
  for (std::string& word : route::vocabulary(scene.sessions, folder)) words.push_back(std::move(word));
  return words;
}

// The folder a look or capture goes to, and the context it read for it.
std::pair<fs::path, std::optional<std::string>> choose_folder(const fs::path& ai, const Scene& scene) {
  std::optional<std::string> line;
  std::optional<fs::path> folder;
  if (scene.with_context) {
    // No shot is asked for here, so the shorter limit of 1.5 s bounds how long this step delays
    // the helper's real run. The line is kept even when no project matches it: a look still
    // reports it, while the folder falls back to latest().
    line = read_context_line(ai, false);
    if (line) {
      if (std::optional<context::AppContext> read = context::AppContext::parse(*line))
        folder = context::project_for(*read, scene.sessions, scene.recent);
    }
  }
  if (!folder) folder = latest(scene.sessions, scene.recent);
  return {std::move(*folder), std::move(line)};
}

void write_ignoring_errors(int fd, std::string_view bytes) {
  // A helper that fails to read its request fails on its own; its output,
  // if any, still arrives.
  (void)runner::write_stdin(fd, bytes);
}

void run_look(fs::path ai, Scene scene, Sink sink) {
  auto [folder, line] = choose_folder(ai, scene);
  Result<runner::Child> child = start(ai, {"record"}, runner::Stdio::Pipe);
  if (!child) return sink.send(mac::cmd::Look{kEnd});
  auto input = std::make_shared<UniqueFd>(child->take_stdin());
  write_ignoring_errors(input->get(), credential_line() + setup_request(scene, folder));
  // Sent before forward() starts the reader, so the loop gets the recording before the first
  // output object. The command carries the only reference to the input pipe, which closes when the
  // last holder lets go of it.
  sink.send(mac::cmd::Recording{std::move(input), folder, std::move(line)});
  forward(child->take_stdout(), sink, Output::Look);
  child->wait();
}

void run_capture(fs::path ai, Scene scene, Sink sink) {
  auto [folder, line] = choose_folder(ai, scene);
  Result<runner::Child> child = start(ai, {"capture"}, runner::Stdio::Pipe);
  if (!child) return sink.send(mac::cmd::Capture{kEnd});
  {
    // The inner block closes the pipe as soon as the request is written, so the helper reads end
    // of file after it.
    UniqueFd input(child->take_stdin());
    write_ignoring_errors(input.get(), credential_line() + targets_request(scene, folder));
  }
  forward(child->take_stdout(), sink, Output::Capture);
  child->wait();
}

// Splits the output into lines across reads. If one read ends in the middle of a line, its first
// half stays in `pending` until a later read brings the line break.
void read_lines(UniqueFd fd, Sink sink, Output as) {
  std::string pending;
  char buf[8192];
  auto deliver = [&](std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    Result<Json> value = json::parse(line);
    // Lines that are not JSON objects are dropped without a report. An accepted one is written out
    // again in the compact layout, so the command does not carry the helper's own spacing.
    if (value && value->is_object()) sink.send(as_command(as, json::dump(*value, json::Layout::Compact)));
  };
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      deliver(std::string_view(pending).substr(start, nl - start));
    // Delivered lines are views into `pending`, so they are erased only after the loop, once per
    // read.
    pending.erase(0, start);
  }
  // The helper may end without a final line break, and after a read error half a line may be left;
  // the latter is dropped unless it parses.
  if (!pending.empty()) deliver(pending);
  fd.reset();
  sink.send(as_command(as, kEnd));
}

bool ended(const proto::SessionInfo& s) { return !route::live(s); }

}  // namespace

// The command goes in before the wake, so the woken loop finds it. Either member may be unset and
// is then skipped.
void Sink::send(mac::Cmd command) const {
  if (commands) commands->send(std::move(command));
  if (wake) wake();
}

std::chrono::milliseconds context_limit(bool shot) { return shot ? 2500ms : 1500ms; }

// Polls for the helper's exit while a second thread drains its output. Without that thread, a
// helper that writes more than the pipe holds would block and run into the limit.
std::optional<std::string> read_context_line(const fs::path& ai, bool shot) {
  std::vector<std::string> args{"context"};
  if (shot) args.insert(args.end(), {"--shot", "auto"});
  Result<runner::Child> child = start(ai, std::move(args), runner::Stdio::Null);
  if (!child) return std::nullopt;
  // One deadline covers both the exit and the text: without a shot, a helper that exits after 1.4
  // s leaves about 0.1 s for its output to end.
  const auto deadline = Clock::now() + context_limit(shot);
  auto output = std::make_shared<Collected>();
  std::thread(collect, UniqueFd(child->take_stdout()), output).detach();
  for (;;) {
    // The exit status is not judged beyond -1: a helper that fails after printing a context line
    // still gives that line.
    if (std::optional<int> status = child->try_wait()) {
      if (*status == -1) return std::nullopt;  // the wait itself failed
      break;
    }
    if (Clock::now() >= deadline) {
      // The kill alone leaves an entry in the process table; wait() collects it.
      child->kill(SIGKILL);
      child->wait();
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Something the helper left running may hold its output open: the text
  // is waited for only until the same limit.
  std::unique_lock<std::mutex> lock(output->mu);
  // The predicate covers text that was ready before the wait began, as well as spurious wake-ups.
  if (!output->cv.wait_until(lock, deadline, [&] { return output->done; })) return std::nullopt;
  return first_context(output->text);
}

std::optional<context::AppContext> read_context(const fs::path& ai, bool shot) {
  std::optional<std::string> line = read_context_line(ai, shot);
  return line ? context::AppContext::parse(*line) : std::nullopt;
}

void context_for(const fs::path& ai, bool shot, Sink sink, bool voice) {
  // `ai` is captured as a copy, because the caller's path may be gone before the thread runs. The
  // command is sent even when there is no line, so a caller can count on an answer.
  std::thread([ai, shot, sink = std::move(sink), voice] {
    sink.send(mac::cmd::Context{voice, read_context_line(ai, shot)});
  }).detach();
}

void look(const fs::path& ai, Scene scene, Sink sink) {
  std::thread(run_look, ai, std::move(scene), std::move(sink)).detach();
}

void capture(const fs::path& ai, Scene scene, Sink sink) {
  std::thread(run_capture, ai, std::move(scene), std::move(sink)).detach();
}

void forward(int fd, Sink sink, Output as) { std::thread(read_lines, UniqueFd(fd), std::move(sink), as).detach(); }

fs::path latest(const std::vector<proto::SessionInfo>& sessions, const std::vector<fs::path>& recent) {
  const proto::SessionInfo* best = nullptr;
  for (const proto::SessionInfo& s : sessions) {
    // The >= makes the later session win a tie: with outputs at 5, 9 and 9, the third is chosen.
    if (!ended(s) && (!best || s.last_output_at >= best->last_output_at)) best = &s;
  }
  if (best) return best->project;
  if (!recent.empty()) return recent.front();
  const char* home = std::getenv("HOME");
  return home ? fs::path(home) : fs::path("/tmp");
}

std::vector<std::pair<std::string, std::string>> targets(const fs::path& folder,
                                                         const std::vector<proto::SessionInfo>& sessions) {
  std::vector<std::pair<std::string, std::string>> out;
  const route::Destination orchestrator{route::Destination::Orchestrator{folder}};
  out.emplace_back("orq:" + utf8::sanitize(folder.native()), route::label(orchestrator, sessions));
  std::vector<const proto::SessionInfo*> agents;
  for (const proto::SessionInfo& s : sessions) {
    if (!ended(s) && s.agent.kind != proto::AgentKind::Shell && s.agent.kind != proto::AgentKind::Custom)
      agents.push_back(&s);
  }
  // For folder A, sessions A at 3, B at 9 and A at 7 come out as A at 7, A at 3, B at 9. The
  // stable sort keeps the app's order on ties.
  std::stable_sort(agents.begin(), agents.end(), [&](const proto::SessionInfo* a, const proto::SessionInfo* b) {
    const bool a_here = context::same_folder(a->project, folder);
    const bool b_here = context::same_folder(b->project, folder);
    if (a_here != b_here) return a_here;
    return a->last_output_at > b->last_output_at;
  });
  // Cut only after the sort, so what falls away is the end of the order: of eight agents, the last
  // two.
  if (agents.size() > 6) agents.resize(6);
  for (const proto::SessionInfo* s : agents) {
    std::string label = std::string(proto::label(s->agent.kind)) + " \u00B7 " + s->display_name();
    if (!context::same_folder(s->project, folder)) label += " (" + s->project_name() + ")";
    out.emplace_back("agente:" + s->id.text(), std::move(label));
  }
  out.emplace_back("nova", mac::tr("New task…"));
  out.emplace_back("voro", mac::tr("Draft in Voro"));
  return out;
}

// The folder form is tested before the length split, since "orq:/" has only five characters. From
// seven characters on, only the session form is possible; shorter ids must match a fixed word
// exactly, so "novaxyz" gives none.
std::optional<CaptureTarget> parse_target(std::string_view id) {
  if (id.size() < 4) return std::nullopt;
  if (id.starts_with("orq:"))
    return CaptureTarget{route::Destination{route::Destination::Orchestrator{fs::path(std::string(id.substr(4)))}}};
  if (id.size() >= 7) {
    if (!id.starts_with("agente:")) return std::nullopt;
    std::optional<proto::SessionId> session = proto::SessionId::parse(id.substr(7));
    if (!session) return std::nullopt;
    return CaptureTarget{route::Destination{route::Destination::Session{*session}}};
  }
  if (id == "nova") return CaptureTarget{CaptureTarget::NewTask{}};
  if (id == "voro") return CaptureTarget{CaptureTarget::Draft{}};
  return std::nullopt;
}

std::string setup_request(const Scene& scene, const fs::path& folder) {
  Json request;
  request["t"] = "setup";
  request["vocabulary"] = vocabulary_json(scene, folder);
  return json::dump(request, json::Layout::Compact) + "\n";
}

std::string targets_request(const Scene& scene, const fs::path& folder) {
  Json list = Json::array();
  for (auto& [id, label] : targets(folder, scene.sessions)) list.push_back(Json{{"id", id}, {"label", label}});
  Json request;
  request["t"] = "targets";
  request["targets"] = std::move(list);
  std::string last;
  // Takes the last non-empty part, because a trailing slash yields an empty one: "/home/u/proj/"
  // gives "proj". The root folder has no name to show and becomes null.
  for (const fs::path& part : folder) {
    if (!part.empty()) last = part.native();
  }
  if (last.empty() || last == "/" || fs::path(last).has_root_directory())
    request["project"] = nullptr;
  else
    request["project"] = utf8::sanitize(last);
  request["vocabulary"] = vocabulary_json(scene, folder);
  return json::dump(request, json::Layout::Compact) + "\n";
}

}  // namespace screen
