// The registry's requests: adding machines by SSH destination, invite or
// key, removing, renaming, the SSH configuration's hosts and the node's
// dial list.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "cli/daemon/machines/install.h"
#include "cli/daemon/machines/machines.h"
#include "cli/daemon/machines/port.h"
#include "cli/daemon/runtime/detached.h"
#include "core/i18n.h"
#include "core/machines/remote_text.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "net/identity.h"
#include "net/peers.h"

namespace machines {
namespace {

Status finish_add(DaemonState& state, const StateHandle& handle, Machine record) {
  watch(handle, std::move(record));
  save();
  announce(state);
  return {};
}

std::vector<Machine> records() {
  std::vector<Machine> out;
  for (MachineView& v : current()) out.push_back(std::move(v.machine));
  return out;
}

bool is_hex_key(std::string_view key) {
  return key.size() == 64 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool same_dials(const net::Dials& a, const net::Dials& b) {
  if (a.machines.size() != b.machines.size() || a.ports.size() != b.ports.size()) return false;
  for (std::size_t i = 0; i < a.machines.size(); ++i) {
    const net::DialMachine& x = a.machines[i];
    const net::DialMachine& y = b.machines[i];
    if (x.id != y.id || x.endpoint != y.endpoint || x.relay != y.relay || !same_path(x.socket, y.socket)) return false;
  }
  for (std::size_t i = 0; i < a.ports.size(); ++i) {
    const net::DialPort& x = a.ports[i];
    const net::DialPort& y = b.ports[i];
    if (x.remote != y.remote || x.local != y.local || x.machine != y.machine || x.endpoint != y.endpoint) return false;
  }
  return true;
}

}  // namespace

Status add(DaemonState& state, const StateHandle& handle, std::string_view target_in,
           const std::optional<std::string>& name) {
  const std::string target(proto::trim(target_in));
  std::optional<std::string> given;
  if (name) {
    const std::string_view trimmed = proto::trim(*name);
    if (!trimmed.empty()) given = std::string(trimmed);
  }
  const std::vector<Machine> list = records();
  Machine record;
  if (target.starts_with("voro://")) {
    Result<net::Joined> joined = net::join(target, net::machine_name(), net::PeerKind::device);
    if (!joined) return Error(joined.error().text());
    const std::string key = lower(joined->endpoint);
    for (const Machine& m : list) {
      if (m.endpoint && lower(*m.endpoint) == key) {
        return Error(i18n::tr("%{name} is already in the fleet.", {{"name", joined->name}}));
      }
    }
    record.name = given.value_or(joined->name);
    record.id = unique_id(record.name, list);
    record.endpoint = key;
  } else {
    if (!is_ssh_destination(target)) {
      return Error(i18n::tr("Invalid SSH destination: use a name from ~/.ssh/config or user@address."));
    }
    for (const Machine& m : list) {
      if (m.ssh == target) return Error(i18n::tr("%{name} is already in the fleet.", {{"name", target}}));
    }
    record.id = unique_id(target, list);
    record.name = given.value_or(std::string(host_of(target)));
    record.ssh = target;
  }
  record.added_at = now_ms();
  return finish_add(state, handle, std::move(record));
}

Status add_by_key(DaemonState& state, const StateHandle& handle, std::string_view name, std::string_view key_in) {
  const std::string_view trimmed = proto::trim(key_in);
  if (!is_hex_key(trimmed)) return Error(i18n::tr("invalid key"));
  const std::string key = lower(trimmed);
  const std::vector<Machine> list = records();
  for (const Machine& m : list) {
    if (m.endpoint && lower(*m.endpoint) == key) return {};
  }
  Machine record;
  record.id = unique_id(name, list);
  record.name = std::string(name);
  record.endpoint = key;
  record.added_at = now_ms();
  return finish_add(state, handle, std::move(record));
}

void remove(DaemonState& state, std::string_view id) {
  if (unregister(id)) (void)::unlink(paths::remote_machine(id).c_str());
  end_forwards(id);
  sync_dials();
  save();
  announce(state);
}

Status start_install(const StateHandle& handle, std::string_view id) {
  std::optional<Machine> machine = get(id);
  if (!machine) return Error(i18n::tr("That machine is not in the fleet."));
  if (!begin_install(id)) return Error(i18n::tr("%{name} is being installed already.", {{"name", machine->name}}));
  const std::string key(id);
  Status started = vorod::start_detached("install-" + key, [handle, key, record = *machine] {
    install_thread(InstallJob{key, record, handle});
    end_install(key);
  });
  if (!started) {
    end_install(id);
    return started;
  }
  return {};
}

std::vector<std::string> ssh_hosts() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return {};
  return machines::ssh_hosts(std::filesystem::path(home));
}

void sync_dials() {
  // Every link keeper calls this on its own thread. Reading the table and
  // writing the file under one lock lets the last caller's list stand: a
  // keeper that read the table before a removal cannot write it back after.
  static std::mutex writing;
  const std::lock_guard<std::mutex> held(writing);
  net::Dials wanted;
  for (const MachineView& v : current()) {
    if (!v.machine.endpoint) continue;
    wanted.machines.push_back(net::DialMachine{v.machine.id, *v.machine.endpoint, std::nullopt,
                                               paths::remote_machine(v.machine.id)});
  }
  wanted.ports = port_dials();
  const net::Dials now = net::read_dials();
  if (same_dials(wanted, now)) return;
  (void)net::save_dials(wanted);
}

void rename(DaemonState& state, std::string_view id, const std::string& name) {
  std::optional<Machine> machine = get(id);
  if (!machine || machine->name == name) return;
  update_record(id, [&](Machine& m) { m.name = name; });
  save();
  announce(state);
}

void apply_names(DaemonState& state, const std::vector<std::pair<std::string, std::string>>& pairs) {
  bool changed = false;
  for (const MachineView& v : current()) {
    if (!v.machine.endpoint) continue;
    const std::string key = lower(*v.machine.endpoint);
    for (const auto& [pair_key, name] : pairs) {
      if (lower(pair_key) != key || name == v.machine.name) continue;
      changed |= update_record(v.machine.id, [&](Machine& m) { m.name = name; });
      break;
    }
  }
  if (!changed) return;
  save();
  announce(state);
}

std::optional<std::optional<std::string>> endpoint_of(std::string_view id) {
  std::optional<Machine> machine = get(id);
  if (!machine) return std::nullopt;
  return machine->endpoint;
}

}  // namespace machines
