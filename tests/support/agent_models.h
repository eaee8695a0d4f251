// tests/support/agent_models.h: model services on 127.0.0.1 for the real
// agent CLIs: the Anthropic Messages API that Claude Code talks to and the
// OpenAI Responses API that Codex talks to, both streaming server-sent
// events. Each test scripts the turns it drives: the turn whose prompt holds
// given words answers with its steps, a text and perhaps a call of one of
// the tools the request offers. A step is chosen from the conversation the
// CLI sends (the tool results since the prompt), not from the number of
// requests, because the CLIs send more requests than the turns they run
// (titles, token counts, retries). Every request is recorded, so a test
// checks what reached the model and that nothing else was asked for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_server.h"

namespace test_support {

// One reply of a scripted turn.
struct ModelStep {
  std::string text;              // said first; may be empty when a tool is called
  // Calls this tool, by the name Claude Code gives it ("mcp__voro__voro_list_agents");
  // Codex's namespace and name joined by "__" make the same name.
  std::string tool;
  std::string arguments = "{}";  // the call's arguments, a JSON object
  std::chrono::milliseconds delay{0};  // before the reply starts
  bool hold = false;             // the reply starts, then waits for release()
};

class AgentModel {
 public:
  enum class Api { AnthropicMessages, OpenAiResponses };

  explicit AgentModel(Api api);
  ~AgentModel();
  AgentModel(const AgentModel&) = delete;
  AgentModel& operator=(const AgentModel&) = delete;

  // "http://127.0.0.1:<port>": Claude Code's ANTHROPIC_BASE_URL.
  std::string root() const { return server_->url(""); }
  // root() + "/v1": the base_url of Codex's model provider.
  std::string v1() const { return server_->url("/v1"); }

  // The turn whose prompt contains `words`: its first step answers the
  // prompt, each further one the tool results of the step before. A prompt
  // no turn names, and a turn past its last step, get a short closing text.
  void on(const std::string& words, std::vector<ModelStep> steps);
  // Lets every held reply, and every one still to come, finish.
  void release();
  // Whether a reply is holding now (the CLI waits on the model).
  bool holding() const;

  std::vector<HttpServer::Request> requests() const { return server_->requests(); }
  // Requests that are no part of the API the CLIs were pointed at, each as
  // "METHOD target": what a CLI tried that a test did not plan for.
  std::vector<std::string> unexpected() const;
  // The text of every tool result the CLI has sent back so far.
  std::string tool_results() const;
  // The names of the tools offered by the latest request that offered any.
  std::vector<std::string> offered_tools() const;
  // Waits until `done` holds for the recorded requests (15 s by default).
  bool wait_for(const std::function<bool(const AgentModel&)>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

 private:
  struct Turn {
    std::string words;
    std::vector<ModelStep> steps;
  };
  HttpServer::Response answer(const HttpServer::Request& request);
  std::optional<ModelStep> step_for(const std::string& prompt, std::size_t round) const;
  // Sleeps up to `delay`, or holds until release(); false when the service ends.
  bool pause(const ModelStep& step);

  Api api_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;     // guarded by mu_
  bool released_ = false;     // guarded by mu_
  int holding_ = 0;           // guarded by mu_
  std::vector<Turn> turns_;   // guarded by mu_
  std::optional<HttpServer> server_;
};

}  // namespace test_support
