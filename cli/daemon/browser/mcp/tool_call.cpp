/*
 * Turns an agent's tool call into browser actions and their outcome into a tool result.
 * browser_tool_call first sorts out withdrawals, callers that are not agents and flow runs, which
 * each have a path of their own. For other calls it parses the arguments into a list of actions
 * and runs them in order, gathering content items until one fails or the list ends. Failures are
 * not thrown or returned as errors but become results marked with "isError".
 */
#include "cli/daemon/browser/mcp/tool_call.h"

#include <string_view>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/browser/flows/replay.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/browser/tools/handoff.h"
#include "core/base64.h"
#include "core/browser/tool_args.h"
#include "core/browser/tool_list.h"
#include "core/browser_binary.h"
#include "core/flow/catalogue.h"
#include "core/i18n.h"
#include "core/logins/store.h"
#include "core/mcp/result.h"

namespace browser {
namespace {

using Json = nlohmann::ordered_json;

Json text_item(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

// The picture travels inside JSON, which cannot carry raw bytes, hence the base64 text.
Json image_item(const std::string& jpeg) {
  Json item = Json::object();
  item["type"] = "image";
  item["mimeType"] = "image/jpeg";
  item["data"] = base64::encode(jpeg);
  return item;
}

// "isError" is written only for a failure; a result without it is a success.
Json result_of(Json content, bool failed) {
  Json result = Json::object();
  result["content"] = std::move(content);
  if (failed) result["isError"] = true;
  return result;
}

Json not_yet(const std::string& tool) {
  return text_item(i18n::tr("%{tool} is not available yet", {{"tool", tool}}));
}

// The element actions still being built: their tools answer "<tool> is not
// available yet" (the one place that says so; each drops out once it lands).
bool not_landed(const proto::BrowserCall& call) {
  (void)call;
  return false;
}

// A handoff call with "_withdraw" the JSON value true (not the text "true").
bool is_withdrawal(const std::string& name, const Json& arguments) {
  if (name != "voro_browser_handoff" || !arguments.is_object()) return false;
  auto flag = arguments.find("_withdraw");
  return flag != arguments.end() && flag->is_boolean() && flag->get<bool>();
}

// Withdraws the open browser question `id`; any other id is not the
// browser's to withdraw.
Json withdraw_browser_question(vorod::DaemonState& state, const caller::Caller& who, const Json& arguments) {
  // The arguments are known to be an object here, as is_withdrawal checked it. A missing or
  // non-text "_id" becomes the empty string.
  auto found = arguments.find("_id");
  const std::string id = found != arguments.end() && found->is_string() ? found->get<std::string>() : std::string();
  bool browser_question = false;
  for (const ask::Question& q : asks::open_questions()) {
    if (q.id == id) browser_question = q.browser;
  }
  // An unknown id and a question that is not the browser's get the same answer, and neither
  // reaches asks::withdraw.
  if (!browser_question) return mcp::text_result("That question belongs to another agent.", true);
  return asks::withdraw(state, who, id);
}

}  // namespace

// The order of the checks matters: a withdrawal is taken from any caller, so it comes before the
// agent check, and every use of the caller's session comes after that check.
Json browser_tool_call(const vorod::StateHandle& state, vorod::ConnectionId connection, const caller::Caller& who,
                       const std::string& name, const Json& arguments) {
  if (is_withdrawal(name, arguments)) return withdraw_browser_question(*state, who, arguments);
  if (!who.identified_agent()) {
    return mcp::text_result(i18n::tr("The Voro browser only works inside a Voro agent."), true);
  }
  // A flow run has its own argument parser and gives one text result, so it leaves before the
  // browser tools' arguments are read.
  if (name == "voro_flow_run") {
    Result<proto::BrowserCall::FlowRun> run = flows::parse_run_args(arguments);
    if (!run) return mcp::text_result(run.error().text(), true);
    Result<std::string> ran = flows::run_flow(state, connection, *who.session, run->name, run->params);
    return ran ? mcp::text_result(*ran, false) : mcp::text_result(ran.error().text(), true);
  }
  // All arguments are parsed before the first action runs, so a call with a bad argument does
  // nothing to the page.
  Result<std::vector<proto::BrowserCall>> calls = parse_browser_tool_args(name, arguments);
  if (!calls) return mcp::text_result(calls.error().text(), true);
  Json content = Json::array();
  // Stops at the first failure but keeps what came before. If the second of three text actions
  // fails, the result holds the first one's text and the error, and the third does not run.
  for (const proto::BrowserCall& call : *calls) {
    if (const auto* asked = call.get_if<proto::BrowserCall::Handoff>()) {
      // The handoff waits on the user with the caller's connection and id.
      auto found = arguments.find("_id");
      // Stays empty when "_id" is missing or is not text; the handoff goes ahead without it.
      std::optional<std::string> request;
      if (found != arguments.end() && found->is_string()) request = found->get<std::string>();
      Result<std::string> answer = tools::handoff(state, connection, *who.session, asked->reason, asked->url, request);
      content.push_back(text_item(answer ? *answer : answer.error().text()));
      // A handoff ends the call: actions after it in the list would not run.
      return result_of(std::move(content), !answer);
    }
    if (not_landed(call)) {
      content.push_back(not_yet(name));
      return result_of(std::move(content), true);
    }
    Result<proto::BrowserOutput> out = run_browser_actions(state, *who.session, call);
    if (!out) {
      content.push_back(text_item(out.error().text()));
      return result_of(std::move(content), true);
    }
    if (const auto* text = out->get_if<proto::BrowserOutput::Text>()) {
      content.push_back(text_item(text->text));
    } else if (const auto* shot = out->get_if<proto::BrowserOutput::Shot>()) {
      // A capture gives two items, its text first and then the picture.
      content.push_back(text_item(shot->text));
      content.push_back(image_item(std::string(shot->jpeg.begin(), shot->jpeg.end())));
    }
  }
  return result_of(std::move(content), false);
}

std::vector<Json> browser_tools(const std::filesystem::path& project) {
  // Without a browser program no tool is offered, and the saved logins are not read.
  if (!find_browser_binary()) return {};
  std::vector<std::string> logins;
  // Only the names of the logins are passed on to the tool list.
  for (const proto::LoginView& login : logins::views(project)) logins.push_back(login.name);
  return browser_tool_list(logins);
}

}  // namespace browser
