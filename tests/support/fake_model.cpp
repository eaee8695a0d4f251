/*
 * Answers chat-completion requests with prepared replies: queued answers go first, each used once,
 * and when the queue is empty the standing text is sent. One mutex guards the queue, the standing
 * text and the stop flag, which also frees the requests held by silent answers.
 */
#include "tests/support/fake_model.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace test_support {

FakeModel::FakeModel() {
  server_.emplace([this](const HttpServer::Request& request) { return answer(request); });
}

FakeModel::~FakeModel() {
  {
    // Requests held by a silent answer wait for this flag, so it is set and announced before the
    // server is destroyed.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  released_.notify_all();
  server_.reset();
}

std::string FakeModel::base() const { return server_->url("/api/v1"); }

std::string FakeModel::root() const {
  std::string url = server_->url("/");
  url.pop_back();
  return url;
}

void FakeModel::push(Answer answer) {
  std::lock_guard<std::mutex> lock(mu_);
  script_.push_back(std::move(answer));
}

void FakeModel::reply_with(std::string content) {
  std::lock_guard<std::mutex> lock(mu_);
  standing_ = std::move(content);
}

FakeModel::Answer FakeModel::says(const std::string& content, const std::string& finish) {
  // The doubled braces around the reply make "choices" an array holding one object.
  nlohmann::ordered_json body = {
      {"choices", {{{"finish_reason", finish}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
  return Answer{200, body.dump(), {{"Content-Type", "application/json"}}, false};
}

FakeModel::Answer FakeModel::silence() { return Answer{200, {}, {}, true}; }

HttpServer::Response FakeModel::answer(const HttpServer::Request& request) {
  Answer next;
  {
    std::unique_lock<std::mutex> lock(mu_);
    const bool known = request.target == "/api/v1/chat/completions" || request.target == "/v1/ai/chat/completions";
    // Refused before the queue is touched, so a wrong path or method uses up no answer.
    if (request.method != "POST" || !known) {
      return HttpServer::json(R"({"error":{"code":404,"message":"no such path"}})", 404);
    }
    if (!script_.empty()) {
      next = std::move(script_.front());
      script_.pop_front();
    } else {
      next = says(standing_.empty() ? "SEM_RESPOSTA" : standing_);
    }
    if (next.silent) {
      // Waiting releases mu_, so other requests are still answered meanwhile.
      released_.wait(lock, [&] { return stopping_; });
      return HttpServer::Response{503, {}, "stopped", {}, false};
    }
  }
  return HttpServer::Response{next.status, std::move(next.headers), std::move(next.body), {}, false};
}

}  // namespace test_support
