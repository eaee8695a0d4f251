/*
 * Carries out the artifact subcommands by asking the daemon and printing the result on standard
 * output. The entry point picks a function by the type of the parsed command; that function opens
 * a connection, sends one or more calls one at a time, and checks that the reply has the expected
 * shape. Fixed choices such as a role, an on/off state or a version are checked before connecting,
 * so a typing mistake is reported without the daemon. Removing and unsharing first fetch the
 * artifact's details, since they need its id together with its title or its list of people.
 */
#include "cli/artifact_cmd.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/exchange.h"
#include "cli/words.h"
#include "core/artifact/artifact.h"
#include "core/proto/codec.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using ::artifact::ArtifactCall;
using ::artifact::ArtifactReply;
using proto::ServerMsg;

// For a reply that arrived without failure but is of another kind than the call expects; its debug
// text goes into the message.
Error unexpected(const ArtifactReply& reply) {
  return Error("unexpected answer from the daemon: " + proto::debug_text(reply));
}

// One call with request number 1; the daemon's failure text is the error.
Result<ArtifactReply> artifact_call(client::Connection& connection, ArtifactCall call) {
  Result<proto::Outcome<ArtifactReply>> got = connection.request<proto::Outcome<ArtifactReply>>(
      proto::ClientMsg::ArtifactCall{1, std::move(call)},
      [](ServerMsg& msg) -> std::optional<proto::Outcome<ArtifactReply>> {
        auto* r = msg.get_if<ServerMsg::ArtifactResult>();
        // Other messages, and results with another number, are passed over. A fixed number is
        // enough because each call is waited for before the next one is sent on the connection.
        if (r == nullptr || r->req != 1) return std::nullopt;
        return std::move(r->result);
      });
  // There are two layers of failure: `got` fails when no answer was obtained, and the Outcome
  // inside it fails when the daemon answered with an error.
  if (!got) return std::move(got).error();
  if (!got->ok()) return Error(got->error());
  return std::move(got->value());
}

// Fetches the full record, from which callers take the id, title, URL, grants and invites.
Result<artifacts::ArtifactDetail> artifact_detail(client::Connection& connection, const std::string& artifact) {
  Result<ArtifactReply> reply = artifact_call(connection, ArtifactCall::Get{artifact});
  if (!reply) return std::move(reply).error();
  if (auto* d = reply->get_if<ArtifactReply::Detail>()) return std::move(d->detail);
  return unexpected(*reply);
}

// For calls whose reply carries nothing to print: any reply that is not a failure counts as done,
// whatever its kind.
Status artifact_done(client::Connection& connection, ArtifactCall call) {
  Result<ArtifactReply> reply = artifact_call(connection, std::move(call));
  if (!reply) return std::move(reply).error();
  return {};
}

using words::pad_left;
using words::pad_right;

// Changes only ASCII letters. Bytes of multi-byte UTF-8 characters fall outside A to Z and stay
// intact.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Sends the file's path, not its contents, along with the options, then prints the version, id and
// URL from the reply.
Status publish(const fs::path& program, const cmd::artifact::Publish& a) {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return Error("could not read the current folder: " + ec.message());
  // The path is made absolute here because the daemon is another process and need not share this
  // working directory: "a.html" typed in /tmp becomes /tmp/a.html.
  const fs::path file = a.file.is_absolute() ? a.file : cwd / a.file;
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  ::artifact::PublishRequest request;
  request.path = file;
  request.title = a.title;
  request.id = a.id;
  request.base = a.base;
  request.cwd = cwd;
  request.allow_secrets = a.allow_secrets;
  Result<ArtifactReply> reply = artifact_call(*connection, ArtifactCall::Publish{std::move(request)});
  if (!reply) return std::move(reply).error();
  auto* p = reply->get_if<ArtifactReply::Published>();
  if (p == nullptr) return unexpected(*reply);
  std::cout << "Published version " << p->published.version << " of " << p->published.id << "\n"
            << p->published.url << "\n"
            << std::flush;
  return {};
}

Status ls(const fs::path& program, const cmd::artifact::Ls& a) {
  // If both flags are set, `shared` wins over `trash`.
  const auto scope = a.shared  ? ::artifact::ArtifactScope::Shared
                     : a.trash ? ::artifact::ArtifactScope::Trash
                               : ::artifact::ArtifactScope::Mine;
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  std::vector<artifacts::ArtifactSummary> all;
  std::optional<std::string> cursor;
  // Collects the pages one by one. The first request carries no cursor, each later one carries the
  // cursor of the page before, and a page without one ends the loop. Nothing is printed until all
  // pages are in, so a failure midway leaves no partial list.
  do {
    Result<ArtifactReply> reply = artifact_call(*connection, ArtifactCall::List{scope, std::nullopt, cursor});
    if (!reply) return std::move(reply).error();
    auto* page = reply->get_if<ArtifactReply::List>();
    if (page == nullptr) return unexpected(*reply);
    for (auto& s : page->list.artifacts) all.push_back(std::move(s));
    cursor = page->list.next;
  } while (cursor);
  if (a.json) {
    // Comes before the message for an empty list, so JSON readers get an empty array and not a
    // sentence.
    std::cout << (all.empty() ? std::string("[]") : artifacts::summaries_json(all)) << "\n" << std::flush;
    return {};
  }
  if (all.empty()) {
    // Indexed by the numeric value of `scope`, so the order of these texts must follow the order
    // of the ArtifactScope values.
    static constexpr const char* kEmpty[] = {
        "No artifacts yet. Publish one with `voro artifact publish <file> --title <title>`.",
        "Nothing shared with you yet.", "The trash is empty."};
    std::cout << kEmpty[static_cast<std::size_t>(scope)] << "\n" << std::flush;
    return {};
  }
  const std::uint64_t now = times::now_ms();
  std::string out;
  for (const artifacts::ArtifactSummary& s : all) {
    // A negative update time is taken as 0 before the cast, which would otherwise turn it into a
    // huge unsigned number. Titles are cut to 40 characters and padded to the same width to keep
    // the columns.
    out += s.id + "  v" + pad_right(std::to_string(s.latest), 3) + " " + pad_right(proto::truncate(s.title, 40), 40) +
           " " + pad_left(times::ago(s.updated_at < 0 ? 0 : static_cast<std::uint64_t>(s.updated_at), now), 10) +
           "  " + s.url;
    if (a.shared) out += "  by " + s.owner.name;
    out += "\n";
  }
  std::cout << out << std::flush;
  return {};
}

Status open(const fs::path& program, const cmd::artifact::Open& a) {
  // A full URL is already the answer, so it is printed back without contacting the daemon.
  if (a.artifact.starts_with("https://") || a.artifact.starts_with("http://")) {
    std::cout << a.artifact << "\n" << std::flush;
    return {};
  }
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<artifacts::ArtifactDetail> d = artifact_detail(*connection, a.artifact);
  if (!d) return std::move(d).error();
  std::cout << d->summary.url << "\n" << std::flush;
  return {};
}

// Looks up the artifact first, so the question can show its title and a wrong id fails before
// anything is asked.
Status rm(const fs::path& program, const cmd::artifact::Rm& a) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<artifacts::ArtifactDetail> d = artifact_detail(*connection, a.artifact);
  if (!d) return std::move(d).error();
  // The answer has to come from a terminal; piped or redirected input ends here and cannot confirm
  // the removal.
  if (::isatty(STDIN_FILENO) == 0) return Error("confirm in a terminal: voro artifact rm " + a.artifact);
  std::cout << "Move \"" << d->summary.title << "\" to the trash? It is deleted for good after 30 days. [y/N] "
            << std::flush;
  // If the question could not be written, no answer is read, since the user would be confirming
  // something they never saw.
  if (!std::cout) return Error("could not write the question");
  std::string line;
  // End of input leaves the line empty, which counts as a no below.
  std::getline(std::cin, line);
  if (std::cin.bad()) return Error("could not read the answer");
  const std::string answer = lower(std::string(proto::trim(line)));
  if (answer != "y" && answer != "yes") {
    std::cout << "Nothing removed.\n" << std::flush;
    return {};
  }
  // Uses the id from the fetched record, so what is moved is the artifact whose title was shown.
  VORO_TRY_STATUS(artifact_done(*connection, ArtifactCall::Trash{d->summary.id}));
  std::cout << "Moved to the trash; `voro artifact restore " << a.artifact << "` brings it back.\n" << std::flush;
  return {};
}

Status restore(const fs::path& program, const cmd::artifact::Restore& a) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  VORO_TRY_STATUS(artifact_done(*connection, ArtifactCall::Restore{a.artifact}));
  std::cout << "Restored.\n" << std::flush;
  return {};
}

Status share(const fs::path& program, const cmd::artifact::Share& a) {
  // Settles the role before connecting. Past this test it is one of the two words, so the choice
  // below can treat whatever is not "editor" as "viewer".
  if (a.role != "viewer" && a.role != "editor") return Error("unknown role: " + a.role + " (use viewer or editor)");
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<ArtifactReply> reply = artifact_call(
      *connection, ArtifactCall::Share{a.artifact, a.email,
                                       a.role == "editor" ? artifacts::GrantRole::Editor : artifacts::GrantRole::Viewer});
  if (!reply) return std::move(reply).error();
  auto* g = reply->get_if<ArtifactReply::Granted>();
  if (g == nullptr) return unexpected(*reply);
  // A reply without a grant means the address has no account yet and an invite was sent instead.
  if (g->result.grant) {
    std::cout << "Shared with " << a.email << ".\n";
  } else {
    std::cout << a.email << " has no Voro account yet: an invite was sent.\n";
  }
  std::cout << std::flush;
  return {};
}

// The daemon is told whom to remove by one value: a person's id for someone with access, or the
// address for an open invite. The typed email is matched against the grants first and the invites
// second.
Status unshare(const fs::path& program, const cmd::artifact::Unshare& a) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<artifacts::ArtifactDetail> d = artifact_detail(*connection, a.artifact);
  if (!d) return std::move(d).error();
  const std::string target = lower(std::string(proto::trim(a.email)));
  std::optional<std::string> value;
  for (const artifacts::Grant& g : d->grants) {
    // A grant may come without an email; it cannot match and is skipped.
    if (g.person.email && lower(*g.person.email) == target) {
      value = g.person.id;
      break;
    }
  }
  if (!value) {
    for (const artifacts::Invite& i : d->invites) {
      if (lower(i.email) == target) {
        // An invite has no person behind it yet, so the lower-cased address itself is sent.
        value = target;
        break;
      }
    }
  }
  if (!value) return Error("this artifact is not shared with " + a.email);
  VORO_TRY_STATUS(artifact_done(*connection, ArtifactCall::Unshare{d->summary.id, *value}));
  // The value equals the address only when it came from an invite, which decides the message
  // without a separate flag.
  if (*value == target) {
    std::cout << "The invite to " << a.email << " is cancelled.\n";
  } else {
    std::cout << a.email << " no longer has access.\n";
  }
  std::cout << std::flush;
  return {};
}

Status link(const fs::path& program, const cmd::artifact::Link& a) {
  if (a.state != "on" && a.state != "off") return Error("unknown state: " + a.state + " (use on or off)");
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  ::artifact::ArtifactPatch changes;
  // Only the audience is set in the patch. The state is known to be "on" or "off" here, so
  // anything but "on" means private.
  changes.audience = a.state == "on" ? artifacts::Audience::Link : artifacts::Audience::Private;
  VORO_TRY_STATUS(artifact_done(*connection, ArtifactCall::Update{a.artifact, changes}));
  std::cout << (a.state == "on" ? "Anyone with the link can view it now."
                                : "Only you and the people you shared with can view it now.")
            << "\n"
            << std::flush;
  return {};
}

// "latest", or a whole number 1-4294967295 with an optional leading "+".
std::optional<artifacts::SharedVersion> version_of(std::string_view text) {
  if (text == "latest") return artifacts::SharedVersion{artifacts::SharedVersion::Latest{}};
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // 4294967295 has ten digits, so longer text is refused, leading zeros included. Ten digits reach
  // at most 9999999999, which the 64-bit sum holds without overflow. A lone "+" is empty by now
  // and fails too.
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The range is tested on the 64-bit value, before the cast to 32 bits could cut it down:
  // 4294967296 would become 0.
  if (n < 1 || n > 4294967295ULL) return std::nullopt;
  return artifacts::SharedVersion{artifacts::SharedVersion::Pinned{static_cast<std::uint32_t>(n)}};
}

// Chooses which version viewers see: a fixed number, or whichever is the latest. The text is
// parsed before connecting, and the message is taken from the parsed value, so "+3" is reported as
// 3.
Status pin(const fs::path& program, const cmd::artifact::Pin& a) {
  std::optional<artifacts::SharedVersion> version = version_of(a.n);
  if (!version) return Error("not a version: " + a.n + " (a number, or latest)");
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  ::artifact::ArtifactPatch changes;
  changes.shared_version = *version;
  VORO_TRY_STATUS(artifact_done(*connection, ArtifactCall::Update{a.artifact, changes}));
  if (auto* p = version->get_if<artifacts::SharedVersion::Pinned>()) {
    std::cout << "People who view it see version " << p->version << ".\n";
  } else {
    std::cout << "People who view it see the latest version.\n";
  }
  std::cout << std::flush;
  return {};
}

}  // namespace

// The command is viewed as its plain std::variant so that std::visit can pick the function from
// the alternative it holds.
Status artifact(const fs::path& program, const cmd::ArtifactCommand& command) {
  return std::visit(
      [&](const auto& a) -> Status {
        using A = std::decay_t<decltype(a)>;
        // Each branch exists only for its own type, as the other functions would not accept the
        // argument. A new subcommand needs a branch here and an entry in the variant list below.
        if constexpr (std::is_same_v<A, cmd::artifact::Publish>) return publish(program, a);
        if constexpr (std::is_same_v<A, cmd::artifact::Ls>) return ls(program, a);
        if constexpr (std::is_same_v<A, cmd::artifact::Open>) return open(program, a);
        if constexpr (std::is_same_v<A, cmd::artifact::Rm>) return rm(program, a);
        if constexpr (std::is_same_v<A, cmd::artifact::Restore>) return restore(program, a);
        if constexpr (std::is_same_v<A, cmd::artifact::Share>) return share(program, a);
        if constexpr (std::is_same_v<A, cmd::artifact::Unshare>) return unshare(program, a);
        if constexpr (std::is_same_v<A, cmd::artifact::Link>) return link(program, a);
        if constexpr (std::is_same_v<A, cmd::artifact::Pin>) return pin(program, a);
      },
      static_cast<const std::variant<cmd::artifact::Publish, cmd::artifact::Ls, cmd::artifact::Open,
                                     cmd::artifact::Rm, cmd::artifact::Restore, cmd::artifact::Share,
                                     cmd::artifact::Unshare, cmd::artifact::Link, cmd::artifact::Pin>&>(command));
}

}  // namespace cli
