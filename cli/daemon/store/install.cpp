/*
 * Installs a Store item and reports its progress to the client that asked. install_worker picks
 * the route by the part of the id before the slash and turns the final status into Done or Failed.
 * For a tool server, store_item_op finds a definition, works out how to launch it, merges the
 * user's settings with any earlier install, adds the record to the gateway, signs in if needed and
 * ends in wait_until_ready. The checks on launch, command and required inputs come before the
 * record is added, so failing them leaves the gateway's table untouched.
 */
#include "cli/daemon/store/install.h"

#include <chrono>
#include <map>
#include <thread>

#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/gateway/table.h"
#include "cli/daemon/gateway/connection.h"
#include "cli/daemon/oauth/renewal.h"
#include "cli/daemon/oauth/sign_in.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/store/registry.h"
#include "cli/daemon/store/skills.h"
#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/market/catalogue.h"
#include "core/market/entries.h"
#include "core/market/launch.h"
#include "core/market/listing.h"
#include "core/mcp/servers.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"

namespace market {
namespace {

using i18n::tr;

constexpr std::chrono::seconds kReadyWait{100};
constexpr std::chrono::milliseconds kReadyPoll{200};

// The catalogue's input named like `name` ignoring ASCII case.
const CuratedInput* catalogue_input(const Curated* item, std::string_view name) {
  if (!item) return nullptr;
  for (const CuratedInput& input : item->inputs) {
    if (central::uc::ascii_lower(input.key) == central::uc::ascii_lower(name)) return &input;
  }
  return nullptr;
}

// A sentence's first character in upper case.
std::string capitalized(const std::string& text) {
  if (text.empty()) return text;
  std::string out = text;
  if (central::uc::ascii_lower(out[0])) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

void send_progress(const vorod::FrameSender& to, const std::string& id, const Progress& state) {
  vorod::reply(to, proto::ServerMsg::MarketProgress{id, state});
}

// Polls the gateway rather than being told. Ready is success; a needed sign-in or a failure ends
// the wait at once with its own message, and other states keep it going until the deadline.
Status wait_until_ready(const std::string& server_id) {
  // The steady clock keeps the wait's length independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + kReadyWait;
  for (;;) {
    // Looked up anew in each round, so a server removed during the wait is noticed.
    const gateway::EntryHandle entry = gateway::server_by_id(server_id);
    if (!entry) return Error(tr("The server vanished during the installation."));
    const proto::McpState state = gateway::state_of(*entry);
    if (state.is<proto::McpState::Ready>()) return Status();
    if (state.is<proto::McpState::NeedsLogin>()) {
      return Error(tr("That server asks for a sign-in: use Sign in on the Voro MCP page."));
    }
    if (const auto* failed = state.get_if<proto::McpState::Failed>()) return Error(capitalized(failed->why));
    // Tested after the state, so a server that became ready during the last sleep still counts as
    // ready.
    if (std::chrono::steady_clock::now() > deadline) {
      return Error(tr("The server was not ready in time; it tries again on the first call."));
    }
    std::this_thread::sleep_for(kReadyPoll);
  }
}

// Blocks through registry requests, a possible browser sign-in and the wait for readiness, so it
// belongs on a worker thread. The same call installs and updates: a server already carrying this
// listing id keeps its own id and several of its settings.
Status store_item_op(const vorod::StateHandle& state, const std::string& id, const std::optional<std::string>& version,
                     const std::vector<std::pair<std::string, std::string>>& settings,
                     const std::vector<std::filesystem::path>& projects, const Progressed& progress) {
  const std::vector<Curated> catalogue = curated();
  const Curated* item = find_curated(catalogue, id);
  std::optional<RegistryServer> definition;
  bool review = false;
  // The definition has three sources: the registry for an id outside the catalogue, the catalogue
  // itself for its own or an unstated version, and the registry again for another version of a
  // catalogue item. Definitions from the registry set the review flag, the catalogue's own do not.
  if (!item) {
    if (!id.starts_with("mcp/")) return Error(tr("That item does not exist in the Store."));
    // Drops the four characters of the prefix: mcp/acme/tool asks the registry for acme/tool.
    auto fetched = fetch_registry_server(std::string_view(id).substr(4), version);
    if (!fetched) return fetched.error();
    definition = std::move(*fetched);
    review = true;
  } else if (!version || version == item->version) {
    definition = curated_server(*item);
    if (!definition) return Error(tr("That item is not an MCP server."));
  } else {
    if (!item->registry) return Error(tr("That item has no other versions."));
    auto fetched = fetch_registry_server(*item->registry, version);
    if (!fetched) return fetched.error();
    definition = std::move(*fetched);
    // The catalogue's name stays in use whatever title the registry gives that version.
    definition->title = item->name;
    review = true;
  }
  const bool prefer_package = item && item->prefer == "package";
  const std::optional<Launch> launch = market::launch(*definition, prefer_package);
  if (!launch) return Error(tr("That server does not run through Voro."));
  const bool remote = launch->url.has_value();
  // A server without a URL is started as a local command, so the command must be found on the
  // login environment's PATH. Looking now gives a clear error before anything is saved.
  if (!remote) {
    const auto path = state->login_env.find("PATH");
    const std::string search = path == state->login_env.end() ? "" : path->second;
    if (!paths::find_executable(launch->command, search)) return Error(gateway::missing_command_error(launch->command));
  }
  const Listing listing = listing_from_server(*definition, item);

  std::map<std::string, std::string> given;
  for (const auto& [key, value] : settings) {
    const std::string_view trimmed = proto::trim(value);
    // A blank value counts as not given and also drops an earlier value for the same key, so the
    // last entry wins.
    if (trimmed.empty()) given.erase(key);
    else given[key] = std::string(trimmed);
  }
  std::optional<proto::McpServer> existing;
  std::vector<std::string> taken;
  // Runs through the whole table even after a match, because taken must hold each id in use for a
  // new one to be unique.
  for (const proto::McpServerView& view : gateway::server_views()) {
    taken.push_back(view.server.id);
    if (!existing && view.server.listing == id) existing = view.server;
  }
  for (const Input& input : listing.inputs) {
    if (!input.required || given.contains(input.key)) continue;
    // On an update the user need not type a stored value again: its name in the existing record's
    // stored list is enough to satisfy a required input.
    const bool kept = existing && std::find(existing->stored.begin(), existing->stored.end(), input.key) !=
                                      existing->stored.end();
    if (!kept) return Error(tr("%{label} is missing.", {{"label", input.label}}));
  }

  proto::McpServer record;
  record.id = existing ? existing->id : mcp::unique_server_id(listing.name, taken);
  record.name = listing.name;
  record.command = launch->command;
  record.args = launch->args;
  for (const auto& [key, value] : launch->env) record.env[key] = value;
  record.url = launch->url;
  record.enabled = true;
  // An update that names no projects keeps the earlier choice; a non-empty list replaces it.
  record.projects = projects.empty() && existing ? existing->projects : projects;
  // Choices made since the first install are carried over, or an update would reset them.
  if (existing) {
    record.agents = existing->agents;
    record.disabled_tools = existing->disabled_tools;
    record.stored = existing->stored;
  }
  record.listing = id;
  if (!definition->version.empty()) record.version = definition->version;
  record.review = review;
  // The catalogue can switch OAuth on; otherwise an existing record's setting stands, and a new
  // one starts without it.
  record.oauth = item && item->oauth ? true : (existing ? existing->oauth : false);
  for (const LaunchInput& input : launch->inputs) {
    const CuratedInput* curated_input = catalogue_input(item, input.name);
    // The catalogue's template takes precedence over the one in the launch definition.
    const std::optional<std::string> template_ =
        curated_input && curated_input->template_ ? curated_input->template_ : input.template_;
    std::string value;
    // The user's value comes first, then a default that is not secret. With neither, the input is
    // left out of the record. Only remote servers have the value shaped by the template, since
    // there it becomes a header; a local server gets it unchanged as an environment variable.
    if (const auto it = given.find(input.name); it != given.end()) {
      value = remote ? header_value(input.name, it->second, template_) : it->second;
    } else if (input.default_ && !input.secret) {
      value = *input.default_;
    } else {
      continue;
    }
    bool secret = input.secret;
    // The catalogue can make an input secret but not lift a secret mark set by the launch
    // definition. A catalogue input that says nothing counts as secret.
    if (item) {
      for (const CuratedInput& ci : item->inputs) {
        if (ci.key == input.name && ci.secret.value_or(true)) secret = true;
      }
    }
    // The list may already hold the name from the existing record, so it is added once only.
    if (secret && std::find(record.stored.begin(), record.stored.end(), input.name) == record.stored.end()) {
      record.stored.push_back(input.name);
    }
    (remote ? record.headers : record.env)[input.name] = value;
  }

  // An update keeps its id, so a refresh token held under that id spares the user another sign-in.
  const bool needs_sign_in = record.oauth && !mcp_oauth::refresh_token(record.id);
  if (Status added = gateway::add_server(state, record); !added) return added;
  if (needs_sign_in) {
    // The sign-in follows add_server, and a failed one returns without this function taking the
    // record out again.
    progress(Progress::Working{tr("Opening the sign-in in the browser…")});
    if (Status signed_in = mcp_oauth::run_sign_in(state, record.id, progress); !signed_in) return signed_in;
  }
  progress(Progress::Working{tr("Starting the server…")});
  return wait_until_ready(record.id);
}

void install_worker(const vorod::FrameSender& to, const vorod::StateHandle& state, const std::string& id,
                    const std::optional<std::string>& version,
                    const std::vector<std::pair<std::string, std::string>>& settings,
                    const std::vector<std::filesystem::path>& projects) {
  // Captures by reference, so it is valid only while install_worker runs; the calls below use it
  // within that time.
  const Progressed progress = [&](const Progress& p) { send_progress(to, id, p); };
  progress(Progress::Working{tr("Installing…")});
  // An id without a slash gives an empty kind and ends in the last branch as an unknown item.
  const std::string kind = id.find('/') == std::string::npos ? "" : id.substr(0, id.find('/'));
  Status done;
  if (kind == "mcp") {
    done = store_item_op(state, id, version, settings, projects, progress);
  } else if (kind == "skill") {
    const std::vector<Curated> catalogue = curated();
    const Curated* item = find_curated(catalogue, id);
    // The id's prefix alone is not enough: the catalogue entry must itself be a skill. Of the
    // projects only the first is used, and an empty list passes none.
    done = item && item->kind == Kind::Skill
               ? install_skill(*item, projects.empty() ? std::nullopt : std::optional(projects.front()))
               : Status(Error(tr("That skill is not in the Store.")));
  } else if (kind == "recipe") {
    done = Error(tr("Recipes come in through the app, in New agent."));
  } else if (kind == "plugin") {
    done = Error(tr("That extension is not in the Store; install it from its folder."));
  } else {
    done = Error(tr("That item does not exist in the Store."));
  }
  // Exactly one closing message is sent, after the chosen route has returned; a failure is logged
  // with the same text.
  if (done) {
    progress(Progress::Done{});
  } else {
    vorod::log("store: " + id + ": " + done.error().text());
    progress(Progress::Failed{done.error().text()});
  }
}

}  // namespace market
