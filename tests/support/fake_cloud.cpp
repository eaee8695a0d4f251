/*
 * Plays the account service over local HTTP, with its state in memory where a test can set and
 * inspect it. The server hands each request to answer(), which plays a queued fault first, then
 * handles sign-in, refresh and the public configuration, and asks for a bearer token before all
 * other routes. Artifacts, machines, join requests and the event stream have helpers of their own.
 * One mutex guards the state that tests and server threads share, and those helpers run with it
 * held. A condition variable wakes held answers and open event streams, also at shutdown.
 */
#include "tests/support/fake_cloud.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/cloud/approval.h"
#include "core/digest.h"
#include "core/paths.h"
#include "core/vault/store.h"
#include "core/times.h"
#include "tests/support/fake_model.h"

namespace test_support {
namespace {

using Json = nlohmann::ordered_json;
using Response = HttpServer::Response;

Response json_answer(int status, const Json& body) {
  return Response{status, {{"Content-Type", "application/json"}}, body.dump(), {}, false};
}

// Gives each error the same shape, {"error": {"code": …, "message": …}}, which lets a client
// branch on the code apart from the HTTP status.
Response api_error(int status, const char* code, const char* message) {
  return json_answer(status, {{"error", {{"code", code}, {"message", message}}}});
}

// Without a "?" find() gives npos and substr() returns the whole target, so both "/v1/me" and
// "/v1/me?x=1" give "/v1/me".
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// The query value of `name` as sent (the fake's own values need no decoding).
std::string query_value(const std::string& target, std::string_view name) {
  // For "/entrar?cc=x&port=9" the name "port" gives "9". The first match wins, and a name without
  // "=" does not count. An absent name and an empty value both give an empty string.
  const std::size_t mark = target.find('?');
  if (mark == std::string::npos) return {};
  std::string_view query = std::string_view(target).substr(mark + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.substr(0, piece.find('=')) == name && piece.find('=') != std::string_view::npos)
      return std::string(piece.substr(piece.find('=') + 1));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return {};
}

std::int64_t now_ms() { return static_cast<std::int64_t>(times::now_ms()); }

}  // namespace

// The handler keeps `this`, so the object must stay where it is while the server exists. The
// server is made in the body, when the other members are ready for a first request.
FakeCloud::FakeCloud(int port) {
  server_.emplace([this](const HttpServer::Request& r) { return answer(r); }, port);
}

// The order matters. The flag is set under the lock so that no waiter can miss it between its
// check and its sleep, then all waiters are woken, and only then does the server go. Otherwise a
// held answer would sit out its 25 seconds and an open stream would have no reason to end.
FakeCloud::~FakeCloud() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  released_.notify_all();
  server_.reset();
}

std::string FakeCloud::base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
int FakeCloud::port() const { return server_->port(); }

// Faults queue up by path, without the query, and each request uses up one: with `times` at 2 the
// next two requests to the path fail and the third is answered normally.
void FakeCloud::fault(std::string path, Fault fault, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  for (int i = 0; i < times; ++i) faults_[path].push_back(fault);
}

void FakeCloud::reply_with(std::string content) {
  std::lock_guard<std::mutex> lock(mu_);
  reply_ = std::move(content);
}

// Sets the life announced in `access_exp` for tokens issued from now on. authorized() does not
// look at it, so a token stays accepted until a logout clears the list.
void FakeCloud::access_life(std::int64_t ms) {
  std::lock_guard<std::mutex> lock(mu_);
  life_ = ms;
}

// Compares without the query, so "/v1/artifacts?scope=trash" counts towards "/v1/artifacts".
std::size_t FakeCloud::count(std::string_view path) const {
  const std::vector<HttpServer::Request> all = requests();
  return static_cast<std::size_t>(
      std::count_if(all.begin(), all.end(), [&](const HttpServer::Request& r) { return path_of(r.target) == path; }));
}

std::string FakeCloud::refresh_token() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refresh_;
}

std::string FakeCloud::seed_session() {
  std::lock_guard<std::mutex> lock(mu_);
  // Each seeded home is a session of its own, whose tokens rotate apart.
  refresh_ = refreshes_.empty() ? "ref-seed" : "ref-seed-" + std::to_string(refreshes_.size() + 1);
  // Added beside the tokens already there, so homes seeded earlier keep working. refresh_ holds
  // just the latest.
  refreshes_.push_back(refresh_);
  return refresh_;
}

// Leaves a home as a sign-in would: the refresh token in the secrets folder, and the service's
// address with the session id in the cloud file. It must not hold mu_ itself, because
// seed_session() locks it and a std::mutex cannot be locked twice by one thread.
void FakeCloud::sign_in_home() {
  const std::string token = seed_session();
  const std::filesystem::path secrets = vault::secrets_dir();
  std::filesystem::create_directories(secrets);
  std::filesystem::permissions(secrets, std::filesystem::perms::owner_all);
  const std::filesystem::path secret = secrets / ("cloud." + std::string(kSid));
  std::ofstream(secret, std::ios::binary) << token;
  // The secret is readable and writable by its owner alone, as its folder is.
  std::filesystem::permissions(secret, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(paths::cloud_path(), std::ios::binary)
      << "{\n  \"base\": \"" << base() << "\",\n  \"sid\": \"" << kSid << "\"\n}";
}

// Takes the seven characters of "Bearer " off and looks the rest up among the issued tokens. A
// missing header or another scheme is refused. It runs with the lock held.
bool FakeCloud::authorized(const HttpServer::Request& request) {
  const std::optional<std::string> auth = request.header("Authorization");
  if (!auth || !auth->starts_with("Bearer ")) return false;
  return std::find(access_.begin(), access_.end(), auth->substr(7)) != access_.end();
}

// Has to be called with the lock released, since the held case takes it itself.
Response FakeCloud::faulty(Fault fault) {
  switch (fault) {
    case Fault::Unauthorized: return api_error(401, "unauthorized", "token refused");
    case Fault::ReauthRequired: return api_error(401, "reauth_required", "sign in again");
    case Fault::RateLimited: {
      Response r = api_error(429, "rate_limited", "slow down");
      // Retry-After is in seconds, so a client can be checked for waiting as long as it was told.
      r.headers.emplace_back("Retry-After", "7");
      return r;
    }
    // An HTML body where JSON is expected, as a proxy in front of a service might send, so a
    // client must cope with an error it cannot parse.
    case Fault::HtmlUnavailable:
      return Response{503, {{"Content-Type", "text/html"}}, "<html><body>503 Service Unavailable</body></html>", {}, false};
    case Fault::JsonInternal: return api_error(500, "internal", "broken");
    case Fault::CutBody: {
      Response r = json_answer(200, {{"padding", std::string(4096, 'x')}});
      r.cut = true;
      return r;
    }
    // One byte more than 48 MiB, which is 50,331,648 bytes.
    case Fault::TooLarge: return Response{200, {}, std::string(50331649, ' '), {}, false};
    case Fault::Held: {
      std::unique_lock<std::mutex> lock(mu_);
      // Waiting frees the mutex, so other requests are served meanwhile. Event traffic uses the
      // same condition variable, and the predicate sends this waiter back to sleep after such a
      // wake-up. It ends at shutdown or after 25 seconds, with a 503 in both cases.
      released_.wait_for(lock, std::chrono::seconds(25), [&] { return stopping_; });
      return api_error(503, "unavailable", "held");
    }
  }
  return api_error(500, "internal", "no such fault");
}

Response FakeCloud::answer(const HttpServer::Request& request) {
  const std::string path = path_of(request.target);
  std::unique_lock<std::mutex> lock(mu_);
  // Faults come before all routing and before the token check, so a test can break a route whether
  // or not the client is signed in.
  if (auto f = faults_.find(path); f != faults_.end() && !f->second.empty()) {
    const Fault fault = f->second.front();
    // Removed while the lock is still held, so two requests at once cannot both use up the same
    // fault.
    f->second.pop_front();
    lock.unlock();
    return faulty(fault);
  }
  // Stands in for the sign-in page: it approves at once, remembers the challenge under a new code,
  // and sends the browser back to the client's loopback port with the client's own `state`.
  if (request.method == "GET" && path == "/entrar") {
    const std::string code = "code-" + std::to_string(++issued_);
    challenges_[code] = query_value(request.target, "cc");
    const std::string to = "http://127.0.0.1:" + query_value(request.target, "port") + "/cb?code=" + code +
                           "&state=" + query_value(request.target, "state");
    return Response{302, {{"Location", to}}, "", {}, false};
  }
  // With exceptions off, an empty or broken body gives a discarded value, so the is_object() tests
  // below turn it into a client error.
  const Json body = Json::parse(request.body, nullptr, false);
  // Issues a new pair and retires the refresh token it replaces. Codes and tokens share one
  // counter, so a first sign-in gets "code-1" and then "acc-2" with "ref-2". Older access tokens
  // stay valid.
  auto issue = [&](const std::string& replaced) {
    const std::string n = std::to_string(++issued_);
    access_.push_back("acc-" + n);
    std::erase(refreshes_, replaced);
    refresh_ = "ref-" + n;
    refreshes_.push_back(refresh_);
    return json_answer(200, {{"access", access_.back()},
                             {"access_exp", now_ms() + life_},
                             {"refresh", refresh_},
                             {"sid", std::string(kSid)}});
  };
  if (request.method == "POST" && path == "/v1/auth/token") {
    const std::string code = body.is_object() && body.contains("code") && body["code"].is_string() ? body["code"].get<std::string>() : "";
    const std::string verifier = body.is_object() && body.contains("verifier") && body["verifier"].is_string()
                                     ? body["verifier"].get<std::string>()
                                     : "";
    auto known = challenges_.find(code);
    // The PKCE check: the base64url form of the verifier's SHA-256 must equal the challenge sent
    // to /entrar. An unknown code and a wrong verifier get the same answer.
    if (known == challenges_.end() || base64::encode_url(digest::sha256(verifier)) != known->second) {
      return api_error(400, "bad_request", "The sign-in code is not valid.");
    }
    // A code works once. A failed attempt does not get this far, so it leaves the code usable.
    challenges_.erase(known);
    // A first sign-in replaces no token, and no empty one is ever stored, so nothing is erased.
    return issue("");
  }
  if (request.method == "POST" && path == "/v1/auth/refresh") {
    const std::string given = body.is_object() && body.contains("refresh") && body["refresh"].is_string()
                                  ? body["refresh"].get<std::string>()
                                  : "";
    // A token that was already exchanged is gone from the list, so using it a second time ends
    // here with a 401.
    if (given.empty() || std::find(refreshes_.begin(), refreshes_.end(), given) == refreshes_.end()) {
      return api_error(401, "unauthorized", "refresh token refused");
    }
    return issue(given);
  }
  // The public configuration, read without a token.
  if (path == "/v1/config" && request.method == "GET") {
    Json config = {{"min_app_version", min_app_version_}, {"features", {"chat", "image"}}};
    // The key is left out, not sent as null, until a test sets one.
    if (vapid_key_) config["vapid_public_key"] = *vapid_key_;
    return json_answer(200, config);
  }
  // All routes below need a token, so a new public route belongs above this line.
  if (!authorized(request)) return api_error(401, "unauthorized", "token refused");
  if (path == "/v1/push" && request.method == "POST") {
    if (!body.is_object() || !body["endpoint"].is_string() || !body["ciphertext"].is_string()) {
      return api_error(400, "bad_request", "endpoint and ciphertext");
    }
    const std::string endpoint = body["endpoint"].get<std::string>();
    // A push to an endpoint that is gone still answers 200; the flag in the body carries the news.
    return json_answer(200, {{"push_gone", std::find(gone_.begin(), gone_.end(), endpoint) != gone_.end()}});
  }
  if (request.method == "POST" && path == "/v1/auth/logout") {
    // Ends every session on the account, those of other seeded homes included.
    access_.clear();
    refresh_.clear();
    refreshes_.clear();
    return json_answer(200, Json::object());
  }
  const std::string id = "0b5e2a8c-1f3d-4b6a-9c7e-2d4f6a8b0c1e";
  if (path.starts_with("/v1/artifacts") || path == "/v1/auth/handoff") return artifacts(request, path);
  if (path == "/v1/me") {
    Json me = {{"id", id}, {"email", std::string(kEmail)}, {"name", "A"}, {"features", {"chat", "image"}},
               {"balance", 12500000}};
    // The field has three forms: absent until a test sets it, then true or false.
    if (usage_stats_) me["usage_stats"] = *usage_stats_;
    return json_answer(200, me);
  }
  if (path == "/v1/stats" && request.method == "POST") {
    // Counts posts from the start of the fake, before the body is checked: with 2 set, the second
    // one fails and the third is stored again. A post that met a queued fault or lacked a token
    // was never counted.
    if (++stats_posts_ == fail_stats_at_) return api_error(500, "internal", "stats not stored");
    if (!body.is_object() || !body["machine"].is_string() || !body["days"].is_array()) {
      return api_error(400, "bad_request", "machine and days");
    }
    return json_answer(200, {{"stored", body["days"].size()}});
  }
  if (path == "/v1/machines" || path.starts_with("/v1/machines/")) return machines(request, path);
  if (path == "/v1/clients/requests" || path.starts_with("/v1/clients/requests/")) return client_requests(request, path);
  if (path == "/v1/events" && request.method == "GET") return events();
  if (path == "/v1/wallet") {
    // Fixed amounts that agree with /v1/me: 10,000,000 from the plan and 2,500,000 paid make its
    // balance of 12,500,000. A null cap means that none is set.
    return json_answer(200, {{"plan", 10000000},
                             {"paid", 2500000},
                             {"held", 0},
                             {"caps", {{"day", nullptr}, {"month", nullptr}}},
                             {"ceiling", {{"day", nullptr}, {"month", nullptr}}},
                             {"spend", {{"day", 0}, {"month", 1500000}}}});
  }
  if (path == "/v1/ledger") {
    // One charge whose parts add up: −1,500,000 from the plan and 0 from the paid part give the
    // amount. The null `next` marks the last page.
    return json_answer(200, {{"entries",
                              {{{"id", id},
                                {"at", now_ms() - 1000},
                                {"type", "charge"},
                                {"amount", -1500000},
                                {"split", {{"plan", -1500000}, {"paid", 0}}},
                                {"after", {{"plan", 8500000}, {"paid", 2500000}}},
                                {"feature", "image"}}}},
                             {"next", nullptr}});
  }
  if (path == "/v1/devices") {
    const std::int64_t now = now_ms();
    // The first device carries the session id that sign_in_home() writes and is marked current;
    // the second is an offline browser last seen five minutes ago.
    return json_answer(200, {{"devices",
                              {{{"sid", std::string(kSid)}, {"kind", "mac"}, {"scope", "full"}, {"name", "desk"},
                                {"created_at", now - 86400000}, {"last_seen_at", now}, {"online", true}, {"current", true}},
                               {{"sid", id}, {"kind", "web"}, {"scope", "full"}, {"name", "laptop browser"},
                                {"created_at", now - 86400000}, {"last_seen_at", now - 5 * 60000}, {"online", false},
                                {"current", false}}}}});
  }
  if (path == "/v1/models") {
    return json_answer(200, {{"models",
                              {{{"id", "img-1"}, {"kind", "image"}, {"features", {"image"}}, {"price", {{"per_image", 40}}},
                                {"min_charge", 1}}}}});
  }
  // Every path under /v1/ai/ gets the text set by reply_with(), wrapped as the fake model wraps
  // its own answers.
  if (path.starts_with("/v1/ai/")) {
    FakeModel::Answer said = FakeModel::says(reply_);
    return Response{said.status, said.headers, said.body, {}, false};
  }
  return api_error(404, "not_found", "no such route");
}

// Returns a copy, so the test can read it after the lock is gone and while requests go on changing
// the original.
std::optional<FakeCloud::StoredArtifact> FakeCloud::artifact(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = artifacts_.find(id);
  if (found == artifacts_.end()) return std::nullopt;
  return found->second;
}

// Adds a version behind the client's back, so a client that still builds on the older one gets a
// 409 at its next publish. An unknown id throws from at().
void FakeCloud::publish_elsewhere(const std::string& id, std::string content) {
  std::lock_guard<std::mutex> lock(mu_);
  StoredArtifact& a = artifacts_.at(id);
  a.versions.push_back(std::move(content));
  a.updated_at = now_ms();
}

void FakeCloud::page_size(std::size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  page_size_ = n;
}

void FakeCloud::vapid_key(std::optional<std::string> key) {
  std::lock_guard<std::mutex> lock(mu_);
  vapid_key_ = std::move(key);
}

void FakeCloud::min_app_version(std::string version) {
  std::lock_guard<std::mutex> lock(mu_);
  min_app_version_ = std::move(version);
}

void FakeCloud::push_gone(std::string endpoint) {
  std::lock_guard<std::mutex> lock(mu_);
  gone_.push_back(std::move(endpoint));
}

void FakeCloud::usage_stats(std::optional<bool> on) {
  std::lock_guard<std::mutex> lock(mu_);
  usage_stats_ = on;
}

// `nth` counts from the start of the fake, not from this call.
void FakeCloud::fail_stats_post(std::size_t nth) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_stats_at_ = nth;
}

void FakeCloud::list_machine(std::string endpoint, std::string name, std::string platform) {
  std::lock_guard<std::mutex> lock(mu_);
  directory_.push_back({std::move(endpoint), std::move(name), std::move(platform), "1000099"});
}

// Later registrations of this endpoint get a 404. An entry already in the directory stays there.
void FakeCloud::forget_machine(std::string endpoint) {
  std::lock_guard<std::mutex> lock(mu_);
  forgotten_.push_back(std::move(endpoint));
}

std::vector<FakeCloud::DirectoryEntry> FakeCloud::directory() const {
  std::lock_guard<std::mutex> lock(mu_);
  return directory_;
}

namespace {

Json machine_json(const FakeCloud::DirectoryEntry& e) {
  return {{"endpoint", e.endpoint}, {"name", e.name}, {"platform", e.platform}, {"version", e.version},
          {"created_at", 1}, {"last_seen_at", now_ms()}, {"online", true}};
}

}  // namespace

// Called with the lock held.
HttpServer::Response FakeCloud::machines(const HttpServer::Request& request, const std::string& path) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (path == "/v1/machines" && request.method == "GET") {
    Json list = Json::array();
    for (const DirectoryEntry& e : directory_) list.push_back(machine_json(e));
    return json_answer(200, {{"machines", list}});
  }
  if (path == "/v1/machines" && request.method == "POST") {
    if (!body.is_object() || !body["endpoint"].is_string() || !body["name"].is_string() ||
        !body["platform"].is_string()) {
      return api_error(400, "bad_request", "endpoint, name and platform");
    }
    const std::string endpoint = body["endpoint"].get<std::string>();
    // Checked before the directory is touched, so a forgotten machine cannot register itself
    // again.
    if (std::find(forgotten_.begin(), forgotten_.end(), endpoint) != forgotten_.end()) {
      return api_error(404, "not_found", "no such machine");
    }
    DirectoryEntry entry{endpoint, body["name"].get<std::string>(), body["platform"].get<std::string>(),
                         body["version"].is_string() ? body["version"].get<std::string>() : ""};
    // Registering is an upsert by endpoint: a machine that comes back with a new name or version
    // replaces its entry and does not add a second one.
    auto found = std::find_if(directory_.begin(), directory_.end(),
                              [&](const DirectoryEntry& e) { return e.endpoint == endpoint; });
    if (found == directory_.end()) {
      directory_.push_back(entry);
    } else {
      *found = entry;
    }
    return json_answer(200, machine_json(entry));
  }
  if (request.method == "PATCH") {
    const std::string key = path.substr(std::strlen("/v1/machines/"));
    auto found = std::find_if(directory_.begin(), directory_.end(),
                              [&](const DirectoryEntry& e) { return e.endpoint == key; });
    if (found == directory_.end()) return api_error(404, "not_found", "no such machine");
    if (!body.is_object() || !body["name"].is_string()) return api_error(400, "bad_request", "name");
    // Changes the stored entry itself, so the next list and directory() show the new name.
    found->name = body["name"].get<std::string>();
    return json_answer(200, machine_json(*found));
  }
  return api_error(404, "not_found", "no such route");
}

namespace {

Json owner_json() { return {{"id", "0b5e2a8c-1f3d-4b6a-9c7e-2d4f6a8b0c1e"}, {"name", "A"}, {"email", "a@b.c"}}; }

// `latest` is the number of versions, which equals the newest version's number because they count
// from 1. `bytes` is the size of that newest version, and a deleted artifact reports its last
// update as the time of deletion.
Json summary_json(const FakeCloud::StoredArtifact& a) {
  return {{"id", a.id},
          {"url", "https://voro.test/a/" + a.id},
          {"title", a.title},
          {"description", nullptr},
          {"kind", a.kind},
          {"owner", owner_json()},
          {"latest", a.versions.size()},
          {"audience", a.audience},
          {"role", "owner"},
          {"origin", Json::object()},
          {"bytes", a.versions.empty() ? 0 : a.versions.back().size()},
          {"created_at", a.created_at},
          {"updated_at", a.updated_at},
          {"deleted_at", a.deleted ? Json(a.updated_at) : Json(nullptr)}};
}

// Index 0 becomes version 1. No time is kept for single versions or grants, so all of them carry
// the artifact's last update. A person's id is "p-" and the e-mail, the form the DELETE route for
// grants understands.
Json detail_json(const FakeCloud::StoredArtifact& a) {
  Json versions = Json::array();
  for (std::size_t i = 0; i < a.versions.size(); ++i) {
    versions.push_back({{"n", i + 1}, {"bytes", a.versions[i].size()}, {"at", a.updated_at}, {"by", owner_json()},
                        {"origin", Json::object()}});
  }
  Json grants = Json::array();
  for (const auto& [email, role] : a.grants) {
    grants.push_back({{"person", {{"id", "p-" + email}, {"name", email}, {"email", email}}}, {"role", role},
                      {"at", a.updated_at}});
  }
  // The shared version is either an object such as {"pinned": 2} or the plain string "latest";
  // PATCH accepts the same two forms.
  return {{"summary", summary_json(a)},
          {"shared_version", a.pinned ? Json{{"pinned", *a.pinned}} : Json("latest")},
          {"versions", versions},
          {"grants", grants},
          {"invites", Json::array()}};
}

Json published_json(const FakeCloud::StoredArtifact& a) {
  return {{"id", a.id}, {"url", "https://voro.test/a/" + a.id}, {"version", a.versions.size()}};
}

}  // namespace

// answer() calls this with the lock held. base() may be used inside because it takes no lock.
Response FakeCloud::artifacts(const HttpServer::Request& request, const std::string& path) {
  const Json body = Json::parse(request.body, nullptr, false);
  const std::string& m = request.method;
  if (path == "/v1/auth/handoff" && m == "POST") {
    const std::string next = body.is_object() && body["next"].is_string() ? body["next"].get<std::string>() : "";
    // The number comes from the counter that also numbers artifacts and join requests, so handoff
    // links are not numbered without gaps.
    return json_answer(200, {{"url", base() + "/v1/auth/handoff/hc_" + std::to_string(++made_) + "?next=" + next}});
  }
  std::vector<std::string> parts;  // the segments after /v1/artifacts
  // Each round drops the leading slash and takes the text up to the next one:
  // "/v1/artifacts/ab/versions" gives "ab" and "versions", and the bare path gives no parts.
  for (std::string_view rest = std::string_view(path).substr(std::strlen("/v1/artifacts")); !rest.empty();) {
    rest.remove_prefix(1);
    const std::size_t cut = rest.find('/');
    parts.emplace_back(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut);
  }
  if (parts.empty()) {
    if (m == "POST") {
      if (!body.is_object() || !body["title"].is_string() || !body["content"].is_string()) {
        return api_error(400, "bad_request", "title and content");
      }
      StoredArtifact a;
      a.id = std::to_string(++made_);
      // Pads the number to a fixed 22 characters: 7 becomes 21 times "a" and then "7".
      a.id = std::string(22 - a.id.size(), 'a') + a.id;
      a.title = body["title"].get<std::string>();
      a.kind = body["kind"].is_string() ? body["kind"].get<std::string>() : "html";
      a.versions.push_back(body["content"].get<std::string>());
      // Keeps the raw request beside the parsed content, so a test can check fields that the fake
      // itself ignores.
      a.bodies.push_back(request.body);
      a.created_at = a.updated_at = now_ms();
      artifacts_[a.id] = a;
      return json_answer(200, published_json(a));
    }
    const std::string scope = query_value(request.target, "scope");
    const std::string before = query_value(request.target, "before");
    std::vector<const StoredArtifact*> chosen;
    for (const auto& [id, a] : artifacts_) {
      // The trash scope lists deleted artifacts and other scopes the live ones, while "shared" is
      // always empty, since the account owns everything here.
      if ((scope == "trash") != a.deleted || scope == "shared") continue;
      chosen.push_back(&a);
    }
    // Pages run by descending id, the order that the `before` cursor relies on.
    std::sort(chosen.begin(), chosen.end(), [](auto* x, auto* y) { return x->id > y->id; });
    Json list = Json::array();
    std::optional<std::string> next;
    for (const StoredArtifact* a : chosen) {
      if (!before.empty() && a->id >= before) continue;
      // `next` is set only when a further artifact follows. With pages of 2 and ids c, b and a,
      // the first page holds c and b with b as `next`; asking before b gives a and a null `next`.
      if (list.size() == page_size_) {
        next = list.back()["id"].get<std::string>();
        break;
      }
      list.push_back(summary_json(*a));
    }
    return json_answer(200, {{"artifacts", list}, {"next", next ? Json(*next) : Json(nullptr)}});
  }
  auto found = artifacts_.find(parts[0]);
  // Deleted artifacts are still found here, which undelete needs.
  if (found == artifacts_.end()) return api_error(404, "not_found", "no such artifact");
  StoredArtifact& a = found->second;
  const std::size_t n = parts.size();
  if (n == 1 && m == "GET") return json_answer(200, detail_json(a));
  if (n == 1 && m == "DELETE") {
    // Only marks it: versions and grants stay, so that undelete can bring everything back.
    a.deleted = true;
    return Response{204, {}, "", {}, false};
  }
  if (n == 1 && m == "PATCH") {
    // Each field is applied on its own when present with the right type; others are left as they
    // were.
    if (body.is_object() && body["title"].is_string()) a.title = body["title"].get<std::string>();
    if (body.is_object() && body["audience"].is_string()) a.audience = body["audience"].get<std::string>();
    if (body.is_object() && body["shared_version"].is_object()) a.pinned = body["shared_version"]["pinned"].get<std::uint32_t>();
    // Going back to "latest" removes the pin, after which readers follow the newest version again.
    if (body.is_object() && body["shared_version"] == "latest") a.pinned.reset();
    return json_answer(200, detail_json(a));
  }
  if (n == 2 && parts[1] == "content" && m == "GET") {
    const std::string v = query_value(request.target, "version");
    // Without a version the newest is served. Versions count from 1, so 0 and numbers past the end
    // get a 404, and the list is read at `at` − 1.
    const std::size_t at = v.empty() ? a.versions.size() : static_cast<std::size_t>(std::stoul(v));
    if (at < 1 || at > a.versions.size()) return api_error(404, "not_found", "no such version");
    return json_answer(200, {{"id", a.id}, {"title", a.title}, {"kind", a.kind}, {"version", at},
                             {"latest", a.versions.size()}, {"role", "owner"}, {"content", a.versions[at - 1]}});
  }
  if (n == 2 && parts[1] == "versions" && m == "POST") {
    if (!body.is_object() || !body["content"].is_string() || !body["base"].is_number_unsigned()) {
      return api_error(400, "bad_request", "content and base");
    }
    // Guards against overwriting newer work: with three versions stored, a base of 2 gets a 409,
    // while a base of 3 is accepted and becomes version 4.
    if (body["base"].get<std::size_t>() < a.versions.size()) {
      const std::string why = "version " + std::to_string(a.versions.size()) + " is newer than your base";
      return api_error(409, "conflict", why.c_str());
    }
    a.versions.push_back(body["content"].get<std::string>());
    a.bodies.push_back(request.body);
    if (body["title"].is_string()) a.title = body["title"].get<std::string>();
    a.updated_at = now_ms();
    return json_answer(200, published_json(a));
  }
  if (n == 2 && parts[1] == "grants" && m == "PUT") {
    const std::string email = body.is_object() && body["email"].is_string() ? body["email"].get<std::string>() : "";
    const std::string role = body.is_object() && body["role"].is_string() ? body["role"].get<std::string>() : "";
    a.grants.emplace_back(email, role);
    return json_answer(200, {{"grant", {{"person", {{"id", "p-" + email}, {"name", email}, {"email", email}}},
                                        {"role", role}, {"at", now_ms()}}},
                             {"invite", nullptr}});
  }
  if (n == 3 && parts[1] == "grants" && m == "DELETE") {
    // Takes either the person's id, as in "p-" and the e-mail, or the bare e-mail.
    std::erase_if(a.grants, [&](const auto& g) { return "p-" + g.first == parts[2] || g.first == parts[2]; });
    return Response{204, {}, "", {}, false};
  }
  if (n == 2 && parts[1] == "undelete" && m == "POST") {
    a.deleted = false;
    return json_answer(200, Json::object());
  }
  if (n == 3 && parts[1] == "restore" && m == "POST") {
    const std::size_t at = static_cast<std::size_t>(std::stoul(parts[2]));
    if (at < 1 || at > a.versions.size()) return api_error(404, "not_found", "no such version");
    // Restoring copies the old content to the end and removes nothing: with three versions,
    // restoring 1 makes a version 4 with the content of 1.
    a.versions.push_back(a.versions[at - 1]);
    return json_answer(200, published_json(a));
  }
  return api_error(404, "not_found", "no such route");
}


// --- requests to join the account ------------------------------------------

namespace {

// Has the shape of a UUID but is predictable, with `n` in two places: 1 gives
// "7a1c0001-2b3d-4e5f-8a9b-000000000001".
std::string new_uuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "7a1c%04x-2b3d-4e5f-8a9b-%012x", n & 0xffff, n);
  return text;
}

// The states a request can still leave. Approved, denied and cancelled are final.
bool open_state(const Json& r) {
  const std::string s = r["state"].get<std::string>();
  return s == "waiting" || s == "claimed" || s == "revealed";
}

std::string fresh_nonce() {
  Result<std::string> nonce = approval::new_nonce();
  return nonce ? *nonce : std::string(64, '0');
}

}  // namespace

// Needs the lock held. The text goes to the streams open at this moment; a stream opened later
// does not get it.
void FakeCloud::queue_event(const std::string& text) {
  for (auto& [n, stream] : streams_) stream.pending.push_back(text);
  released_.notify_all();
}

// Needs the lock held, and the new state already stored. The event carries just the id and the
// state, so a client has to fetch the request for the rest.
void FakeCloud::changed_request(const std::string& id) {
  const Json& r = client_requests_.at(id);
  queue_event("event: client_request\ndata: " + Json{{"id", id}, {"state", r["state"]}}.dump() + "\n\n");
}

std::string FakeCloud::add_browser(std::string name, std::string endpoint, bool wrong_reveal, std::int64_t life_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string id = new_uuid(++made_);
  const std::string nonce = fresh_nonce();
  const std::int64_t now = now_ms();
  // Publishes only the commitment to the endpoint and nonce. The nonce stays null in the request
  // until it is revealed. `expires_at` is announced to clients, but the fake does not change the
  // state when it passes.
  client_requests_[id] = {{"id", id},           {"kind", "browser"},       {"endpoint", endpoint},
                          {"name", name},       {"country", "BR"},         {"commit", approval::commitment(endpoint, nonce)},
                          {"state", "waiting"}, {"approver", nullptr},     {"approver_name", nullptr},
                          {"approver_nonce", nullptr}, {"nonce", nullptr}, {"created_at", now},
                          {"expires_at", now + life_ms}};
  request_order_.push_back(id);
  // Keeps the nonce aside for the claim, when the fake plays the browser and reveals it, or a
  // different one if a wrong reveal was asked for.
  browsers_[id] = Browser{nonce, wrong_reveal};
  changed_request(id);
  return id;
}

nlohmann::json FakeCloud::client_request(const std::string& id) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = client_requests_.find(id);
  // Goes through text because the fake stores ordered JSON and the test gets the plain kind. An
  // unknown id gives null.
  return found == client_requests_.end() ? nlohmann::json() : nlohmann::json::parse(found->second.dump());
}

std::vector<std::string> FakeCloud::client_request_ids() const {
  std::lock_guard<std::mutex> lock(mu_);
  return request_order_;
}

// Replaces what is left of an earlier count and does not add to it.
void FakeCloud::fail_reveals(int times) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_reveals_ = times;
}

// Called with the lock held.
HttpServer::Response FakeCloud::client_requests(const HttpServer::Request& request, const std::string& path) {
  const Json body = Json::parse(request.body, nullptr, false);
  const std::string& m = request.method;
  if (path == "/v1/clients/requests") {
    if (m == "GET") {
      Json list = Json::array();
      for (const std::string& id : request_order_) {
        // Finished requests drop out of the list, but can still be fetched by their id.
        if (open_state(client_requests_[id])) list.push_back(client_requests_[id]);
      }
      return json_answer(200, {{"requests", list}});
    }
    if (m != "POST") return api_error(404, "not_found", "no such route");
    if (!body.is_object() || !body["endpoint"].is_string() || !body["commit"].is_string()) {
      return api_error(400, "bad_request", "endpoint and commit");
    }
    const std::string endpoint = body["endpoint"].get<std::string>();
    // The name comes from the directory when the machine is registered there, otherwise this
    // default stands.
    std::string name = "Mac";
    for (const DirectoryEntry& e : directory_) {
      if (e.endpoint == endpoint) name = e.name;
    }
    const std::string id = new_uuid(++made_);
    const std::int64_t now = now_ms();
    // Starts out waiting with both nonces null, and announces an expiry ten minutes ahead (600,000
    // ms).
    client_requests_[id] = {{"id", id},           {"kind", "mac"},          {"endpoint", endpoint},
                            {"name", name},       {"country", nullptr},     {"commit", body["commit"]},
                            {"state", "waiting"}, {"approver", nullptr},    {"approver_name", nullptr},
                            {"approver_nonce", nullptr}, {"nonce", nullptr}, {"created_at", now},
                            {"expires_at", now + 600000}};
    request_order_.push_back(id);
    changed_request(id);
    return json_answer(200, client_requests_[id]);
  }
  std::string rest = path.substr(std::strlen("/v1/clients/requests/"));
  // Splits "ID/claim" into the id and the action; without a slash the action is empty and the
  // request itself is meant.
  const std::size_t slash = rest.find('/');
  const std::string id = rest.substr(0, slash);
  const std::string action = slash == std::string::npos ? "" : rest.substr(slash + 1);
  auto found = client_requests_.find(id);
  if (found == client_requests_.end()) return api_error(404, "not_found", "no such request");
  // A reference into the stored request, so the changes below last. `state` is a copy taken before
  // any of them.
  Json& r = found->second;
  const std::string state = r["state"].get<std::string>();
  if (action.empty() && m == "GET") return json_answer(200, r);
  if (action.empty() && m == "DELETE") {
    // Only an open request turns into a cancelled one; a finished one keeps its outcome. The event
    // goes out in both cases.
    if (open_state(r)) r["state"] = "cancelled";
    changed_request(id);
    return json_answer(200, Json::object());
  }
  if (m != "POST") return api_error(404, "not_found", "no such route");
  if (action == "claim") {
    // Only a waiting request can be claimed, so of two approvers the second gets a 409.
    if (state != "waiting" || !body.is_object() || !body["approver"].is_string() || !body["nonce"].is_string()) {
      return api_error(409, "conflict", "already claimed");
    }
    r["state"] = "claimed";
    r["approver"] = body["approver"];
    r["approver_name"] = body["approver_name"];
    r["approver_nonce"] = body["nonce"];
    // Taken before the browser's reveal, so the approver's answer still says "claimed" while the
    // event and later reads say "revealed". The approver has to pick up the nonce from those.
    const Json claimed = r;
    // The joining browser reveals its nonce as soon as it sees the claim.
    if (auto browser = browsers_.find(id); browser != browsers_.end()) {
      // A wrong reveal uses a fresh nonce, which does not match the published commitment, so the
      // approver's check has something to catch.
      r["nonce"] = browser->second.wrong ? fresh_nonce() : browser->second.nonce;
      r["state"] = "revealed";
    }
    changed_request(id);
    return json_answer(200, claimed);
  }
  if (action == "reveal") {
    // Comes before the state check and leaves the request untouched: after fail_reveals(1) the
    // first attempt gets a 500 and a retry can succeed.
    if (fail_reveals_ > 0) {
      --fail_reveals_;
      return api_error(500, "internal", "reveal not stored");
    }
    // A nonce is accepted only after the claim has stored the approver's nonce, which keeps the
    // order of commit first and reveal last.
    if (state != "claimed" || !body.is_object() || !body["nonce"].is_string()) {
      return api_error(409, "conflict", "not claimed");
    }
    r["nonce"] = body["nonce"];
    r["state"] = "revealed";
    changed_request(id);
    return json_answer(200, r);
  }
  if (action == "finish") {
    // Claimed is enough, so an approver can end a request whose nonce was never revealed.
    if ((state != "claimed" && state != "revealed") || !body.is_object() || !body["approved"].is_boolean()) {
      return api_error(409, "conflict", "not claimed");
    }
    r["state"] = body["approved"].get<bool>() ? "approved" : "denied";
    changed_request(id);
    return json_answer(200, r);
  }
  return api_error(404, "not_found", "no such route");
}

// --- the event stream ---------------------------------------------------------

// Called with the lock held.
HttpServer::Response FakeCloud::events() {
  const int number = ++streams_opened_;
  // Creates the entry before the response goes out, so events pushed before the stream starts to
  // run are queued for it and not lost.
  streams_[number];
  Response r{200, {{"Content-Type", "text/event-stream"}}, "", {}, false};
  // Shared between the response and its stream function, which reports through it whether the
  // stream was to be cut off.
  r.stream_cut = std::make_shared<bool>(false);
  // Captures the number, not a reference to the entry, and looks the entry up again after each
  // unlocked stretch. It uses `this`, so the fake must outlive the stream.
  r.stream = [this, number, cut = r.stream_cut](const std::function<bool(std::string_view)>& send) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      released_.wait(lock, [&] {
        const Stream& s = streams_[number];
        return stopping_ || s.end || s.cut || !s.pending.empty();
      });
      Stream& s = streams_[number];
      // Ending wins over pending text: pieces still queued when a stream is ended or cut are not
      // sent.
      if (stopping_ || s.end || s.cut) break;
      // The piece is moved out and the lock dropped before sending, because a slow reader may
      // block send(), and with the lock held that would stall every other request.
      const std::string piece = std::move(s.pending.front());
      s.pending.pop_front();
      lock.unlock();
      const bool listening = send(piece);
      lock.lock();
      // The client has gone, so the rest of its queue goes with the entry.
      if (!listening) break;
    }
    *cut = streams_[number].cut;
    // Last, because the cut flag is read from the entry just before. From here on streams_open()
    // no longer counts it.
    streams_.erase(number);
  };
  return r;
}

// Writes one event in the server-sent events format, where the blank line at the end completes it.
// `data` should be a single line, since a line break would start a new field.
void FakeCloud::push_event(const std::string& name, const std::string& data) {
  push_raw("event: " + name + "\ndata: " + data + "\n\n");
}

// Sends the text as given, which allows comments, half an event or other input that push_event()
// cannot form.
void FakeCloud::push_raw(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_event(text);
}

void FakeCloud::end_streams() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only marks the streams. Each one removes its own entry once it wakes, so a test that needs
  // them gone has to wait for streams_open() to reach 0.
  for (auto& [n, stream] : streams_) stream.end = true;
  released_.notify_all();
}

void FakeCloud::cut_streams() {
  std::lock_guard<std::mutex> lock(mu_);
  // Also ends the stream, but passes the mark on through the response's shared flag, which sets it
  // apart from a normal end.
  for (auto& [n, stream] : streams_) stream.cut = true;
  released_.notify_all();
}

// Counts every stream since the start and never falls, so a test can wait for a reconnect by
// watching it rise.
std::size_t FakeCloud::streams_opened() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<std::size_t>(streams_opened_);
}

std::size_t FakeCloud::streams_open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return streams_.size();
}

}  // namespace test_support
