#include "cli/daemon/browser/mcp/tool_call.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "cli/daemon/browser/tools/actions.h"
#include "core/base64.h"
#include "core/browser/tool_args.h"
#include "core/browser/tool_list.h"
#include "core/browser_binary.h"
#include "core/i18n.h"
#include "core/logins/store.h"
#include "core/mcp/result.h"

namespace browser {
namespace {

using Json = nlohmann::ordered_json;

// The tools whose actions have landed; the others are not offered yet.
constexpr std::array<std::string_view, 7> kOffered = {"voro_browser_open", "voro_browser_snapshot", "voro_browser_screenshot",
                                                      "voro_browser_errors", "voro_browser_console",
                                                      "voro_browser_network", "voro_browser_mock"};

Json text_item(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return item;
}

Json image_item(const std::string& jpeg) {
  Json item = Json::object();
  item["type"] = "image";
  item["mimeType"] = "image/jpeg";
  item["data"] = base64::encode(jpeg);
  return item;
}

Json result_of(Json content, bool failed) {
  Json result = Json::object();
  result["content"] = std::move(content);
  if (failed) result["isError"] = true;
  return result;
}

}  // namespace

Json browser_tool_call(const vorod::StateHandle& state, const caller::Caller& who, const std::string& name,
                       const Json& arguments) {
  if (!who.identified_agent()) {
    return mcp::text_result(i18n::tr("The Voro browser only works inside a Voro agent."), true);
  }
  if (name == "voro_flow_run") {
    return mcp::text_result(i18n::tr("%{tool} is not available yet", {{"tool", name}}), true);
  }
  Result<std::vector<proto::BrowserCall>> calls = parse_browser_tool_args(name, arguments);
  if (!calls) return mcp::text_result(calls.error().text(), true);
  Json content = Json::array();
  for (const proto::BrowserCall& call : *calls) {
    if (call.is<proto::BrowserCall::Handoff>()) {
      content.push_back(text_item(i18n::tr("%{tool} is not available yet", {{"tool", name}})));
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
      content.push_back(text_item(shot->text));
      content.push_back(image_item(std::string(shot->jpeg.begin(), shot->jpeg.end())));
    }
  }
  return result_of(std::move(content), false);
}

std::vector<Json> browser_tools(const std::filesystem::path& project) {
  if (!find_browser_binary()) return {};
  std::vector<std::string> logins;
  for (const proto::LoginView& login : logins::views(project)) logins.push_back(login.name);
  std::vector<Json> offered;
  for (Json& tool : browser_tool_list(logins)) {
    const std::string tool_name = tool.value("name", "");
    if (std::find(kOffered.begin(), kOffered.end(), tool_name) != kOffered.end()) offered.push_back(std::move(tool));
  }
  return offered;
}

}  // namespace browser
