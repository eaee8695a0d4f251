// The review of an extension folder: checked, staged under its digest,
// precompiled by the plug-in host, and kept as a pending review until it is
// installed or the daemon stops.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/extensions/extensions.h"
#include "cli/daemon/extensions/pending.h"
#include "cli/daemon/gateway/registry.h"
#include "cli/daemon/runtime/log.h"
#include "core/digest.h"
#include "core/i18n.h"
#include "core/market/consent.h"
#include "core/proto/codec.h"
#include "core/runner.h"
#include "core/utf8.h"
#include "core/vault/store.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// The timeout message in compile_extension says "2 minutes" in words, so the two must change
// together.
constexpr std::chrono::seconds kCompileLimit{120};
// 512 × 1024 bytes; an icon of exactly this size is still accepted.
constexpr std::uintmax_t kIconMax = 524'288;

// The key is the full digest, so reviewing the same package again replaces its entry instead of
// adding a second one.
struct PendingTable {
  std::mutex mu;
  std::map<std::string, PendingReview> reviews;  // by digest; guarded by mu
};

PendingTable& pending_table() {
  static PendingTable* t = new PendingTable();  // never destroyed: review threads may outlive main
  return *t;
}

Status write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return errno_error(path.string(), errno);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Closing flushes the buffer, so checking the stream afterwards also catches a write that fails
  // only at that point, such as on a full disk. Left to the destructor, that failure would go
  // unnoticed.
  if (!out) return errno_error(path.string(), errno);
  return Status();
}

// Only a regular file of at most 512 KiB: a link could copy any file of the
// user's into the extension's folder.
void stage_icon(const fs::path& folder, const fs::path& staging) {
  struct stat st {};
  const fs::path icon = folder / "icon.png";
  // lstat looks at the link itself, where stat would report on the file it points to.
  if (::lstat(icon.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (static_cast<std::uintmax_t>(st.st_size) > kIconMax) return;
  Result<std::string> bytes = read_bytes(icon);
  // The size is checked before reading to avoid loading a huge file, and again here because the
  // file may have grown in between. An icon that cannot be read or written is left out without
  // failing the review.
  if (bytes && bytes->size() <= kIconMax) (void)write_bytes(staging / "icon.png", *bytes);
}

// Manifest and wasm are read once; the digest is taken over those bytes, and the same bytes are
// staged and compiled. Edits to the source folder during the review therefore cannot separate what
// was digested from what was built.
Result<plugin::Review> review_steps(vorod::DaemonState& state, const fs::path& folder, bool dev) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return Error(tr("Could not find the folder %{path}: %{e}", {{"path", folder.string()}, {"e", ec.message()}}));
  Result<std::string> text = read_bytes(canonical / plugin::kManifestFile);
  if (!text || !utf8::valid(*text)) {
    return Error(tr("Could not find %{file} in %{path}.",
                    {{"file", std::string(plugin::kManifestFile)}, {"path", canonical.string()}}));
  }
  Result<plugin::Manifest> manifest = plugin::Manifest::parse(*text);
  if (!manifest) return std::move(manifest).error();
  Result<std::string> wasm = read_bytes(canonical / "plugin.wasm");
  if (!wasm) {
    return Error(tr("Could not find %{file} in %{path}: build the extension first.",
                    {{"file", "plugin.wasm"}, {"path", canonical.string()}}));
  }
  if (gateway::server_by_name(manifest->id)) {
    return Error(tr("An MCP server with the id «%{id}» already exists; change the extension id.",
                    {{"id", manifest->id}}));
  }
  // Only the manifest and the wasm count towards the digest. A changed icon alone gives the same
  // digest, and so the same staging folder and table entry.
  const std::string digest = plugin::package_digest(*text, *wasm);
  const fs::path staging = staging_dir(digest);
  // An earlier review of the same digest may have left files here; without this, an icon since
  // deleted from the source would stay staged.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  if (ec) return Error(ec.message());
  VORO_TRY_STATUS(write_bytes(staging / plugin::kManifestFile, *text));
  VORO_TRY_STATUS(write_bytes(staging / "plugin.wasm", *wasm));
  stage_icon(canonical, staging);
  Result<plugin::Compiled> compiled = compile_extension(staging);
  if (!compiled) {
    fs::remove_all(staging, ec);
    return std::move(compiled).error();
  }
  // Secrets that cannot be loaded count as none stored, so the required ones are asked for again
  // below.
  Result<vault::Map> loaded = vault::load(vault::secrets_dir(), "plugin." + manifest->id);
  const vault::Map stored = loaded ? std::move(*loaded) : vault::Map();

  plugin::Review review;
  review.id = manifest->id;
  review.name = manifest->name;
  review.version = manifest->version;
  review.publisher = manifest->publisher;
  review.digest = digest;
  const std::optional<InstalledPlugin> installed = find(manifest->id);
  if (!installed) {
    review.permissions = market::extension_permissions(manifest->tool_defs(), manifest->grant());
    review.inputs = manifest->inputs();
  } else {
    // An update shows only what goes beyond the earlier grant. If secret A was granted and the
    // manifest now wants A and B, only B is listed as new; B is asked for, while A is skipped
    // unless it is required and has no stored value.
    const plugin::Grant added = plugin::Grant::beyond(manifest->grant(), installed->record.granted);
    review.permissions = market::grant_permissions(added);
    for (market::Input& input : manifest->inputs()) {
      const bool granted =
          std::any_of(installed->record.granted.secrets.begin(), installed->record.granted.secrets.end(),
                      [&](const plugin::SecretGrant& s) { return s.name == input.key; });
      // A granted secret is asked again only when it is required and none is stored.
      if (granted && !(input.required && !stored.contains(input.key))) continue;
      review.inputs.push_back(std::move(input));
    }
    review.from = installed->record.version;
    // The version is marked as pending only when it wants more than was granted.
    if (!added.is_empty()) set_pending(state, manifest->id, manifest->version);
  }
  // The members are filled in declaration order. Digest, wasm hash, compiled hash and engine are
  // all strings, so swapping two of them would still compile.
  PendingReview entry{staging,  *manifest,          digest, digest::sha256_hex(*wasm), compiled->cwasm_sha256,
                      compiled->engine, canonical, dev};
  {
    // Stored as the last step, so a digest can be taken only once its review has succeeded. The
    // lock covers the insertion alone, not the long compile.
    PendingTable& t = pending_table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.reviews.insert_or_assign(digest, std::move(entry));
  }
  return review;
}

}  // namespace

Result<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return errno_error(path.string(), errno);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return errno_error(path.string(), errno);
  return bytes;
}

fs::path staging_dir(const std::string& digest) {
  std::string_view key = digest;
  // Drops the seven characters of "sha256:" and keeps at most 16 of the rest:
  // "sha256:0123456789abcdef99" gives ".staging/0123456789abcdef".
  if (key.starts_with("sha256:")) key.remove_prefix(7);
  return dir() / ".staging" / std::string(key.substr(0, 16));
}

std::size_t pending_reviews() {
  PendingTable& t = pending_table();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.reviews.size();
}

// Finding and erasing happen under one lock, so of two installs of the same digest one gets the
// review and the other nothing. The staging folder stays on disk, its path handed over with the
// entry.
std::optional<PendingReview> take_pending(const std::string& digest) {
  PendingTable& t = pending_table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto found = t.reviews.find(digest);
  if (found == t.reviews.end()) return std::nullopt;
  PendingReview taken = std::move(found->second);
  t.reviews.erase(found);
  return taken;
}

Result<plugin::Compiled> compile_extension(const fs::path& folder) {
  Result<fs::path> program = host_program();
  if (!program) return Error(tr("voro-plugin-host, which runs the extensions, is not installed next to voro"));
  runner::Command command{.program = program->string(),
                          .args = {"compile", folder.string()},
                          .env = runner::Env{},
                          .timeout = kCompileLimit,
                          .poll_every = std::chrono::milliseconds(50)};
  Result<runner::Finished> finished = runner::run(command);
  if (!finished) {
    return Error(tr("could not start voro-plugin-host: %{error}", {{"error", finished.error().text()}}));
  }
  if (finished->timed_out) return Error(tr("The extension build ran past 2 minutes."));
  // A missing exit code is treated like a non-zero one and falls through to the error text below.
  if (finished->code && *finished->code == 0) {
    std::string_view out = finished->out;
    Result<plugin::Compiled> compiled = proto::from_json_text<plugin::Compiled>(out);
    if (!compiled) {
      return Error(tr("voro-plugin-host answered something strange: %{e}", {{"e", compiled.error().text()}}));
    }
    return compiled;
  }
  // The host's error output, trimmed, becomes the message: "\n bad \n" has begin 2 and end 4, so
  // three characters, "bad", remain. Blank output gets the general message, and past that check
  // `end` is sure to be found.
  std::string err = utf8::sanitize(finished->err);
  const std::size_t begin = err.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return Error(tr("The extension did not build."));
  const std::size_t end = err.find_last_not_of(" \t\r\n\f\v");
  return Error(err.substr(begin, end - begin + 1));
}

// Wraps the steps so that a failure at any of them is logged once, with the folder, and still
// returned to the caller.
Result<plugin::Review> review_extension(vorod::DaemonState& state, const fs::path& folder, bool dev) {
  Result<plugin::Review> review = review_steps(state, folder, dev);
  if (!review) vorod::log("extension at " + folder.string() + ": " + review.error().text());
  return review;
}

}  // namespace plugins
