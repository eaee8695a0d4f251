// cli/daemon/http/curl.h: the HTTP tool runs each request through the curl
// program, the whole request given as a configuration on curl's standard
// input (the command line holds only fixed options, so no secret is ever on
// it), and reads the raw answer, headers included, from its standard
// output. The request comes with its secrets filled in, so the texts given
// back may hold secret values: the caller masks them before keeping them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/http.h"
#include "core/result.h"

namespace http {

struct CurlAnswer {
  std::uint16_t status = 0;  // of the final answer
  std::string reason;        // trimmed; may be empty
  Headers headers;           // of the final answer, in arrival order
  std::string body;          // every byte after the final header block
  std::uint64_t ms = 0;      // curl's total time; 0 when it did not say
  bool truncated = false;    // the output ran past kCurlReadLimit and was cut
};

inline constexpr std::size_t kCurlReadLimit = 1024 * 1024;
inline constexpr int kCurlMaxSeconds = 30;

// `name = "value"` and a line feed, the value quoted as curl's
// configuration files quote: tab, line feed, vertical tab, carriage return,
// double quote and backslash escaped, every other byte as it is.
std::string config_line(std::string_view name, std::string_view value);
// The configuration text curl reads for `request`.
std::string curl_config(const HttpRequest& request);
// The fixed arguments after the program's name; `local` (the address is on
// this computer) shortens the connect limit from 10 s to 3 s.
std::vector<std::string> curl_args(bool local);

// The milliseconds of the "@@voro-time " line of curl's standard error,
// rounded half away from zero; 0 without one.
std::uint64_t curl_time_ms(std::string_view err);
// The failure text of a run that ended badly, from its standard error:
// curl's errors 6, 7 and 28 said for people, others as curl wrote them;
// empty when curl wrote nothing but the time.
std::string curl_failure(std::string_view err, std::string_view url);
// The final answer in curl's --include output, after any 1xx answers and a
// proxy's "connection established"; fails when there is no header block or
// its status line does not read.
Result<CurlAnswer> parse_curl_output(std::string_view output);

// Runs the request once through curl and reads at most 1 MiB of its
// output, killing curl when more comes. Fails with the text of curl's own
// failure, or when it cannot be started.
Result<CurlAnswer> run_curl(const HttpRequest& request, bool local);

}  // namespace http
