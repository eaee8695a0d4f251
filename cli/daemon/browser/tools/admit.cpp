#include "cli/daemon/browser/tools/admit.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string_view>

#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/permissions/permissions.h"
#include "core/browser_guard/page_address.h"
#include "core/browser_guard/url.h"
#include "core/i18n.h"
#include "core/logins/store.h"
#include "core/times.h"

namespace guard {
namespace {

// Sign-in pages of accounts that agents never sign in to: a host, and the
// start of the path that makes it a sign-in page ("" for every path).
struct LoginPage {
  std::string_view host;
  std::string_view path;
};
constexpr std::array<LoginPage, 9> kLoginPages{{
    {"accounts.google.com", ""},
    {"login.microsoftonline.com", ""},
    {"login.live.com", ""},
    {"appleid.apple.com", ""},
    {"idmsa.apple.com", ""},
    {"login.yahoo.com", ""},
    {"github.com", "/login"},
    {"www.facebook.com", "/login"},
    {"www.linkedin.com", "/login"},
}};

bool is_third_party_login(const std::string& host, const std::string& rest) {
  return std::any_of(kLoginPages.begin(), kLoginPages.end(), [&](const LoginPage& page) {
    return host == page.host && rest.rfind(page.path, 0) == 0;
  });
}

}  // namespace

OpenVerdict check_open(const browser::AgentEntry& agent, const std::string& url,
                       const std::vector<std::string>& logins) {
  const UrlParts parts = classify_url(url);
  if (parts.scheme == "about" || parts.scheme == "data" || parts.scheme == "blob") return {};
  if (parts.scheme != "http" && parts.scheme != "https" && parts.scheme != "ws" && parts.scheme != "wss") {
    return {OpenVerdict::Kind::Blocked, tools::blocked_text(tools::Blocked::Scheme, parts.scheme, logins), ""};
  }
  if (is_on_this_machine(url)) return {};
  if (is_third_party_login(parts.host, parts.rest)) {
    return {OpenVerdict::Kind::Blocked, tools::blocked_text(tools::Blocked::ThirdPartyLogin, parts.host, logins), ""};
  }
  if (std::find(agent.granted.begin(), agent.granted.end(), parts.host) != agent.granted.end()) return {};
  return {OpenVerdict::Kind::Ask, "", parts.host};
}

std::uint8_t ask_user(vorod::DaemonState& state, const proto::SessionId& id, const std::string& host) {
  vorod::SessionHandle session = vorod::session(state, id);
  if (!session) return 2;
  permission::Request request;
  request.sentence = i18n::tr("Will open %{host} in the browser", {{"host", host}});
  request.subject = host;
  request.rule = "Navegador(" + host + ")";
  request.held = true;
  request.verdict = risk::Risk::Safe;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto it = reg.agents.find(id); it != reg.agents.end()) it->second.asking = host;
  }
  const vorod::permissions::Answer answer =
      vorod::permissions::ask_user(state, session, std::move(request), vorod::permissions::kAskLimit);
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto it = reg.agents.find(id); it != reg.agents.end()) it->second.asking.reset();
  }
  return static_cast<std::uint8_t>(answer);
}

std::optional<std::string> admit_url(vorod::DaemonState& state, const proto::SessionId& id, const std::string& url) {
  OpenVerdict verdict;
  {
    browser::Registry& reg = browser::registry();
    std::unique_lock<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return std::nullopt;
    const std::filesystem::path project = it->second.project;
    lock.unlock();
    std::vector<std::string> logins;
    for (const proto::LoginView& login : logins::views(project)) logins.push_back(login.name);
    lock.lock();
    it = reg.agents.find(id);
    if (it == reg.agents.end()) return std::nullopt;
    verdict = check_open(it->second, url, logins);
    if (verdict.kind == OpenVerdict::Kind::Blocked) {
      it->second.refused_url = url;
      it->second.refused_ms = times::now_ms();
    }
  }
  if (verdict.kind == OpenVerdict::Kind::Allowed) return std::nullopt;
  if (verdict.kind == OpenVerdict::Kind::Blocked) return verdict.refusal;
  const std::uint8_t answer = ask_user(state, id, verdict.host);
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return std::nullopt;
  if (answer != 0) return tools::permission_answer(0, verdict.host, answer);
  browser::AgentEntry& agent = it->second;
  if (std::find(agent.granted.begin(), agent.granted.end(), verdict.host) == agent.granted.end()) {
    agent.granted.push_back(verdict.host);
  }
  tools::add_notice(agent, tools::permission_answer(0, verdict.host, 0));
  browser::touch(reg, agent);
  return std::nullopt;
}

}  // namespace guard
