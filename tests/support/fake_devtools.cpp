/*
 * A single thread accepts a client, gathers its bytes into messages, records each command and lets
 * the script choose the answer before it takes the next one. Its waits for a connection and for
 * bytes also watch an eventfd, so the destructor can end either. The mutex guards the command list
 * and the current client's descriptor, and is held while a whole message is written, so a test's
 * send() does not mix with a reply.
 */
#include "tests/support/fake_devtools.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/cdp/frames.h"
#include "core/unique_fd.h"

namespace test_support {
namespace {

using Json = nlohmann::ordered_json;

// Binds `fd` to `path`, through the folder's descriptor when the path is
// longer than a socket address holds.
bool bind_path(int fd, const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = path.native();
  UniqueFd folder;
  // The name needs room for its NUL as well. A longer path is reached through a short alias: with
  // the folder open as descriptor 7, the name becomes /proc/self/fd/7/devtools.sock. The folder
  // must stay open until bind() has resolved it.
  if (name.size() >= sizeof addr.sun_path) {
    folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return false;
    name = "/proc/self/fd/" + std::to_string(folder.get()) + "/" + path.filename().native();
  }
  if (name.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, name.c_str(), name.size() + 1);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// Waits until `fd` can be read or `wake` is signalled; false for the latter.
bool wait_readable(int fd, int wake) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
  for (;;) {
    const int rc = ::poll(fds, 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    // The wake descriptor is looked at first, so stopping wins when both are ready. Nothing reads
    // the eventfd, so it stays signalled and ends serve_client() and then serve().
    if (rc < 0 || (fds[1].revents & POLLIN)) return false;
    // A hang-up or error counts as readable too; the caller's next call on the descriptor finds
    // out which it was.
    if (fds[0].revents) return true;
  }
}

std::optional<FakeDevtools::Command> read_command(const std::string& text) {
  // Parsing without exceptions gives a discarded value for broken JSON, which is not an object and
  // so is refused below.
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  FakeDevtools::Command c;
  c.text = text;
  // An id that is missing, negative or not a number leaves 0, and the reply then carries 0.
  if (const auto id = message.find("id"); id != message.end() && id->is_number_unsigned()) {
    c.id = id->get<std::uint64_t>();
  }
  if (const auto method = message.find("method"); method != message.end() && method->is_string()) {
    c.method = method->get<std::string>();
  }
  if (const auto session = message.find("sessionId"); session != message.end() && session->is_string()) {
    c.session_id = session->get<std::string>();
  }
  return c;
}

}  // namespace

FakeDevtools::FakeDevtools(Script script, std::optional<std::filesystem::path> socket)
    : socket_(socket ? *socket : dir_.path() / "devtools.sock"), script_(std::move(script)) {
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || !bind_path(listen_fd_, socket_) || ::listen(listen_fd_, 8) != 0) {
    // Saved first, since close() may change errno. The destructor does not run after a throwing
    // constructor, so the descriptor is closed here.
    const std::string cause = std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    throw std::runtime_error("fake DevTools could not listen at " + socket_.string() + ": " + cause);
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  server_ = std::thread([this] { serve(); });
}

FakeDevtools::~FakeDevtools() {
  // An eventfd takes an eight-byte integer. The descriptors are closed only after the join,
  // because the thread polls them until then.
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  server_.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
  std::error_code ignored;
  std::filesystem::remove(socket_, ignored);
}

std::vector<FakeDevtools::Command> FakeDevtools::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

bool FakeDevtools::wait_commands(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return commands_.size() >= n; });
}

bool FakeDevtools::send(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (client_fd_ < 0) return false;
  std::string framed = cdp::frame(text);
  std::string_view rest = framed;
  while (!rest.empty()) {
    // One call may take only part of the message, so the rest is sent in turn. MSG_NOSIGNAL makes
    // a client that has left a false result instead of a SIGPIPE that ends the test.
    const ssize_t n = ::send(client_fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void FakeDevtools::drop_client() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only shut down here: serve_client() then sees the end of the stream, and serve() closes the
  // descriptor.
  if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
}

void FakeDevtools::serve() {
  while (wait_readable(listen_fd_, wake_fd_)) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client_fd_ = fd;
    }
    serve_client(fd);
    // Cleared and closed under one lock, so send() and drop_client() cannot use a number that
    // already belongs to another file.
    std::lock_guard<std::mutex> lock(mutex_);
    client_fd_ = -1;
    ::close(fd);
  }
}

void FakeDevtools::serve_client(int fd) {
  // New for each client, so half a message from one connection is not joined to the next one's
  // bytes.
  cdp::FrameBuffer frames;
  char chunk[64 * 1024];
  while (wait_readable(fd, wake_fd_)) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    frames.append(std::string_view(chunk, static_cast<std::size_t>(n)));
    // One read may bring several commands or only part of one; what is incomplete waits for more
    // bytes.
    while (std::optional<std::string> text = frames.next()) {
      std::optional<Command> command = read_command(*text);
      if (!command) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(*command);
      }
      changed_.notify_all();
      // The script runs without the mutex, so it may call send() itself, for example to put an
      // event before the reply.
      const Answer a = script_ ? script_(*command) : result();
      if (a.act == Answer::Act::Close) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      if (a.act == Answer::Act::Silence) continue;
      // The body is put in as written, so that a script can send JSON that
      // a strict writer would never make.
      std::string reply = "{\"id\":" + std::to_string(command->id) +
                          (a.act == Answer::Act::Reply ? ",\"result\":" : ",\"error\":") + a.body;
      // dump() quotes and escapes the id. Command 7 of session S1 with the default result gets
      // {"id":7,"result":{},"sessionId":"S1"}.
      if (command->session_id) reply += ",\"sessionId\":" + Json(*command->session_id).dump();
      reply += '}';
      send(reply);
    }
  }
}

}  // namespace test_support
