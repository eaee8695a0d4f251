/*
 * Asks the daemon for the digest page over one connection, writes the returned HTML to a file and
 * prints the file's path. The steps run in that order and each failure ends the command, so a path
 * is printed only after its file was written and closed without error.
 */
#include "cli/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "cli/cli.h"
#include "cli/daemon/report/report.h"
#include "cli/exchange.h"
#include "cli/grammar/commands.h"
#include "cli/output.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace cli {
namespace {

// Replaces an existing file's content in place; an error midway leaves the part written so far.
Status write_page(const std::filesystem::path& target, const std::string& html) {
  const std::string what = "could not write " + target.string();
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno_error(what, errno);
  std::size_t done = 0;
  // write may take fewer bytes than asked, so each round continues at `done`.
  while (done < html.size()) {
    const ssize_t n = ::write(fd, html.data() + done, html.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return errno_error(what, err);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return errno_error(what, errno);
  return {};
}

}  // namespace

Status digest(const std::filesystem::path& program, const std::optional<std::filesystem::path>& out) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  const std::uint64_t since = times::last_local(0, times::now_ms());
  Result<std::string> html = connection->request<std::string>(
      proto::ClientMsg::Digest{since}, [](proto::ServerMsg& reply) -> std::optional<std::string> {
        if (auto* d = reply.get_if<proto::ServerMsg::Digest>()) return std::move(d->html);
        return std::nullopt;
      });
  if (!html) return std::move(html).error();
  // Decided only once the daemon answered: a failing daemon touches no file.
  const std::filesystem::path target = out ? *out : report::digest_default_path();
  VORO_TRY_STATUS(write_page(target, *html));
  return output::write(target.string() + "\n");
}

Status digest_command(const Context& context, const cmd::Digest& command) {
  return digest(context.program, command.out);
}

}  // namespace cli
