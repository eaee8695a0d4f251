#include "cli/daemon/phones/message.h"

#include <chrono>
#include <utility>

#include "cli/daemon/phones/app_url.h"
#include "cli/daemon/phones/registry.h"
#include "core/http/percent_encode.h"
#include "core/proto/server_msg.h"
#include "net/peers.h"

namespace vorod {

proto::ServerMsg phones_message(bool pair, std::optional<std::string> error) {
  proto::ServerMsg::Phones answer;
  if (pair) {
    error.reset();
    Result<std::string> invite = net::create_invite(std::chrono::seconds(900));
    if (invite) {
      answer.link = phones::app_url() + "/#par=" + http_query::percent_encode(*invite);
    } else {
      error = invite.error().text();
    }
  }
  answer.error = std::move(error);
  answer.phones = phones::list();
  return answer;
}

}  // namespace vorod
