#include "cli/daemon/cloud/account/session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/cloud/directory/directory.h"
#include "cli/daemon/cloud/join/join.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/central/json_strict.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/vault/store.h"

namespace cloud {
namespace {

using i18n::tr;

constexpr std::int64_t kRenewAhead = 300000;  // ms

struct State {
  std::mutex stored_mu;
  std::optional<StoredSession> stored;
  std::mutex pending_mu;
  Cancel pending;
  std::mutex account_mu;
  CloudAccount account;
  std::mutex token_mu;
  std::optional<AccessToken> token;
  std::mutex renewal_mu;
  std::mutex daemon_mu;
  std::weak_ptr<vorod::DaemonState> daemon;
};

State& state() {
  static State* s = new State();
  return *s;
}

std::int64_t now_ms() { return static_cast<std::int64_t>(times::now_ms()); }

// The session as the quick model, the learner and the image tool see it.
class Session : public ai::Account {
 public:
  bool signed_in() override { return is_signed_in(); }
  Result<ai::Route> refresh_session() override {
    CloudResult<CloudSession> s = cloud::refresh_session();
    if (auto* e = std::get_if<CloudError>(&s)) return Error(e->fmt());
    CloudSession& session = std::get<CloudSession>(s);
    return ai::Route{true, session.base, session.token.text};
  }
  void drop_access_token() override { cloud::drop_access_token(); }
  std::optional<std::string> cached_access_token() override {
    std::optional<AccessToken> t = cloud::cached_access_token();
    if (!t) return std::nullopt;
    return t->token.text;
  }
  std::optional<std::string> address() override {
    std::optional<StoredSession> s = stored_session();
    if (!s) return std::nullopt;
    return s->base;
  }
};

void install_session(bool signed_in) {
  ai::install_account(signed_in ? std::make_shared<Session>() : nullptr);
}

// cloud.json: {"base": text, "sid": UUID}; unknown members are skipped.
// None for a missing file; an error for one that does not read.
Result<std::optional<StoredSession>> read_cloud_json() {
  const std::filesystem::path p = paths::cloud_path();
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::optional<StoredSession>();
    return Error(std::strerror(errno));
  }
  std::stringstream text;
  text << in.rdbuf();
  Result<json_strict::Value> value = json_strict::parse(text.str());
  if (!value) return std::move(value).error();
  const json_strict::Value* base = value->find("base");
  const json_strict::Value* sid = value->find("sid");
  if (base == nullptr || sid == nullptr || !base->is(json_strict::Value::Type::String) ||
      !sid->is(json_strict::Value::Type::String)) {
    return Error("base or sid missing");
  }
  std::optional<proto::Uuid> id = proto::Uuid::parse(sid->text);
  if (!id) return Error("sid is no UUID");
  return std::optional<StoredSession>(StoredSession{base->text, *id});
}

void broadcast_copy(const CloudAccount& copy) {
  std::shared_ptr<vorod::DaemonState> daemon;
  {
    std::lock_guard<std::mutex> lock(state().daemon_mu);
    daemon = state().daemon.lock();
  }
  if (daemon) vorod::broadcast(*daemon, proto::ServerMsg::Cloud{copy}, false);
}

std::filesystem::path secrets() { return vault::secrets_dir(); }

CloudError store_error(std::string_view why) {
  return CloudError::transport(tr("Could not store the session on this Mac: %{error}", {{"error", why}}));
}

}  // namespace

void load(const vorod::StateHandle& daemon) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.daemon_mu);
    s.daemon = daemon;
  }
  Result<std::optional<StoredSession>> read = read_cloud_json();
  CloudAccount account;
  if (!read) {
    vorod::log("could not read " + paths::tildify(paths::cloud_path()) + ": " + read.error().text());
    account.error = tr("The saved Voro Cloud session could not be read. Sign in again.");
  } else if (*read) {
    account.state = CloudState::SignedIn;
    account.base = (*read)->base;
  }
  {
    std::lock_guard<std::mutex> lock(s.stored_mu);
    s.stored = read ? *read : std::nullopt;
  }
  {
    std::lock_guard<std::mutex> lock(s.account_mu);
    s.account = account;
  }
  {
    std::lock_guard<std::mutex> lock(s.token_mu);
    s.token.reset();
  }
  replace_pending(nullptr);
  install_session(account.state == CloudState::SignedIn);
}

void reset_for_tests() {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.daemon_mu);
    s.daemon.reset();
  }
  directory::clear(nullptr);
  std::scoped_lock lock(s.stored_mu, s.account_mu, s.token_mu);
  s.stored.reset();
  s.account = CloudAccount{};
  s.token.reset();
}

std::string refresh_token_name(const proto::Uuid& sid) { return "cloud." + sid.text(); }

Status save(const StoredSession& session) {
  const std::filesystem::path target = paths::cloud_path();
  std::filesystem::path temporary = target;
  temporary.replace_extension("json.tmp");
  nlohmann::ordered_json value = {{"base", session.base}, {"sid", session.sid.text()}};
  const std::string text = value.dump(2);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Error(std::strerror(errno));
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      return Error(std::strerror(e));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) return Error(std::strerror(errno));
  if (::rename(temporary.c_str(), target.c_str()) != 0) return Error(std::strerror(errno));
  return {};
}

Status store_refresh_token(const std::filesystem::path& folder, const proto::Uuid& sid, std::string_view refresh) {
  return vault::write_file(folder, refresh_token_name(sid), refresh);
}

std::optional<StoredSession> stored_session() {
  std::lock_guard<std::mutex> lock(state().stored_mu);
  return state().stored;
}

void set_stored_session(StoredSession session) {
  std::lock_guard<std::mutex> lock(state().stored_mu);
  state().stored = std::move(session);
}

CloudAccount account_snapshot() {
  std::lock_guard<std::mutex> lock(state().account_mu);
  return state().account;
}

bool is_signed_in() {
  std::lock_guard<std::mutex> lock(state().account_mu);
  return state().account.state == CloudState::SignedIn;
}

std::optional<AccessToken> cached_access_token() {
  std::lock_guard<std::mutex> lock(state().token_mu);
  if (!state().token || state().token->exp <= now_ms() + kRenewAhead) return std::nullopt;
  return state().token;
}

void set_access_token(AccessToken token) {
  std::lock_guard<std::mutex> lock(state().token_mu);
  state().token = std::move(token);
}

void drop_access_token() {
  std::lock_guard<std::mutex> lock(state().token_mu);
  state().token.reset();
}

std::mutex& renewal_lock() { return state().renewal_mu; }

CloudResult<CloudSession> refresh_session() {
  std::optional<StoredSession> stored = stored_session();
  if (!stored) return error_of(ErrorCode::Unauthorized);
  if (std::optional<AccessToken> t = cached_access_token()) return CloudSession{stored->base, t->token, t->exp};
  std::unique_lock<std::mutex> renewal(renewal_lock());
  if (std::optional<AccessToken> t = cached_access_token()) return CloudSession{stored->base, t->token, t->exp};
  Result<std::optional<std::string>> file = vault::read_named_file(secrets(), refresh_token_name(stored->sid));
  if (!file) {
    return CloudError::transport(tr("Could not read the stored session: %{error}", {{"error", file.error().text()}}));
  }
  if (!*file) {
    // Nothing on this system keeps the token anywhere else: without its
    // file the session cannot be renewed.
    renewal.unlock();
    end_session();
    return error_of(ErrorCode::ReauthRequired);
  }
  const nlohmann::ordered_json body = {{"refresh", **file}};
  CloudResult<std::string> answer = request(stored->base, "POST", "/v1/auth/refresh", std::nullopt, &body);
  CloudResult<TokenResponse> tokens = std::holds_alternative<CloudError>(answer)
                                          ? CloudResult<TokenResponse>(std::get<CloudError>(answer))
                                          : parse_answer<TokenResponse>(std::get<std::string>(answer));
  if (auto* e = std::get_if<CloudError>(&tokens)) {
    if (!e->refused_session()) return *e;
    CloudError refused = *e;
    renewal.unlock();
    end_session();
    return refused;
  }
  TokenResponse& t = std::get<TokenResponse>(tokens);
  if (Status stored_token = store_refresh_token(secrets(), stored->sid, t.refresh.text); !stored_token) {
    return store_error(stored_token.error().text());
  }
  set_access_token(AccessToken{t.access, t.access_exp});
  return CloudSession{stored->base, t.access, t.access_exp};
}

CloudResult<std::string> call(std::string_view method, std::string_view path, const nlohmann::ordered_json* body) {
  CloudResult<CloudSession> session = refresh_session();
  if (auto* e = std::get_if<CloudError>(&session)) return *e;
  CloudSession* s = &std::get<CloudSession>(session);
  CloudResult<std::string> answer = request(s->base, method, path, s->token.text, body);
  const CloudError* e = std::get_if<CloudError>(&answer);
  if (e != nullptr && e->is(ErrorCode::Unauthorized)) {
    drop_access_token();
    session = refresh_session();
    if (auto* again = std::get_if<CloudError>(&session)) return *again;
    s = &std::get<CloudSession>(session);
    answer = request(s->base, method, path, s->token.text, body);
    e = std::get_if<CloudError>(&answer);
    if (e != nullptr && e->is(ErrorCode::ReauthRequired)) end_session();
    return answer;
  }
  if (e != nullptr && e->is(ErrorCode::ReauthRequired)) end_session();
  return answer;
}

void end_session() {
  forget_session(CloudState::Expired, tr("Your Voro Cloud session has ended. Sign in again."));
}

void forget_session(CloudState to, std::optional<std::string> message) {
  State& s = state();
  std::optional<StoredSession> gone;
  {
    std::lock_guard<std::mutex> lock(s.stored_mu);
    gone = std::exchange(s.stored, std::nullopt);
  }
  if (gone) {
    if (Status removed = vault::remove_file(secrets(), refresh_token_name(gone->sid)); !removed) {
      vorod::log("could not delete the stored session: " + removed.error().text());
    }
    std::error_code ignored;
    std::filesystem::remove(paths::cloud_path(), ignored);
  }
  drop_access_token();
  CloudAccount copy;
  {
    std::lock_guard<std::mutex> lock(s.account_mu);
    CloudAccount reset;
    reset.state = to;
    reset.base = s.account.base;
    reset.error = std::move(message);
    s.account = reset;
    copy = s.account;
  }
  install_session(false);
  broadcast_copy(copy);
  std::shared_ptr<vorod::DaemonState> daemon;
  {
    std::lock_guard<std::mutex> lock(s.daemon_mu);
    daemon = s.daemon.lock();
  }
  directory::clear(daemon);
  join::clear(daemon);
}

void change_account(const std::function<void(CloudAccount&)>& change) {
  CloudAccount copy;
  bool was = false;
  {
    std::lock_guard<std::mutex> lock(state().account_mu);
    was = state().account.state == CloudState::SignedIn;
    change(state().account);
    copy = state().account;
  }
  // The account's users follow only a change of signed in or not; their
  // listeners run with no lock of ours held.
  const bool now = copy.state == CloudState::SignedIn;
  if (was != now) install_session(now);
  broadcast_copy(copy);
}

void broadcast_account() { broadcast_copy(account_snapshot()); }

void replace_pending(Cancel flag) {
  Cancel old;
  {
    std::lock_guard<std::mutex> lock(state().pending_mu);
    old = std::exchange(state().pending, std::move(flag));
  }
  if (old) old->store(true);
}

bool finish_pending(const Cancel& flag) {
  std::lock_guard<std::mutex> lock(state().pending_mu);
  if (state().pending != flag) return false;
  state().pending.reset();
  return true;
}

Result<AiCredential> ai_credential() {
  if (!is_signed_in()) return AiCredential{AiSource::Own, std::nullopt, std::nullopt, std::nullopt};
  CloudResult<CloudSession> s = refresh_session();
  if (auto* e = std::get_if<CloudError>(&s)) return Error("Voro Cloud: " + e->fmt());
  CloudSession& session = std::get<CloudSession>(s);
  return AiCredential{AiSource::Cloud, session.base, session.token, session.exp};
}

}  // namespace cloud
