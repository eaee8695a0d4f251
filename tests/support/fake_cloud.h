// tests/support/fake_cloud.h: Voro Cloud on 127.0.0.1 as the daemon meets
// it: the browser sign-in page (/entrar answers 302 to the loopback /cb with
// a code), the code exchange with its PKCE check, refresh tokens that rotate
// (an old one is refused), sign-out, the account's records and the model
// proxy under /v1/ai (answered as tests/support/fake_model answers), the
// requests of devices to join the account with a scripted joining browser,
// and the event stream /v1/events on which tests push events. Every
// request is logged; faults are set per path for the next answers.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/http_server.h"

namespace test_support {

class FakeCloud {
 public:
  enum class Fault {
    Unauthorized,     // 401 with the code "unauthorized"
    ReauthRequired,   // 401 with the code "reauth_required"
    RateLimited,      // 429 with Retry-After: 7
    HtmlUnavailable,  // 503 with an HTML page
    JsonInternal,     // 500 with the code "internal"
    CutBody,          // 200 whose body stops halfway
    TooLarge,         // 200 of 48 MiB and one byte
    Held,             // no answer for 25 s (or till the end)
  };

  explicit FakeCloud(int port = 0);
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  // "http://127.0.0.1:<port>".
  std::string base() const;
  int port() const;

  // The next `times` requests whose path (without the query) is `path` get
  // `fault` instead of their answer.
  void fault(std::string path, Fault fault, int times = 1);
  // The model proxy's answer text.
  void reply_with(std::string content);
  // Access tokens live this long (ms); one hour unless set.
  void access_life(std::int64_t ms);

  std::vector<HttpServer::Request> requests() const { return server_->requests(); }
  // How many requests had this path (without the query).
  std::size_t count(std::string_view path) const;
  // The refresh token the fake takes now; empty before a sign-in.
  std::string refresh_token() const;
  // A refresh token the fake takes from now on, as after a sign-in: a test
  // stores it for a daemon that starts signed in (see sign_in_home).
  std::string seed_session();
  // Writes cloud.json and the refresh token's secret file of this fake into
  // the home in use (VORO_HOME), for a daemon that starts signed in.
  void sign_in_home();
  // The session id the sign-in gives.
  static constexpr std::string_view kSid = "5f0c1a2b-3d4e-4f60-8a7b-9c0d1e2f3a4b";
  static constexpr std::string_view kEmail = "a@b.c";

  // The artifacts the fake holds: each version's text, who it is shared
  // with, its link and pin, whether it is in the trash. Listing pages hold
  // `page_size` artifacts, newest first.
  struct StoredArtifact {
    std::string id;
    std::string title;
    std::string kind = "html";
    std::vector<std::string> versions;  // version n at n - 1
    std::vector<std::string> bodies;    // the body of each publish, as sent
    std::string audience = "private";
    std::optional<std::uint32_t> pinned;
    std::vector<std::pair<std::string, std::string>> grants;  // (email, role)
    bool deleted = false;
    std::int64_t created_at = 0, updated_at = 0;
  };
  std::optional<StoredArtifact> artifact(const std::string& id) const;
  // Stores a new version of `id` as someone else would (a later base).
  void publish_elsewhere(const std::string& id, std::string content);
  void page_size(std::size_t n);

  // GET /v1/config (read without a token): its "vapid_public_key" (none
  // leaves it out; a key unless set) and its "min_app_version" ("1.0.0").
  void vapid_key(std::optional<std::string> key);
  void min_app_version(std::string version);
  // The push relay, POST /v1/push: the requests are logged as sent (the
  // tests decrypt them as the phone would); these endpoints answer
  // {"push_gone": true}, the others false.
  void push_gone(std::string endpoint);

  // The account's "usage_stats" in /v1/me; none leaves the key out.
  void usage_stats(std::optional<bool> on);
  // The POST /v1/stats of this number (counted from 1 since the start)
  // answers 500; 0 fails none.
  void fail_stats_post(std::size_t nth);
  // The machine directory: GET /v1/machines lists it, POST /v1/machines
  // adds or refreshes the entry of its endpoint, PATCH /v1/machines/<key>
  // renames one ("not_found" when it is not listed).
  void list_machine(std::string endpoint, std::string name, std::string platform);
  // POSTs of these endpoints answer 404 "not_found" (a phone removed).
  void forget_machine(std::string endpoint);
  struct DirectoryEntry {
    std::string endpoint, name, platform, version;
  };
  std::vector<DirectoryEntry> directory() const;

  // Requests to join the account, /v1/clients/requests: list (the open
  // ones), create (a computer: {"endpoint", "commit"}), get, claim (only
  // while waiting), reveal (only while claimed), finish, DELETE. Every
  // change is pushed to the open event streams as "client_request".
  // A joining browser that commits to a nonce of its own and reveals it as
  // soon as a machine claims its request (a nonce that does not match with
  // `wrong_reveal`); its request expires `life_ms` from now. Its id.
  std::string add_browser(std::string name, std::string endpoint, bool wrong_reveal = false,
                          std::int64_t life_ms = 600000);
  // The request's JSON as the fake holds it; null when unknown.
  nlohmann::json client_request(const std::string& id) const;
  // The ids of every request made so far, oldest first.
  std::vector<std::string> client_request_ids() const;
  // The next `times` reveals answer 500.
  void fail_reveals(int times);

  // The event stream, GET /v1/events: each open stream gets what is pushed
  // from then on; end_streams closes them cleanly, cut_streams breaks them
  // off mid-body.
  void push_event(const std::string& name, const std::string& data);
  void push_raw(std::string text);
  void end_streams();
  void cut_streams();
  // Streams answered so far, and those still open.
  std::size_t streams_opened() const;
  std::size_t streams_open() const;

 private:
  HttpServer::Response answer(const HttpServer::Request& request);
  HttpServer::Response faulty(Fault fault);
  bool authorized(const HttpServer::Request& request);
  HttpServer::Response artifacts(const HttpServer::Request& request, const std::string& path);
  HttpServer::Response machines(const HttpServer::Request& request, const std::string& path);
  HttpServer::Response client_requests(const HttpServer::Request& request, const std::string& path);
  HttpServer::Response events();
  void queue_event(const std::string& text);  // with mu_ held
  void changed_request(const std::string& id);  // with mu_ held

  struct Browser {
    std::string nonce;
    bool wrong = false;
  };
  struct Stream {
    std::deque<std::string> pending;
    bool end = false, cut = false;
  };
  std::map<std::string, nlohmann::ordered_json> client_requests_;  // by id
  std::vector<std::string> request_order_;
  std::map<std::string, Browser> browsers_;                // by request id
  int fail_reveals_ = 0;
  std::map<int, Stream> streams_;  // the open ones, by number
  int streams_opened_ = 0;

  std::map<std::string, StoredArtifact> artifacts_;
  std::size_t page_size_ = 50;
  std::optional<bool> usage_stats_ = true;
  std::size_t stats_posts_ = 0, fail_stats_at_ = 0;
  std::vector<DirectoryEntry> directory_;
  std::vector<std::string> forgotten_;
  std::optional<std::string> vapid_key_ = "BDd3_hVL9fZi9Ybo2UUzA284WG5FZR30_95YeZJsiApwXKpNcF1rRPF3foIiBHXRdJI2Qhumhf6_LFTeZaNndIo";
  std::string min_app_version_ = "1.0.0";
  std::vector<std::string> gone_;
  int made_ = 0;

  mutable std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Fault>> faults_;
  std::map<std::string, std::string> challenges_;  // code -> PKCE challenge
  std::vector<std::string> access_;                // tokens still taken
  std::string refresh_;                // the last issued
  std::vector<std::string> refreshes_;  // every one still taken, one per session
  int issued_ = 0;
  std::int64_t life_ = 3600000;
  std::string reply_ = "SEM_RESPOSTA";
  std::optional<HttpServer> server_;
};

}  // namespace test_support
