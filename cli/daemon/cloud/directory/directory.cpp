/*
 * Holds the last machine list the cloud gave and keeps the names in the local fleet in step with
 * it. refresh replaces the cached list, passes its names to apply_names and broadcasts it;
 * rename_machine sends a new name to the cloud first and then updates cache and fleet from the
 * answer. Machines are matched by endpoint key, since names can change. The cache's mutex is not
 * recursive and announce takes it through view, so each locked block must end before announce is
 * called.
 */
#include "cli/daemon/cloud/directory/directory.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/cloud/account/session.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/cloud/records.h"
#include "core/i18n.h"
#include "cli/daemon/machines/machines.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "net/identity.h"

namespace directory {
namespace {

// No value means that no list is held, while an empty vector is an answer without machines; clear
// announces only when there was a value.
struct Cache {
  std::mutex mu;
  std::optional<std::vector<account::Machine>> machines;
};

Cache& cache() {
  static Cache c;
  return c;
}

// Upper-case digits are refused. rename_machine relies on this form before it puts the key in a
// request path.
bool is_key(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Renames the fleet machine named `target`; whether one was found. Through
// the machine table, which saves machines.json: a change written to the
// file alone would be lost at the table's next save.
bool rename_locally(const std::string& target, const std::string& name) {
  for (const machines::MachineView& v : machines::current()) {
    if (v.machine.name != target) continue;
    // Saved only if update_record reports true; the caller learns that the name was found either
    // way.
    if (machines::update_record(v.machine.id, [&](machines::Machine& m) { m.name = name; })) machines::save();
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<account::Machine>> snapshot() {
  std::lock_guard<std::mutex> lock(cache().mu);
  return cache().machines;
}

// Both gaps become plain values: an unreadable key gives none, a missing list an empty vector.
std::pair<std::optional<std::string>, std::vector<account::Machine>> view() {
  Result<std::string> here = net::machine_id();
  std::optional<std::vector<account::Machine>> list = snapshot();
  return {here ? std::optional<std::string>(*here) : std::nullopt,
          list ? std::move(*list) : std::vector<account::Machine>{}};
}

void announce(const vorod::StateHandle& daemon) {
  if (!daemon) return;
  auto [here, list] = view();
  vorod::broadcast(*daemon, proto::ServerMsg::AccountMachines{std::move(here), std::move(list)}, true);
}

void clear(const vorod::StateHandle& daemon) {
  bool had = false;
  {
    std::lock_guard<std::mutex> lock(cache().mu);
    // Read and reset under one lock, so of two overlapping calls only one sees the list and
    // announces.
    had = cache().machines.has_value();
    cache().machines.reset();
  }
  if (had) announce(daemon);
}

std::optional<std::vector<account::Machine>> refresh(const vorod::StateHandle& daemon) {
  if (!cloud::is_signed_in()) {
    clear(daemon);
    return std::nullopt;
  }
  cloud::CloudResult<cloud::MachineList> got = cloud::call_as<cloud::MachineList>("GET", "/v1/machines");
  if (auto* e = std::get_if<cloud::CloudError>(&got)) {
    vorod::log("machine directory: " + e->fmt());
    // The cached list stays as it was, so a failed call does not blank what the apps show.
    return std::nullopt;
  }
  std::vector<account::Machine> list = std::move(std::get<cloud::MachineList>(got).machines);
  {
    std::lock_guard<std::mutex> lock(cache().mu);
    // Copied, not moved: the list is still needed for the names and as the return value.
    cache().machines = list;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const account::Machine& m : list) {
    if (m.platform != account::MachinePlatform::Phone) pairs.emplace_back(m.endpoint, m.name);
  }
  apply_names(pairs);
  announce(daemon);
  return list;
}

// Takes one of three ways. A key the cached directory lists is renamed at the cloud; a fleet
// machine without a key or not listed is renamed locally; this machine, when not listed, gets an
// error, as there is no fleet name to fall back on.
Status rename_machine(const vorod::StateHandle& daemon, const std::optional<std::string>& target,
                      const std::string& name) {
  const std::string trimmed(proto::trim(name));
  // Counted after trimming and in characters, not bytes: "  Büro " becomes "Büro", 4 characters
  // though 5 bytes.
  const std::size_t length = utf8::count(trimmed);
  if (length < 1 || length > 64) return Error(i18n::tr("Give the machine a name of 1 to 64 characters."));
  std::string key;
  if (target) {
    std::optional<std::optional<std::string>> found = key_of(*target);
    if (!found) return Error(i18n::tr("This machine is no longer in the fleet."));
    // The outer optional says the name is known, the inner one that the machine has no key.
    // Without a key the cloud cannot be asked, so the name changes here only.
    if (!*found) {
      rename_locally(*target, trimmed);
      return {};
    }
    key = **found;
  } else {
    Result<std::string> id = net::machine_id();
    if (!id) return std::move(id).error();
    key = *id;
  }
  // Stays false when nothing is cached, so before the first refresh a fleet machine is renamed
  // locally even if the cloud knows it.
  bool listed = false;
  if (is_key(key)) {
    std::lock_guard<std::mutex> lock(cache().mu);
    if (cache().machines) {
      for (const account::Machine& m : *cache().machines) listed = listed || m.endpoint == key;
    }
  }
  if (!listed) {
    if (!target) return Error(i18n::tr("Sign in to Voro Cloud to name this Mac."));
    rename_locally(*target, trimmed);
    return {};
  }
  nlohmann::ordered_json body = {{"name", trimmed}};
  cloud::CloudResult<std::string> text = cloud::call("PATCH", "/v1/machines/" + key, &body);
  if (auto* e = std::get_if<cloud::CloudError>(&text)) return Error(e->fmt());
  cloud::CloudResult<account::Machine> renamed = cloud::parse_answer<account::Machine>(std::get<std::string>(text));
  if (auto* e = std::get_if<cloud::CloudError>(&renamed)) return Error(e->fmt());
  // The name in the cloud's answer, not the one sent, goes into cache and fleet, so they agree
  // with the cloud should it alter the text.
  const std::string given = std::get<account::Machine>(renamed).name;
  {
    std::lock_guard<std::mutex> lock(cache().mu);
    // Checked and searched again, because the list may have been replaced or cleared while the
    // call ran without the lock.
    if (cache().machines) {
      for (account::Machine& m : *cache().machines) {
        if (m.endpoint == key) m.name = given;
      }
    }
  }
  apply_names({{key, given}});
  announce(daemon);
  return {};
}

std::optional<std::optional<std::string>> key_of(const std::string& name) {
  for (const machines::MachineView& v : machines::current()) {
    // A machine without a key still gives a filled outer optional, which rename_machine tells
    // apart from an unknown name.
    if (v.machine.name == name) return std::optional<std::string>(v.machine.endpoint);
  }
  return std::nullopt;
}

void apply_names(const std::vector<std::pair<std::string, std::string>>& pairs) {
  if (pairs.empty()) return;
  bool changed = false;
  for (const machines::MachineView& v : machines::current()) {
    // A machine without an endpoint cannot be matched and keeps its local name.
    if (!v.machine.endpoint) continue;
    for (const auto& [endpoint, name] : pairs) {
      if (*v.machine.endpoint == endpoint && v.machine.name != name) {
        // Gathered with |= so that a later machine without a change does not undo an earlier true;
        // names that already match never get here.
        changed |= machines::update_record(v.machine.id, [&](machines::Machine& m) { m.name = name; });
        break;
      }
    }
  }
  // One save after the loop, however many names changed, and none when the fleet already agreed.
  if (changed) machines::save();
}

std::vector<machines::MachineView> fleet_views() { return machines::current(); }

}  // namespace directory
