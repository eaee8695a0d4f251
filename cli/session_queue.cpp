/*
 * Lists or changes the requests waiting for a session, working on the copy of the queue that comes
 * with the resolved SessionInfo. changed_queue computes the new list without any I/O, and queue()
 * then sends it whole, replacing the old one. With no words the command prints the list and sends
 * nothing.
 */
#include "cli/session_queue.h"

#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/proto/client_msg.h"
#include "core/proto/session.h"
#include "core/proto/text.h"

namespace cli {

using output::tr;

std::string queue_text(const proto::SessionInfo& info, std::string_view session) {
  if (info.queue.empty()) {
    return tr("Nothing queued for %{name}. Add with: voro queue %{session} add \"text\"",
              {{"name", info.display_name()}, {"session", session}}) +
           "\n";
  }
  std::string out;
  for (std::size_t i = 0; i < info.queue.size(); ++i) {
    out += "\x1b[2m" + std::to_string(i + 1) + ".\x1b[0m " + proto::first_line(info.queue[i], 100) + "\n";
  }
  return out;
}

// `words` must not be empty, since front() is read at once; queue() handles the empty case before
// calling. `queue` is taken by value, so the caller's list stays as it was.
Result<std::vector<std::string>> changed_queue(std::vector<std::string> queue, std::string_view session,
                                               const std::vector<std::string>& words) {
  if (words.front() == "add") {
    std::string text;
    // Joins everything after "add" with single blanks: add, fix, tests queues "fix tests" as one
    // request. "add" alone gives an empty text and is refused below.
    for (std::size_t i = 1; i < words.size(); ++i) text += (i > 1 ? " " : "") + words[i];
    if (proto::trim(text).empty()) return Error(tr("give the request: voro queue %{session} add \"text\"", {{"session", session}}));
    queue.push_back(std::move(text));
    return queue;
  }
  // Accepted only as the single word; with anything after it the command is refused and the queue
  // is kept.
  if (words.size() == 1 && words.front() == "clear") return std::vector<std::string>{};
  return Error(tr("unknown command: %{word} (use add or clear)", {{"word", words.front()}}));
}

Status queue(const std::filesystem::path& program, std::string_view session, const std::vector<std::string>& words) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> target = resolve_session(*connection, session);
  if (!target) return std::move(target).error();
  if (words.empty()) return output::write(queue_text(*target, session));
  Result<std::vector<std::string>> changed = changed_queue(target->queue, session, words);
  if (!changed) return std::move(changed).error();
  const std::string name = target->display_name();
  // Only clear can leave the list empty, since add always appends. The number is the length of the
  // whole queue: adding to two waiting requests reports 3.
  const std::string done = changed->empty() ? tr("Queue of %{name} cleared.", {{"name", name}})
                                            : tr("Queued for %{name}: %{n} request(s).", {{"name", name}, {"n", changed->size()}});
  VORO_TRY_STATUS(output::write(done + "\n"));
  // The list is moved away here, so the sentence that needs its size has to be built earlier.
  return confirmed(*connection, proto::ClientMsg::SetQueue{target->id, std::move(*changed)});
}

}  // namespace cli
