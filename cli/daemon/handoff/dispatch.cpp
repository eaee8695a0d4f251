// The arms of this feature; each answers its requests and leaves the others.
// A move waits on another machine's daemon, so it runs on a thread of its
// own and answers the requesting connection from there.
#include <system_error>
#include <thread>

#include "cli/daemon/handoff/handoff.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "core/crash.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {

namespace {

Status continue_on(const RequestContext& r, const proto::ClientMsg::ContinueOnMachine& m) {
  // The thread may outlive the request, so it works on its own copies of the state handle, the
  // reply sender and the message.
  StateHandle state = r.state;
  FrameSender to = r.reply;
  try {
    // The returned status only says whether the thread could start. How the move ended, failure
    // included, reaches the client later as Continued.
    crash::spawn("handoff", [state, to, m] {
      Result<std::string> moved = handoff::continue_on_machine(state, m.id, m.machine, m.folder, m.back);
      reply(to, proto::ServerMsg::Continued{m.id, moved ? proto::Outcome<std::string>::success(*moved)
                                                        : proto::Outcome<std::string>::failure(moved.error().text())});
    }).detach();
  } catch (const std::system_error& e) {
    // Thread creation failed, so no Continued will follow; the error goes back as the status of
    // the request itself.
    return Error(e.what());
  }
  return {};
}

// Packs on the calling thread. A failed pack travels inside Packed while the status stays a
// success, and the package is moved because its bundle can be very large.
Status pack_session(const RequestContext& r, const proto::ClientMsg::PackSession& m) {
  Result<::handoff::Package> packed = handoff::pack(r.state, m.id);
  reply(r.reply, proto::ServerMsg::Packed{m.id, packed ? proto::Outcome<::handoff::Package>::success(std::move(*packed))
                                                       : proto::Outcome<::handoff::Package>::failure(packed.error().text())});
  return {};
}

// Also runs on the calling thread and reports a failure inside the reply, as pack_session does.
Status unpack_session(const RequestContext& r, const proto::ClientMsg::UnpackSession& m) {
  using Landed = std::pair<proto::SessionId, std::filesystem::path>;
  Result<Landed> landed = handoff::unpack(r.state, m.package, m.folder);
  reply(r.reply, proto::ServerMsg::Unpacked{landed ? proto::Outcome<Landed>::success(*landed)
                                                   : proto::Outcome<Landed>::failure(landed.error().text())});
  return {};
}

}  // namespace

// An empty optional means the message is not one of these three; a Status, even an error, means it
// was handled here.
std::optional<Status> dispatch_handoff(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::ContinueOnMachine>()) return continue_on(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::PackSession>()) return pack_session(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::UnpackSession>()) return unpack_session(r, *m);
  return std::nullopt;
}

}  // namespace vorod
