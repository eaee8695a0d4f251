// core/proto/browser.h: the per-project settings of the agents' browsers as
// clients see them (`BrowserSettings`) and change them (BrowserChange), and
// the record of the hosts one agent's browser visited (`Domains`, and the
// audit's day files). Plain values; the record guide is core/proto/record.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/record.h"

namespace proto {

// One saved login of a project.
struct LoginView {
  std::string name;
  std::vector<std::string> sites;
  std::uint64_t updated_at = 0;
  bool default_ = false;  // the login new agents sign in with

  VORO_RECORD(LoginView) {
    v("name", name);
    v("sites", sites);
    v("updated_at", updated_at);
    v("default", default_);
  }
};

// One recorded browser flow of a project.
struct FlowView {
  std::string name;
  std::string description;
  std::vector<std::string> params;  // the parameters that are not secret
  std::uint32_t steps = 0;
  std::optional<std::string> login;

  VORO_RECORD(FlowView) {
    v("name", name);
    v("description", description);
    v("params", params);
    v("steps", steps);
    v("login", login);
  }
};

// What the agents' browser may do in one project.
struct ProjectBrowser {
  std::filesystem::path project;
  std::vector<std::string> sites;  // the allowed sites
  std::vector<LoginView> logins;
  std::vector<FlowView> flows;
  bool visual_audit = false;

  VORO_RECORD(ProjectBrowser) {
    v("project", project);
    v("sites", sites);
    v("logins", logins);
    v("flows", flows);
    v("visual_audit", visual_audit);
  }
};

// One change to a project's allowed sites, saved logins, flows or visual audit.
struct BrowserChange {
  struct AllowSite {
    std::string site;  // as typed
    VORO_RECORD(AllowSite) { v(site); }
  };
  struct RemoveSite {
    std::string site;
    VORO_RECORD(RemoveSite) { v(site); }
  };
  struct RenameLogin {
    std::string from;
    std::string to;
    VORO_RECORD(RenameLogin) {
      v(from);
      v(to);
    }
  };
  struct DefaultLogin {
    std::optional<std::string> login;  // none: new agents sign in with none
    VORO_RECORD(DefaultLogin) { v(login); }
  };
  struct DeleteLogin {
    std::string login;
    VORO_RECORD(DeleteLogin) { v(login); }
  };
  struct DeleteFlow {
    std::string flow;
    VORO_RECORD(DeleteFlow) { v(flow); }
  };
  struct VisualAudit {
    bool on = false;
    VORO_RECORD(VisualAudit) { v(on); }
  };
  VORO_VARIANTS(BrowserChange, AllowSite, RemoveSite, RenameLogin, DefaultLogin, DeleteLogin, DeleteFlow, VisualAudit);
};

// One host visited by one agent; agent + person + page = count.
struct Visit {
  std::string host;  // lower case
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t count = 0;
  std::uint64_t agent = 0;   // on the agent's initiative
  std::uint64_t person = 0;  // on the person's
  std::uint64_t page = 0;    // made by the page itself
  bool opened = false;       // a navigation the request guard let through

  VORO_RECORD(Visit) {
    v("host", host);
    v("first", first);
    v("last", last);
    v("count", count);
    v("agent", agent);
    v("person", person);
    v("page", page);
    v("opened", opened);
  }
};

// The visits of one agent session, on one day or merged over days.
struct AgentDomains {
  SessionId session;
  std::optional<std::string> agent;  // the session's display name, secrets masked
  std::optional<std::string> cli;    // the label of its agent kind
  std::optional<std::string> project;
  std::vector<Visit> hosts;          // at most 300 per day, in order of first visit
  std::uint64_t other = 0;           // visits to hosts that found no room

  VORO_RECORD(AgentDomains) {
    v("session", session);
    v("agent", agent);
    v("cli", cli);
    v("project", project);
    v("hosts", hosts);
    v("other", other, or_default);
  }
};

}  // namespace proto

VORO_EXTERN_CODEC(proto::LoginView);
VORO_EXTERN_CODEC(proto::FlowView);
VORO_EXTERN_CODEC(proto::ProjectBrowser);
VORO_EXTERN_CODEC(proto::BrowserChange);
VORO_EXTERN_CODEC(proto::Visit);
VORO_EXTERN_CODEC(proto::AgentDomains);
