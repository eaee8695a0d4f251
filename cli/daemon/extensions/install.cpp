// Installing a reviewed extension: the staged files checked against the
// review's digest, the secret values stored, the files copied into the
// extension's folder, the record saved and its tool server registered.
#include <nlohmann/json.hpp>

#include "cli/daemon/extensions/extensions.h"
#include "cli/daemon/extensions/pending.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/gateway/generation.h"
#include "cli/daemon/runtime/log.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/vault/index.h"
#include "core/vault/store.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// Looked for by name in the staging folder. The first two have been read by the time the copying
// starts; one that was not staged is passed over without an error.
constexpr const char* kFiles[] = {"voro-plugin.toml", "plugin.wasm", "plugin.cwasm", "icon.png"};

// Every check that can refuse the install (digest, required secrets) comes before the first write,
// so a refusal there leaves the extension's folder and the vault as they were. Keep new checks
// above create_directories.
Status install_staged(vorod::DaemonState& state, const PendingReview& review,
                      const std::vector<std::pair<std::string, std::string>>& settings) {
  const plugin::Manifest& manifest = review.manifest;
  Result<std::string> text = read_bytes(review.staging / "voro-plugin.toml");
  if (!text) return std::move(text).error();
  Result<std::string> wasm = read_bytes(review.staging / "plugin.wasm");
  if (!wasm) return std::move(wasm).error();
  // The digest is computed again from the bytes on disk now, since the staged files may have
  // changed between the review and this call.
  if (plugin::package_digest(*text, *wasm) != review.digest) {
    return Error(tr("The extension changed after the review; nothing was installed."));
  }
  const std::string store_name = "plugin." + manifest.id;
  // Starting from the values already stored lets an update go through without asking for the same
  // keys again.
  Result<vault::Map> loaded = vault::load(vault::secrets_dir(), store_name);
  vault::Map secrets = loaded ? std::move(*loaded) : vault::Map();
  for (const auto& [name, value] : settings) {
    const bool declared = std::any_of(manifest.permissions.secrets.begin(), manifest.permissions.secrets.end(),
                                      [&](const plugin::SecretDef& s) { return s.name == name; });
    const std::string_view trimmed = proto::trim(value);
    // A name the manifest does not declare is ignored, and a blank value keeps the stored one: "
    // " trims to nothing, so an earlier key survives.
    if (declared && !trimmed.empty()) secrets.insert_or_assign(name, std::string(trimmed));
  }
  // Checked on the merged map, not on `settings`, so a required key stored by an earlier install
  // is enough.
  for (const plugin::SecretDef& secret : manifest.permissions.secrets) {
    if (secret.required && !secrets.contains(secret.name)) {
      return Error(tr("%{label} is missing.", {{"label", secret.label}}));
    }
  }
  // Must be read before put() below, while the table still holds the entry of the earlier install.
  const std::optional<InstalledPlugin> before = find(manifest.id);
  const fs::path target = dir() / manifest.id;
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return Error(ec.message());
  for (const char* name : kFiles) {
    if (!fs::exists(review.staging / name, ec)) continue;
    fs::copy_file(review.staging / name, target / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return Error(tr("Could not copy %{name}: %{e}", {{"name", name}, {"e", ec.message()}}));
  }
  // With no secrets left to keep, the vault file is removed rather than written empty.
  const Status kept = secrets.empty() ? vault::remove_file(vault::secrets_dir(), store_name)
                                      : vault::store(vault::secrets_dir(), store_name, secrets);
  if (!kept) return Error(tr("Could not save the keys in the vault: %{e}", {{"e", kept.error().text()}}));

  InstalledPlugin entry;
  entry.record.id = manifest.id;
  entry.record.version = manifest.version;
  entry.record.digest = review.digest;
  entry.record.granted = manifest.grant();
  // An update keeps the user's switch and folders; a first install starts enabled with no folders
  // listed. The old pending mark is not carried into the new record.
  entry.record.enabled = before ? before->record.enabled : true;
  if (before) entry.record.projects = before->record.projects;
  entry.record.dev = review.dev;
  entry.record.source = review.source;
  entry.record.wasm_sha256 = review.wasm_sha256;
  entry.record.cwasm_sha256 = review.cwasm_sha256;
  entry.record.engine = review.engine;
  entry.manifest = manifest;
  put(entry);
  VORO_TRY_STATUS(save());
  // Asks for the server to be replaced, unlike loading and enabling, because the module behind
  // this id may just have changed.
  gateway::start_extension_server(server_record(entry), manifest.tool_defs(), true);
  vault::refresh();
  (void)gateway::bump_generation();
  broadcast(state);
  vorod::log("extension " + manifest.id + " " + manifest.version + " installed");
  return Status();
}

}  // namespace

Status install_extension(vorod::DaemonState& state, const std::string& id, const std::string& digest,
                         const std::vector<std::pair<std::string, std::string>>& settings) {
  std::optional<PendingReview> review = take_pending(digest);
  // The digest finds the review, and the id must match it too, so a request cannot install a
  // different extension from the one it names.
  if (!review || review->manifest.id != id) {
    return Error(tr("That review is no longer valid: add the folder again."));
  }
  Status installed = install_staged(state, *review, settings);
  std::error_code ec;
  // The staged files go whether the install worked or not: after a missing key, say, the folder
  // has to be reviewed again. A failed cleanup does not alter the answer.
  fs::remove_all(review->staging, ec);
  return installed;
}

}  // namespace plugins
