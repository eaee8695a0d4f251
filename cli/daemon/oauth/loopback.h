// cli/daemon/oauth/loopback.h: the browser's way back to a sign-in: a TCP
// listener on 127.0.0.1 at a port the system picks, polled until the browser
// returns to the path with the sign-in's `state` and a code, the user
// refuses, the wait is cancelled or five minutes pass. Each browser
// connection gets one small page and is closed; requests for other paths, or
// from another sign-in, are answered and the wait goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace oauth {

// Opens `url` in the user's browser with xdg-open, started beside the wait
// and never awaited: a browser that stays in the foreground until it exits
// would otherwise hold the sign-in that it has to come back to. Nothing
// with VORO_NO_BROWSER set; a failure to start is logged.
void open_browser(const std::string& url);

// A listening socket bound to 127.0.0.1 with port 0; the system's error text.
Result<UniqueFd> open_loopback();
// The port `listener` is bound to; the system's error text.
Result<std::uint16_t> bound_port(int listener);

// Up to 8,192 bytes of a request head, read 1,024 at a time with a 5 s
// receive limit, up to the blank line, the end of the stream or an error
// (invalid UTF-8 replaced).
std::string read_request_head(int connection);

// What one browser request is to the sign-in waiting at `path`.
struct Callback {
  enum class Kind { Unusable, OtherPath, WrongState, Refused, Code };
  Kind kind = Kind::Unusable;
  std::string value;  // the refusal's reason, or the code
};
Callback read_callback(std::string_view head, std::string_view path, std::string_view state);

// The whole HTTP answer: 200 with the "Done" page or 400 with the "It did
// not work" page, in the user's language, `text` escaped as its paragraph.
std::string answer_page(bool success, std::string_view text);

// What the sign-in does with the browser's code: the text of the success
// page, or the error that the failure page shows.
using Exchange = std::function<Result<std::string>(const std::string& code)>;
// The caller's test of a returned code; a code it refuses is answered as a
// return of another sign-in, and the wait goes on. Empty accepts every code.
using CodeTest = std::function<bool(std::string_view code)>;
// The cloud's codes: only A-Z, a-z, 0-9, "-", ".", "_" and "~".
bool unreserved_code(std::string_view code);

// Waits on `listener` (made non-blocking) for the browser, looking at
// `cancel` before the first accept, every 100 ms while nothing arrives and
// after each connection.
// Succeeds when the exchange of a returned code succeeds; fails with the
// exchange's error, the user's refusal, "Login cancelado." when cancelled,
// the 5-minute text when `limit` passes, or the accept error.
Status await_callback(int listener, std::string_view path, std::string_view state, const std::atomic<bool>& cancel,
                      const Exchange& exchange, const CodeTest& accept = {},
                      std::chrono::milliseconds limit = std::chrono::minutes(5));

}  // namespace oauth
