/*
 * Runs HTTP requests over libcurl's multi interface and hands out an answer while its body may
 * still be arriving. A request takes a handle pair from the agent's pool, sets it up and steps the
 * transfer until the head is there; libcurl's callbacks fill the Transfer's status, headers and
 * buffer during those steps. The Body then owns the Transfer and steps it on whenever a read needs
 * more bytes, so the transfer moves only while a caller waits on it. Destroying the Transfer
 * returns the handles to the pool or closes them.
 */
#include "core/http/client.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "core/central/unicode.h"
#include "core/http/curl_lib.h"
#include "core/i18n.h"

namespace http_client {
namespace detail {

namespace {
constexpr long kConnectLimitMs = 30'000;
// Idle handles kept for their open connections; more are closed.
constexpr std::size_t kIdleHandles = 8;
// The wait of one round of the transfer loop; the head deadline is checked
// between rounds, so it is also how late a head time-out can be noticed.
constexpr int kPollMs = 200;
}  // namespace

// A multi handle and the one easy handle that runs on it. They stay together because the open
// connections live in the multi handle, so reuse needs the same pair.
struct Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

void close_handle(const CurlLib& lib, Handle h) {
  if (h.easy) lib.easy_cleanup(h.easy);
  if (h.multi) lib.multi_cleanup(h.multi);
}

// Held by shared_ptr in the agent, its copies and the transfers it started, so an answer that
// outlives its agent can still give its handles back.
struct Pool {
  std::mutex mutex;
  std::vector<Handle> idle;  // guarded by mutex

  ~Pool() {
    // An agent that never made a request must not load libcurl just to be destroyed.
    if (idle.empty()) return;
    auto lib = curl_lib();
    if (!lib) return;
    for (Handle h : idle) close_handle(**lib, h);
  }

  Result<Handle> take(const CurlLib& lib) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!idle.empty()) {
        Handle h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    // Made outside the lock, so other threads need not wait. If one of the two fails, the other is
    // still freed below.
    Handle h{lib.multi_init(), lib.easy_init()};
    if (!h.multi || !h.easy) {
      close_handle(lib, h);
      return Error(i18n::translate("could not set up an HTTP request"));
    }
    return h;
  }

  // The easy handle must already be removed from its multi handle. The reset drops the options
  // that point into the dying Transfer, such as its error buffer, request body and callback data;
  // the connections stay in the multi handle.
  void give_back(const CurlLib& lib, Handle h) {
    lib.easy_reset(h.easy);
    std::lock_guard<std::mutex> lock(mutex);
    if (idle.size() < kIdleHandles) {
      idle.push_back(h);
      return;
    }
    close_handle(lib, h);
  }
};

// One request from set-up to the end of its body, and the owner of its handles and lists. It must
// stay at one address, since libcurl holds pointers to it and to error_text, so it is passed
// around in a unique_ptr.
struct Transfer {
  const CurlLib* lib = nullptr;
  std::shared_ptr<Pool> pool;
  Handle handle;
  bool added = false;
  curl_slist* header_list = nullptr;
  curl_slist* resolve_list = nullptr;
  std::string request_body;
  char error_text[CURL_ERROR_SIZE] = {};

  int status = 0;
  Headers headers;
  bool head_done = false;

  std::string buffer;  // received body bytes from `offset` on
  std::size_t offset = 0;
  bool done = false;
  CURLcode result = CURLE_OK;

  ~Transfer() {
    if (!lib) return;
    // Has to come before the lists are freed and the handle is reset or cleaned up, because an
    // added transfer still uses them.
    if (added) lib->multi_remove_handle(handle.multi, handle.easy);
    if (header_list) lib->slist_free_all(header_list);
    if (resolve_list) lib->slist_free_all(resolve_list);
    // Only a finished transfer leaves its connection in a known state.
    if (done && result == CURLE_OK) {
      pool->give_back(*lib, handle);
    } else {
      close_handle(*lib, handle);
    }
  }

  std::size_t available() const { return buffer.size() - offset; }

  std::string failure_text() const {
    if (error_text[0] != '\0') return error_text;
    return lib->easy_strerror(result);
  }
  // The transfer's error; a time-out carries ETIMEDOUT as its code.
  Error failure() const {
    Error e(failure_text());
    return result == CURLE_OPERATION_TIMEDOUT ? std::move(e).with_code(ETIMEDOUT) : e;
  }

  // Moves the transfer on, waiting up to `wait_ms` for the socket.
  Status step(int wait_ms) {
    int running = 0;
    // Does what is possible without blocking and calls on_header and on_body from here, on the
    // caller's thread. An error returned by step() means the multi handle failed; a failed
    // transfer shows as `done` with a result other than CURLE_OK.
    CURLMcode code = lib->multi_perform(handle.multi, &running);
    if (code != CURLM_OK) return Error(lib->multi_strerror(code));
    int left = 0;
    while (CURLMsg* msg = lib->multi_info_read(handle.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        done = true;
        result = msg->data.result;
      }
    }
    if (done || running == 0) {
      done = true;
      return {};
    }
    code = lib->multi_poll(handle.multi, nullptr, 0, wait_ms, nullptr);
    if (code != CURLM_OK) return Error(lib->multi_strerror(code));
    return {};
  }
};

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new head: an interim 1xx answer's head is replaced by the final one.
    t->headers.clear();
    std::size_t space = line.find(' ');
    // The three characters after the first space: "HTTP/1.1 404 Not Found" has it at 8, so 9 to 11
    // give 404. Without a space the status is 0 and request() asks libcurl for it.
    t->status = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
  } else if (trim(line).empty()) {
    // A blank line ends a head. After an interim one, such as 103, the wait for the final answer
    // goes on.
    if (t->status >= 200 || t->status == 0) t->head_done = true;
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->head_done = true;
  // All bytes received so far have been read, so the space is used again; otherwise the new bytes
  // go behind the unread ones.
  if (t->offset > 0 && t->offset == t->buffer.size()) {
    t->buffer.clear();
    t->offset = 0;
  }
  t->buffer.append(data, size * count);
  return size * count;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

Status set_method(Transfer& t, std::string_view method, std::optional<std::string_view> body) {
  const CurlLib& lib = *t.lib;
  CURL* easy = t.handle.easy;
  if (body) {
    // libcurl does not copy what POSTFIELDS points to, so the Transfer keeps its own copy until it
    // ends. The explicit size lets a body contain zero bytes.
    t.request_body.assign(body->data(), body->size());
    lib.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body.size()));
    lib.easy_setopt(easy, CURLOPT_POSTFIELDS, t.request_body.c_str());
  }
  if (method == "POST") {
    if (!body) lib.easy_setopt(easy, CURLOPT_POST, 1L);
  } else if (method == "HEAD") {
    lib.easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !body) {
    // Only for a GET without a body, as this option would drop the body again. A GET with one
    // takes the branch below, which changes just the verb.
    lib.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (method.empty() || has_line_break(method) || method.find(' ') != std::string_view::npos) {
      return Error(i18n::translate("%{method} is not an HTTP method", {{"method", method}}));
    }
    lib.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(method).c_str());
  }
  return {};
}

Status set_headers(Transfer& t, const Headers& headers) {
  const CurlLib& lib = *t.lib;
  auto add = [&](const std::string& line) {
    curl_slist* next = lib.slist_append(t.header_list, line.c_str());
    if (next) t.header_list = next;
  };
  for (const Header& h : headers) {
    // A line break would let a configured value write headers of its own.
    if (h.first.empty() || has_line_break(h.first) || h.first.find(':') != std::string::npos || has_line_break(h.second)) {
      return Error(i18n::translate("the header %{name} is not a valid header", {{"name", h.first}}));
    }
    // "Name;" is libcurl's way to send a header with an empty value.
    add(h.second.empty() ? h.first + ";" : h.first + ": " + h.second);
  }
  // No "Expect: 100-continue" round trip before large bodies.
  add("Expect:");
  // libcurl uses the list itself, not a copy, so it must live as long as the Transfer.
  lib.easy_setopt(t.handle.easy, CURLOPT_HTTPHEADER, t.header_list);
  return {};
}

Status configure(Transfer& t, const Agent& client, std::string_view method, std::string_view url,
                 const Headers& headers, std::optional<std::string_view> body, const RequestOptions& options) {
  const CurlLib& lib = *t.lib;
  CURL* easy = t.handle.easy;
  for (const std::string& entry : options.resolve) {
    curl_slist* next = lib.slist_append(t.resolve_list, entry.c_str());
    if (!next) return Error(i18n::translate("could not set up an HTTP request"));
    t.resolve_list = next;
  }
  if (t.resolve_list) lib.easy_setopt(easy, CURLOPT_RESOLVE, t.resolve_list);
  std::string address(url);
  lib.easy_setopt(easy, CURLOPT_URL, address.c_str());
  lib.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Every request says it comes from voro; a header of the caller replaces it.
  lib.easy_setopt(easy, CURLOPT_USERAGENT, "Voro");
  lib.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The libcurl found at run time may not know these options; going on without them would leave
  // its other protocols open.
  if (lib.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK ||
      lib.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK) {
    return Error(i18n::translate("this libcurl cannot limit requests to http and https"));
  }
  lib.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  // Keeps counting while the body is read, so it can also end a later read, with ETIMEDOUT.
  if (client.whole()) lib.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(client.whole()->count()));
  lib.easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_text);
  lib.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  lib.easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  lib.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  lib.easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  VORO_TRY_STATUS(set_method(t, method, body));
  return set_headers(t, headers);
}

}  // namespace
}  // namespace detail

Agent::Agent(std::optional<std::chrono::milliseconds> whole, std::optional<std::chrono::milliseconds> head)
    : whole_(whole), head_(head), pool_(std::make_shared<detail::Pool>()) {}

Agent agent(std::optional<std::chrono::milliseconds> whole, std::optional<std::chrono::milliseconds> head) {
  return Agent(whole, head);
}

Body::Body(std::unique_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defined here because Transfer is incomplete in the header, and unique_ptr needs the whole type
// to delete it.
Body::~Body() = default;
Body::Body(Body&&) noexcept = default;
Body& Body::operator=(Body&&) noexcept = default;

// Steps until new bytes are there or the transfer ends. Bytes that came before a failure are
// handed out first; the error follows on the next call that finds none.
Status Body::fill() {
  detail::Transfer& t = *transfer_;
  const std::size_t before = t.available();
  while (t.available() == before && !t.done) VORO_TRY_STATUS(t.step(detail::kPollMs));
  if (t.available() == before && t.result != CURLE_OK) return t.failure();
  return {};
}

// A Body without a transfer reads as ended. `max` must be above 0, because callers such as
// read_all() take a result of 0 as the end.
Result<std::size_t> Body::read(std::string& out, std::size_t max) {
  if (!transfer_) return std::size_t{0};
  detail::Transfer& t = *transfer_;
  if (t.available() == 0) VORO_TRY_STATUS(fill());
  std::size_t n = std::min(max, t.available());
  out.append(t.buffer, t.offset, n);
  t.offset += n;
  return n;
}

Result<std::optional<std::string>> Body::read_line() {
  if (!transfer_) return std::optional<std::string>();
  detail::Transfer& t = *transfer_;
  // Where the search for "\n" goes on, so bytes are not looked at twice: with "abc" unread after a
  // round, the next search starts at 3.
  std::size_t searched = t.offset;
  while (true) {
    std::size_t nl = t.buffer.find('\n', searched);
    if (nl != std::string::npos) {
      std::string line = t.buffer.substr(t.offset, nl - t.offset);
      t.offset = nl + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    // A rest without "\n" is given out as a line first, even after a failed transfer; the error or
    // the end comes with the next call.
    if (t.done) {
      if (t.available() == 0) {
        if (t.result != CURLE_OK) return t.failure();
        return std::optional<std::string>();
      }
      std::string line = t.buffer.substr(t.offset);
      t.offset = t.buffer.size();
      return std::optional<std::string>(std::move(line));
    }
    // Keep the unread part at the buffer's start, so it does not grow forever.
    if (t.offset > 0) {
      t.buffer.erase(0, t.offset);
      t.offset = 0;
    }
    searched = t.buffer.size();
    VORO_TRY_STATUS(t.step(detail::kPollMs));
  }
}

Result<std::string> Body::read_all(std::optional<std::size_t> limit) {
  constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();
  // A limit of 1000 gives a cap of 1001, so a body of 5000 bytes comes back as 1001 and shows as
  // too long. The largest value counts as no limit, since adding 1 would wrap to 0.
  const std::size_t cap = !limit || *limit == kNoLimit ? kNoLimit : *limit + 1;
  std::string out;
  while (out.size() < cap) {
    auto n = read(out, std::min<std::size_t>(cap - out.size(), std::size_t{1} << 20));
    if (!n) return std::move(n).error();
    if (*n == 0) break;
  }
  return out;
}

std::optional<std::string> Answer::header(std::string_view name) const {
  const std::string wanted = central::uc::ascii_lower(name);
  for (const Header& h : headers) {
    if (h.first.size() == name.size() && central::uc::ascii_lower(h.first) == wanted) return h.second;
  }
  return std::nullopt;
}

Result<Answer> request(const Agent& client, std::string_view method, std::string_view url, const Headers& headers,
                       std::optional<std::string_view> body) {
  return request(client, method, url, headers, body, RequestOptions{});
}

Result<Answer> request(const Agent& client, std::string_view method, std::string_view url, const Headers& headers,
                       std::optional<std::string_view> body, const RequestOptions& options) {
  auto lib = detail::curl_lib();
  if (!lib) return std::move(lib).error();
  auto handle = client.pool()->take(**lib);
  if (!handle) return std::move(handle).error();
  auto t = std::make_unique<detail::Transfer>();
  t->lib = *lib;
  t->pool = client.pool();
  // From here the Transfer owns the handles. The early returns below destroy it before it has
  // ended well, which closes them instead of pooling them.
  t->handle = *handle;
  VORO_TRY_STATUS(detail::configure(*t, client, method, url, headers, body, options));
  CURLMcode added = t->lib->multi_add_handle(t->handle.multi, t->handle.easy);
  if (added != CURLM_OK) return Error(t->lib->multi_strerror(added));
  t->added = true;

  const auto deadline = client.head() ? std::optional(std::chrono::steady_clock::now() + *client.head()) : std::nullopt;
  while (!t->head_done && !t->done) {
    if (deadline && std::chrono::steady_clock::now() >= deadline) {
      return Error(i18n::translate("no answer came within %{n} s",
                                   {{"n", std::chrono::duration_cast<std::chrono::seconds>(*client.head()).count()}}))
          .with_code(ETIMEDOUT);
    }
    VORO_TRY_STATUS(t->step(detail::kPollMs));
  }
  // A transfer that failed after its head still gives an answer; the reads of its body then report
  // the error.
  if (!t->head_done && t->result != CURLE_OK) return t->failure();
  Answer answer{t->status, std::move(t->headers), Body(nullptr)};
  if (answer.status == 0) {
    long code = 0;
    t->lib->easy_getinfo(t->handle.easy, CURLINFO_RESPONSE_CODE, &code);
    answer.status = static_cast<int>(code);
  }
  // Comes last because the lines above still use `t`, which is empty after the move.
  answer.body = Body(std::move(t));
  return answer;
}

}  // namespace http_client
