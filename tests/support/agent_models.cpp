/*
 * Answers HTTP requests in the shape of two model APIs, from turns a test has scripted. The
 * conversation in each request body is reduced to its latest prompt and the number of tool results
 * after it, and that pair picks the step to send back, as one JSON message or as server-sent
 * events. Requests that offer no tools get filler text and leave the script alone. The script and
 * the hold and stop flags sit under one mutex, and one condition variable wakes both paused
 * replies and waiting tests. A turn has to be added before its prompt arrives, or the prompt gets
 * the closing text.
 */
#include "tests/support/agent_models.h"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

namespace test_support {
namespace {

using Json = nlohmann::json;
using Send = std::function<bool(std::string_view)>;

constexpr const char* kClosing = "Done.";
constexpr const char* kTitle = "Scripted title";
// Marks the tool searches made here: step_results() leaves out results with this id, and answer()
// looks for it to search only once in a conversation.
constexpr const char* kSearchId = "toolu_scripted_search";

// The blank line ends the event. dump() without an indent escapes newlines inside strings, so the
// JSON stays on the single data line.
std::string event(const std::string& name, const Json& data) {
  return "event: " + name + "\ndata: " + data.dump() + "\n\n";
}

// Content given as a plain string has no blocks and yields false, so answer() still takes such a
// user message for a prompt.
bool has_block(const Json& message, const char* type) {
  if (!message.is_object() || !message.contains("content") || !message["content"].is_array()) return false;
  return std::any_of(message["content"].begin(), message["content"].end(),
                     [&](const Json& block) { return block.is_object() && block.value("type", "") == type; });
}

// A tool result's content as text: a string, or the texts of its blocks.
std::string result_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string text;
  if (content.is_array()) {
    for (const Json& part : content) {
      // Blocks without a text string add nothing.
      if (part.is_object() && part.contains("text") && part["text"].is_string()) text += part["text"].get<std::string>();
    }
  }
  return text;
}

// The prompt of the conversation's latest turn (its message as JSON text)
// and how many tool results followed it: one a step, since each step calls
// one tool. `is_prompt` tells the API's prompts apart, `results` counts an
// item's tool results.
std::pair<std::string, std::size_t> position(const Json& items, const std::function<bool(const Json&)>& is_prompt,
                                             const std::function<std::size_t(const Json&)>& results) {
  std::string prompt;
  std::size_t rounds = 0;
  // An empty prompt contains no scripted words (unless a turn was added with empty ones), so the
  // request ends up with the closing text.
  if (!items.is_array()) return {prompt, rounds};
  for (const Json& item : items) {
    if (is_prompt(item)) {
      // Scripted words are searched for in this JSON text, where a quote or a newline of the
      // prompt appears in its escaped form. A new prompt also restarts the count: prompt A, two
      // results, prompt B, one result gives B and 1, which is the second step of B's turn.
      prompt = item.dump();
      rounds = 0;
    } else {
      rounds += results(item);
    }
  }
  return {prompt, rounds};
}

// The tool results of a Claude Code message, leaving out those of the tool
// searches the fake made itself (Claude Code may merge them into one message).
std::size_t step_results(const Json& message) {
  if (message.value("role", "") != "user" || !message.contains("content") || !message["content"].is_array()) return 0;
  std::size_t n = 0;
  for (const Json& block : message["content"]) {
    // A merged message holding one search result and one real result counts as 1, so the script
    // moves on by one step and not two.
    if (block.is_object() && block.value("type", "") == "tool_result" && block.value("tool_use_id", "") != kSearchId) ++n;
  }
  return n;
}

// A tool as a request offers it: Claude Code lists MCP tools by their whole
// names ("mcp__voro__voro_list_agents"); Codex groups them in a namespace
// ("mcp__voro") and calls them by namespace and name. `whole` joins the two
// the way Claude Code names them.
struct Offered {
  // Empty for a tool listed at the top level of the request.
  std::string space;
  std::string name;
  std::string whole() const { return space.empty() ? name : space + "__" + name; }
};

// Flattens the list depth first. A namespace is not listed itself; its tools carry its name, and a
// namespace inside another passes on its own name alone. Entries without a string name are
// skipped.
void tool_names(const Json& tools, const std::string& space, std::vector<Offered>& into) {
  if (!tools.is_array()) return;
  for (const Json& tool : tools) {
    if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string()) continue;
    const std::string name = tool["name"].get<std::string>();
    if (tool.value("type", "") == "namespace" && tool.contains("tools")) {
      tool_names(tool["tools"], name, into);
    } else {
      into.push_back({space, name});
    }
  }
}

// Returns the two parts and not just a yes, because a Responses call sends name and namespace as
// separate fields.
std::optional<Offered> offered(const Json& body, const std::string& whole) {
  std::vector<Offered> names;
  tool_names(body.value("tools", Json::array()), "", names);
  for (const Offered& o : names) {
    if (o.whole() == whole) return o;
  }
  return std::nullopt;
}

// A side request's answer: JSON with every property of the schema asked for
// (a title, a topic flag), or a short text when none is.
std::string side_text(const Json* schema) {
  // A schema with a string "title" and a boolean "fresh" gives {"fresh":false,"title":"Scripted
  // title"}; a property that states no type is filled as a string.
  if (!schema || !schema->is_object() || !schema->contains("properties")) return kTitle;
  Json out = Json::object();
  for (const auto& [name, property] : (*schema)["properties"].items()) {
    const std::string type = property.is_object() ? property.value("type", "string") : "string";
    if (type == "boolean") out[name] = false;
    else if (type == "number" || type == "integer") out[name] = 0;
    else if (type == "array") out[name] = Json::array();
    else out[name] = kTitle;
  }
  return out.dump();
}

// The pointer leads into `body` and is good only while that value lives unchanged. Each key is
// checked before the lookup, because operator[] on a const Json must not be given a missing key.
const Json* find_schema(const Json& body, std::initializer_list<const char*> path) {
  const Json* at = &body;
  for (const char* key : path) {
    if (!at->is_object() || !at->contains(key)) return nullptr;
    at = &(*at)[key];
  }
  return at;
}

// `write` runs after answer() has returned, so writers must hold copies of the locals they use,
// not references.
HttpServer::Response event_stream(std::function<void(const Send&)> write) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.stream = std::move(write);
  return r;
}

}  // namespace

AgentModel::AgentModel(Api api) : api_(api) {
  // Made last, since the handler uses the mutex, the script and the flags.
  server_.emplace([this](const HttpServer::Request& request) { return answer(request); });
}

// The order matters: the flag is set and the waiters woken before the server goes, or a held reply
// would wait on for a release() that never comes. The lock is dropped first because pause() needs
// it to wake up, and the server is destroyed while the mutex and the condition still exist.
AgentModel::~AgentModel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_.reset();
}

// Turns are tried in the order they were added and the first match wins, so narrower words belong
// before wider ones: with "hello" added first, a later "say hello" is never reached.
void AgentModel::on(const std::string& words, std::vector<ModelStep> steps) {
  std::lock_guard<std::mutex> lock(mu_);
  turns_.push_back({words, std::move(steps)});
}

void AgentModel::release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
  }
  changed_.notify_all();
}

bool AgentModel::holding() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A count and not a flag, since several replies may hold at the same time.
  return holding_ > 0;
}

std::optional<ModelStep> AgentModel::step_for(const std::string& prompt, std::size_t round) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const Turn& turn : turns_) {
    if (prompt.find(turn.words) == std::string::npos) continue;
    if (round < turn.steps.size()) return turn.steps[round];
    // The matching turn is used up. Later turns are not tried, and answer() falls back to the
    // closing text: a turn of two steps ends this way at round 2.
    return std::nullopt;
  }
  return std::nullopt;
}

// Runs the delay first, then the hold. Both waits let go of the mutex, so other requests and the
// test's own calls go on meanwhile. release() ends a hold but does not shorten a delay.
bool AgentModel::pause(const ModelStep& step) {
  std::unique_lock<std::mutex> lock(mu_);
  if (step.delay.count() > 0) {
    // A model that takes its time: what the CLI shows meanwhile is the point.
    if (changed_.wait_for(lock, step.delay, [&] { return stopping_; })) return false;
  }
  if (step.hold) {
    ++holding_;
    // Wakes a test that sits in wait_for() until holding() is true.
    changed_.notify_all();
    changed_.wait(lock, [&] { return stopping_ || released_; });
    --holding_;
  }
  // A stop wins over a release: the caller must then send nothing more.
  return !stopping_;
}

HttpServer::Response AgentModel::answer(const HttpServer::Request& request) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    changed_.notify_all();  // wait_for() looks at the requests again
  }
  // Parsing without exceptions turns bad JSON into a discarded value, which is no object and so
  // gets the 404 below.
  const Json body = Json::parse(request.body, nullptr, false);
  if (api_ == Api::AnthropicMessages) {
    if (request.method == "POST" && request.target.starts_with("/v1/messages/count_tokens")) {
      // The same 100 input tokens that the replies report.
      return HttpServer::json(R"({"input_tokens":100})");
    }
    // The query form is matched with its "?", so other paths below /v1/messages are not taken for
    // it.
    const bool messages = request.target == "/v1/messages" || request.target.starts_with("/v1/messages?");
    if (request.method != "POST" || !messages || !body.is_object()) {
      return HttpServer::json(R"({"type":"error","error":{"type":"not_found_error","message":"no such path"}})", 404);
    }
    const bool tools = body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
    ModelStep step;
    std::optional<std::string> tool;
    // Ids unique in the conversation: the CLI pairs each result with its call.
    std::string call_id = "toolu_scripted_" + std::to_string(requests().size());
    if (!tools) {
      // A side request (a title, a summary).
      step.text = side_text(find_schema(body, {"output_config", "format", "schema"}));
    } else {
      // Tool searches the fake itself made are no step of the script.
      auto [prompt, round] = position(
          body["messages"],
          [](const Json& m) { return m.value("role", "") == "user" && !has_block(m, "tool_result"); },
          step_results);
      // The default step has only a text, so it calls no tool and ends the turn.
      step = step_for(prompt, round).value_or(ModelStep{kClosing});
      // Three outcomes: the tool is offered and gets called; it is not, but a search is possible
      // and none was made yet, so the search is called instead; or the reply says the tool is
      // missing. The search's result does not count as a step, so the next request picks the same
      // step again, now with the tool on offer.
      if (!step.tool.empty()) {
        if (offered(body, step.tool)) {
          tool = step.tool;
        } else if (offered(body, "ToolSearch") && body["messages"].dump().find(kSearchId) == std::string::npos) {
          // Claude Code offers MCP tools only once the model has searched
          // for them (and while its servers connect, not at all).
          tool = "ToolSearch";
          call_id = kSearchId;
          // The step's text is kept for the real call, or it would be said twice. The delay and
          // the hold stay, so they apply to the search reply as well.
          step.text.clear();
          step.arguments = Json{{"query", "select:" + step.tool}}.dump();
        } else {
          step.text = "The tool " + step.tool + " was not offered.";
        }
      }
    }
    const std::string model = body.value("model", "claude-test");
    // Shared by both reply forms. When streaming it goes out as it stands, with no content and no
    // stop reason, and the closing message_delta raises the output count from 1 to 5.
    Json message = {{"id", "msg_scripted"}, {"type", "message"},   {"role", "assistant"},
                    {"model", model},       {"content", Json::array()}, {"stop_reason", nullptr},
                    {"stop_sequence", nullptr}, {"usage", {{"input_tokens", 100}, {"output_tokens", 1}}}};
    const char* stop = tool ? "tool_use" : "end_turn";
    if (!body.value("stream", false)) {
      // Nothing can be sent ahead of a plain JSON reply, so the pause comes before the whole body.
      if (!pause(step)) return HttpServer::Response{503, {}, "stopped"};
      if (!step.text.empty()) message["content"].push_back({{"type", "text"}, {"text", step.text}});
      if (tool) {
        // A plain reply carries the arguments as a parsed object; the stream below sends them as
        // JSON text.
        message["content"].push_back({{"type", "tool_use"}, {"id", call_id}, {"name", *tool},
                                      {"input", Json::parse(step.arguments, nullptr, false)}});
      }
      message["stop_reason"] = stop;
      return HttpServer::json(message.dump());
    }
    return event_stream([this, step, tool, call_id, message, stop](const Send& send) {
      if (!send(event("message_start", {{"type", "message_start"}, {"message", message}}))) return;
      int index = 0;
      // Without a tool the text block is sent even when empty, so a reply has at least one block.
      // The pause falls after the block has opened, so the CLI has seen the reply begin. A reply
      // with only a tool pauses in the other branch, which makes one pause either way.
      if (!step.text.empty() || !tool) {
        send(event("content_block_start", {{"type", "content_block_start"},
                                           {"index", index},
                                           {"content_block", {{"type", "text"}, {"text", ""}}}}));
        if (!pause(step)) return;
        send(event("content_block_delta", {{"type", "content_block_delta"},
                                           {"index", index},
                                           {"delta", {{"type", "text_delta"}, {"text", step.text}}}}));
        send(event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
        // The tool's block is 1 after a text and 0 when it stands alone.
        ++index;
      } else if (!pause(step)) {
        return;
      }
      if (tool) {
        send(event("content_block_start",
                   {{"type", "content_block_start"},
                    {"index", index},
                    {"content_block",
                     {{"type", "tool_use"}, {"id", call_id}, {"name", *tool}, {"input", Json::object()}}}}));
        // The block opened with an empty input; all the arguments follow in this one delta.
        send(event("content_block_delta", {{"type", "content_block_delta"},
                                           {"index", index},
                                           {"delta", {{"type", "input_json_delta"}, {"partial_json", step.arguments}}}}));
        send(event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}}));
      }
      // "tool_use" tells the CLI to run the tool and send its result, which brings the next step;
      // "end_turn" closes the turn.
      send(event("message_delta", {{"type", "message_delta"},
                                   {"delta", {{"stop_reason", stop}, {"stop_sequence", nullptr}}},
                                   {"usage", {{"output_tokens", 5}}}}));
      send(event("message_stop", {{"type", "message_stop"}}));
    });
  }

  // The Responses API.
  if (request.method != "POST" || request.target != "/v1/responses" || !body.is_object()) {
    return HttpServer::json(R"({"error":{"type":"not_found","message":"no such path"}})", 404);
  }
  const bool tools = body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
  ModelStep step;
  std::optional<Offered> tool;
  if (!tools) {
    // A side request (the thread's title).
    step.text = side_text(find_schema(body, {"text", "format", "schema"}));
  } else {
    // Here tool results are items of their own, so each adds one. An item without a type is taken
    // for a message.
    auto [prompt, round] = position(
        body["input"],
        [](const Json& i) { return i.value("type", "message") == "message" && i.value("role", "") == "user"; },
        [](const Json& i) { return std::size_t(i.value("type", "") == "function_call_output" ? 1 : 0); });
    step = step_for(prompt, round).value_or(ModelStep{kClosing});
    if (!step.tool.empty()) {
      // There is no search on this side: a tool not on offer becomes a text at once.
      tool = offered(body, step.tool);
      if (!tool) step.text = "The tool " + step.tool + " was not offered.";
    }
  }
  const std::string call_id = "call_scripted_" + std::to_string(requests().size());
  // Every accepted request is answered as a stream, whatever its "stream" field says.
  return event_stream([this, step, tool, call_id](const Send& send) {
    const Json response = {{"id", "resp_scripted"}, {"object", "response"}, {"status", "in_progress"}};
    if (!send(event("response.created", {{"type", "response.created"}, {"response", response}}))) return;
    int index = 0;
    // Collects the finished items, because response.completed repeats them in its output.
    Json output = Json::array();
    if (!step.text.empty() || !tool) {
      Json item = {{"type", "message"}, {"id", "msg_scripted"}, {"role", "assistant"}, {"status", "in_progress"},
                   {"content", Json::array()}};
      send(event("response.output_item.added",
                 {{"type", "response.output_item.added"}, {"output_index", index}, {"item", item}}));
      if (!pause(step)) return;
      send(event("response.output_text.delta", {{"type", "response.output_text.delta"},
                                                {"item_id", "msg_scripted"},
                                                {"output_index", index},
                                                {"content_index", 0},
                                                {"delta", step.text}}));
      // The item was announced empty and in progress; the done event carries it again, complete
      // with its text.
      item["status"] = "completed";
      item["content"] = Json::array({{{"type", "output_text"}, {"text", step.text}, {"annotations", Json::array()}}});
      send(event("response.output_item.done",
                 {{"type", "response.output_item.done"}, {"output_index", index}, {"item", item}}));
      output.push_back(item);
      ++index;
    } else if (!pause(step)) {
      return;
    }
    if (tool) {
      Json item = {{"type", "function_call"}, {"id", "fc_" + call_id},        {"call_id", call_id},
                   {"name", tool->name},      {"arguments", step.arguments}, {"status", "completed"}};
      // Set only for a grouped tool, so that the call names it just as the request offered it.
      if (!tool->space.empty()) item["namespace"] = tool->space;
      send(event("response.output_item.added",
                 {{"type", "response.output_item.added"}, {"output_index", index}, {"item", item}}));
      send(event("response.output_item.done",
                 {{"type", "response.output_item.done"}, {"output_index", index}, {"item", item}}));
      output.push_back(item);
    }
    Json done = response;
    done["status"] = "completed";
    done["output"] = output;
    // 100 and 5 make the total of 105. These match the streamed Messages counts, so a usage test
    // can expect the same numbers from both CLIs.
    done["usage"] = {{"input_tokens", 100},
                     {"input_tokens_details", {{"cached_tokens", 0}}},
                     {"output_tokens", 5},
                     {"output_tokens_details", {{"reasoning_tokens", 0}}},
                     {"total_tokens", 105}};
    send(event("response.completed", {{"type", "response.completed"}, {"response", done}}));
  });
}

// Repeats the path rules of answer(), so the two must change together. Bodies are not looked at: a
// known path with bad JSON gets a 404 but is not listed.
std::vector<std::string> AgentModel::unexpected() const {
  std::vector<std::string> odd;
  for (const HttpServer::Request& r : requests()) {
    const bool known = api_ == Api::AnthropicMessages
                           ? r.method == "POST" && (r.target == "/v1/messages" || r.target.starts_with("/v1/messages?") ||
                                                    r.target.starts_with("/v1/messages/count_tokens"))
                           : r.method == "POST" && r.target == "/v1/responses";
    if (!known) odd.push_back(r.method + " " + r.target);
  }
  return odd;
}

std::string AgentModel::tool_results() const {
  std::set<std::string> seen;
  std::string all;
  for (const HttpServer::Request& r : requests()) {
    const Json body = Json::parse(r.body, nullptr, false);
    if (!body.is_object()) continue;
    const Json items = body.value(api_ == Api::AnthropicMessages ? "messages" : "input", Json::array());
    if (!items.is_array()) continue;
    for (const Json& item : items) {
      if (!item.is_object()) continue;
      std::string text;
      if (api_ == Api::OpenAiResponses && item.value("type", "") == "function_call_output" && item.contains("output")) {
        text = result_text(item["output"]);
      } else if (api_ == Api::AnthropicMessages && has_block(item, "tool_result")) {
        for (const Json& block : item["content"]) {
          if (block.value("type", "") == "tool_result" && block.contains("content")) text += result_text(block["content"]);
        }
      }
      // Each request repeats the conversation so far, so a text is kept only the first time. Two
      // calls with the same result therefore show up once.
      if (!text.empty() && seen.insert(text).second) all += text + "\n";
    }
  }
  return all;
}

std::vector<std::string> AgentModel::offered_tools() const {
  std::vector<std::string> names;
  const std::vector<HttpServer::Request> all = requests();
  // Goes from the newest request back and stops at the first with tools, passing over side
  // requests.
  for (auto it = all.rbegin(); it != all.rend() && names.empty(); ++it) {
    const Json body = Json::parse(it->body, nullptr, false);
    if (!body.is_object()) continue;
    std::vector<Offered> found;
    tool_names(body.value("tools", Json::array()), "", found);
    for (const Offered& o : found) names.push_back(o.whole());
  }
  return names;
}

bool AgentModel::wait_for(const std::function<bool(const AgentModel&)>& done, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // `done` runs without the lock, since it may call holding(), which takes the same mutex. It is
  // tried at least once, even with a limit of zero.
  while (!done(*this)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Woken by each request; the short bound covers a change made between
    // the look and the wait.
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace test_support
