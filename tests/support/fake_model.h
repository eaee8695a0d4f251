// tests/support/fake_model.h: a model service on 127.0.0.1 that answers
// chat/completions the way OpenRouter (under /api/v1) and the cloud's model
// proxy (under /v1/ai) do. Each
// request gets the next scripted answer, else the standing reply; every
// request is recorded with its headers in order and its body, so tests check
// the bytes that reached it. A silent answer never sends a head: the request
// hangs until the test's time limit (or the service's end).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace test_support {

class FakeModel {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    HttpServer::Headers headers;
    bool silent = false;
  };

  FakeModel();
  ~FakeModel();
  FakeModel(const FakeModel&) = delete;
  FakeModel& operator=(const FakeModel&) = delete;

  // The base address to configure: "http://127.0.0.1:<port>/api/v1".
  std::string base() const;
  // The address a cloud account would name: "http://127.0.0.1:<port>".
  std::string root() const;

  // Adds an answer for the next request not answered yet.
  void push(Answer answer);
  // The answer given once the script is used up: `content` as the model's text.
  void reply_with(std::string content);

  // A 200 answer whose first choice says `content`.
  static Answer says(const std::string& content, const std::string& finish = "stop");
  static Answer silence();

  std::vector<HttpServer::Request> requests() const { return server_->requests(); }
  bool wait_requests(std::size_t n) const { return server_->wait_requests(n); }

 private:
  HttpServer::Response answer(const HttpServer::Request& request);

  mutable std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;          // guarded by mu_
  std::deque<Answer> script_;      // guarded by mu_
  std::string standing_;           // guarded by mu_
  std::optional<HttpServer> server_;
};

}  // namespace test_support
