// Speech recognition on Linux: no system recognizer understands Brazilian
// Portuguese here, so only the test fixture's "speech" script recognises:
//   {"locales": ["pt-BR"], "available": true, "final_at_end": true,
//    "results": [{"ms": 500, "text": "crie", "final": false},
//                {"ms": 900, "error": {"domain": "…", "code": 1110, "description": "…"}}]}
// Each result comes at its time after the start; the end of the audio makes
// the transcript so far final unless "final_at_end" is false.
#include "desktop-helper/platform/speech.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop-helper/fixture.h"
#include "desktop-helper/platform/main_queue.h"

namespace speech {
namespace {

using helper::Json;

struct Step {
  std::chrono::milliseconds at{0};
  std::optional<Result> result;
  std::optional<Error> error;
};

std::string text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class ScriptRecognizer : public Recognizer {
 public:
  ScriptRecognizer(std::vector<Step> steps, bool available, bool final_at_end)
      : steps_(std::move(steps)), available_(available), final_at_end_(final_at_end) {}
  ~ScriptRecognizer() override {
    cancel();
    if (runner_.joinable()) runner_.join();
  }

  bool available() const override { return available_; }

  void start(std::function<void(std::optional<Result>, std::optional<Error>)> handler) override {
    handler_ = std::move(handler);
    runner_ = std::thread([this] { play(); });
  }

  void append(const audio::Buffer&) override {}

  void end_audio() override {
    if (!final_at_end_) return;
    std::string text;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
      text = last_text_;
    }
    wake_.notify_all();
    post(Result{text, true}, std::nullopt);
  }

  void cancel() override {
    cancelled_->store(true);
    {
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
    }
    wake_.notify_all();
  }

 private:
  // Hands a result to the main queue; dropped there once cancelled.
  void post(std::optional<Result> result, std::optional<Error> error) {
    main_queue::post([cancelled = cancelled_, handler = handler_, result, error] {
      if (!cancelled->load()) handler(result, error);
    });
  }

  void play() {
    const auto began = std::chrono::steady_clock::now();
    for (const Step& step : steps_) {
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (wake_.wait_until(lock, began + step.at, [this] { return ended_; })) return;
        if (step.result) last_text_ = step.result->text;
        // Posted under the lock, so the end's final result comes after it.
        post(step.result, step.error);
      }
    }
  }

  std::vector<Step> steps_;
  bool available_;
  bool final_at_end_;
  std::function<void(std::optional<Result>, std::optional<Error>)> handler_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
  std::thread runner_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool ended_ = false;     // guarded by mu_
  std::string last_text_;  // guarded by mu_: the latest scripted text
};

}  // namespace

bool authorized() { return fixture::section("speech").has_value(); }

std::unique_ptr<Recognizer> recognizer(const std::string& locale) {
  std::optional<Json> script = fixture::section("speech");
  if (!script || !script->is_object()) return nullptr;
  std::vector<std::string> locales = {"pt-BR"};
  if (auto l = script->find("locales"); l != script->end() && l->is_array()) {
    locales.clear();
    for (const Json& each : *l) {
      if (each.is_string()) locales.push_back(each.get<std::string>());
    }
  }
  if (std::find(locales.begin(), locales.end(), locale) == locales.end()) return nullptr;
  std::vector<Step> steps;
  if (auto r = script->find("results"); r != script->end() && r->is_array()) {
    for (const Json& each : *r) {
      if (!each.is_object()) continue;
      Step step;
      if (auto ms = each.find("ms"); ms != each.end() && ms->is_number()) {
        step.at = std::chrono::milliseconds(ms->get<std::int64_t>());
      }
      if (auto e = each.find("error"); e != each.end() && e->is_object()) {
        Error error{text_of(*e, "domain"), 0, text_of(*e, "description")};
        if (auto c = e->find("code"); c != e->end() && c->is_number_integer()) error.code = c->get<int>();
        step.error = error;
      } else {
        auto f = each.find("final");
        step.result = Result{text_of(each, "text"), f != each.end() && f->is_boolean() && f->get<bool>()};
      }
      steps.push_back(std::move(step));
    }
  }
  auto flag = [&](const char* key, bool fallback) {
    auto it = script->find(key);
    return it != script->end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  return std::make_unique<ScriptRecognizer>(std::move(steps), flag("available", true), flag("final_at_end", true));
}

}  // namespace speech
