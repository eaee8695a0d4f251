// plugin-host/main/local.cpp
#include "plugin-host/main/local.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/plugin/checks.h"
#include "core/plugin/records.h"
#include "core/runner.h"
#include "core/saved_json.h"
#include "core/versioned.h"

namespace host_main {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The largest body the fetch program may read for an extension.
constexpr std::uint64_t kMaxBytes = 5'242'880;

// Looks up each granted secret in the environment: a grant named `TOKEN` reads
// `VORO_PLUGIN_SECRET_TOKEN`. A variable that is unset or not UTF-8 is left out of the map without
// an error here, which leaves the outcome to `fill_secrets`.
std::map<std::string, std::string> secret_values(const std::vector<plugin::SecretGrant>& secrets) {
  std::map<std::string, std::string> values;
  for (const plugin::SecretGrant& secret : secrets) {
    const char* value = std::getenv(("VORO_PLUGIN_SECRET_" + secret.name).c_str());
    if (value != nullptr && saved_json::is_utf8(value)) values[secret.name] = value;
  }
  return values;
}

// Continues after partial writes and interrupted calls, and gives up quietly on any other error. A
// reader that has gone away shows up as such an error only while SIGPIPE is ignored, as `main`
// arranges for the test mode. The descriptor stays open for the caller to close.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads until the other side closes. A read error ends the loop the same way, keeping what has
// arrived so far.
std::string read_all(int fd) {
  std::string out;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

// The last line of `output` that is JSON.
std::optional<Json> last_json_line(const std::string& output) {
  std::optional<Json> last;
  std::size_t start = 0;
  // A last line without a newline sets `end` to the size, so `start` becomes size + 1 and the loop
  // ends. After a final newline one empty line is still tried, and it does not parse.
  while (start <= output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string_view line(output.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // With exceptions turned off, a line that is not JSON comes back as a discarded value and is
    // skipped. A bare number does count as JSON, so the caller still has to check for an object.
    Json value = Json::parse(line, nullptr, false);
    if (!value.is_discarded()) last = std::move(value);
    start = end + 1;
  }
  return last;
}

}  // namespace

Local::Local(fs::path folder, std::string name, plugin::Grant grant, std::optional<fs::path> fleet_file,
             std::optional<fs::path> fetcher)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      grant_(std::move(grant)),
      fleet_file_(std::move(fleet_file)),
      fetcher_(std::move(fetcher)) {}

std::optional<fs::path> Local::fetch_program() {
  std::error_code ec;
  // The canonical path resolves symbolic links, so a linked program looks for `voro` beside the
  // real file and not beside the link.
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  fs::path voro = self.parent_path() / "voro";
  if (!fs::is_regular_file(voro, ec)) return std::nullopt;
  return voro;
}

// Runs one program per request: secrets go into the headers, the request goes to its standard
// input as one JSON line, and the last JSON line it prints is the answer. The request is taken by
// value, so the filled-in secrets stay in this copy.
Result<sandbox::HttpResponse> Local::http(sandbox::HttpRequest request, std::chrono::milliseconds timeout) {
  const auto host = plugin::url_host(request.url);
  const std::string host_name = host ? host->second : std::string();
  const std::map<std::string, std::string> values = secret_values(grant_.secrets);
  for (auto& [name, value] : request.headers) {
    // Only header values are filled, for the host of the URL, which is empty if none can be read
    // from it. The first failure returns before any program is started.
    Result<std::string> filled = plugin::fill_secrets(value, host_name, grant_.secrets, values);
    if (!filled) return std::move(filled).error();
    value = std::move(*filled);
  }
  Json line = request.to_json();
  line["max_bytes"] = kMaxBytes;
  // Cut to whole seconds but at least 1: 2500 ms becomes 2, and 400 ms becomes 0 and then 1.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  line["timeout_s"] = static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 1));

  std::error_code ec;
  if (!fetcher_ || !fs::is_regular_file(*fetcher_, ec)) {
    return Error("voro, which makes the http requests, is not next to voro-plugin-host");
  }
  runner::SpawnOptions streams;
  streams.in = runner::Stdio::Pipe;
  streams.out = runner::Stdio::Pipe;
  Result<runner::Child> started = runner::spawn({.program = fetcher_->string(), .args = {"http-fetch"}}, streams);
  if (!started) return Error(started.error().root_cause());
  runner::Child& child = *started;
  const int in = child.take_stdin();
  if (in < 0) return Error("no stdin");
  const int out = child.take_stdout();
  // `in` has been taken over from the child, so this early return has to close it.
  if (out < 0) {
    ::close(in);
    return Error("no stdout");
  }
  // A program that stops reading must not block this call: the writer is
  // left to finish by itself.
  std::thread([in, text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"] {
    // The thread owns its copy of the text because it can outlive the call. Closing the descriptor
    // afterwards gives the program its end of input.
    write_all(in, text);
    ::close(in);
  }).detach();
  // Shared with the reader, which may still be appending after a timeout has returned. Reading
  // alongside the wait also keeps a large answer from filling the pipe and holding up the
  // program's exit.
  auto output = std::make_shared<std::string>();
  std::thread reader([out, output] {
    *output = read_all(out);
    ::close(out);
  });

  // Five seconds more than the program is given, so its own timeout can be reported first: with 30
  // s it is killed only after 35 s.
  const auto deadline = std::chrono::steady_clock::now() + timeout + std::chrono::seconds(5);
  for (;;) {
    // Checked before the deadline, so a program that finished in the last moment still has its
    // answer used.
    if (child.try_wait()) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      child.kill(SIGKILL);
      // The reader ends once the killed program's output closes.
      reader.detach();
      return Error("the request timed out");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The output may be read only after this join; until then the reader can still be writing to it.
  reader.join();
  // Output that is not UTF-8 is dropped whole and then reported as no answer.
  std::string text = saved_json::is_utf8(*output) ? std::move(*output) : std::string();
  std::optional<Json> answer = last_json_line(text);
  if (!answer) return Error("voro did not answer the http request");
  const auto kind = answer->find("t");
  // A `t` of `fetch` marks a response. Anything else is a failure, worded by its `message` if that
  // is a string. On a value that is not an object, `find` gives `end()`.
  if (kind != answer->end() && kind->is_string() && *kind == "fetch") return sandbox::HttpResponse::from_json(*answer);
  const auto message = answer->is_object() ? answer->find("message") : answer->end();
  if (answer->is_object() && message != answer->end() && message->is_string()) {
    return Error(message->get<std::string>());
  }
  return Error("the request failed");
}

// A file that is missing, unreadable or not UTF-8 counts as an empty fleet, while text that does
// not hold agent records is an error naming the file. Without a project every agent is returned.
Result<std::vector<plugin::Agent>> Local::fleet(const std::optional<std::string>& project) {
  if (!grant_.fleet) return Error(name_ + " did not ask to see the agents.");
  const fs::path file = fleet_file_ ? *fleet_file_ : folder_ / "fixtures" / "fleet.json";
  Result<std::optional<std::string>> text = versioned::read_bytes(file);
  if (!text || !*text || !saved_json::is_utf8(**text)) return std::vector<plugin::Agent>{};
  Result<std::vector<plugin::Agent>> agents = plugin::read_record_text<std::vector<plugin::Agent>>(**text);
  if (!agents) return Error(file.string() + ": " + agents.error().text());
  if (!project) return agents;
  std::vector<plugin::Agent> kept;
  // Matching agents are moved out in file order; the source list is not used afterwards.
  for (plugin::Agent& agent : *agents) {
    if (agent.project == *project) kept.push_back(std::move(agent));
  }
  return kept;
}

Status Local::notify(const std::string& title, const std::string& body) {
  if (!grant_.notify) return Error(name_ + " did not ask to show notifications.");
  std::string line = "notification: " + title + " · " + body + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return {};
}

}  // namespace host_main
