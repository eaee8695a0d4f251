/*
 * Runs one HTTP request through a curl child process and turns its raw output into a status,
 * headers and body. run_curl drives the rest: it spawns curl with curl_args, writes the text from
 * curl_config to its standard input, and reads the answer while a second thread drains standard
 * error. Once curl has ended, parse_curl_output splits the answer, and standard error supplies the
 * elapsed time or the failure text. The options and the parsers depend on each other, so a change
 * to one side needs the other checked.
 */
#include "cli/daemon/http/curl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "cli/daemon/services/curl_errors.h"
#include "core/browser_guard/url.h"
#include "core/http/requests.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "core/utf8.h"

namespace http {

namespace {

// Written by curl_config's write-out option and looked for by curl_time_ms and curl_failure, so
// all three must agree on it.
constexpr std::string_view kTimeMarker = "@@voro-time ";

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", with no
// empty line after the final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    at = end + 1;
  }
  return out;
}

bool has_header(const Headers& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers) {
    if (ascii_lower(name) == lower_name) return true;
  }
  return false;
}

std::string curl_program() {
  std::error_code ec;
  return std::filesystem::is_regular_file("/usr/bin/curl", ec) ? "/usr/bin/curl" : "curl";
}

// Reads `fd` up to its end or past the limit; true when it ran past.
bool read_output(int fd, std::string& out) {
  char buffer[65536];
  while (out.size() <= kCurlReadLimit) {
    // Asks for at most one byte beyond the limit. That extra byte tells an output of exactly
    // kCurlReadLimit bytes, which is complete, from a longer one, which is cut back below.
    const std::size_t want = std::min(sizeof buffer, kCurlReadLimit + 1 - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (out.size() <= kCurlReadLimit) return false;
  out.resize(kCurlReadLimit);
  return true;
}

}  // namespace

std::string config_line(std::string_view name, std::string_view value) {
  std::string out(name);
  out += " = \"";
  // An unescaped quote or line feed would end the value early and let the remainder be read as
  // further options. The value a"b is written as "a\"b".
  for (char c : value) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += "\"\n";
  return out;
}

std::string curl_config(const HttpRequest& request) {
  std::string out = config_line("url", request.url);
  // The head option tells curl that no body follows; merely naming HEAD as the request method
  // would leave it waiting for one.
  out += request.method == "HEAD" ? std::string("head\n") : config_line("request", request.method);
  for (const auto& [name, value] : request.headers) out += config_line("header", name + ": " + value);
  if (request.body) {
    // Unlike curl's plain data option, data-raw gives a leading "@" no special meaning, so such a
    // body is sent as text and not taken as a file name.
    out += config_line("data-raw", *request.body);
    // Without it curl would send its own form content type.
    if (!has_header(request.headers, "content-type")) out += config_line("header", "Content-Type:");
  }
  if (!has_header(request.headers, "user-agent")) out += config_line("user-agent", "Voro");
  // Sends the time to standard error, apart from the body on standard output. The leading line
  // feed makes the marker start a line of its own even after unfinished text.
  out += config_line("write-out", "%{stderr}\n" + std::string(kTimeMarker) + "%{time_total}\n");
  return out;
}

std::vector<std::string> curl_args(bool local) {
  // "-q" works only as the first argument and keeps the user's curlrc out. "--include" supplies
  // the header blocks that parse_curl_output needs, "-sS" drops the progress meter but keeps the
  // error line for curl_failure, and "--globoff" leaves brackets and braces in the address
  // literal.
  return {"-q",           "-sS", "--include", "--globoff", "--compressed", "--proto", "=http,https", "--max-redirs", "0",
          "--connect-timeout", local ? "3" : "10", "--max-time", std::to_string(kCurlMaxSeconds), "-K", "-"};
}

std::uint64_t curl_time_ms(std::string_view err) {
  for (std::string_view line : lines_of(err)) {
    if (!line.starts_with(kTimeMarker)) continue;
    const std::string rest(proto::trim(line.substr(kTimeMarker.size())));
    if (rest.empty()) return 0;
    char* end = nullptr;
    const double seconds = std::strtod(rest.c_str(), &end);
    // Trailing text makes the time unreadable. NaN is refused here because it would pass both
    // range comparisons below and reach the integer cast.
    if (end != rest.c_str() + rest.size() || std::isnan(seconds)) return 0;
    // "0.1234" becomes 123.4 and is kept as 123.
    const double ms = std::round(seconds * 1000.0);
    if (ms <= 0) return 0;
    // Converting a double beyond the integer's range is undefined behavior, so large values stop
    // at the maximum.
    if (ms >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(ms);
  }
  return 0;
}

std::string curl_failure(std::string_view err, std::string_view url) {
  // Stays the result when standard error holds only blank lines and the time line.
  std::string message = "curl failed";
  for (std::string_view line : lines_of(err)) {
    const std::string_view t = proto::trim(line);
    if (t.empty() || t.starts_with(kTimeMarker)) continue;
    message = std::string(t);
    break;
  }
  // "curl: (7) Failed to connect" loses its prefix here, then splits into number "7" and detail
  // "Failed to connect". Text without the "(n) " form is returned as it stands.
  if (message.starts_with("curl: ")) message.erase(0, 6);
  if (!message.starts_with("(")) return message;
  const std::size_t close = message.find(") ");
  if (close == std::string::npos) return message;
  const std::string number = message.substr(1, close - 1);
  const std::string detail = message.substr(close + 2);
  if (number == "6") return i18n::tr("could not find the host %{host}", {{"host", browser_guard::host(url)}});
  if (number == "7") {
    return i18n::tr("nothing answered at %{url} (%{detail})",
                    {{"url", short_url(url)}, {"detail", detail}});
  }
  if (number == "28") return i18n::tr("ran past %{n} s without finishing", {{"n", kCurlMaxSeconds}});
  return detail;
}

Result<CurlAnswer> parse_curl_output(std::string_view output) {
  std::string_view rest = output;
  while (true) {
    std::size_t end = rest.find("\r\n\r\n");
    std::size_t sep = 4;
    if (end == std::string_view::npos) {
      end = rest.find("\n\n");
      sep = 2;
    }
    if (end == std::string_view::npos) return Error(i18n::tr("the response came without an HTTP header"));
    // Only the header block is sanitized; the body keeps its raw bytes. Sanitizing may change the
    // length, so the advance to the next block uses offsets in `rest`.
    const std::string block = utf8::sanitize(rest.substr(0, end + sep));
    const std::vector<std::string_view> lines = lines_of(block);
    const std::string_view first = lines.empty() ? std::string_view() : lines[0];
    const std::size_t space1 = first.find(' ');
    std::string_view code_text;
    std::string_view reason;
    if (space1 != std::string_view::npos) {
      const std::size_t space2 = first.find(' ', space1 + 1);
      // "HTTP/1.1 404 Not Found" gives code "404" and reason "Not Found"; "HTTP/2 200" has no
      // second space and leaves the reason empty.
      code_text = first.substr(space1 + 1, space2 == std::string_view::npos ? std::string_view::npos : space2 - space1 - 1);
      if (space2 != std::string_view::npos) reason = proto::trim(first.substr(space2 + 1));
    }
    if (code_text.starts_with('+')) code_text.remove_prefix(1);
    std::uint16_t status = 0;
    const auto [ptr, ec] = std::from_chars(code_text.data(), code_text.data() + code_text.size(), status);
    if (space1 == std::string_view::npos || code_text.empty() || ec != std::errc() ||
        ptr != code_text.data() + code_text.size()) {
      return Error(i18n::tr("unexpected answer: %{line}", {{"line", proto::truncate(first, 80)}}));
    }
    rest = rest.substr(end + sep);
    // Goes on to the next header block, as when "100 Continue" precedes the real answer. Each turn
    // consumes a block, so the loop ends.
    if ((status >= 100 && status <= 199) || ascii_lower(reason) == "connection established") continue;
    CurlAnswer answer;
    answer.status = status;
    answer.reason = std::string(reason);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::size_t colon = lines[i].find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = proto::trim(lines[i].substr(0, colon));
      if (name.empty()) continue;
      answer.headers.emplace_back(std::string(name), std::string(proto::trim(lines[i].substr(colon + 1))));
    }
    answer.body = std::string(rest);
    return answer;
  }
}

Result<CurlAnswer> run_curl(const HttpRequest& request, bool local) {
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return Error(i18n::tr("could not run curl: %{error}", {{"error", std::strerror(errno)}}));
  }
  runner::Command command{curl_program(), curl_args(local)};
  runner::SpawnOptions options;
  options.in = runner::Stdio::Pipe;
  options.out = runner::Stdio::Pipe;
  // The parent's copy of this end has to be closed after the spawn, or the draining thread would
  // never see the end of the pipe.
  options.err_fd = err_pipe[1];
  Result<runner::Child> started = runner::spawn(command, options);
  ::close(err_pipe[1]);
  if (!started) {
    ::close(err_pipe[0]);
    return Error(i18n::tr("could not run curl: %{error}", {{"error", started.error().text()}}));
  }
  runner::Child child = std::move(*started);
  std::string err;
  // Runs alongside the reading of standard output; otherwise curl could block on a full error pipe
  // while this thread waits for its answer. `err` belongs to the thread until the join.
  std::thread drain([&err, fd = err_pipe[0]] { err = services::read_error_output(fd); });
  // A write cut short by curl's end leaves curl what it read; its own
  // failure then says what went wrong.
  const int in = child.take_stdin();
  (void)runner::write_stdin(in, curl_config(request));
  ::close(in);
  const int out_fd = child.take_stdout();
  std::string output;
  const bool truncated = read_output(out_fd, output);
  // Nothing reads the output past the limit, so curl is ended now and the wait below returns
  // promptly.
  if (truncated) child.kill(SIGKILL);
  ::close(out_fd);
  const int status = child.wait();
  // Comes before every later return, since destroying a thread that is still joinable terminates
  // the program.
  drain.join();
  if (status == -1) return Error(std::string(std::strerror(ECHILD)));
  const bool failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // A curl killed for exceeding the limit also counts as failed, so `truncated` keeps its partial
  // answer out of the error path.
  if (failed && !truncated) {
    std::string failure = curl_failure(err, request.url);
    if (output.empty()) return Error(std::move(failure));
  }
  Result<CurlAnswer> answer = parse_curl_output(output);
  if (!answer) return answer;
  answer->ms = curl_time_ms(err);
  answer->truncated = truncated;
  return answer;
}

}  // namespace http
